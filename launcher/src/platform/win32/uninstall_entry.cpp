#include "platform/uninstall_entry.h"

#ifdef _WIN32
#include <windows.h>

#include <optional>

#include "platform/files.h"
#include "platform/win32/wide.h"

namespace kestrune {

namespace {

struct KeyHandle {
  HKEY key = nullptr;
  ~KeyHandle() {
    if (key) ::RegCloseKey(key);
  }
};

std::optional<std::wstring> read_string(HKEY key, const wchar_t* value) {
  DWORD bytes = 0;
  if (::RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

std::optional<DWORD> read_dword(HKEY key, const wchar_t* value) {
  DWORD number = 0, bytes = sizeof number;
  if (::RegGetValueW(key, nullptr, value, RRF_RT_REG_DWORD, nullptr, &number, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return number;
}

// One folder however it is written: trailing separators and letter case aside.
std::string folder_key(const std::filesystem::path& folder) {
  std::wstring text = folder.lexically_normal().wstring();
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  return same_file_key(std::filesystem::path(text));
}

}  // namespace

Result<bool> update_uninstall_entry(std::string_view name, const std::filesystem::path& program_folder,
                                    const UninstallEntryValues& values) {
  const std::wstring path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + win32::widen(name);
  KeyHandle entry;
  LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &entry.key);
  if (opened == ERROR_FILE_NOT_FOUND) return false;
  if (opened != ERROR_SUCCESS) return fail(system_error_text(static_cast<int>(opened)));
  auto location = read_string(entry.key, L"InstallLocation");
  if (!location || location->empty() || folder_key(*location) != folder_key(program_folder)) return false;

  const std::wstring version = win32::widen(values.version);
  if (read_string(entry.key, L"DisplayVersion") != version) {
    LSTATUS r = ::RegSetValueExW(entry.key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                                 static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    if (r != ERROR_SUCCESS) return fail(system_error_text(static_cast<int>(r)));
  }
  const std::uint64_t kib = (values.size_bytes + 1023) / 1024;
  const DWORD size = kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(kib);
  if (read_dword(entry.key, L"EstimatedSize") != size) {
    LSTATUS r = ::RegSetValueExW(entry.key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size),
                                 sizeof size);
    if (r != ERROR_SUCCESS) return fail(system_error_text(static_cast<int>(r)));
  }
  return true;
}

}  // namespace kestrune
#endif  // _WIN32
