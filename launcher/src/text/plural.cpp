#include "text/plural.h"

#include <cctype>
#include <string>

namespace kestrune::text {

// One node of the expression: a number, n, or an operator over its operands.
struct PluralRule::Node {
  enum class Op { Number, N, Not, Mul, Div, Mod, Add, Sub, Lt, Le, Gt, Ge, Eq, Ne, And, Or, Choose };
  Op op = Op::Number;
  std::uint64_t value = 0;
  std::shared_ptr<const Node> a, b, c;

  std::uint64_t eval(std::uint64_t n) const {
    switch (op) {
      case Op::Number: return value;
      case Op::N: return n;
      case Op::Not: return !a->eval(n);
      case Op::Mul: return a->eval(n) * b->eval(n);
      case Op::Div: {
        auto d = b->eval(n);
        return d == 0 ? 0 : a->eval(n) / d;
      }
      case Op::Mod: {
        auto d = b->eval(n);
        return d == 0 ? 0 : a->eval(n) % d;
      }
      case Op::Add: return a->eval(n) + b->eval(n);
      case Op::Sub: return a->eval(n) - b->eval(n);
      case Op::Lt: return a->eval(n) < b->eval(n);
      case Op::Le: return a->eval(n) <= b->eval(n);
      case Op::Gt: return a->eval(n) > b->eval(n);
      case Op::Ge: return a->eval(n) >= b->eval(n);
      case Op::Eq: return a->eval(n) == b->eval(n);
      case Op::Ne: return a->eval(n) != b->eval(n);
      case Op::And: return a->eval(n) && b->eval(n);
      case Op::Or: return a->eval(n) || b->eval(n);
      case Op::Choose: return a->eval(n) ? b->eval(n) : c->eval(n);
    }
    return 0;
  }
};

namespace {

using Node = PluralRule::Node;
using NodePtr = std::shared_ptr<const Node>;

// Recursive descent over C's precedence: ?: then || && == != < <= > >= + - * / % then ! and
// the atoms. Any fault gives null.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  NodePtr whole() {
    auto e = ternary();
    skip();
    if (!e || i_ != s_.size()) return nullptr;
    return e;
  }

 private:
  void skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool take(std::string_view token) {
    skip();
    if (s_.substr(i_, token.size()) != token) return false;
    // "<" must not take the first half of "<=", nor "!" of "!=", nor "=" anything.
    if (token.size() == 1 && i_ + 1 < s_.size() && s_[i_ + 1] == '=' && (token == "<" || token == ">" || token == "!"))
      return false;
    i_ += token.size();
    return true;
  }
  static NodePtr make(Node::Op op, NodePtr a, NodePtr b = nullptr, NodePtr c = nullptr) {
    if (!a || (op != Node::Op::Not && !b) || (op == Node::Op::Choose && !c)) return nullptr;
    auto node = std::make_shared<Node>();
    node->op = op;
    node->a = std::move(a);
    node->b = std::move(b);
    node->c = std::move(c);
    return node;
  }

  NodePtr ternary() {
    if (++depth_ > 64) return nullptr;
    auto cond = binary(0);
    if (cond && take("?")) {
      auto yes = ternary();
      if (!take(":")) return nullptr;
      auto no = ternary();
      cond = make(Node::Op::Choose, cond, yes, no);
    }
    --depth_;
    return cond;
  }

  // Levels from the loosest: ||, &&, equality, relation, sum, product.
  NodePtr binary(int level) {
    static const struct {
      std::string_view token;
      Node::Op op;
      int level;
    } kOps[] = {{"||", Node::Op::Or, 0},  {"&&", Node::Op::And, 1}, {"==", Node::Op::Eq, 2}, {"!=", Node::Op::Ne, 2},
                {"<=", Node::Op::Le, 3},  {">=", Node::Op::Ge, 3},  {"<", Node::Op::Lt, 3},  {">", Node::Op::Gt, 3},
                {"+", Node::Op::Add, 4},  {"-", Node::Op::Sub, 4},  {"*", Node::Op::Mul, 5}, {"/", Node::Op::Div, 5},
                {"%", Node::Op::Mod, 5}};
    if (level > 5) return unary();
    auto left = binary(level + 1);
    for (;;) {
      if (!left) return nullptr;
      bool matched = false;
      for (const auto& o : kOps) {
        if (o.level != level || !take(o.token)) continue;
        left = make(o.op, left, binary(level + 1));
        matched = true;
        break;
      }
      if (!matched) return left;
    }
  }

  NodePtr unary() {
    if (take("!")) {
      if (++depth_ > 64) return nullptr;
      auto e = make(Node::Op::Not, unary());
      --depth_;
      return e;
    }
    if (take("(")) {
      auto e = ternary();
      if (!take(")")) return nullptr;
      return e;
    }
    skip();
    if (i_ < s_.size() && s_[i_] == 'n') {
      ++i_;
      auto node = std::make_shared<Node>();
      node->op = Node::Op::N;
      return node;
    }
    std::uint64_t v = 0;
    std::size_t start = i_;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])) && i_ - start < 9)
      v = v * 10 + static_cast<std::uint64_t>(s_[i_++] - '0');
    if (i_ == start) return nullptr;
    auto node = std::make_shared<Node>();
    node->value = v;
    return node;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

// The text after "key=" up to the next ';' (or the end).
std::optional<std::string_view> field(std::string_view header, std::string_view key) {
  for (std::size_t at = header.find(key); at != std::string_view::npos; at = header.find(key, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(header[at - 1])) || header[at - 1] == '_')) continue;
    std::size_t i = at + key.size();
    while (i < header.size() && header[i] == ' ') ++i;
    if (i >= header.size() || header[i] != '=') continue;
    ++i;
    std::size_t end = header.find(';', i);
    return header.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
  }
  return std::nullopt;
}

}  // namespace

PluralRule::PluralRule() = default;

std::optional<PluralRule> PluralRule::parse(std::string_view plural_forms) {
  auto count = field(plural_forms, "nplurals");
  auto expression = field(plural_forms, "plural");
  if (!count || !expression) return std::nullopt;
  std::string digits;
  for (char c : *count)
    if (c != ' ') digits += c;
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  PluralRule rule;
  rule.forms_ = static_cast<unsigned>(std::stoul(digits));
  if (rule.forms_ == 0) return std::nullopt;
  rule.expression_ = Parser(*expression).whole();
  if (!rule.expression_) return std::nullopt;
  for (std::uint64_t n = 0; n <= 1000; ++n)
    if (rule.expression_->eval(n) >= rule.forms_) return std::nullopt;
  return rule;
}

unsigned PluralRule::form(std::uint64_t n) const {
  if (!expression_) return n == 1 ? 0 : 1;
  auto f = expression_->eval(n);
  return f < forms_ ? static_cast<unsigned>(f) : 0;
}

}  // namespace kestrune::text
