// The player's words: every sentence, label and figure the window shows is chosen here, in
// the player's language. The rooms below the window never word anything for the player;
// they report a What with its named parameters (platform/error.h), and the window turns it
// into words through told(), title() and detail(). The window's own texts go through tr()
// with their English as the key. Any thread; the language is chosen once at start-up.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "session/lobby_state.h"

namespace kestrune::text {

// The text for the English `english` (a string literal: the key the translations are
// found by), in the player's language.
const char* tr(const char* english);

// `pattern` with every "{name}" replaced by the value of that parameter ("" when there is
// none); "{{" stands for "{".
std::string format(std::string_view pattern, const Args& args);

// The words for `what` with its parameters.
std::string words(What what, const Args& args);

// What the player is told of a failure: the words of its What. A failure with none
// (What::None: a system's text) and the lobby's refusals show their message as it arrived;
// a game that did not start shows its causes after its words, as they came from the system.
std::string told(const Error& error);

// The play status's two lines.
inline std::string title(const PlayStatus& s) { return words(s.title, s.args); }
inline std::string detail(const PlayStatus& s) { return words(s.detail, s.args); }

}  // namespace kestrune::text
