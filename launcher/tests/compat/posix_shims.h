// The few POSIX C calls the tests use to set up their world (environment variables, a
// fresh temporary folder), mapped onto the Windows C runtime. Force-included into the
// Windows test programs only; the launcher itself never uses these.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <io.h>

#include <cstdlib>
#include <cstring>

// _putenv_s changes the C runtime's copy and the process environment both, so
// GetEnvironmentVariableW in the code under test sees the change; "" removes the variable.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline char* mkdtemp(char* tmpl) {
  if (_mktemp_s(tmpl, std::strlen(tmpl) + 1) != 0) return nullptr;
  return _mkdir(tmpl) == 0 ? tmpl : nullptr;
}
#endif
