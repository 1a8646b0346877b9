// The plural rule of a message catalog: the C expression of its "Plural-Forms" header
// ("nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : ...);") read once, then evaluated for a
// count. Plain value; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrune::text {

class PluralRule {
 public:
  // English's rule: one form for 1, the other for every other count.
  PluralRule();
  // The rule a header line gives; nothing when it is missing or does not parse, or when its
  // expression can name a form outside nplurals (checked on the counts 0 to 1000).
  static std::optional<PluralRule> parse(std::string_view plural_forms);

  unsigned forms() const { return forms_; }
  // The form for `n`, below forms().
  unsigned form(std::uint64_t n) const;

  struct Node;

 private:
  unsigned forms_ = 2;
  std::shared_ptr<const Node> expression_;  // null: English's
};

}  // namespace kestrune::text
