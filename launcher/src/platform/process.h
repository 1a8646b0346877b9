// Child processes started from an argument vector, never through a shell, and the
// running program's own path. Any thread; a ChildProcess belongs to one thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrune {

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  std::optional<std::filesystem::path> working_dir;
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

// A server address setting: the environment variable when it is set and valid UTF-8,
// otherwise `fallback`; either way without trailing "/".
std::string address_setting(const char* name, std::string_view fallback);

// The display-scale setting (KESTRUNE_SCALE): a number of pixels per point from 1 to 4,
// read once at start-up by the window program. Nothing when unset; an error naming the
// variable when it holds anything else.
inline constexpr float kMinScale = 1.0f, kMaxScale = 4.0f;
Result<std::optional<float>> scale_setting(const char* name);
// The text of such a setting: a decimal number from 1 to 4, white space around it allowed.
std::optional<float> parse_scale(std::string_view text);

// The full path of the running program's file.
Result<std::filesystem::path> running_program_path();

// The arguments this process was started with, without the program name.
const std::vector<std::string>& program_arguments();
void set_program_arguments(int argc, char** argv);

}  // namespace kestrune
