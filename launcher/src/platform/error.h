// Error values: an outermost message for the player plus a chain of causes for the log,
// and a kind for the few callers that act on more than the message. Plain values; any thread.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

// What a failure meant, where a caller acts on it: the lobby client's errors (a 401 signs
// the player out, a refusal shows the lobby's own sentence), and a release whose signature
// the updater refuses (logged even when the installed release is played). Everything else
// is a plain failure.
enum class ErrorKind {
  Failed,
  Unauthorized,  // the service no longer accepts the credentials
  Refused,       // said no: the service (its reason is the message), or the updater to a release
  Unreachable,   // no usable answer
};

struct Error {
  std::string message;               // what the player sees
  std::vector<std::string> causes;   // innermost last
  ErrorKind kind = ErrorKind::Failed;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::string cause) : message(std::move(msg)), causes{std::move(cause)} {}
  Error(ErrorKind k, std::string msg) : message(std::move(msg)), kind(k) {}

  // This error becomes the cause of a new outer message; the kind stays.
  [[nodiscard]] Error wrap(std::string outer) const {
    Error e(kind, std::move(outer));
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
