// kestrune-demo-game: a small stand-in for the game, used by tests and the demo release.
//   --host PORT         answer every UDP datagram on 127.0.0.1:PORT with the same bytes
//   --join ADDR         send a datagram to ADDR ("1.2.3.4:5" or "[v6]:5") every 200 ms and
//                       print each round trip
//   --exit-after SECS   end after that many seconds (default: run until stopped)
//   --exit-code N       the exit status (default 0)
//   --port-file PATH    write the port the host bound (useful with --host 0)
// Words it does not know are left alone, as the real game leaves extra options it ignores.
// When KESTRUNE_DEMO_RECORD names a file, the arguments are written there one per line,
// followed by one line with the working directory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
void close_socket(SocketHandle s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
void close_socket(SocketHandle s) { ::close(s); }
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

// Waits up to `timeout` for the socket to become readable.
bool readable(SocketHandle s, std::chrono::milliseconds timeout) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{};
  tv.tv_sec = static_cast<long>(timeout.count() / 1000);
  tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
  return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

struct Deadline {
  std::optional<Clock::time_point> at;
  bool passed() const { return at && Clock::now() >= *at; }
  std::chrono::milliseconds slice(std::chrono::milliseconds most) const {
    if (!at) return most;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at - Clock::now());
    if (left < std::chrono::milliseconds(0)) return std::chrono::milliseconds(0);
    return left < most ? left : most;
  }
};

SocketHandle open_socket(const SocketAddress& local) {
  SocketHandle s = ::socket(local.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
  if (s == kNoSocket) return kNoSocket;
  sockaddr_storage ss{};
  int len = local.to_sockaddr(ss);
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len)) != 0) {
    close_socket(s);
    return kNoSocket;
  }
  return s;
}

int run_host(const Options& o, const Deadline& deadline) {
  SocketHandle s = open_socket(SocketAddress::loopback_v4(*o.host_port));
  if (s == kNoSocket) {
    std::fprintf(stderr, "demo game: cannot listen on 127.0.0.1:%u\n", unsigned(*o.host_port));
    return 1;
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &blen);
  auto here = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&bound));
  std::uint16_t port = here ? here->port() : 0;
  if (o.port_file) std::ofstream(*o.port_file, std::ios::trunc) << port << '\n';
  std::printf("hosting on 127.0.0.1:%u\n", unsigned(port));
  std::fflush(stdout);
  char buf[65536];
  while (!deadline.passed()) {
    if (!readable(s, deadline.slice(std::chrono::milliseconds(100)))) continue;
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    auto n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) continue;  // an earlier reply's unreachable notice, on some systems
    ::sendto(s, buf, static_cast<int>(n), 0, reinterpret_cast<sockaddr*>(&from), flen);
  }
  close_socket(s);
  return o.exit_code;
}

int run_join(const Options& o, const Deadline& deadline) {
  const SocketAddress& to = *o.join;
  SocketAddress any = to.is_v4() ? SocketAddress::v4(std::uint32_t{0}, 0) : SocketAddress::v6({}, 0);
  SocketHandle s = open_socket(any);
  if (s == kNoSocket) {
    std::fprintf(stderr, "demo game: cannot open a socket\n");
    return 1;
  }
  sockaddr_storage ss{};
  int len = to.to_sockaddr(ss);
  char buf[65536];
  for (unsigned seq = 0; !deadline.passed(); ++seq) {
    std::string ping = "kestrune-demo " + std::to_string(seq);
    auto sent = Clock::now();
    ::sendto(s, ping.data(), static_cast<int>(ping.size()), 0, reinterpret_cast<sockaddr*>(&ss),
             static_cast<socklen_t>(len));
    auto until = sent + std::chrono::milliseconds(200);
    while (Clock::now() < until && !deadline.passed()) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (!readable(s, deadline.slice(wait))) continue;
      auto n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) continue;
      if (std::string(buf, static_cast<std::size_t>(n)) == ping) {
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        std::printf("round trip %u to %s: %.2f ms\n", seq, to.to_string().c_str(), ms);
        std::fflush(stdout);
      }
    }
  }
  close_socket(s);
  return o.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = program_args(argc, argv);
  if (const char* path = std::getenv("KESTRUNE_DEMO_RECORD"); path && *path) record(path, args);
  auto options = parse(args);
  if (!options) {
    std::fprintf(stderr, "demo game: unusable arguments\n");
    return 2;
  }
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  Deadline deadline;
  if (options->exit_after)
    deadline.at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(*options->exit_after));
  if (options->host_port) return run_host(*options, deadline);
  if (options->join) return run_join(*options, deadline);
  while (!deadline.passed()) std::this_thread::sleep_for(deadline.slice(std::chrono::milliseconds(100)));
  return options->exit_code;
}
