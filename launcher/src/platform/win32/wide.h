// UTF-8 <-> UTF-16 conversions at the Win32 boundary: the program keeps text as UTF-8,
// the system's wide functions take UTF-16. Win32 sources only; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::win32 {

// Invalid input is replaced (U+FFFD), never rejected: these texts come from the system.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// Nothing when the text holds an unpaired surrogate (not Unicode at all).
std::optional<std::string> narrow_exact(std::wstring_view utf16);

}  // namespace kestrune::win32
