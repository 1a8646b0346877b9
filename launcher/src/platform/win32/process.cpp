#ifdef _WIN32

#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // the attribute list that limits inherited handles
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <utility>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace kestrune {
namespace {

using win32::widen;
// Nothing when `s` holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view s) { return win32::narrow_exact(s); }

std::string last_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), handle_(std::exchange(o.handle_, nullptr)), exit_code_(o.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    pid_ = std::exchange(o.pid_, -1);
    handle_ = std::exchange(o.handle_, nullptr);
    exit_code_ = o.exit_code_;
  }
  return *this;
}

// Closing the handle neither ends nor waits for the child.
ChildProcess::~ChildProcess() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

Result<int> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (!handle_) return fail("no child process");
  HANDLE h = static_cast<HANDLE>(handle_);
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return fail(last_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(h, &code)) return fail(last_error_text());
  exit_code_ = static_cast<int>(code);
  return *exit_code_;
}

bool ChildProcess::has_exited() {
  if (exit_code_) return true;
  if (!handle_) return true;
  HANDLE h = static_cast<HANDLE>(handle_);
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (GetExitCodeProcess(h, &code)) exit_code_ = static_cast<int>(code);
  return true;
}

void ChildProcess::kill() {
  if (has_exited()) return;
  TerminateProcess(static_cast<HANDLE>(handle_), 1);
  (void)wait();
}

namespace {
// An environment block of this process's variables, less those `extra` sets anew, plus
// those: "NAME=VALUE" strings, each ended by a NUL, and one NUL more; sorted by name
// without case, as the system keeps it.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  auto same_name = [](std::wstring_view entry, const std::wstring& name) {
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
  };
  std::vector<std::wstring> names;
  for (const auto& [name, value] : extra) names.push_back(widen(name));
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      bool replaced = false;
      for (const auto& n : names) replaced = replaced || same_name(entry, n);
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extra) entries.push_back(widen(name) + L"=" + widen(value));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    // Names starting with '=' (the per-drive folders) stay first.
    bool ad = !a.empty() && a[0] == L'=', bd = !b.empty() && b[0] == L'=';
    if (ad != bd) return ad;
    std::wstring_view an(a.data(), a.find(L'=', ad ? 1 : 0)), bn(b.data(), b.find(L'=', bd ? 1 : 0));
    return CompareStringOrdinal(an.data(), static_cast<int>(an.size()), bn.data(), static_cast<int>(bn.size()),
                                TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}
}  // namespace

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  std::filesystem::path program = options.program;
  std::error_code ec;
  if (program.is_relative()) program = std::filesystem::absolute(program, ec);
  std::wstring app = program.wstring();
  std::wstring cmd = widen(windows_command_line(narrow(app).value_or(std::string()), options.args));
  std::wstring cwd = options.working_dir ? options.working_dir->wstring() : std::wstring();

  // The child gets the launcher's standard streams and no other handle: inheritable
  // duplicates of the three, listed as the only handles it may inherit.
  HANDLE self = GetCurrentProcess();
  HANDLE std_in = nullptr, std_out = nullptr, std_err = nullptr;
  std::vector<HANDLE> inherit;
  auto dup = [&](DWORD which, HANDLE& out) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    if (DuplicateHandle(self, h, self, &out, 0, TRUE, DUPLICATE_SAME_ACCESS)) inherit.push_back(out);
    else out = nullptr;
  };
  dup(STD_INPUT_HANDLE, std_in);
  dup(STD_OUTPUT_HANDLE, std_out);
  dup(STD_ERROR_HANDLE, std_err);
  auto close_dups = [&] {
    for (HANDLE h : inherit) CloseHandle(h);
  };

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  std::vector<char> attr_store;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_store.resize(size);
    attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_store.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
      std::string why = last_error_text();
      if (attrs) DeleteProcThreadAttributeList(attrs);
      close_dups();
      return fail(why);
    }
    si.lpAttributeList = attrs;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std_in;
    si.StartupInfo.hStdOutput = std_out;
    si.StartupInfo.hStdError = std_err;
  }

  std::wstring env;
  if (!options.environment.empty()) env = environment_block(options.environment);
  DWORD flags = (attrs ? EXTENDED_STARTUPINFO_PRESENT : 0) | (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE, flags,
                           env.empty() ? nullptr : env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo,
                           &pi);
  std::string why = ok ? std::string() : last_error_text();
  if (attrs) DeleteProcThreadAttributeList(attrs);
  close_dups();
  if (!ok) return fail(why);
  CloseHandle(pi.hThread);  // only the process handle is needed for the wait
  ChildProcess child;
  child.pid_ = static_cast<long>(pi.dwProcessId);
  child.handle_ = pi.hProcess;
  return child;
}

std::optional<std::string> environment_value(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  if (got >= n) return std::nullopt;  // changed in between; treat as unset
  value.resize(got);
  return narrow(value);
}

void clear_environment_value(const char* name) { SetEnvironmentVariableW(widen(name).c_str(), nullptr); }

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

Result<std::filesystem::path> running_program_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(last_error_text());
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int wargc = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (!wargv) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < wargc; ++i) args.push_back(narrow(wargv[i]).value_or(std::string()));
  LocalFree(wargv);
  return args;
}

}  // namespace kestrune

#endif  // _WIN32
