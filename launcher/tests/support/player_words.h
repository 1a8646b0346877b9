// What the player reads of the values the rooms report, through the window's catalog:
// tests of those rooms compare the words, as the window shows them.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "session/lobby_state.h"
#include "text/catalog.h"

namespace kestrune::test {

// A play status as its two lines read.
struct Shown {
  std::string title;
  std::string detail;
  bool operator==(const Shown&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Shown& s) {
    return o << '"' << s.title << "\" / \"" << s.detail << '"';
  }
};

inline Shown shown(const PlayStatus& s) { return {text::title(s), text::detail(s)}; }
inline std::optional<Shown> shown(const std::optional<PlayStatus>& s) {
  if (!s) return std::nullopt;
  return shown(*s);
}
inline std::vector<Shown> shown(const std::vector<PlayStatus>& all) {
  std::vector<Shown> out;
  for (const auto& s : all) out.push_back(shown(s));
  return out;
}

// A failure as the player is told it; nothing when there is none.
inline std::optional<std::string> told(const std::optional<Error>& e) {
  if (!e) return std::nullopt;
  return text::told(*e);
}

}  // namespace kestrune::test
