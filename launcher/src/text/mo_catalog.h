// One language's compiled message catalog (the gettext MO format that msgfmt writes),
// read from memory: the translations by their English (and context), their plural forms,
// and the plural rule of the catalog's header. Immutable once read; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/plural.h"

namespace kestrune::text {

class MoCatalog {
 public:
  // The catalog in `bytes` (kept by the caller for the catalog's life: the texts point into
  // it). Nothing when it is not a well-formed MO file of either byte order.
  static std::optional<MoCatalog> read(const unsigned char* bytes, std::size_t size);

  // The translation of `english` (in `context` when given), or nothing; an entry whose
  // translation is empty counts as missing, as gettext has it.
  std::optional<std::string_view> find(std::string_view english, std::string_view context = {}) const;
  // The form for `n` of a plural entry (keyed by its singular), or nothing.
  std::optional<std::string_view> find_plural(std::string_view singular, std::uint64_t n) const;

  const PluralRule& plural_rule() const { return rule_; }
  std::size_t size() const { return entries_.size(); }
  // Every English key of the catalog, "context\x04english" where there is a context.
  std::vector<std::string_view> keys() const;

 private:
  // Keyed by the original's first string (context and singular); the translation holds
  // every form, separated by NULs.
  std::unordered_map<std::string_view, std::string_view> entries_;
  PluralRule rule_;
};

}  // namespace kestrune::text
