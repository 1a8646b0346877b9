// Builds release files from chunks into their part files: the chunks an earlier run already
// verified there stay, those found in files already on disk (the old version of the file,
// or a file the new release drops) are copied, the rest come from the release's pack files
// by range requests, several at once. Every chunk is checked by its SHA-256 after
// decompression, every file by its whole digest; the part files are flushed and left for
// the caller to rename. Blocking; runs on the update job's thread, which drives `net`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manifest/chunks.h"
#include "manifest/manifest.h"
#include "platform/error.h"
#include "platform/folder.h"
#include "http/http.h"
#include "update/download.h"

namespace kestrune {

// Where a release's files come from: its base addresses, the one that answered first
// first. A request that one of them fails goes on to the next.
struct ReleaseSources {
  std::vector<std::string> bases;
  const DownloadSettings* settings = nullptr;
  std::size_t connections = 6;
};

// One file of the release to build, and where it goes below the game folder.
struct ChunkedFile {
  const Entry* entry = nullptr;
  std::filesystem::path relative;
  std::filesystem::path target;  // full path, for messages
};

// A file built, verified and flushed in its part file beside the target.
struct StagedFile {
  std::filesystem::path relative;
  std::filesystem::path target;
  std::string path;  // the entry's manifest path
};

// A range request of a pack goes up to this many bytes: few requests, yet enough of them
// to keep every connection busy on a large file.
inline constexpr std::uint64_t kMaxRangeBytes = 16ull << 20;
// Chunks this close together in a pack are fetched in one range, the bytes between too.
inline constexpr std::uint64_t kRangeGapBytes = 4096;

class ChunkBuild {
 public:
  // `files` and `sources` outlive the build. `others` are files below the game folder that
  // the new release does not keep: their chunks may be reused too.
  ChunkBuild(HttpTransfers& net, const ReleaseSources& sources, const Folder& game, std::vector<ChunkedFile> files,
             std::vector<std::filesystem::path> others, unsigned threads);
  ~ChunkBuild();
  ChunkBuild(const ChunkBuild&) = delete;
  ChunkBuild& operator=(const ChunkBuild&) = delete;

  // Fetches and checks every file's chunk list, opens the part files, keeps what they hold
  // that is right, finds the chunks on disk, and plans the range requests. Returns the
  // bytes those requests will bring. The first failure in manifest order is the error.
  Result<std::uint64_t> prepare();

  // Builds every file. `progress` is told the length of each block received. Files whose
  // packs the server will not serve by ranges are left out and named in `whole` (indices
  // into `files`): the caller fetches them as whole blobs.
  struct Outcome {
    std::vector<StagedFile> staged;
    std::vector<std::size_t> whole;
  };
  Result<Outcome> run(const std::function<void(std::uint64_t)>& progress);

  // What prepare found, for the log and the benchmarks.
  struct Figures {
    std::uint64_t kept = 0;        // bytes already right in part files
    std::uint64_t copied = 0;      // bytes of chunks found on disk
    std::uint64_t fetched = 0;     // uncompressed bytes of chunks to download
    std::uint64_t travel = 0;      // bytes the range requests bring
    std::size_t requests = 0;
  };
  const Figures& figures() const { return figures_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Figures figures_;
};

}  // namespace kestrune
