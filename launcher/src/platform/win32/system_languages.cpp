#include "platform/system_languages.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace kestrune {

std::vector<std::string> system_languages(const EnvironmentLookup&) {
  ULONG count = 0;
  ULONG size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
  std::wstring names(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) return {};
  // NUL-separated names, ended by an empty one.
  std::vector<std::string> out;
  for (std::size_t at = 0; at < names.size() && names[at] != L'\0';) {
    const std::size_t end = names.find(L'\0', at);
    out.push_back(win32::narrow(std::wstring_view(names).substr(at, end - at)));
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace kestrune
