// An installed-programs entry of a test's own (Windows), beside the real ones, removed when
// the test ends.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>

namespace kestrune::test {

struct ScratchEntry {
  std::string name = "KestruneTest" + std::to_string(GetCurrentProcessId());
  std::wstring path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::filesystem::path(name).wstring();
  ~ScratchEntry() { RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); }
  void set(const wchar_t* value, const std::wstring& text) {
    RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), value, REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void set(const wchar_t* value, DWORD number) {
    RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), value, REG_DWORD, &number, sizeof number);
  }
  std::wstring text(const wchar_t* value) {
    wchar_t buffer[512] = {};
    DWORD bytes = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
      return L"<none>";
    return buffer;
  }
  DWORD number(const wchar_t* value) {
    DWORD n = 0, bytes = sizeof n;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), value, RRF_RT_REG_DWORD, nullptr, &n, &bytes) != ERROR_SUCCESS)
      return 0xDEADBEEF;
    return n;
  }
};


}  // namespace kestrune::test
#endif  // _WIN32
