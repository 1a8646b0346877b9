#include "support/nginx_server.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kestrune::test {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

#ifdef _WIN32

// The Windows programs under test run under Wine, which starts this machine's own programs
// as they are: the server, openssl and a small shell script that watches them are those.
using UnixPathFn = char*(__cdecl*)(const wchar_t*);

bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The system's own path of a Windows path; empty outside Wine.
std::string unix_path(const fs::path& p) {
  auto fn = reinterpret_cast<UnixPathFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return "";
  char* u = fn(fs::absolute(p).wstring().c_str());
  if (!u) return "";
  std::string out = u;
  ::HeapFree(::GetProcessHeap(), 0, u);
  return out;
}

// Starts /bin/sh on `script` (a file in the fixture's folder); Wine gives no handle for a
// program of the host, so the script says when it is done through files of its own.
bool start_script(const fs::path& script) {
  const std::wstring sh = L"Z:\\bin\\sh";
  std::wstring cmd = L"sh \"" + fs::path(unix_path(script)).wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(sh.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  if (pi.hThread) ::CloseHandle(pi.hThread);
  return true;
}

bool wait_for_file(const fs::path& file, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string shell_word(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `argv` to its end, its output appended to `log`; true when it exits with 0.
bool run_to_end(const std::vector<std::string>& argv, const fs::path& log) {
  static int n = 0;
  const fs::path dir = log.parent_path();
  const std::string tag = std::to_string(++n);
  const fs::path script = dir / ("run-" + tag + ".sh"), done = dir / ("run-" + tag + ".done");
  std::string text;
  for (const auto& a : argv) text += shell_word(a) + " ";
  text += ">> " + shell_word(unix_path(log)) + " 2>&1\n";
  text += "echo $? > " + shell_word(unix_path(done) + ".tmp") + " && mv " + shell_word(unix_path(done) + ".tmp") + " " +
          shell_word(unix_path(done)) + "\n";
  write_text(script, text);
  if (!start_script(script) || !wait_for_file(done, std::chrono::seconds(60))) return false;
  return read_text(done).rfind("0", 0) == 0;
}

struct Winsock {
  Winsock() {
    WSADATA d;
    ::WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~Winsock() { ::WSACleanup(); }
};

bool free_ports(int* ports, int n) {
  Winsock ws;
  std::vector<SOCKET> fds;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    ok = fd != INVALID_SOCKET && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd != INVALID_SOCKET) fds.push_back(fd);
    if (ok) ports[i] = ntohs(a.sin_port);
  }
  for (SOCKET fd : fds) ::closesocket(fd);
  return ok;
}

bool accepts(int port) {
  Winsock ws;
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd == INVALID_SOCKET) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::closesocket(fd);
  return ok;
}

#else

// Runs `argv` to its end, its output appended to `log`; true when it exits with 0.
bool run_to_end(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ports of 127.0.0.1 that were free a moment ago (bound together, then closed).
bool free_ports(int* ports, int n) {
  std::vector<int> fds;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) fds.push_back(fd);
    if (ok) ports[i] = ntohs(a.sin_port);
  }
  for (int fd : fds) ::close(fd);
  return ok;
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

#endif

const char* kOpensslConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Kestrune test authority
[server_dn]
CN = 127.0.0.1
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

const char* kServerRequestConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = 127.0.0.1
)";

// The host's programs, as the host names them (on Windows under Wine, the same files).
std::optional<std::string> host_program(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
    const std::string unix = std::string(dir) + name;
#ifdef _WIN32
    if (!under_wine()) return std::nullopt;
    std::error_code ec;
    if (fs::is_regular_file(fs::path("Z:" + unix), ec)) return unix;
#else
    std::error_code ec;
    if (fs::is_regular_file(unix, ec)) return unix;
#endif
  }
  return std::nullopt;
}

// The host's name of a folder of this program's.
std::string host_path(const fs::path& p) {
#ifdef _WIN32
  return unix_path(p);
#else
  return fs::absolute(p).string();
#endif
}

}  // namespace

std::optional<fs::path> NginxServer::program() {
  auto nginx = host_program("nginx");
  if (!nginx || !host_program("openssl")) return std::nullopt;
#ifdef _WIN32
  return fs::path("Z:" + *nginx);
#else
  return fs::path(*nginx);
#endif
}

NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)) {
  std::random_device rd;
  for (int i = 0; i < 100 && dir_.empty(); ++i) {
    fs::path p = fs::temp_directory_path() / ("kestrune-nginx-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) dir_ = p;
  }
  if (dir_.empty()) {
    error_ = "no folder for the server's configuration";
    return;
  }
  if (!program()) {
#ifdef _WIN32
    error_ = "the test web server needs Wine and the host's nginx and openssl";
#else
    error_ = "nginx or openssl is not installed (scripts/setup installs them)";
#endif
    return;
  }
  if (!make_keys()) return;
  // A port taken between the probe and nginx's bind: try again with others.
  for (int attempt = 0; attempt < 5 && !ready(); ++attempt) {
    if (!start()) {
      if (read_text(dir_ / "error.log").find("Address already in use") == std::string::npos) break;
    }
  }
}

NginxServer::~NginxServer() {
  stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string NginxServer::url(Listener listener) const {
  const int port = ports_[static_cast<int>(listener)];
#ifdef _WIN32
  // Schannel matches the certificate's DNS names only, never its address: the name that is
  // always this machine.
  const char* host = "localhost";
#else
  const char* host = "127.0.0.1";
#endif
  return std::string(listener == Listener::Plain ? "http" : "https") + "://" + host + ":" + std::to_string(port);
}

bool NginxServer::make_keys() {
  const std::string openssl = *host_program("openssl");
  const fs::path log = dir_ / "openssl.log";
  write_text(dir_ / "ca.cnf", kOpensslConfig);
  write_text(dir_ / "server.cnf", kServerRequestConfig);
  std::random_device rd;
  char serial[32];
  std::snprintf(serial, sizeof serial, "0x%08x%08x", rd(), rd());
  const std::string d = host_path(dir_) + "/";
  bool ok = run_to_end({openssl, "req", "-x509", "-config", d + "ca.cnf", "-extensions", "ca_ext", "-newkey", "ec",
                        "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "ca.key", "-out",
                        d + "ca.pem", "-days", "2"},
                       log) &&
            run_to_end({openssl, "req", "-new", "-config", d + "server.cnf", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "server.key", "-out", d + "server.csr"},
                       log) &&
            run_to_end({openssl, "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                        "-set_serial", serial, "-days", "2", "-extfile", d + "ca.cnf", "-extensions", "server_ext",
                        "-out", d + "server.pem"},
                       log);
  if (!ok) error_ = "openssl could not make the test certificates: " + read_text(log);
  return ok;
}

bool NginxServer::start() {
  if (!free_ports(ports_, 3)) {
    error_ = "no free port on 127.0.0.1";
    return false;
  }
  const std::string d = host_path(dir_) + "/";
  fs::create_directories(dir_ / "tmp");
  std::error_code ec;
  for (const char* f : {"access.log", "error.log", "stop", "stopped"}) fs::remove(dir_ / f, ec);

  std::string site;
  site += "    root \"" + host_path(options_.root) + "\";\n";
  if (!options_.ranges) site += "    max_ranges 0;\n";
  if (options_.rate_limit > 0) site += "    limit_rate " + std::to_string(options_.rate_limit) + ";\n";
  for (const auto& [prefix, status] : options_.statuses)
    site += "    location ^~ " + prefix + " { return " + std::to_string(status) + "; }\n";

  std::string conf = "daemon off;\n";
#ifdef _WIN32
  // One process, as the user who runs the tests: no workers to stop apart.
  conf += "master_process off;\n";
#else
  conf += "master_process on;\nworker_processes 1;\n";
  // Started by root (a container), the workers still run as nobody.
  if (::geteuid() == 0) conf += "user nobody nogroup;\n";
#endif
  conf += "pid " + d + "nginx.pid;\nerror_log " + d + "error.log warn;\n";
  conf += "events { worker_connections 512; }\n";
  conf += "http {\n";
  conf += "  types { application/json json; text/plain minisig; }\n";
  conf += "  default_type application/octet-stream;\n";
  conf += "  log_format kestrune \"$request_method\\t$status\\t$server_protocol\\t$body_bytes_sent\\t$http_range\\t$request_uri\";\n";
  conf += "  access_log " + d + "access.log kestrune;\n";
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf += std::string("  ") + t + "_temp_path " + d + "tmp/" + t + ";\n";
  conf += "  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n  server_tokens off;\n";
  conf += "  keepalive_requests 100000;\n  keepalive_timeout 60s;\n";
  conf += "  ssl_certificate " + d + "server.pem;\n  ssl_certificate_key " + d + "server.key;\n";
  conf += "  ssl_protocols TLSv1.2 TLSv1.3;\n";
  const char* listens[3] = {" ssl http2", " ssl", ""};
  for (int i = 0; i < 3; ++i)
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(ports_[i]) + listens[i] + ";\n" + site + "  }\n";
  conf += "}\n";
  write_text(dir_ / "nginx.conf", conf);

  const std::string nginx = *host_program("nginx");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
#ifdef _WIN32
  // The script stops the server when asked (a file "stop"), when the fixture's folder is
  // gone (a test that ended without stopping it), or after an hour at the longest.
  std::string script = "D=" + shell_word(d) + "\n";
  script += shell_word(nginx) + " -p \"$D\" -c \"$D/nginx.conf\" -e \"$D/error.log\" > \"$D/nginx.out\" 2>&1 &\n";
  script += "n=$!\ni=0\n";
  script += "while [ $i -lt 36000 ] && [ ! -e \"$D/stop\" ] && [ -d \"$D\" ] && kill -0 $n 2>/dev/null; do\n";
  script += "  sleep 0.1\n  i=$((i + 1))\ndone\n";
  script += "kill -TERM $n 2>/dev/null\nwait $n\n[ -d \"$D\" ] && echo stopped > \"$D/stopped\"\n";
  write_text(dir_ / "serve.sh", script);
  if (!start_script(dir_ / "serve.sh")) {
    error_ = "could not start nginx through Wine";
    return false;
  }
  for (;;) {
    if (fs::exists(dir_ / "stopped")) {
      error_ = "nginx stopped at start: " + read_text(dir_ / "error.log") + read_text(dir_ / "nginx.out");
      return false;
    }
    if (accepts(ports_[0]) && accepts(ports_[1]) && accepts(ports_[2])) break;
    if (std::chrono::steady_clock::now() > end) {
      write_text(dir_ / "stop", "");
      wait_for_file(dir_ / "stopped", std::chrono::seconds(10));
      error_ = "nginx did not accept connections within 15 s: " + read_text(dir_ / "error.log");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = 1;  // running; the host's process id is the script's business
#else
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // its workers with it, so a stop that must kill reaches them too
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its server with it
    int fd = ::open((d + "nginx.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execl(nginx.c_str(), nginx.c_str(), "-p", d.c_str(), "-c", (d + "nginx.conf").c_str(), "-e",
            (d + "error.log").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) {
    error_ = "could not start nginx";
    return false;
  }
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "nginx stopped at start: " + read_text(dir_ / "error.log") + read_text(dir_ / "nginx.out");
      return false;
    }
    if (accepts(ports_[0]) && accepts(ports_[1]) && accepts(ports_[2])) break;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      error_ = "nginx did not accept connections within 15 s: " + read_text(dir_ / "error.log");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = pid;
#endif
  error_.clear();
  return true;
}

void NginxServer::stop() {
  if (pid_ <= 0) return;
#ifdef _WIN32
  pid_ = -1;
  write_text(dir_ / "stop", "");
  wait_for_file(dir_ / "stopped", std::chrono::seconds(10));
#else
  const pid_t pid = static_cast<pid_t>(pid_);
  pid_ = -1;
  ::kill(pid, SIGTERM);  // fast shutdown: the master stops its workers, then itself
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
#endif
}

std::vector<NginxRequest> NginxServer::requests() const {
  std::vector<NginxRequest> out;
  std::istringstream in(read_text(dir_ / "access.log"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::size_t at = 0;
    for (int i = 0; i < 5; ++i) {
      std::size_t tab = line.find('\t', at);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(at, tab - at));
      at = tab + 1;
    }
    if (f.size() != 5) continue;
    f.push_back(line.substr(at));
    NginxRequest r;
    r.method = f[0];
    r.status = std::atoi(f[1].c_str());
    r.protocol = f[2];
    r.body_bytes = std::strtoull(f[3].c_str(), nullptr, 10);
    r.range = f[4] == "-" ? "" : f[4];
    r.uri = f[5];
    out.push_back(std::move(r));
  }
  return out;
}

std::uint64_t NginxServer::body_bytes() const {
  std::uint64_t n = 0;
  for (const auto& r : requests()) n += r.body_bytes;
  return n;
}

}  // namespace kestrune::test
