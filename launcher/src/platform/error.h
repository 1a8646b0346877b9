// Error values: an outermost message for the player plus a chain of causes for the log.
// Plain values; any thread.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

struct Error {
  std::string message;               // what the player sees
  std::vector<std::string> causes;   // innermost last

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::string cause) : message(std::move(msg)), causes{std::move(cause)} {}

  // This error becomes the cause of a new outer message.
  [[nodiscard]] Error wrap(std::string outer) const {
    Error e(std::move(outer));
    e.causes.reserve(causes.size() + 1);
    e.causes.push_back(message);
    e.causes.insert(e.causes.end(), causes.begin(), causes.end());
    return e;
  }

  // The whole chain joined by ": ", as the log shows it.
  [[nodiscard]] std::string chain() const {
    std::string out = message;
    for (const auto& c : causes) {
      out += ": ";
      out += c;
    }
    return out;
  }

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace kestrune
