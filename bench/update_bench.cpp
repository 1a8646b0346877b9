// Update benchmark on loopback: a generated release of over 1 GiB in 120 files (one of
// 512 MiB) is served by blob_server_bench. Measured against the same run's references:
//   fresh install        / (curl fetching every blob to files + openssl dgst -sha256 over them)
//   up-to-date check     / openssl dgst -sha256 over the installed files (1 hashing thread, then all)
//   peak resident memory of the installing process (VmHWM), and again with the largest
//   file doubled.
// Usage: update_bench [--keep-going]; the install runs in a child: update_bench --install
// DATA_DIR BASE_URL LAUNCHER_FILE RESULT_FILE.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "update/update_flow.h"

namespace fs = std::filesystem;
using namespace kestrune;
using Clock = std::chrono::steady_clock;

namespace {

// Whatever way the benchmark ends, its server is stopped and its files removed.
pid_t g_server_pid = -1;
fs::path g_work;
void clean_up() {
  if (g_server_pid > 0) ::kill(g_server_pid, SIGTERM);
  std::error_code ec;
  if (!g_work.empty()) fs::remove_all(g_work, ec);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long vm_hwm_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());
  return rc;
}

// Writes `size` pseudo-random bytes into the store under their digest; returns the entry.
Entry make_blob(const fs::path& blobs, const std::string& path, std::uint64_t size, std::uint64_t seed) {
  fs::path tmp = blobs / ("gen-" + std::to_string(seed));
  std::ofstream out(tmp, std::ios::binary);
  std::vector<std::uint64_t> buf(1 << 17);  // 1 MiB
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  Sha256 sha;
  for (std::uint64_t left = size; left > 0;) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size() * 8));
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    sha.update(buf.data(), n);
    left -= n;
  }
  out.close();
  std::string digest = sha.hex_digest();
  fs::rename(tmp, blobs / digest);
  return Entry{path, digest, size, false};
}

struct Server {
  ChildProcess child;
  std::string base_url;
};

Server start_server(const fs::path& bench_dir, const fs::path& store, const fs::path& port_file) {
  SpawnOptions o;
  o.program = bench_dir / "blob_server_bench";
  o.args = {store.string(), port_file.string()};
  auto child = spawn_process(o);
  if (!child) {
    std::fprintf(stderr, "could not start the blob server: %s\n", child.error().chain().c_str());
    std::exit(1);
  }
  g_server_pid = static_cast<pid_t>(child->id());
  for (int i = 0; i < 500 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string port = read_all(port_file);
  while (!port.empty() && (port.back() == '\n')) port.pop_back();
  if (port.empty()) {
    std::fprintf(stderr, "the blob server did not start\n");
    std::exit(1);
  }
  Server s{std::move(*child), "http://127.0.0.1:" + port};
  return s;
}

UpdateConfig config_for(const fs::path& data, const std::string& base, const fs::path& launcher) {
  UpdateConfig c;
  c.data_dir = data;
  c.base_url = base;
  c.platform = "linux";
  c.self.running_program = [launcher] { return Result<fs::path>(launcher); };
  c.self.restart = [](const fs::path&, const std::vector<std::string>&) -> Result<void> {
    return fail("no restart in the benchmark");
  };
  return c;
}

// Child mode: one fresh install, then its time and peak memory into RESULT_FILE.
int install_child(const fs::path& data, const std::string& base, const fs::path& launcher, const fs::path& result) {
  fs::create_directories(data);
  auto [tx, rx] = UpdateChannel::make();
  // The window drains the channel every frame; so does this stand-in, or the queued
  // progress messages would count as the install's memory.
  std::atomic<bool> done{false};
  std::thread drain([&] {
    while (!done) {
      while (rx.try_receive()) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  });
  auto t0 = Clock::now();
  UpdateState last = run_update(config_for(data, base, launcher), tx, Redraw{});
  double secs = seconds_since(t0);
  done = true;
  drain.join();
  if (!std::holds_alternative<Ready>(last)) {
    std::fprintf(stderr, "install failed: %s\n",
                 std::holds_alternative<Failed>(last) ? std::get<Failed>(last).text.c_str() : "?");
    return 1;
  }
  std::ofstream(result) << secs << " " << vm_hwm_kib() << "\n";
  return 0;
}

struct InstallFigures {
  double seconds = 0;
  long hwm_kib = 0;
};

InstallFigures run_install_child(const fs::path& self, const fs::path& data, const std::string& base,
                                 const fs::path& launcher, const fs::path& result) {
  SpawnOptions o;
  o.program = self;
  o.args = {"--install", data.string(), base, launcher.string(), result.string()};
  auto child = spawn_process(o);
  if (!child || child->wait().value_or(1) != 0) {
    std::fprintf(stderr, "the install run failed\n");
    std::exit(1);
  }
  InstallFigures f;
  std::istringstream(read_all(result)) >> f.seconds >> f.hwm_kib;
  return f;
}

double up_to_date_check(const fs::path& data, const std::string& base, const fs::path& launcher, unsigned threads) {
  UpdateConfig c = config_for(data, base, launcher);
  c.settings.hash_threads = threads;
  auto [tx, rx] = UpdateChannel::make();
  auto t0 = Clock::now();
  UpdateState last = run_update(c, tx, Redraw{});
  double secs = seconds_since(t0);
  if (!std::holds_alternative<Ready>(last)) {
    std::fprintf(stderr, "up-to-date check failed\n");
    std::exit(1);
  }
  while (auto m = rx.try_receive())
    if (std::holds_alternative<Downloading>(*m)) {
      std::fprintf(stderr, "the up-to-date check downloaded something\n");
      std::exit(1);
    }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--install") return install_child(argv[2], argv[3], argv[4], argv[5]);

  auto self = running_program_path();
  if (!self) return 1;
  const fs::path bench_dir = self->parent_path();
  const fs::path work = fs::temp_directory_path() / ("kestrune-update-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  g_work = work;
  std::atexit(clean_up);
  const fs::path store = work / "store";
  const fs::path blobs = store / "blobs";
  fs::create_directories(blobs);
  fs::create_directories(store / "linux");

  std::printf("update bench: nproc %u\n", std::thread::hardware_concurrency());
  std::fflush(stdout);

  // The release: 512 MiB + 12 x 32 MiB + 30 x 4 MiB + 40 x 256 KiB + 37 small files.
  auto t0 = Clock::now();
  Manifest m;
  m.version = "bench";
  std::uint64_t seed = 1;
  std::vector<std::pair<int, std::uint64_t>> groups = {
      {1, 512ull << 20}, {12, 32ull << 20}, {30, 4ull << 20}, {40, 256ull << 10}, {37, 3000}};
  int index = 0;
  for (auto [count, size] : groups)
    for (int i = 0; i < count; ++i, ++index) {
      std::uint64_t sz = size + (size > 4096 ? 0 : static_cast<std::uint64_t>(i) * 37);
      m.files.push_back(make_blob(blobs, "data/g" + std::to_string(index % 7) + "/file" + std::to_string(index) + ".bin",
                                  sz, seed++));
    }
  m.game = m.files.back().path;
  const fs::path launcher = work / "kestrune-launcher";
  {
    std::ofstream(launcher, std::ios::binary) << "launcher";
  }
  m.launcher = Entry{"kestrune-launcher", sha256_hex("launcher", 8), 8, true};
  std::uint64_t total = 0;
  for (const auto& e : m.files) total += e.size;
  {
    std::ofstream(store / "linux" / "manifest.json", std::ios::binary) << manifest_to_pretty_json(m);
  }
  std::printf("release: %zu files, %.1f MiB, largest %.0f MiB (generated in %.1f s)\n", m.files.size(),
              total / 1048576.0, (512ull << 20) / 1048576.0, seconds_since(t0));
  std::fflush(stdout);

  // Every timed run starts with no other dirty data waiting for the disk: the install
  // flushes its files, and must not pay for the generator's or the reference's writes.
  ::sync();
  Server server = start_server(bench_dir, store, work / "port");

  // Reference: curl fetching every blob to a file, then openssl hashing them.
  const fs::path ref = work / "ref";
  fs::create_directories(ref);
  {
    std::ofstream cfg(work / "curl.cfg");
    for (std::size_t i = 0; i < m.files.size(); ++i)
      cfg << "url = \"" << server.base_url << "/blobs/" << m.files[i].sha256 << "\"\noutput = \"" << (ref / std::to_string(i)).string()
          << "\"\n";
  }
  std::string ref_list;
  for (std::size_t i = 0; i < m.files.size(); ++i) ref_list += " '" + (ref / std::to_string(i)).string() + "'";
  t0 = Clock::now();
  if (shell("curl -s --fail -K '" + (work / "curl.cfg").string() + "'") != 0) return 1;
  double curl_secs = seconds_since(t0);
  auto t1 = Clock::now();
  if (shell("openssl dgst -sha256" + ref_list + " > /dev/null") != 0) return 1;
  double dgst_secs = seconds_since(t1);
  double reference = curl_secs + dgst_secs;
  fs::remove_all(ref);
  ::sync();

  // Fresh install in a child process of its own, so its peak memory is the install's.
  InstallFigures fresh = run_install_child(*self, work / "data", server.base_url, launcher, work / "result1");
  std::printf("fresh install: %.2f s; reference curl %.2f s + openssl dgst %.2f s = %.2f s; ratio %.2f (target <= 0.8)\n",
              fresh.seconds, curl_secs, dgst_secs, reference, fresh.seconds / reference);
  std::printf("fresh install peak resident memory (VmHWM): %.1f MiB (target <= 64 MiB)\n", fresh.hwm_kib / 1024.0);
  std::fflush(stdout);

  // Up-to-date check against openssl over the same installed files.
  std::string installed_list;
  for (const auto& e : m.files) installed_list += " '" + (game_dir(work / "data") / e.path).string() + "'";
  t0 = Clock::now();
  if (shell("openssl dgst -sha256" + installed_list + " > /dev/null") != 0) return 1;
  double dgst_installed = seconds_since(t0);
  double check1 = up_to_date_check(work / "data", server.base_url, launcher, 1);
  double check_all = up_to_date_check(work / "data", server.base_url, launcher, 0);
  std::printf("up-to-date check: 1 thread %.2f s, all threads %.2f s; openssl dgst %.2f s; ratios %.2f and %.2f (target <= 1.0)\n",
              check1, check_all, dgst_installed, check1 / dgst_installed, check_all / dgst_installed);
  std::fflush(stdout);
  fs::remove_all(work / "data");

  // Largest file doubled: the install's peak memory must not follow the file size.
  Manifest doubled = m;
  doubled.files[0] = make_blob(blobs, m.files[0].path, 1024ull << 20, 999);
  {
    std::ofstream(store / "linux" / "manifest.json", std::ios::binary | std::ios::trunc) << manifest_to_pretty_json(doubled);
  }
  ::sync();
  InstallFigures big = run_install_child(*self, work / "data2", server.base_url, launcher, work / "result2");
  std::printf("largest file doubled to 1024 MiB: install %.2f s, peak resident memory %.1f MiB (was %.1f MiB)\n",
              big.seconds, big.hwm_kib / 1024.0, fresh.hwm_kib / 1024.0);

  ::kill(static_cast<pid_t>(server.child.id()), SIGTERM);
  server.child.wait();
  g_server_pid = -1;
  return 0;  // clean_up removes the files
}
