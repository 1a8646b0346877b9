#include "chunk_store.h"

#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "manifest/manifest.h"
#include "platform/files.h"

namespace kestrune::publish {
namespace {

namespace fs = std::filesystem;

Digest raw_digest(Sha256& sha) {
  Digest d{};
  digest_from_hex(sha.hex_digest(), d);
  return d;
}

constexpr const char* kOpenPack = "open-pack.tmp";

}  // namespace

struct ChunkStore::Impl {
  StoreSettings settings;
  fs::path out;
  Folder packs, lists;
  struct Loc {
    std::size_t slot;
    std::uint64_t offset;
    std::uint32_t stored;
  };
  std::unordered_map<Digest, Loc, DigestHash> known;
  std::vector<PackRef> slots;  // the open pack's digest and size are set when it closes
  std::map<Digest, std::size_t> slot_of;
  struct FileChunk {
    Digest sha256;
    std::uint32_t size;
  };
  std::vector<std::vector<FileChunk>> files;
  std::vector<std::uint64_t> file_sizes;

  ZSTD_CCtx* cctx = nullptr;
  std::vector<char> frame;
  std::optional<PartFile> open_pack;
  std::size_t open_slot = 0;
  std::uint64_t open_size = 0;
  Sha256 open_sha;

  Impl(StoreSettings s, fs::path o, Folder p, Folder l)
      : settings(s), out(std::move(o)), packs(std::move(p)), lists(std::move(l)) {}
  ~Impl() {
    if (cctx) ZSTD_freeCCtx(cctx);
  }

  std::size_t slot_for(const PackRef& pack) {
    auto [it, fresh] = slot_of.try_emplace(pack.sha256, slots.size());
    if (fresh) slots.push_back(pack);
    return it->second;
  }

  Result<void> learn_lists() {
    std::error_code ec;
    for (fs::directory_iterator it(lists.path(), ec), end; !ec && it != end; it.increment(ec)) {
      Digest name;
      if (!digest_from_hex(it->path().filename().string(), name)) continue;
      auto bytes = read_file(it->path());
      if (!bytes) return fail(bytes.error().wrap("cannot read " + it->path().string()));
      auto list = decode_chunk_list(*bytes);
      if (!list) return fail(list.error().wrap("the stored chunk list " + it->path().string() + " is damaged"));
      std::vector<std::size_t> local;
      for (const auto& p : list->packs) {
        if (!fs::is_regular_file(packs.path() / digest_hex(p.sha256), ec))
          return fail("the stored chunk list " + it->path().string() + " names a pack that is missing: " +
                      digest_hex(p.sha256));
        local.push_back(slot_for(p));
      }
      for (const auto& c : list->chunks) known.try_emplace(c.sha256, Loc{local[c.pack], c.offset, c.stored});
    }
    if (ec) return fail(Error("cannot read " + lists.path().string(), ec.message()));
    return {};
  }

  Result<void> close_pack(ChunkStore& self) {
    if (!open_pack) return {};
    const fs::path tmp = packs.path() / kOpenPack;
    if (auto r = open_pack->flush_and_close(); !r) return fail(r.error().wrap("cannot write " + tmp.string()));
    open_pack.reset();
    PackRef& ref = slots[open_slot];
    ref.sha256 = raw_digest(open_sha);
    ref.size = open_size;
    const std::string name = digest_hex(ref.sha256);
    if (auto r = packs.replace(kOpenPack, name, Error("cannot write " + (packs.path() / name).string())); !r) return r;
    slot_of[ref.sha256] = open_slot;
    self.new_pack_bytes_ += open_size;
    ++self.new_packs_;
    return {};
  }

  Result<Loc> store_chunk(ChunkStore& self, const std::uint8_t* data, std::uint32_t size) {
    if (!cctx && !(cctx = ZSTD_createCCtx())) return fail(std::string("cannot start the compressor"));
    frame.resize(ZSTD_compressBound(size));
    const std::size_t n = ZSTD_compressCCtx(cctx, frame.data(), frame.size(), data, size, settings.zstd_level);
    if (ZSTD_isError(n)) return fail(std::string("cannot compress a chunk: ") + ZSTD_getErrorName(n));
    if (!open_pack) {
      auto made = packs.create_part(kOpenPack, false, Error("cannot write " + (packs.path() / kOpenPack).string()));
      if (!made) return fail(made.error());
      // A part file is made for the owner alone; a store is served to everyone.
      if (auto r = made->apply_mode(false); !r)
        return fail(r.error().wrap("cannot write " + (packs.path() / kOpenPack).string()));
      open_pack = std::move(*made);
      open_slot = slots.size();
      slots.push_back({});  // its name once it closes
      open_size = 0;
    }
    if (auto w = open_pack->write(frame.data(), n); !w)
      return fail(w.error().wrap("cannot write " + (packs.path() / kOpenPack).string()));
    open_sha.update(frame.data(), n);
    Loc loc{open_slot, open_size, static_cast<std::uint32_t>(n)};
    open_size += n;
    self.new_chunk_bytes_ += size;
    if (open_size >= settings.pack_target)
      if (auto r = close_pack(self); !r) return fail(r.error());
    return loc;
  }
};

ChunkStore::ChunkStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChunkStore::ChunkStore(ChunkStore&&) noexcept = default;
ChunkStore& ChunkStore::operator=(ChunkStore&&) noexcept = default;
ChunkStore::~ChunkStore() = default;

Result<ChunkStore> ChunkStore::open(const fs::path& out, StoreSettings settings) {
  if (!chunker_params_valid(settings.chunker)) return fail(std::string("the chunk sizes are out of range"));
  auto open_dir = [](const fs::path& p) -> Result<Folder> {
    auto f = Folder::open_root(p, "the output folder", /*create=*/true);
    if (!f) return fail(f.error().wrap("cannot create " + p.string()));
    return std::move(**f);
  };
  auto packs = open_dir(out / "chunks" / "packs");
  if (!packs) return fail(packs.error());
  auto lists = open_dir(out / "chunks" / "lists");
  if (!lists) return fail(lists.error());
  auto impl = std::make_unique<Impl>(settings, out, std::move(*packs), std::move(*lists));
  if (auto r = impl->learn_lists(); !r) return fail(r.error());
  return ChunkStore(std::move(impl));
}

Result<void> ChunkStore::add_file(const fs::path& source, std::uint64_t expected_size, const std::string& sha256) {
  Impl& s = *impl_;
  std::ifstream in(source, std::ios::binary);
  if (!in) return fail("cannot read " + source.string());
  constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::uint8_t> block(kBlock);
  std::vector<std::uint8_t> pending;
  pending.reserve(s.settings.chunker.max);
  std::vector<Impl::FileChunk> chunks;
  std::vector<std::uint32_t> cuts;
  Chunker chunker(s.settings.chunker);
  Sha256 whole;
  std::uint64_t total = 0;
  auto emit = [&](const std::uint8_t* data, std::uint32_t size) -> Result<void> {
    Sha256 sha;
    sha.update(data, size);
    Digest d = raw_digest(sha);
    if (!s.known.contains(d)) {
      auto loc = s.store_chunk(*this, data, size);
      if (!loc) return fail(loc.error());
      s.known.emplace(d, *loc);
    }
    chunks.push_back({d, size});
    return {};
  };
  while (in) {
    in.read(reinterpret_cast<char*>(block.data()), kBlock);
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    whole.update(block.data(), n);
    total += n;
    cuts.clear();
    chunker.feed(block.data(), n, [&](std::uint32_t len) { cuts.push_back(len); });
    std::size_t pos = 0;
    for (std::uint32_t len : cuts) {
      const std::size_t need = len - pending.size();
      if (pending.empty()) {
        if (auto r = emit(block.data() + pos, len); !r) return r;
      } else {
        pending.insert(pending.end(), block.begin() + pos, block.begin() + pos + need);
        if (auto r = emit(pending.data(), len); !r) return r;
        pending.clear();
      }
      pos += need;
    }
    pending.insert(pending.end(), block.begin() + pos, block.begin() + n);
  }
  if (in.bad()) return fail("cannot read " + source.string());
  if (std::uint32_t last = chunker.finish(); last > 0)
    if (auto r = emit(pending.data(), last); !r) return r;
  if (total != expected_size || whole.hex_digest() != sha256)
    return fail(source.string() + " changed while it was published; run again");
  s.files.push_back(std::move(chunks));
  s.file_sizes.push_back(total);
  return {};
}

Result<std::vector<std::string>> ChunkStore::finish() {
  Impl& s = *impl_;
  if (auto r = s.close_pack(*this); !r) return fail(r.error());
  std::vector<std::string> digests;
  for (std::size_t f = 0; f < s.files.size(); ++f) {
    ChunkList list;
    list.chunker = s.settings.chunker;
    list.file_size = s.file_sizes[f];
    std::map<std::size_t, std::uint32_t> local;  // slot -> index in this list
    for (const auto& c : s.files[f]) {
      const Impl::Loc& loc = s.known.at(c.sha256);
      auto [it, fresh] = local.try_emplace(loc.slot, static_cast<std::uint32_t>(list.packs.size()));
      if (fresh) list.packs.push_back(s.slots[loc.slot]);
      list.chunks.push_back({c.sha256, c.size, it->second, loc.offset, loc.stored});
    }
    const std::string bytes = encode_chunk_list(list);
    // What the launcher will read, read back first.
    auto back = decode_chunk_list(bytes);
    if (!back || !(*back == list)) return fail(std::string("a chunk list would not read back as written"));
    const std::string name = sha256_hex(bytes.data(), bytes.size());
    const fs::path path = s.lists.path() / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      if (auto r = write_file_whole(path, bytes); !r) return fail(r.error().wrap("cannot write " + path.string()));
      new_list_bytes_ += bytes.size();
    }
    digests.push_back(name);
  }
  s.files.clear();
  s.file_sizes.clear();
  return digests;
}

Result<PruneReport> prune(const fs::path& out, std::size_t keep, bool dry_run) {
  if (keep == 0) return fail(std::string("--keep must keep at least one release"));
  std::error_code ec;
  std::vector<std::string> kept_texts;
  std::vector<fs::path> old_records;
  for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    if (!it->is_directory() || !fs::is_regular_file(dir / "manifest.json")) continue;
    auto current = read_file(dir / "manifest.json");
    if (!current) return fail(current.error().wrap("cannot read " + (dir / "manifest.json").string()));
    kept_texts.push_back(*current);
    std::vector<fs::path> records;
    std::error_code rec;
    for (fs::directory_iterator r(dir / "releases", rec), rend; !rec && r != rend; r.increment(rec))
      if (r->path().extension() == ".json") records.push_back(r->path());
    std::sort(records.begin(), records.end());
    // The newest records are the releases kept; the current manifest is the last of them.
    const std::size_t cut = records.size() > keep ? records.size() - keep : 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i < cut) {
        old_records.push_back(records[i]);
        continue;
      }
      auto text = read_file(records[i]);
      if (!text) return fail(text.error().wrap("cannot read " + records[i].string()));
      kept_texts.push_back(*text);
    }
  }
  if (ec) return fail(Error("cannot read " + out.string(), ec.message()));

  std::set<std::string> blobs, lists, packs;
  for (const auto& text : kept_texts) {
    auto m = parse_manifest(text);
    // A kept release that cannot be read could need anything: nothing is removed.
    if (!m) return fail(m.error().wrap("a kept release cannot be read; nothing was removed"));
    blobs.insert(m->launcher.sha256);
    for (const auto& f : m->files) {
      blobs.insert(f.sha256);
      if (!f.chunks.empty()) lists.insert(f.chunks);
    }
  }
  for (const auto& name : lists) {
    const fs::path path = out / "chunks" / "lists" / name;
    auto bytes = read_file(path);
    if (!bytes) return fail(bytes.error().wrap("a kept release's chunk list " + path.string() +
                                               " cannot be read; nothing was removed"));
    auto list = decode_chunk_list(*bytes);
    if (!list) return fail(list.error().wrap("a kept release's chunk list " + path.string() +
                                             " is damaged; nothing was removed"));
    for (const auto& p : list->packs) packs.insert(digest_hex(p.sha256));
  }

  PruneReport report;
  auto consider = [&](const fs::path& path) {
    std::error_code size_ec;
    auto size = fs::file_size(path, size_ec);
    report.removed.push_back(path.lexically_relative(out));
    if (!size_ec) report.bytes += size;
  };
  for (const auto& r : old_records) consider(r);
  const std::pair<fs::path, const std::set<std::string>*> stores[] = {
      {out / "blobs", &blobs}, {out / "chunks" / "lists", &lists}, {out / "chunks" / "packs", &packs}};
  for (const auto& [dir, wanted] : stores) {
    std::error_code dir_ec;
    for (fs::directory_iterator it(dir, dir_ec), end; !dir_ec && it != end; it.increment(dir_ec)) {
      Digest d;
      const std::string name = it->path().filename().string();
      if (!it->is_regular_file() || !digest_from_hex(name, d)) continue;  // not a stored object
      if (!wanted->contains(name)) consider(it->path());
    }
  }
  std::sort(report.removed.begin(), report.removed.end());
  if (!dry_run)
    for (const auto& rel : report.removed) {
      fs::remove(out / rel, ec);
      if (ec) return fail(Error("cannot remove " + (out / rel).string(), ec.message()));
    }
  return report;
}

}  // namespace kestrune::publish
