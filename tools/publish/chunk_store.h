// The chunk store of a release folder: OUT/chunks/packs/<sha256> (zstd frames, one per
// chunk, each chunk stored once across every release) and OUT/chunks/lists/<sha256> (one
// chunk list per distinct file). Publishing reuses every chunk already stored and packs
// the new ones. Blocking; one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "manifest/chunks.h"
#include "platform/error.h"
#include "platform/folder.h"
#include "platform/part_file.h"
#include "platform/sha256.h"

namespace kestrune::publish {

// A pack closes once it holds this many bytes: a fresh install of a 10 GiB game is then a
// few hundred range requests (docs/release-format.md has the reasoning).
inline constexpr std::uint64_t kPackTarget = 64ull << 20;
inline constexpr int kZstdLevel = 3;

struct StoreSettings {
  ChunkerParams chunker;
  std::uint64_t pack_target = kPackTarget;
  int zstd_level = kZstdLevel;
};

class ChunkStore {
 public:
  // Opens (making them when missing) OUT/chunks/packs and OUT/chunks/lists and learns where
  // every stored chunk lies from the lists already there.
  static Result<ChunkStore> open(const std::filesystem::path& out, StoreSettings settings);
  ChunkStore(ChunkStore&&) noexcept;
  ChunkStore& operator=(ChunkStore&&) noexcept;
  ~ChunkStore();

  // Chunks `source` (its bytes, read once) and stores what is new; the file's chunk list is
  // written by `finish`, which returns its digest per call of this, in order.
  Result<void> add_file(const std::filesystem::path& source, std::uint64_t expected_size, const std::string& sha256);

  // Closes the open pack and writes the chunk list of every file added: their digests in
  // the order the files were added.
  Result<std::vector<std::string>> finish();

  std::uint64_t new_pack_bytes() const { return new_pack_bytes_; }
  std::size_t new_packs() const { return new_packs_; }
  std::uint64_t new_list_bytes() const { return new_list_bytes_; }
  std::uint64_t new_chunk_bytes() const { return new_chunk_bytes_; }  // uncompressed

 private:
  struct Impl;
  explicit ChunkStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::uint64_t new_pack_bytes_ = 0;
  std::size_t new_packs_ = 0;
  std::uint64_t new_list_bytes_ = 0;
  std::uint64_t new_chunk_bytes_ = 0;
};

// What prune would remove (or removed), by path below OUT.
struct PruneReport {
  std::vector<std::filesystem::path> removed;
  std::uint64_t bytes = 0;
};

// Keeps each platform's last `keep` releases (its current manifest always among them) and
// removes the older release records, and every blob, chunk list and pack that no kept
// release needs. `dry_run` removes nothing and reports the same.
Result<PruneReport> prune(const std::filesystem::path& out, std::size_t keep, bool dry_run);

}  // namespace kestrune::publish
