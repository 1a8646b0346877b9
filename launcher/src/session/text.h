// Small UTF-8 text helpers used by the lobby client and the sign-in and request starters.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space (the White_Space property:
// tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). Ill-formed bytes are not white space and stop the trimming.
std::string trim_unicode_space(std::string_view text);

}  // namespace kestrune
