// Child processes started from an argument vector, never through a shell, and the
// running program's own path. Any thread; a ChildProcess belongs to one thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace kestrune {

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  std::optional<std::filesystem::path> working_dir;
  // Set in the child's environment on top of this process's (name, UTF-8 value).
  std::vector<std::pair<std::string, std::string>> environment;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();  // never kills or waits; the child runs on

  // Blocks until the child ends; its exit code (128 + signal when killed by one).
  Result<int> wait();
  // True once the child has ended (reaps it; a later wait() returns the stored code).
  bool has_exited();
  // Ends the child at once (SIGKILL, TerminateProcess) and reaps it.
  void kill();
  long id() const { return pid_; }

 private:
  friend Result<ChildProcess> spawn_process(const SpawnOptions&);
  long pid_ = -1;
  void* handle_ = nullptr;  // Windows process handle
  std::optional<int> exit_code_;
};

// Starts the program with inherited standard streams and environment.
// The error's message is the system's text.
Result<ChildProcess> spawn_process(const SpawnOptions& options);

// The value of an environment variable as UTF-8 text; nothing when it is unset. On
// Windows the UTF-16 value is converted, and one that is not valid UTF-16 counts as unset.
// POSIX values are the bytes as they stand (callers check the encoding).
std::optional<std::string> environment_value(const char* name);

// Removes an environment variable from this process (and so from every child it starts
// later). Call it before other threads read the environment.
void clear_environment_value(const char* name);

// This process's id.
long current_process_id();

// The full path of the running program's file.
Result<std::filesystem::path> running_program_path();

// The arguments this process was started with, without the program name, as UTF-8: on
// Windows from the wide command line (main's narrow argv is in the ANSI code page),
// elsewhere argv as it stands.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace kestrune
