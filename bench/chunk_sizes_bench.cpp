// The measurements behind the chunk sizes of docs/release-format.md: a release of asset packs
// and its patch (bench/patch_release.h), chunked at several average sizes. For each: the
// chunks per GiB (the chunk list's size, and the records a launcher reads and hashes), the
// new bytes the patch costs against the bytes that really changed, compressed and not, and
// the chunker's own speed. Run by hand: chunk_sizes_bench [MiB] (default 256); prints a
// table. Not one of scripts/bench's benchmarks: no target hangs on it.
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <unistd.h>

#include "manifest/chunks.h"
#include "patch_release.h"
#include "platform/sha256.h"

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> write_version(const bench::GameVersion& v, const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& p : v.packs) {
    bench::write_pack(dir / p.path, p);
    files.push_back(read_whole(dir / p.path));
  }
  bench::write_executable(dir / v.executable, v.code);
  files.push_back(read_whole(dir / v.executable));
  return files;
}

template <class F>
void chunks_of(const std::string& data, ChunkerParams p, F&& each) {
  Chunker c(p);
  std::size_t at = 0;
  c.feed(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), [&](std::uint32_t n) {
    each(data.data() + at, n);
    at += n;
  });
  if (auto last = c.finish()) each(data.data() + at, last);
}

Digest digest(const char* p, std::size_t n) {
  Digest d{};
  digest_from_hex(sha256_hex(p, n), d);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const fs::path dir = fs::temp_directory_path() / ("kestrune-chunk-sizes-" + std::to_string(::getpid()));
  const auto before = bench::make_game(mib << 20, 8, 8u << 20);
  const auto patch = bench::make_patch(before, 4, 0.015);
  const auto old_files = write_version(before, dir / "a");
  const auto new_files = write_version(patch.after, dir / "b");
  fs::remove_all(dir);
  std::uint64_t total = 0;
  for (const auto& f : new_files) total += f.size();
  std::printf("release %.0f MiB in %zu files; the patch changes %.2f MiB (%d inserted, %d changed, %d removed)\n",
              total / 1048576.0, new_files.size(), patch.changed_bytes / 1048576.0, patch.inserted, patch.changed,
              patch.removed);
  std::printf("| average | min-max | chunks per GiB | list per GiB | new bytes | new / changed | new, zstd 3 | "
              "release, zstd 3 | chunker MB/s |\n|---|---|---|---|---|---|---|---|---|\n");
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::vector<char> frame;
  for (std::uint32_t avg : {16u << 10, 32u << 10, 64u << 10, 128u << 10, 256u << 10}) {
    const ChunkerParams p{avg / 4, avg, std::min<std::uint32_t>(avg * 4, kMaxChunkSize)};
    std::unordered_set<Digest, DigestHash> old;
    for (const auto& f : old_files) chunks_of(f, p, [&](const char* d, std::uint32_t n) { old.insert(digest(d, n)); });
    std::uint64_t count = 0, fresh = 0, fresh_z = 0, all_z = 0;
    auto compressed = [&](const char* d, std::uint32_t n) {
      frame.resize(ZSTD_compressBound(n));
      return ZSTD_compressCCtx(cctx, frame.data(), frame.size(), d, n, 3);
    };
    for (const auto& f : new_files)
      chunks_of(f, p, [&](const char* d, std::uint32_t n) {
        ++count;
        const std::size_t z = compressed(d, n);
        all_z += z;
        if (!old.contains(digest(d, n))) {
          fresh += n;
          fresh_z += z;
        }
      });
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t cuts = 0;
    for (const auto& f : new_files) chunks_of(f, p, [&](const char*, std::uint32_t) { ++cuts; });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double per_gib = count * (1073741824.0 / total);
    std::printf("| %u KiB | %u-%u KiB | %.0f | %.0f KiB | %.2f MiB | %.2f | %.2f MiB | %.0f %% | %.0f |\n", avg >> 10,
                p.min >> 10, p.max >> 10, per_gib, per_gib * 52 / 1024, fresh / 1048576.0,
                static_cast<double>(fresh) / patch.changed_bytes, fresh_z / 1048576.0, 100.0 * all_z / total,
                total / secs / 1e6);
  }
  ZSTD_freeCCtx(cctx);
  return 0;
}
