// The POSIX environment calls the tests use to set up their world, mapped onto the Windows
// C runtime. Force-included into the Windows test programs only; the launcher
// itself never uses these.
#pragma once

#ifdef _WIN32
#include <cstdlib>

#include <string>

// Declared here rather than through windows.h, whose macros would reach every test.
extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableW(const wchar_t*, const wchar_t*);
extern "C" __declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char*, char*, unsigned long);

namespace kestrune_test_shim {
// UTF-8 to UTF-16; a byte that is not part of valid UTF-8 becomes a lone surrogate
// (0xDC00 + byte), so "not valid Unicode" in a test stays not valid on Windows too.
inline std::wstring to_utf16(const char* s) {
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned c = *p;
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0;
    for (int i = 1; ok && i < len; ++i) ok = (p[i] & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(static_cast<wchar_t>(0xDC00 + c));
      ++p;
      continue;
    }
    unsigned cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    p += len;
  }
  return out;
}
}  // namespace kestrune_test_shim

// The C runtime's copy is kept in step for tests that read it back; the process
// environment (what the code under test reads) is set last, and may hold an empty value.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && GetEnvironmentVariableA(name, nullptr, 0) > 0) return 0;
  if (*value) _putenv_s(name, value);
  auto wname = kestrune_test_shim::to_utf16(name);
  return SetEnvironmentVariableW(wname.c_str(), kestrune_test_shim::to_utf16(value).c_str()) ? 0 : -1;
}
inline int unsetenv(const char* name) {
  _putenv_s(name, "");
  SetEnvironmentVariableW(kestrune_test_shim::to_utf16(name).c_str(), nullptr);
  return 0;
}
#endif
