// The player's words: every sentence, label and figure the window shows is chosen here, in
// the player's language. The rooms below the window never word anything for the player;
// they report a What with its named parameters (platform/error.h), and the window turns it
// into words through told(), title() and detail(). The window's own texts go through tr()
// and trn() with their English as the key; the translations are the gettext catalogs of
// launcher/po/, compiled into the program. The language is chosen once at start-up
// (use_language) before any text is asked for; then any thread may read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "session/lobby_state.h"

namespace kestrune::text {

// The source language, and a pseudo-language for layout tests: the English made 40 %
// longer in accented letters ("[Ŝíĝñ íñ ēļō]"), placeholders kept.
inline constexpr std::string_view kEnglish = "en";
inline constexpr std::string_view kPseudo = "en-XA";

// Every language the program speaks: English first, then each compiled catalog ("de",
// "pt-BR", "zh-TW", ...). The pseudo-language is not listed.
std::vector<std::string> available_languages();

// The language to speak for the player's preferences (language tags, best first: "pt-BR",
// "de_DE.UTF-8", "zh-Hant-TW"). For each preference in turn: the tag itself, then its
// language alone ("pt"), then any region of that language this program speaks ("pt-BR" for
// "pt-PT"); Chinese by its script (Hant: zh-TW, Hans: zh-CN). English when none is spoken.
// The pseudo-language is chosen only when asked for by its own tag.
std::string choose_language(const std::vector<std::string>& preferred);

// From now on every text is in `code` (one of available_languages(), or kPseudo); an
// unknown code gives English. Returns the language now spoken.
std::string use_language(std::string_view code);
std::string current_language();
// The language now spoken writes right to left: the window aligns its texts to the right.
bool right_to_left();

// The text for the English `english` (a string literal: the key the translations are
// found by), in the player's language.
const char* tr(const char* english);
// The same within a context, for a short English key that means two things ("." as the
// decimal separator).
const char* trc(const char* context, const char* english);
// The form for `n` of a text with a singular and a plural English (string literals), by the
// language's plural rule. Format it with {count} given.
const char* trn(const char* singular, const char* plural, std::uint64_t n);

// `value` with `decimals` digits after the language's decimal separator ("1,5" in German).
std::string decimal(double value, int decimals);

// A size as the player reads it: "812 bytes", "3,2 GB" (powers of 1000, one decimal below
// 100 of a unit), in the language's numbers and units.
std::string size(std::uint64_t bytes);

// `pattern` with every "{name}" replaced by the value of that parameter ("" when there is
// none); "{{" stands for "{". In a right-to-left language each value is isolated in its own
// direction (U+2068 ... U+2069).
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

// Every English key the window's catalog words: the What patterns (for the tests that check
// every language has them all).
std::vector<const char*> what_patterns();

}  // namespace kestrune::text
