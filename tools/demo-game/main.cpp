// kestrune-demo-game: a small stand-in for the game, used by tests and the demo release.
//   --host PORT         answer every UDP datagram on 127.0.0.1:PORT with the same bytes
//   --join ADDR         send a datagram to ADDR ("1.2.3.4:5" or "[v6]:5") every 200 ms and
//                       print each round trip
//   --exit-after SECS   end after that many seconds (default: run until stopped)
//   --exit-code N       the exit status (default 0)
//   --port-file PATH    write the port the host bound (useful with --host 0)
// Words it does not know are left alone, as the real game leaves extra options it ignores.
// When KESTRUNE_DEMO_RECORD names a file, the arguments are written there one per line,
// followed by one line with the working directory. When KESTRUNE_DEMO_HANDLES names a file,
// what the game holds as it starts is written there, one line each: on POSIX every open
// descriptor and what it is; on Windows every handle that names a file or folder, with its path.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_address.h"
#include "net/udp_socket.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The narrow argv is in the ANSI code page; the wide command line keeps every character.
std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}
std::vector<std::string> program_args(int, char**) {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 1; w && i < n; ++i) args.push_back(utf8(w[i]));
  if (w) LocalFree(w);
  return args;
}
std::string current_dir_text() {
  std::error_code ec;
  return utf8(std::filesystem::current_path(ec).c_str());
}
#else
std::vector<std::string> program_args(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
std::string current_dir_text() {
  std::error_code ec;
  return std::filesystem::current_path(ec).string();
}
#endif


using Clock = std::chrono::steady_clock;
using kestrune::SocketAddress;

struct Options {
  std::optional<std::uint16_t> host_port;
  std::optional<SocketAddress> join;
  std::optional<double> exit_after;
  int exit_code = 0;
  std::optional<std::string> port_file;
};

bool parse_number(const std::string& s, long min, long max, long& out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

std::optional<Options> parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    long n = 0;
    if (a == "--host" && has_value) {
      if (!parse_number(args[++i], 0, 65535, n)) return std::nullopt;
      o.host_port = static_cast<std::uint16_t>(n);
    } else if (a == "--join" && has_value) {
      o.join = SocketAddress::parse(args[++i]);
      if (!o.join) return std::nullopt;
    } else if (a == "--exit-after" && has_value) {
      char* end = nullptr;
      double v = std::strtod(args[++i].c_str(), &end);
      if (*end != '\0' || !(v >= 0)) return std::nullopt;
      o.exit_after = v;
    } else if (a == "--exit-code" && has_value) {
      if (!parse_number(args[++i], -2147483647L, 2147483647L, n)) return std::nullopt;
      o.exit_code = static_cast<int>(n);
    } else if (a == "--port-file" && has_value) {
      o.port_file = args[++i];
    }
  }
  return o;
}

void record(const char* path, const std::vector<std::string>& args) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& a : args) out << a << '\n';
  out << current_dir_text() << '\n';
}

// Listed before the file is made, so its own descriptor is not among them.
void list_handles(const char* path) {
  std::vector<std::string> lines;
#ifdef _WIN32
  // Handle values are multiples of four; a game that inherited none holds few below 64 Ki.
  for (std::uintptr_t v = 4; v < 65536; v += 4) {
    HANDLE h = reinterpret_cast<HANDLE>(v);
    wchar_t name[1024];
    DWORD n = GetFinalPathNameByHandleW(h, name, 1024, FILE_NAME_NORMALIZED);
    if (n > 0 && n < 1024) lines.push_back(std::to_string(v) + " " + utf8(name));
  }
#else
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      char target[512] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      lines.push_back(std::string(e->d_name) + " " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?"));
    }
    ::closedir(d);
  }
#endif
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
}

struct Deadline {
  std::optional<Clock::time_point> at;
  bool passed() const { return at && Clock::now() >= *at; }
};

// Receives wait this long at most, so the deadline is seen soon after it passes.
constexpr std::chrono::milliseconds kTick{50};

int run_host(const Options& o, const Deadline& deadline) {
  auto socket = kestrune::UdpSocket::bind(SocketAddress::loopback_v4(*o.host_port));
  if (!socket) {
    std::fprintf(stderr, "demo game: cannot listen on 127.0.0.1:%u: %s\n", unsigned(*o.host_port),
                 socket.error().chain().c_str());
    return 1;
  }
  (void)socket->set_receive_timeout(kTick);
  (void)socket->ignore_unreachable_replies();
  auto here = socket->local_address();
  std::uint16_t port = here ? here->port() : 0;
  if (o.port_file) std::ofstream(*o.port_file, std::ios::trunc) << port << '\n';
  std::printf("hosting on 127.0.0.1:%u\n", unsigned(port));
  std::fflush(stdout);
  std::vector<std::uint8_t> buf(65536);
  while (!deadline.passed()) {
    auto got = socket->receive(buf);
    if (!got.ok()) continue;
    (void)socket->send_to(std::span(buf.data(), got.size), got.from);
  }
  return o.exit_code;
}

int run_join(const Options& o, const Deadline& deadline) {
  const SocketAddress& to = *o.join;
  SocketAddress any = to.is_v4() ? SocketAddress::v4(std::uint32_t{0}, 0) : SocketAddress::v6({}, 0);
  auto socket = kestrune::UdpSocket::bind(any);
  if (!socket) {
    std::fprintf(stderr, "demo game: cannot open a socket: %s\n", socket.error().chain().c_str());
    return 1;
  }
  (void)socket->set_receive_timeout(kTick);
  (void)socket->ignore_unreachable_replies();
  std::vector<std::uint8_t> buf(65536);
  for (unsigned seq = 0; !deadline.passed(); ++seq) {
    std::string ping = "kestrune-demo " + std::to_string(seq);
    auto sent = Clock::now();
    (void)socket->send_to(std::span(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()), to);
    while (Clock::now() < sent + std::chrono::milliseconds(200) && !deadline.passed()) {
      auto got = socket->receive(buf);
      if (!got.ok() || std::string(reinterpret_cast<const char*>(buf.data()), got.size) != ping) continue;
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      std::printf("round trip %u to %s: %.2f ms\n", seq, to.to_string().c_str(), ms);
      std::fflush(stdout);
    }
  }
  return o.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = program_args(argc, argv);
  if (const char* path = std::getenv("KESTRUNE_DEMO_HANDLES"); path && *path) list_handles(path);
  if (const char* path = std::getenv("KESTRUNE_DEMO_RECORD"); path && *path) record(path, args);
  auto options = parse(args);
  if (!options) {
    std::fprintf(stderr, "demo game: unusable arguments\n");
    return 2;
  }
  Deadline deadline;
  if (options->exit_after)
    deadline.at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(*options->exit_after));
  if (options->host_port) return run_host(*options, deadline);
  if (options->join) return run_join(*options, deadline);
  while (!deadline.passed()) std::this_thread::sleep_for(kTick);
  return options->exit_code;
}
