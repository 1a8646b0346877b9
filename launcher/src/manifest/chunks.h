// Chunked releases: the content-defined chunker that the publisher and the launcher share,
// and the chunk list, the content-addressed file that says how one release file is made of
// chunks and where each chunk lies in the pack files. The format is docs/release-format.md.
// Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrune {

using Digest = std::array<std::uint8_t, 32>;  // a SHA-256, raw

std::string digest_hex(const Digest& d);
// 64 lower-case hex characters; false for anything else.
bool digest_from_hex(std::string_view hex, Digest& out);

struct DigestHash {
  std::size_t operator()(const Digest& d) const noexcept {
    std::size_t h;
    static_assert(sizeof h <= sizeof(Digest));
    __builtin_memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// Chunk sizes the format allows at all: a list asking for more is refused.
inline constexpr std::uint32_t kMaxChunkSize = 1u << 20;
inline constexpr std::uint32_t kMinChunkFloor = 64;

// The chunker's sizes. `avg` is a power of two; min <= avg <= max <= kMaxChunkSize. The
// defaults are the publisher's (docs/release-format.md has the measurements behind them).
struct ChunkerParams {
  std::uint32_t min = 8 * 1024;
  std::uint32_t avg = 32 * 1024;
  std::uint32_t max = 128 * 1024;
  bool operator==(const ChunkerParams&) const = default;
};
bool chunker_params_valid(const ChunkerParams& p);

// A gear-hash chunker with normalised cuts: the cut after a position depends only on the
// bytes since the last cut, so an insertion moves the boundaries around it and no others.
// Fed in pieces of any size; reports the length of every chunk it ends.
class Chunker {
 public:
  explicit Chunker(ChunkerParams params);
  // Calls `cut(length)` for every chunk that ends inside `data`.
  void feed(const std::uint8_t* data, std::size_t size, const std::function<void(std::uint32_t)>& cut);
  // The last chunk (0 when the input ended on a cut).
  std::uint32_t finish();

 private:
  ChunkerParams p_;
  std::uint64_t mask_small_, mask_large_;
  std::uint64_t hash_ = 0;
  std::uint32_t length_ = 0;  // of the chunk in progress
};

// One chunk of a file: its uncompressed digest and size, and where its zstd frame lies.
struct ChunkRef {
  Digest sha256{};
  std::uint32_t size = 0;    // uncompressed
  std::uint32_t pack = 0;    // index into ChunkList::packs
  std::uint64_t offset = 0;  // of the frame in the pack
  std::uint32_t stored = 0;  // the frame's length
  bool operator==(const ChunkRef&) const = default;
};

struct PackRef {
  Digest sha256{};  // the pack file's name, the digest of its bytes
  std::uint64_t size = 0;
  bool operator==(const PackRef&) const = default;
};

struct ChunkList {
  ChunkerParams chunker;
  std::uint64_t file_size = 0;
  std::vector<PackRef> packs;   // the pack index: the packs that hold this file's chunks
  std::vector<ChunkRef> chunks; // in file order
  bool operator==(const ChunkList&) const = default;
};

// The most bytes a chunk list may take: its header and one record per chunk (a chunk holds
// at least one byte) and per pack, bounded for a file of `file_size` bytes.
std::uint64_t chunk_list_cap(std::uint64_t file_size);

// The binary form (docs/release-format.md).
std::string encode_chunk_list(const ChunkList& list);

// Reads and checks a chunk list: its layout, the chunker's sizes, every chunk's size and
// frame length, that every frame lies inside its pack (the pack index), and that the
// chunks add up to the file size the list states. Messages name nothing: the caller wraps
// them with the entry's path.
Result<ChunkList> decode_chunk_list(std::string_view bytes);

// The largest frame a chunk of `size` bytes may take (zstd's bound for that input).
std::uint64_t max_stored_size(std::uint32_t size);

}  // namespace kestrune
