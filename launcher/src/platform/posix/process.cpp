#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"

extern char** environ;

namespace kestrune {

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), handle_(std::exchange(o.handle_, nullptr)), exit_code_(o.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  pid_ = std::exchange(o.pid_, -1);
  handle_ = std::exchange(o.handle_, nullptr);
  exit_code_ = o.exit_code_;
  return *this;
}

ChildProcess::~ChildProcess() = default;

namespace {
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
}  // namespace

Result<int> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ <= 0) return fail("no child process");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (r == static_cast<pid_t>(pid_)) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(system_error_text(errno));
  }
  exit_code_ = decode_status(status);
  return *exit_code_;
}

bool ChildProcess::has_exited() {
  if (exit_code_) return true;
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (r == static_cast<pid_t>(pid_)) {
    exit_code_ = decode_status(status);
    return true;
  }
  return r < 0 && errno == ECHILD;
}

void ChildProcess::kill() {
  if (has_exited()) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  (void)wait();
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  std::vector<std::string> argv_store;
  argv_store.reserve(options.args.size() + 1);
  argv_store.push_back(options.program.string());
  argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
  // The child gets the standard streams and nothing else. The launcher opens its own
  // descriptors close-on-exec, but libraries keep some it cannot reach (the HTTP client's
  // wake-up socket pairs, the window system's connections), and another thread may be
  // between making a descriptor and marking it: every one above the standard three is
  // closed in the child before the program starts.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(system_error_text(rc));
  }

  // An absolute program path keeps working after the child's change of directory.
  std::filesystem::path program = options.program;
  std::error_code ec;
  if (program.is_relative()) program = std::filesystem::absolute(program, ec);

  // This process's environment, less what the options set anew, plus those.
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : options.environment)
      replaced = replaced || (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=');
    if (!replaced) env_store.emplace_back(entry);
  }
  for (const auto& [name, value] : options.environment) env_store.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(system_error_text(rc));
  ChildProcess child;
  child.pid_ = pid;
  return child;
}

std::optional<std::string> environment_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void clear_environment_value(const char* name) { ::unsetenv(name); }

long current_process_id() { return static_cast<long>(::getpid()); }

Result<std::filesystem::path> running_program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace kestrune
