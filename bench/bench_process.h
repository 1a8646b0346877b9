// Child processes for the benchmarks (Linux): start one with extra environment and its
// output to a file, read its CPU time and peak memory from /proc, stop it. One thread.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Child {
  pid_t pid = -1;
  Clock::time_point started;

  // SIGTERM, then waits; the exit status.
  int stop() {
    if (pid <= 0) return -1;
    ::kill(pid, SIGTERM);
    return wait();
  }
  int wait() {
    if (pid <= 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool exited() {
    if (pid <= 0) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return true;
    }
    return false;
  }
};

// Starts `argv` with `env` added to (or replacing in) this process's environment, its
// standard output and error appended to `log` (or discarded).
inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                   const std::string& log = "/dev/null") {
  Child c;
  c.started = Clock::now();
  c.pid = ::fork();
  if (c.pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    if (std::FILE* f = std::fopen(log.c_str(), "a")) {
      ::dup2(::fileno(f), 1);
      ::dup2(::fileno(f), 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::_Exit(127);
  }
  if (c.pid < 0) {
    std::fprintf(stderr, "could not start %s\n", argv[0].c_str());
    std::exit(1);
  }
  return c;
}

// User plus system CPU seconds the process has used so far (its own threads).
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// User plus system CPU seconds this process has used so far.
inline double own_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// Peak resident memory (VmHWM) in MiB; "self" for this process.
inline double peak_rss_mib(const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// Waits until `cond` holds, polling every `step`; false when `limit` passed first.
template <class F>
bool wait_for(F cond, std::chrono::milliseconds limit, std::chrono::microseconds step = std::chrono::microseconds(2000)) {
  const auto end = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// The children a benchmark has running; stopped at exit, however it ends.
inline std::vector<Child*>& running_children() {
  static std::vector<Child*> children;
  return children;
}

// At exit (a benchmark that gives up exits at once): stops the running children and
// removes `work`, the benchmark's data.
inline void remove_at_exit(const std::filesystem::path& work) {
  static std::filesystem::path dir;
  dir = work;
  std::atexit([] {
    for (Child* c : running_children()) c->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
}

// Runs a shell command; its exit status.
inline int shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());
  return rc;
}

// Presented frames logged by frame_counter.so (one line of seconds since the process
// started per frame), from `from` to `to` seconds.
inline std::vector<double> frame_times(const std::filesystem::path& log) {
  std::vector<double> out;
  std::ifstream in(log);
  for (double t; in >> t;) out.push_back(t);
  return out;
}
inline int frames_between(const std::vector<double>& times, double from, double to) {
  int n = 0;
  for (double t : times) n += t >= from && t < to;
  return n;
}

}  // namespace kestrune::bench
