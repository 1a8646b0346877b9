#include "platform/files.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <random>

#include "platform/win32/wide.h"

namespace kestrune {

std::string system_error_text(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = win32::narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  // The system's texts end in ".\r\n"; the log joins messages with ": ".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  return _wfopen(path.c_str(), win32::widen(std::string(mode) + "N").c_str());  // "N": not inherited
}

std::string same_file_key(const std::filesystem::path& p) {
  // The system's own upper-casing without a language's special rules, which is how file
  // names are compared (Ä and ä name one file, as A and a do).
  std::wstring wide = p.generic_wstring();
  if (wide.empty()) return {};
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()), nullptr,
                        0, nullptr, nullptr, 0);
  if (n > 0) {
    std::wstring upper(static_cast<std::size_t>(n), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()),
                      upper.data(), n, nullptr, nullptr, 0) == n)
      return win32::narrow(upper);
  }
  std::string key = p.generic_string();
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

bool ordinary_file_name(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  if (name.find_first_of("<>:\"|?*") != std::string_view::npos) return false;
  // A device name stays a device with any extension ("nul.txt") and with spaces before it.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return false;
  // COM1-COM9 and LPT1-LPT9; the system also takes the superscript digits 1-3 (UTF-8
  // C2 B9, C2 B2, C2 B3) as those numbers.
  if (upper.starts_with("COM") || upper.starts_with("LPT")) {
    std::string_view digit = std::string_view(upper).substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return false;
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return false;
  }
  return true;
}

const std::string_view kPlatformSegment = "windows";

namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  void close() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

constexpr int kReplaceAttempts = 40;
constexpr DWORD kReplaceRetryMs = 25;

std::unexpected<Error> last_error() { return fail(system_error_text(static_cast<int>(GetLastError()))); }

std::wstring temp_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  return L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-" +
         std::to_wstring(rng() % 100000);
}

// Writes all of `text`; on failure GetLastError() says why.
bool write_all(HANDLE h, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(h, p, chunk, &n, nullptr)) return false;
    if (n == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  // Other readers, writers and a rename over the file may go on while we read.
  Handle f;
  f.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return last_error();
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f.h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) return last_error();
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

int flush_to_disk(int fd) {
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(ERROR_INVALID_HANDLE);
  return FlushFileBuffers(h) ? 0 : static_cast<int>(GetLastError());
}

Result<void> append_file(const std::filesystem::path& path, std::string_view text) {
  // Not inheritable (no security attributes), and shared for deletion so that another
  // process may rotate or remove the file while this one appends.
  Handle f;
  f.h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE || !write_all(f.h, text)) return last_error();
  return {};
}

Result<void> write_file_whole(const std::filesystem::path& target, std::string_view content,
                              std::optional<unsigned> /*posix_mode*/) {
  std::filesystem::path tmp = target;
  tmp += temp_suffix();
  Handle f;
  f.h = CreateFileW(tmp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return last_error();
  auto bail = [&]() -> Result<void> {
    DWORD e = GetLastError();
    f.close();
    DeleteFileW(tmp.c_str());
    return fail(system_error_text(static_cast<int>(e)));
  };
  if (!write_all(f.h, content) || !FlushFileBuffers(f.h)) return bail();
  f.close();
  // WRITE_THROUGH: the call returns once the rename itself is on disk. A target that
  // someone holds open (a reader, a virus scanner) cannot be replaced until they let go,
  // which is usually a matter of milliseconds: try again for a while before giving up.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD e = GetLastError();
    bool held = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
    if (!held || attempt >= kReplaceAttempts) {
      DeleteFileW(tmp.c_str());
      return fail(system_error_text(static_cast<int>(e)));
    }
    Sleep(kReplaceRetryMs);
  }
}

}  // namespace kestrune
