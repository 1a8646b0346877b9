// Game releases shaped like real game data, and a patch of them, for the patch benchmark.
// A release is pack files of asset records (a short header, then the asset's bytes:
// textures and sounds that do not compress, meshes, scripts and tables that do) and an
// executable of code sections. The patch inserts, changes and removes assets in several
// packs, so every later record in those packs moves, and rebuilds the executable: some
// sections change, a few are new. Everything is made from seeds, so an asset that the patch
// leaves alone is the same bytes in both versions. One thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrune::bench {

struct Asset {
  std::uint64_t id = 0;
  std::uint64_t seed = 0;
  std::uint32_t size = 0;  // of the asset's bytes, without the record header
  bool compressible = false;
};

inline constexpr std::uint32_t kRecordHeader = 24;  // magic, id, size, kind, reserved

struct PackFile {
  std::string path;  // in the game folder
  std::vector<Asset> assets;
};

struct GameVersion {
  std::vector<PackFile> packs;
  std::vector<Asset> code;  // the executable's sections
  std::string executable = "bin/game";
};

// A generator of pseudo-random 64-bit words (xorshift64*).
class Words {
 public:
  explicit Words(std::uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {
    if (x_ == 0) x_ = 1;
  }
  std::uint64_t next() {
    x_ ^= x_ >> 12;
    x_ ^= x_ << 25;
    x_ ^= x_ >> 27;
    return x_ * 0x2545F4914F6CDD1Dull;
  }
  // Uniform in [lo, hi].
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }

 private:
  std::uint64_t x_;
};

// An asset's bytes. Compressible assets read like a mesh or table exported as text: words
// of a small vocabulary and numbers (zstd takes them to about a third); the others are
// noise, as compressed textures and sounds are.
inline void asset_bytes(const Asset& a, std::string& out) {
  out.resize(a.size);
  Words w(a.seed);
  char* p = out.data();
  std::size_t left = a.size;
  if (!a.compressible) {
    while (left >= 8) {
      std::uint64_t v = w.next();
      std::memcpy(p, &v, 8);
      p += 8;
      left -= 8;
    }
    std::uint64_t v = w.next();
    std::memcpy(p, &v, left);
    return;
  }
  static const char* const kWords[32] = {
      "vertex", "normal", "uv", "bone", "weight", "index", "face", "material", "texture", "shader", "light",
      "anim",   "frame",  "key", "curve", "spawn", "trigger", "door", "enemy", "health", "damage", "speed",
      "radius", "height", "width", "color", "alpha", "sound", "loop", "volume", "pitch", "script"};
  while (left > 0) {
    std::uint64_t v = w.next();
    char word[48];
    int n = 0;
    const char* k = kWords[v & 31];
    while (*k) word[n++] = *k++;
    word[n++] = ' ';
    // A number of up to four digits, and now and then a line end.
    unsigned num = static_cast<unsigned>((v >> 5) % 10000);
    char digits[8];
    int d = 0;
    do {
      digits[d++] = static_cast<char>('0' + num % 10);
      num /= 10;
    } while (num);
    while (d) word[n++] = digits[--d];
    word[n++] = ((v >> 20) & 7) == 0 ? '\n' : ' ';
    std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(n));
    std::memcpy(p, word, take);
    p += take;
    left -= take;
  }
}

// The executable's section: machine code is a few common byte patterns with operands.
inline void code_bytes(const Asset& a, std::string& out) {
  out.resize(a.size);
  Words w(a.seed);
  static const unsigned char kOps[16] = {0x48, 0x89, 0x8b, 0xe8, 0x0f, 0x85, 0x84, 0xc3,
                                         0x31, 0xc0, 0x83, 0xec, 0x5d, 0x41, 0xff, 0x90};
  for (std::uint32_t i = 0; i < a.size;) {
    std::uint64_t v = w.next();
    for (int k = 0; k < 16 && i < a.size; ++k, ++i) {
      unsigned nib = static_cast<unsigned>(v >> (4 * k)) & 15;
      out[i] = static_cast<char>(k % 5 == 4 ? static_cast<unsigned char>(v >> 56) ^ kOps[nib] : kOps[nib]);
    }
  }
}

inline void put32(char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void put64(char* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// Bytes of one record: header and asset.
inline std::uint64_t record_size(const Asset& a) { return kRecordHeader + static_cast<std::uint64_t>(a.size); }

inline std::uint64_t pack_size(const PackFile& p) {
  std::uint64_t n = 0;
  for (const auto& a : p.assets) n += record_size(a);
  return n;
}

inline void write_pack(const std::filesystem::path& file, const PackFile& pack) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string bytes;
  for (const auto& a : pack.assets) {
    char header[kRecordHeader] = {'K', 'P', 'A', 'K'};
    put64(header + 4, a.id);
    put32(header + 12, a.size);
    put32(header + 16, a.compressible ? 1u : 2u);
    out.write(header, kRecordHeader);
    asset_bytes(a, bytes);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

inline void write_executable(const std::filesystem::path& file, const std::vector<Asset>& code) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string bytes;
  for (const auto& s : code) {
    code_bytes(s, bytes);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  out.close();
  std::filesystem::permissions(file, std::filesystem::perms(0755));
}

// An asset of a size spread over 4 KiB to 2 MiB (as many small ones as large, by count),
// compressible two times in five.
inline Asset random_asset(Words& w, std::uint64_t id) {
  Asset a;
  a.id = id;
  a.seed = w.next();
  const double f = static_cast<double>(w.next() >> 11) / 9007199254740992.0;  // [0, 1)
  a.size = static_cast<std::uint32_t>(4096.0 * std::exp(f * std::log(512.0)));
  a.compressible = w.next() % 5 < 2;
  return a;
}

// About `total` bytes of packs: `packs` pack files under data/, and an executable of `code`
// bytes.
inline GameVersion make_game(std::uint64_t total, int packs, std::uint64_t code) {
  GameVersion g;
  Words w(2026);
  std::uint64_t id = 1;
  const std::uint64_t per_pack = total / static_cast<std::uint64_t>(packs);
  for (int i = 0; i < packs; ++i) {
    PackFile p;
    p.path = "data/pack" + std::to_string(i) + ".kpak";
    for (std::uint64_t n = 0; n < per_pack;) {
      p.assets.push_back(random_asset(w, id++));
      n += record_size(p.assets.back());
    }
    g.packs.push_back(std::move(p));
  }
  for (std::uint64_t n = 0; n < code;) {
    Asset s;
    s.id = id++;
    s.seed = w.next();
    s.size = static_cast<std::uint32_t>(w.between(4096, 65536));
    g.code.push_back(s);
    n += s.size;
  }
  return g;
}

struct Patch {
  GameVersion after;
  std::vector<std::string> changed_files;
  // The bytes that are really new: records inserted or changed, and executable sections
  // rebuilt or added (removed records cost nothing).
  std::uint64_t changed_bytes = 0;
  int inserted = 0, changed = 0, removed = 0;
};

// The patch: in `packs_touched` packs spread over the release, assets inserted, changed
// and removed until about `fraction` of the release's bytes are new; a tenth of that again
// in the executable's sections, some rebuilt, a few added.
inline Patch make_patch(const GameVersion& before, int packs_touched, double fraction) {
  Patch p;
  p.after = before;
  Words w(4242);
  std::uint64_t total = 0;
  for (const auto& pk : before.packs) total += pack_size(pk);
  const std::uint64_t budget = static_cast<std::uint64_t>(static_cast<double>(total) * fraction);
  const std::uint64_t per_pack = budget / static_cast<std::uint64_t>(packs_touched);
  std::uint64_t id = 1'000'000;
  const int n = static_cast<int>(before.packs.size());
  for (int t = 0; t < packs_touched; ++t) {
    PackFile& pk = p.after.packs[static_cast<std::size_t>((t * n) / packs_touched + (n / packs_touched) / 2) % n];
    p.changed_files.push_back(pk.path);
    for (std::uint64_t added = 0; added < per_pack;) {
      const auto at = static_cast<std::size_t>(w.next() % pk.assets.size());
      switch (w.next() % 3) {
        case 0: {  // a new asset between two others
          Asset a = random_asset(w, id++);
          added += record_size(a);
          pk.assets.insert(pk.assets.begin() + static_cast<std::ptrdiff_t>(at), a);
          ++p.inserted;
          break;
        }
        case 1: {  // an asset remade: new bytes, a somewhat different size
          Asset& a = pk.assets[at];
          a.seed = w.next();
          a.size = static_cast<std::uint32_t>(std::max<std::uint64_t>(4096, a.size + a.size / 8 - w.next() % (a.size / 4 + 1)));
          added += record_size(a);
          ++p.changed;
          break;
        }
        default:  // an asset dropped
          if (pk.assets.size() > 1) {
            pk.assets.erase(pk.assets.begin() + static_cast<std::ptrdiff_t>(at));
            ++p.removed;
          }
          break;
      }
    }
  }
  // The new bytes, counted from what the patch made.
  std::uint64_t new_bytes = 0;
  for (std::size_t i = 0; i < p.after.packs.size(); ++i) {
    std::vector<std::uint64_t> old_seeds;
    for (const auto& a : before.packs[i].assets) old_seeds.push_back(a.seed);
    std::sort(old_seeds.begin(), old_seeds.end());
    for (const auto& a : p.after.packs[i].assets)
      if (!std::binary_search(old_seeds.begin(), old_seeds.end(), a.seed)) new_bytes += record_size(a);
  }
  // The rebuilt executable.
  std::uint64_t code_total = 0;
  for (const auto& s : before.code) code_total += s.size;
  const std::uint64_t code_budget = std::min<std::uint64_t>(budget / 10, code_total / 5);
  for (std::uint64_t added = 0; added < code_budget;) {
    const auto at = static_cast<std::size_t>(w.next() % p.after.code.size());
    if (w.next() % 4 == 0) {
      Asset s;
      s.id = id++;
      s.seed = w.next();
      s.size = static_cast<std::uint32_t>(w.between(4096, 65536));
      p.after.code.insert(p.after.code.begin() + static_cast<std::ptrdiff_t>(at), s);
      added += s.size;
      new_bytes += s.size;
    } else {
      Asset& s = p.after.code[at];
      s.seed = w.next();
      added += s.size;
      new_bytes += s.size;
    }
  }
  p.changed_files.push_back(before.executable);
  p.changed_bytes = new_bytes;
  return p;
}

// Writes the version's files under `game`; a pack whose records are the same as in `same_as`
// (another version already written under `same_as_dir`) is linked to that file instead.
inline void write_game(const GameVersion& g, const std::filesystem::path& game, const GameVersion* same_as = nullptr,
                       const std::filesystem::path& same_as_dir = {}) {
  for (std::size_t i = 0; i < g.packs.size(); ++i) {
    const auto& pk = g.packs[i];
    bool same = same_as && i < same_as->packs.size() && same_as->packs[i].path == pk.path &&
                same_as->packs[i].assets.size() == pk.assets.size() &&
                std::equal(pk.assets.begin(), pk.assets.end(), same_as->packs[i].assets.begin(),
                           [](const Asset& a, const Asset& b) { return a.seed == b.seed && a.size == b.size; });
    if (same) {
      std::filesystem::create_directories((game / pk.path).parent_path());
      std::filesystem::create_hard_link(same_as_dir / pk.path, game / pk.path);
    } else {
      write_pack(game / pk.path, pk);
    }
  }
  write_executable(game / g.executable, g.code);
}

// One file of `size` bytes made of asset records (the single-file releases: a kill and a
// resume, a damaged byte, memory while patching).
inline GameVersion make_single_file(std::uint64_t size, std::uint64_t seed) {
  GameVersion g;
  Words w(seed);
  PackFile p;
  p.path = "data/big.kpak";
  std::uint64_t id = 1;
  for (std::uint64_t n = 0; size - n > kRecordHeader;) {
    Asset a = random_asset(w, id++);
    if (n + record_size(a) > size) a.size = static_cast<std::uint32_t>(size - n - kRecordHeader);
    p.assets.push_back(a);
    n += record_size(a);
  }
  g.packs.push_back(std::move(p));
  Asset s;
  s.id = id;
  s.seed = seed;
  s.size = 65536;
  g.code.push_back(s);
  return g;
}

}  // namespace kestrune::bench
