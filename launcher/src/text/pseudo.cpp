#include "text/pseudo.h"

#include <cctype>

namespace kestrune::text {
namespace {

// An accented look-alike of each ASCII letter, all in Latin-1 or Latin Extended-A.
const char* accented(char c) {
  static const char* const kLower[26] = {"á", "ƀ", "ç", "ď", "é", "ƒ", "ĝ", "ĥ", "í", "ĵ", "ķ", "ĺ", "m",
                                         "ñ", "ó", "p", "q", "ŕ", "š", "ţ", "ú", "v", "ŵ", "x", "ý", "ž"};
  static const char* const kUpper[26] = {"Á", "B", "Ç", "Ď", "É", "F", "Ĝ", "Ĥ", "Í", "Ĵ", "Ķ", "Ĺ", "M",
                                         "Ñ", "Ó", "P", "Q", "Ŕ", "Š", "Ţ", "Ú", "V", "Ŵ", "X", "Ý", "Ž"};
  if (c >= 'a' && c <= 'z') return kLower[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kUpper[c - 'A'];
  return nullptr;
}

}  // namespace

std::string pseudo_text(std::string_view english) {
  std::string out = "[";
  std::size_t chars = 0;  // characters of the English, placeholders left out
  bool any_lower = false;
  for (std::size_t i = 0; i < english.size(); ++i) {
    const char c = english[i];
    if (c == '{') {
      if (i + 1 < english.size() && english[i + 1] == '{') {
        out += "{{";
        ++i;
        ++chars;
        continue;
      }
      const auto close = english.find('}', i);
      if (close != std::string_view::npos) {
        out.append(english.substr(i, close - i + 1));
        i = close;
        continue;
      }
    }
    if (const char* a = accented(c)) {
      out += a;
      any_lower = any_lower || std::islower(static_cast<unsigned char>(c));
    } else {
      out += c;
    }
    // UTF-8 continuation bytes are part of the character before them.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  // The brackets count towards the growth; letters make up the rest.
  static const char* const kLowerPad[] = {"ē", "ļ", "ō", "ŕ", "ā", "š", "ī", "ţ", "ū"};
  static const char* const kUpperPad[] = {"Ē", "Ļ", "Ō", "Ŕ", "Ā", "Š", "Ī", "Ţ", "Ū"};
  const std::size_t wanted = (chars * 4 + 9) / 10;  // 40 %, rounded up
  std::size_t added = 2;
  if (added < wanted) {
    out += ' ';
    ++added;
  }
  for (std::size_t k = 0; added < wanted; ++k, ++added) out += (any_lower ? kLowerPad : kUpperPad)[k % 9];
  out += ']';
  return out;
}

}  // namespace kestrune::text
