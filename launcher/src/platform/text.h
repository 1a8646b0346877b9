// Small text helpers shared by the panels, the lobby client and the game's command line:
// UTF-8 checks and Unicode white-space trimming and splitting. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Leading and trailing Unicode white space removed (ASCII space, tab, line breaks, and the
// other White_Space characters such as U+00A0 and U+3000).
std::string trim_unicode_space(std::string_view text);

// `text` without its trailing "/" characters (all of them); empty text stays empty.
std::string without_trailing_slashes(std::string_view text);

// The pieces between runs of Unicode white space; empty pieces dropped.
std::vector<std::string> split_unicode_space(std::string_view text);

// A size as the player and the publisher read it: "812 bytes", "3.2 GB" (powers of 1000,
// one decimal below 100 of a unit).
std::string size_text(std::uint64_t bytes);

}  // namespace kestrune
