#include "session/text.h"

#include <cstdint>
#include <optional>

namespace kestrune {
namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// Decodes one code point at `i`; nothing when the bytes there are not well-formed.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t code;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, len};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!d) return false;
    i += d->length;
  }
  return true;
}

std::string trim_unicode_space(std::string_view text) {
  // Walk forward over the code points, remembering where the last non-space one ends.
  std::size_t begin = 0;
  bool leading = true;
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    std::size_t len = d ? d->length : 1;
    bool space = d && is_white_space(d->code);
    if (!space) {
      if (leading) begin = i, leading = false;
      end = i + len;
    }
    i += len;
  }
  if (leading) return {};
  return std::string(text.substr(begin, end - begin));
}

}  // namespace kestrune
