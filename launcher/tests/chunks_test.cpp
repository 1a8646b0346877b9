// The chunker the publisher and the launcher share, the chunk list's binary form and its
// checks, and the manifest's chunk list key.
#include "manifest/chunks.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "platform/sha256.h"

namespace kestrune {
namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The chunk lengths of `data`, fed in pieces of `piece` bytes.
std::vector<std::uint32_t> cut(const std::vector<std::uint8_t>& data, ChunkerParams p, std::size_t piece) {
  Chunker c(p);
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < data.size(); i += piece)
    c.feed(data.data() + i, std::min(piece, data.size() - i), [&](std::uint32_t n) { out.push_back(n); });
  if (auto last = c.finish()) out.push_back(last);
  return out;
}

// Where each chunk ends, as offsets from the end of the data: an edit before an offset
// moves no boundary that lies after it.
std::vector<std::uint64_t> ends_from_back(const std::vector<std::uint32_t>& lengths) {
  std::uint64_t total = 0;
  for (auto n : lengths) total += n;
  std::vector<std::uint64_t> out;
  std::uint64_t at = 0;
  for (auto n : lengths) out.push_back(total - (at += n));
  return out;
}

TEST(Chunker, SizesStayInBoundsAndPiecesDoNotMatter) {
  const ChunkerParams p{2048, 8192, 32768};
  const auto data = random_bytes(3 << 20, 1);
  const auto whole = cut(data, p, data.size());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    sum += whole[i];
    EXPECT_LE(whole[i], p.max);
    if (i + 1 < whole.size()) {
      EXPECT_GE(whole[i], p.min);
    }
  }
  EXPECT_EQ(sum, data.size());
  // Normalised cuts gather around the average: random data of 3 MiB gives 3 MiB / 8 KiB
  // chunks give or take a third.
  EXPECT_NEAR(static_cast<double>(whole.size()), 384.0, 128.0);
  for (std::size_t piece : {1u, 777u, 65536u}) EXPECT_EQ(cut(data, p, piece), whole) << piece;
  // Data that never cuts (all zeros) ends chunks at the largest size.
  const std::vector<std::uint8_t> zeros(100'000, 0);
  EXPECT_EQ(cut(zeros, p, zeros.size()), (std::vector<std::uint32_t>{32768, 32768, 32768, 1696}));
}

TEST(Chunker, AnEditMovesOnlyTheBoundariesAroundIt) {
  const ChunkerParams p{2048, 8192, 32768};
  const auto base = random_bytes(2 << 20, 2);
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> edit;
    std::size_t at;  // where the edit lies
  };
  const Case cases[] = {
      {"insert", [](auto d) { d.insert(d.begin() + 700'000, 5000, 'x'); return d; }, 700'000},
      {"remove", [](auto d) { d.erase(d.begin() + 900'000, d.begin() + 903'000); return d; }, 900'000},
      {"flip", [](auto d) { d[1'200'000] ^= 0x40; return d; }, 1'200'000},
      {"prepend", [](auto d) { d.insert(d.begin(), 13, 'y'); return d; }, 0},
  };
  const auto before = ends_from_back(cut(base, p, 65536));
  for (const auto& c : cases) {
    const auto edited = c.edit(base);
    const auto after = ends_from_back(cut(edited, p, 65536));
    // Every boundary more than two largest chunks past the edit is found again.
    const std::uint64_t tail = base.size() - c.at - 2 * p.max;
    std::vector<std::uint64_t> want, got;
    for (auto e : before)
      if (e < tail) want.push_back(e);
    for (auto e : after)
      if (e < tail) got.push_back(e);
    EXPECT_EQ(got, want) << c.name;
    EXPECT_GT(want.size(), 50u) << c.name;  // the comparison covers most of the file
  }
}

ChunkList sample_list() {
  ChunkList l;
  l.chunker = {1024, 4096, 16384};
  l.file_size = 5000 + 3000;
  PackRef a, b;
  a.sha256.fill(0xaa);
  a.size = 10'000;
  b.sha256.fill(0xbb);
  b.size = 2'000;
  l.packs = {a, b};
  ChunkRef c1, c2;
  c1.sha256.fill(1);
  c1.size = 5000;
  c1.pack = 0;
  c1.offset = 100;
  c1.stored = 4000;
  c2.sha256.fill(2);
  c2.size = 3000;
  c2.pack = 1;
  c2.offset = 0;
  c2.stored = 2000;
  l.chunks = {c1, c2};
  return l;
}

TEST(ChunkList, RoundTripsAndRefusesWhatDoesNotHold) {
  const ChunkList good = sample_list();
  const std::string bytes = encode_chunk_list(good);
  ASSERT_EQ(bytes.size(), 36u + 2 * 40 + 2 * 52);
  auto back = decode_chunk_list(bytes);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, good);

  struct Case {
    const char* name;
    std::function<void(ChunkList&)> change;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"sizes do not add up", [](ChunkList& l) { l.file_size += 1; }, {},
       "the chunk list's chunks add up to 8000 bytes, not 8001"},
      {"frame past the pack's end", [](ChunkList& l) { l.chunks[0].offset = 6001; }, {},
       "the chunk list's chunk 1 lies outside its pack"},
      {"offset past the pack", [](ChunkList& l) { l.chunks[1].offset = ~std::uint64_t{0}; }, {},
       "the chunk list's chunk 2 lies outside its pack"},
      {"pack not listed", [](ChunkList& l) { l.chunks[1].pack = 2; }, {},
       "the chunk list's chunk 2 names a pack it does not list"},
      {"chunk past the largest size", [](ChunkList& l) {
         l.chunks[0].size = 16385;
         l.file_size = 16385 + 3000;
       }, {}, "the chunk list's chunk 1 has a size out of range"},
      {"empty chunk", [](ChunkList& l) {
         l.chunks[1].size = 0;
         l.file_size = 5000;
       }, {}, "the chunk list's chunk 2 has a size out of range"},
      {"frame longer than any frame of its chunk", [](ChunkList& l) { l.chunks[1].stored = 3200; l.packs[1].size = 4000; }, {},
       "the chunk list's chunk 2 has a stored length out of range"},
      {"average not a power of two", [](ChunkList& l) { l.chunker.avg = 5000; }, {},
       "the chunk list names chunk sizes out of range"},
      {"truncated", {}, [](std::string& s) { s.pop_back(); }, "the chunk list's length does not match its 2 chunks"},
      {"not a list", {}, [](std::string& s) { s[0] = '{'; }, "the chunk list is not one"},
      {"other version", {}, [](std::string& s) { s[4] = 2; }, "the chunk list is of version 2, not 1"},
      {"empty", {}, [](std::string& s) { s.clear(); }, "the chunk list is not one"},
  };
  for (const auto& c : cases) {
    ChunkList l = good;
    if (c.change) c.change(l);
    std::string b = encode_chunk_list(l);
    if (c.damage) c.damage(b);
    auto r = decode_chunk_list(b);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

TEST(ChunkList, ManifestKeyIsKeptByteForByteAndCheckedLikeADigest) {
  const std::string list_hash(64, 'c');
  auto entry = [](const std::string& path, const std::string& extra) {
    return R"({"path": ")" + path + R"(", "sha256": ")" + std::string(64, 'a') + R"(", "size": 3)" + extra + "}";
  };
  auto doc = [&](const std::string& files) {
    return R"({"format": 1, "version": "2", "launcher": )" + entry("l", "") + R"(, "game": "g", "files": [)" + files +
           "]}";
  };
  auto m = parse_manifest(doc(entry("g", R"(, "chunks": ")" + list_hash + "\"") + ", " + entry("h", "")));
  ASSERT_TRUE(m) << m.error().chain();
  EXPECT_EQ(m->files[0].chunks, list_hash);
  EXPECT_EQ(m->files[1].chunks, "");
  const std::string pretty = manifest_to_pretty_json(*m);
  // Written after the keys a format-1 record has, and only where the release has one.
  EXPECT_NE(pretty.find("\"executable\": false,\n      \"chunks\": \"" + list_hash + "\"\n"), std::string::npos) << pretty;
  EXPECT_EQ(pretty.find("\"chunks\""), pretty.rfind("\"chunks\""));
  auto again = parse_manifest(pretty);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *m);
  EXPECT_EQ(manifest_to_pretty_json(*again), pretty);

  struct Case {
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"\"" + std::string(64, 'C') + "\"", "the manifest has a malformed chunk list hash for g"},
      {"\"" + std::string(63, 'c') + "\"", "the manifest has a malformed chunk list hash for g"},
      {"\"\"", "the manifest is not valid"},
      {"7", "the manifest is not valid"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(doc(entry("g", R"(, "chunks": )" + c.value)));
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().message, c.message) << c.value;
  }
}

TEST(Digest, HexRoundTripsAndRefusesOtherText) {
  Digest d;
  const std::string hex = sha256_hex("abc", 3);
  ASSERT_TRUE(digest_from_hex(hex, d));
  EXPECT_EQ(digest_hex(d), hex);
  for (std::string bad : {std::string(63, 'a'), std::string(64, 'A'), std::string(64, 'g'), std::string()})
    EXPECT_FALSE(digest_from_hex(bad, d)) << bad;
}

}  // namespace
}  // namespace kestrune
