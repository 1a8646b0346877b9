#include "text/mo_catalog.h"

namespace kestrune::text {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;

struct Reader {
  const unsigned char* bytes;
  std::size_t size;
  bool swapped;

  std::optional<std::uint32_t> word(std::size_t at) const {
    if (at > size || size - at < 4) return std::nullopt;
    std::uint32_t v = std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
                      std::uint32_t(bytes[at + 3]) << 24;
    if (swapped) v = (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
    return v;
  }
  // The string of table entry `i` at `table`: its length and offset, and the NUL after it.
  std::optional<std::string_view> string(std::uint32_t table, std::uint32_t i) const {
    auto length = word(std::size_t(table) + std::size_t(i) * 8);
    auto offset = word(std::size_t(table) + std::size_t(i) * 8 + 4);
    if (!length || !offset) return std::nullopt;
    if (*offset > size || size - *offset <= *length || bytes[*offset + *length] != 0) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes) + *offset, *length);
  }
};

std::string_view first_string(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace

std::optional<MoCatalog> MoCatalog::read(const unsigned char* bytes, std::size_t size) {
  Reader r{bytes, size, false};
  auto magic = r.word(0);
  if (!magic) return std::nullopt;
  if (*magic != kMagic) {
    r.swapped = true;
    if (r.word(0) != kMagic) return std::nullopt;
  }
  auto revision = r.word(4);
  auto count = r.word(8);
  auto originals = r.word(12);
  auto translations = r.word(16);
  if (!revision || (*revision >> 16) > 1 || !count || !originals || !translations) return std::nullopt;
  if (*count > size / 16) return std::nullopt;  // two tables of 8 bytes an entry could not fit
  MoCatalog c;
  c.entries_.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto original = r.string(*originals, i);
    auto translation = r.string(*translations, i);
    if (!original || !translation) return std::nullopt;
    std::string_view key = first_string(*original);
    if (key.empty()) {
      // The header: its Plural-Forms line names the rule.
      auto at = translation->find("Plural-Forms:");
      if (at != std::string_view::npos) {
        auto line = translation->substr(at + 13);
        line = line.substr(0, line.find('\n'));
        if (auto rule = PluralRule::parse(line)) c.rule_ = *rule;
      }
      continue;
    }
    c.entries_.emplace(key, *translation);
  }
  return c;
}

std::optional<std::string_view> MoCatalog::find(std::string_view english, std::string_view context) const {
  std::string key;
  if (!context.empty()) {
    key.reserve(context.size() + 1 + english.size());
    key.append(context).append(1, '\x04').append(english);
    english = key;
  }
  auto it = entries_.find(english);
  if (it == entries_.end()) return std::nullopt;
  std::string_view first = first_string(it->second);
  if (first.empty()) return std::nullopt;
  return first;
}

std::optional<std::string_view> MoCatalog::find_plural(std::string_view singular, std::uint64_t n) const {
  auto it = entries_.find(singular);
  if (it == entries_.end()) return std::nullopt;
  std::string_view forms = it->second;
  unsigned wanted = rule_.form(n);
  for (unsigned i = 0; i < wanted; ++i) {
    auto nul = forms.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    forms.remove_prefix(nul + 1);
  }
  std::string_view form = first_string(forms);
  if (form.empty()) return std::nullopt;
  return form;
}

std::vector<std::string_view> MoCatalog::keys() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const auto& [k, v] : entries_) out.push_back(k);
  return out;
}

}  // namespace kestrune::text
