// The Windows command-line text for an argument vector, quoted so that the child's
// CommandLineToArgvW and C runtime parsers give back exactly the same arguments.
// Pure functions on UTF-8 text; any thread, any platform (tested everywhere).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// One argument as the parsers expect it: unchanged when it is not empty and holds no
// space, tab, line break, vertical tab or double quote; otherwise in double quotes, with
// every double quote escaped by a backslash and the backslashes before a double quote
// (and before the closing quote) doubled.
std::string quote_windows_argument(std::string_view arg);

// The program path in double quotes (the parsers read argv[0] without escapes, so it is
// only quoted), then each argument quoted, separated by single spaces.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace kestrune
