// Generated releases for the benchmarks, served by the dev lobby's release store on
// loopback. One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "manifest/manifest.h"
#include "platform/sha256.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

// Writes `size` pseudo-random bytes under their digest in `blobs`; the entry for `path`.
inline Entry make_blob(const fs::path& blobs, const std::string& path, std::uint64_t size, std::uint64_t seed) {
  fs::path tmp = blobs / ("gen-" + std::to_string(seed));
  std::ofstream out(tmp, std::ios::binary);
  std::vector<std::uint64_t> buf(std::min<std::uint64_t>(1 << 17, (size + 7) / 8 + 1));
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

// The store's entry for a file that already exists (the launcher program itself, so the
// launcher started by a benchmark finds itself current and does not replace itself).
inline Entry copy_blob(const fs::path& blobs, const std::string& path, const fs::path& from, bool executable) {
  std::ifstream in(from, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  std::string digest = sha256_hex(bytes.data(), bytes.size());
  std::ofstream(blobs / digest, std::ios::binary) << bytes;
  return Entry{path, digest, bytes.size(), executable};
}

inline void write_manifest(const fs::path& store, const Manifest& m) {
  fs::create_directories(store / "linux");
  std::ofstream(store / "linux" / "manifest.json", std::ios::binary | std::ios::trunc) << manifest_to_pretty_json(m);
}

// kestrune-devlobby serving `store` (and demo accounts when `seed`); its base URLs.
struct DevLobbyProcess {
  Child child;
  std::string origin;
  std::string update_url() const { return origin + "/releases"; }
  std::string lobby_url() const { return origin + "/kestrune"; }
};

inline DevLobbyProcess start_devlobby(const fs::path& bin_dir, const fs::path& store, const fs::path& work,
                                      bool seed) {
  const fs::path port_file = work / ("devlobby-port-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::vector<std::string> argv = {(bin_dir / "kestrune-devlobby").string(), "--listen", "127.0.0.1:0", "--releases",
                                   store.string(), "--port-file", port_file.string()};
  if (seed) argv.push_back("--seed");
  DevLobbyProcess d;
  d.child = spawn(argv, {}, (work / "devlobby.log").string());
  if (!wait_for([&] { return fs::exists(port_file); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the dev lobby did not start (see %s)\n", (work / "devlobby.log").c_str());
    std::exit(1);
  }
  std::ifstream in(port_file);
  int port = 0;
  in >> port;
  d.origin = "http://127.0.0.1:" + std::to_string(port);
  return d;
}

// bench/nagle_server.py serving `store`: a server that writes each reply's head and body
// apart with Nagle's algorithm on, over kept connections; with `nodelay`, the same server
// with TCP_NODELAY on its connections.
struct NagleServerProcess {
  Child child;
  std::string url;
};

inline NagleServerProcess start_nagle_server(const fs::path& store, const fs::path& work, bool nodelay = false) {
  const fs::path script = fs::path(KESTRUNE_BENCH_SOURCE_DIR) / "nagle_server.py";
  const fs::path port_file = work / ("nagle-port-" + std::to_string(Clock::now().time_since_epoch().count()));
  NagleServerProcess n;
  std::vector<std::string> argv = {"/usr/bin/python3", script.string(), store.string(), port_file.string()};
  if (nodelay) argv.push_back("--nodelay");
  n.child = spawn(argv, {}, (work / "nagle.log").string());
  if (!wait_for([&] { return fs::exists(port_file); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the Nagle-on server did not start (see %s)\n", (work / "nagle.log").c_str());
    std::exit(1);
  }
  int port = 0;
  std::ifstream(port_file) >> port;
  n.url = "http://127.0.0.1:" + std::to_string(port);
  return n;
}

}  // namespace kestrune::bench
