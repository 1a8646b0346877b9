#include "manifest/chunks.h"

#include <bit>
#include <cstring>
#include <limits>

namespace kestrune {
namespace {

// 256 fixed random words, one per byte value: the gear table. Made by splitmix64 from a
// fixed seed, so every build of the publisher and the launcher cuts at the same places.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> g{};
  std::uint64_t x = 0x6b657374'72756e65ull;
  for (auto& v : g) {
    x += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    v = z ^ (z >> 31);
  }
  return g;
}
constexpr auto kGear = make_gear();

// A mask of `bits` ones in the hash's top bits: those depend on the last 64 bytes.
constexpr std::uint64_t top_bits(unsigned bits) { return bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits); }

constexpr char kMagic[4] = {'K', 'S', 'C', 'L'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kPackRecord = 40;
constexpr std::size_t kChunkRecord = 52;

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_digest(std::string& out, const Digest& d) { out.append(reinterpret_cast<const char*>(d.data()), d.size()); }

struct Reader {
  const std::uint8_t* p;
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{p[i]} << (8 * i);
    p += 4;
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    p += 8;
    return v;
  }
  Digest digest() {
    Digest d;
    std::memcpy(d.data(), p, d.size());
    p += d.size();
    return d;
  }
};

}  // namespace

std::string digest_hex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(64, '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    s[2 * i] = kHex[d[i] >> 4];
    s[2 * i + 1] = kHex[d[i] & 15];
  }
  return s;
}

bool digest_from_hex(std::string_view hex, Digest& out) {
  if (hex.size() != 64) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool chunker_params_valid(const ChunkerParams& p) {
  return p.min >= kMinChunkFloor && p.min <= p.avg && p.avg <= p.max && p.max <= kMaxChunkSize &&
         std::has_single_bit(p.avg);
}

Chunker::Chunker(ChunkerParams params) : p_(params) {
  // Harder to cut before the average and easier after it, so chunk sizes gather around it.
  const unsigned bits = static_cast<unsigned>(std::countr_zero(p_.avg));
  mask_small_ = top_bits(bits + 2);
  mask_large_ = top_bits(bits >= 2 ? bits - 2 : 0);
}

void Chunker::feed(const std::uint8_t* data, std::size_t size, const std::function<void(std::uint32_t)>& cut) {
  std::size_t i = 0;
  while (i < size) {
    // The first `min` bytes of a chunk never end it: skipped without hashing.
    if (length_ < p_.min) {
      const std::size_t skip = std::min<std::size_t>(p_.min - length_, size - i);
      length_ += static_cast<std::uint32_t>(skip);
      i += skip;
      continue;
    }
    std::uint64_t h = hash_;
    std::uint32_t len = length_;
    bool ended = false;
    // Before the average, then after it, up to the largest chunk.
    while (i < size) {
      h = (h << 1) + kGear[data[i++]];
      ++len;
      const std::uint64_t mask = len < p_.avg ? mask_small_ : mask_large_;
      if ((h & mask) == 0 || len >= p_.max) {
        ended = true;
        break;
      }
    }
    if (ended) {
      cut(len);
      hash_ = 0;
      length_ = 0;
    } else {
      hash_ = h;
      length_ = len;
    }
  }
}

std::uint32_t Chunker::finish() {
  std::uint32_t last = length_;
  hash_ = 0;
  length_ = 0;
  return last;
}

std::uint64_t max_stored_size(std::uint32_t size) {
  // zstd's compress bound for one frame of `size` bytes.
  std::uint64_t s = size;
  return s + (s >> 8) + (s < (128u << 10) ? (((128u << 10) - s) >> 11) : 0);
}

std::uint64_t chunk_list_cap(std::uint64_t file_size) {
  // At most one chunk per byte and one pack per chunk; bounded, as no list that large is
  // ever published (one chunk per 64 bytes at the smallest chunker).
  const std::uint64_t chunks = std::min<std::uint64_t>(file_size / kMinChunkFloor + 1, 1u << 26);
  return kHeaderSize + chunks * (kChunkRecord + kPackRecord);
}

std::string encode_chunk_list(const ChunkList& list) {
  std::string out;
  out.reserve(kHeaderSize + list.packs.size() * kPackRecord + list.chunks.size() * kChunkRecord);
  out.append(kMagic, 4);
  out.push_back(static_cast<char>(kVersion));
  out.append(3, '\0');
  put32(out, list.chunker.min);
  put32(out, list.chunker.avg);
  put32(out, list.chunker.max);
  put64(out, list.file_size);
  put32(out, static_cast<std::uint32_t>(list.packs.size()));
  put32(out, static_cast<std::uint32_t>(list.chunks.size()));
  for (const auto& p : list.packs) {
    put_digest(out, p.sha256);
    put64(out, p.size);
  }
  for (const auto& c : list.chunks) {
    put_digest(out, c.sha256);
    put32(out, c.size);
    put32(out, c.pack);
    put64(out, c.offset);
    put32(out, c.stored);
  }
  return out;
}

Result<ChunkList> decode_chunk_list(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0)
    return fail(std::string("the chunk list is not one"));
  const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (base[4] != kVersion) return fail("the chunk list is of version " + std::to_string(base[4]) + ", not 1");
  if (base[5] || base[6] || base[7]) return fail(std::string("the chunk list's header is damaged"));
  Reader r{base + 8};
  ChunkList list;
  list.chunker.min = r.u32();
  list.chunker.avg = r.u32();
  list.chunker.max = r.u32();
  if (!chunker_params_valid(list.chunker)) return fail(std::string("the chunk list names chunk sizes out of range"));
  list.file_size = r.u64();
  const std::uint64_t packs = r.u32();
  const std::uint64_t chunks = r.u32();
  if (bytes.size() != kHeaderSize + packs * kPackRecord + chunks * kChunkRecord)
    return fail("the chunk list's length does not match its " + std::to_string(chunks) + " chunks");
  list.packs.reserve(packs);
  for (std::uint64_t i = 0; i < packs; ++i) {
    PackRef p;
    p.sha256 = r.digest();
    p.size = r.u64();
    list.packs.push_back(p);
  }
  list.chunks.reserve(chunks);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    ChunkRef c;
    c.sha256 = r.digest();
    c.size = r.u32();
    c.pack = r.u32();
    c.offset = r.u64();
    c.stored = r.u32();
    const std::string which = "chunk " + std::to_string(i + 1);
    if (c.size == 0 || c.size > list.chunker.max) return fail("the chunk list's " + which + " has a size out of range");
    if (c.stored == 0 || c.stored > max_stored_size(c.size))
      return fail("the chunk list's " + which + " has a stored length out of range");
    if (c.pack >= list.packs.size()) return fail("the chunk list's " + which + " names a pack it does not list");
    const std::uint64_t pack_size = list.packs[c.pack].size;
    if (c.offset > pack_size || pack_size - c.offset < c.stored)
      return fail("the chunk list's " + which + " lies outside its pack");
    total += c.size;
    list.chunks.push_back(c);
  }
  if (total != list.file_size)
    return fail("the chunk list's chunks add up to " + std::to_string(total) + " bytes, not " +
                std::to_string(list.file_size));
  return list;
}

}  // namespace kestrune
