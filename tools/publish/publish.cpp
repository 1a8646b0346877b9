#include "publish.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <memory>
#include <system_error>

#include "manifest/signature.h"
#include "manifest/signing.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace kestrune::publish {
namespace {

namespace fs = std::filesystem;

// True when `p` (already canonical) is `root` or lies beneath it.
bool is_within(const fs::path& p, const fs::path& root) {
  auto rel = p.lexically_relative(root);
  if (rel.empty()) return false;
  auto first = *rel.begin();
  return first != ".." && !rel.is_absolute();
}

bool is_executable(const fs::path& p) {
  std::error_code ec;
  auto perms = fs::status(p, ec).permissions();
  if (ec) return false;
  return (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

struct Found {
  std::string path;        // manifest path, '/' separated
  fs::path source;         // where the bytes are read from
};

// Every file under the folder, by manifest path. A link is followed only to a file that
// lies inside the folder itself; anything else that is not a plain file or folder is refused.
Result<std::vector<Found>> list_files(const fs::path& root_in) {
  std::error_code ec;
  fs::path root = fs::canonical(root_in, ec);
  if (ec) return fail(Error("the game folder " + root_in.string() + " cannot be read", ec.message()));
  if (!fs::is_directory(root, ec)) return fail("the game folder " + root_in.string() + " is not a folder");
  std::vector<Found> out;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return fail(Error("the game folder " + root_in.string() + " cannot be read", ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(Error("the game folder " + root_in.string() + " cannot be read", ec.message()));
    const fs::path& p = it->path();
    std::string rel = p.lexically_relative(root).generic_string();
    auto st = it->symlink_status(ec);
    if (ec) return fail(Error("cannot read " + rel, ec.message()));
    if (fs::is_symlink(st)) {
      fs::path target = fs::canonical(p, ec);
      if (ec) return fail(Error("the link " + rel + " points to nothing that can be read", ec.message()));
      if (!is_within(target, root))
        return fail("the link " + rel + " leads outside the game folder (to " + target.string() + ")");
      if (!fs::is_regular_file(target, ec))
        return fail("the link " + rel + " does not point to a file; only links to files inside the folder are published");
      out.push_back({rel, target});
    } else if (fs::is_directory(st)) {
      continue;
    } else if (fs::is_regular_file(st)) {
      out.push_back({rel, p});
    } else {
      return fail(rel + " is neither a file nor a folder");
    }
  }
  std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
  return out;
}

// Stores the file's bytes as blobs/<digest> unless that blob exists; returns its entry.
Result<Entry> store(const fs::path& source, const std::string& manifest_path, const Folder& blobs,
                    Summary& summary) {
  auto digest = file_digest(source);
  if (!digest) return fail(digest.error().wrap("cannot read " + source.string()));
  std::error_code ec;
  auto size = fs::file_size(source, ec);
  if (ec) return fail(Error("cannot read " + source.string(), ec.message()));
  Entry e{manifest_path, *digest, size, is_executable(source)};

  const fs::path blob = blobs.path() / *digest;
  if (fs::exists(blob, ec)) return e;
  // Copied through a temporary name and renamed, so a blob is whole or absent; the
  // copy is hashed again in case the file changed since it was measured.
  const fs::path tmp_name = *digest + ".tmp";
  const fs::path tmp = blobs.path() / tmp_name;
  auto part = blobs.create_part(tmp_name, false, Error("cannot write " + tmp.string()));
  if (!part) return fail(part.error());
  // A part file is made for the owner alone; a store is served to everyone.
  if (auto r = part->apply_mode(false); !r) return fail(r.error().wrap("cannot write " + tmp.string()));
  std::ifstream in(source, std::ios::binary);
  if (!in) return fail("cannot read " + source.string());
  auto buf = std::make_unique<char[]>(65536);
  Sha256 sha;
  std::uint64_t copied = 0;
  while (in) {
    in.read(buf.get(), 65536);
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    if (auto w = part->write(buf.get(), static_cast<std::size_t>(n)); !w)
      return fail(w.error().wrap("cannot write " + tmp.string()));
    sha.update(buf.get(), static_cast<std::size_t>(n));
    copied += static_cast<std::uint64_t>(n);
  }
  if (in.bad()) return fail("cannot read " + source.string());
  if (auto r = part->flush_and_close(); !r) return fail(r.error().wrap("cannot write " + tmp.string()));
  if (copied != size || sha.hex_digest() != *digest) {
    fs::remove(tmp, ec);
    return fail(source.string() + " changed while it was published; run again");
  }
  if (auto r = blobs.replace(tmp_name, *digest, Error("cannot write " + blob.string())); !r) return fail(r.error());
  ++summary.blobs_written;
  summary.blob_bytes_written += size;
  return e;
}

Result<SecretKey> open_signing_key(const fs::path& path, const std::optional<std::string>& password) {
  const std::string name = "the signing key " + path.string();
  auto text = read_file(path);
  if (!text) return fail(text.error().wrap(name + " cannot be read"));
  auto key = parse_secret_key(*text, password);
  if (key) return key;
  const Error& e = key.error();
  if (e.message == "the key is sealed with a password")
    return fail(name + " is sealed with a password: set KESTRUNE_SIGN_PASSWORD");
  if (e.message == "the password does not open the key")
    return fail(Error("the password in KESTRUNE_SIGN_PASSWORD does not open " + name,
                      "a wrong password, or a damaged key file"));
  return fail(e.wrap(name + " cannot be used"));
}

// The stamp a keyed launcher checks: now, but never before the release already published
// for this platform, or launchers that hold that one would take the new one for older.
std::string trusted_comment(const Options& o, const std::string* existing_signature) {
  ReleaseStamp stamp;
  stamp.timestamp = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  if (existing_signature)
    if (auto old = parse_signature(*existing_signature))
      if (auto old_stamp = parse_release_stamp(old->trusted_comment))
        stamp.timestamp = std::max(stamp.timestamp, old_stamp->timestamp + 1);
  stamp.platform = o.platform;
  stamp.version = o.version;
  return release_stamp_text(stamp);
}

Result<std::string> sign_manifest(const SecretKey& key, const std::string& text, const Options& o,
                                  const std::string* existing_signature) {
  auto signature = key.sign(text, trusted_comment(o, existing_signature));
  if (!signature) return fail(signature.error().wrap("the manifest could not be signed"));
  // Checked as a launcher would, with the key's public half.
  if (!signature_verifies(*signature, text, key.public_key()))
    return fail("the manifest could not be signed: the new signature does not verify");
  return signature_to_text(*signature);
}

// The signature already beside an unchanged manifest still serves when this key made it for
// this platform and version.
bool signature_still_good(const std::string& existing, const std::string& text, const PublicKey& key,
                          const Options& o) {
  auto signature = parse_signature(existing);
  if (!signature || signature->key_id != key.id || !signature_verifies(*signature, text, key)) return false;
  auto stamp = parse_release_stamp(signature->trusted_comment);
  return stamp && stamp->platform == o.platform && stamp->version == o.version;
}

// Keeps a copy of every manifest published, numbered in order, for prune --keep.
Result<void> record_release(const fs::path& platform_dir, const std::string& text) {
  const fs::path dir = platform_dir / "releases";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error("cannot create " + dir.string(), ec.message()));
  unsigned long last = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stem = it->path().stem().string();
    if (it->path().extension() != ".json" || stem.empty() ||
        stem.find_first_not_of("0123456789") != std::string::npos)
      continue;
    last = std::max(last, std::stoul(stem));
  }
  char name[32];
  std::snprintf(name, sizeof name, "%06lu.json", last + 1);
  if (auto r = write_file_whole(dir / name, text); !r) return fail(r.error().wrap("cannot write " + (dir / name).string()));
  return {};
}

}  // namespace

Result<PruneOptions> parse_prune_arguments(const std::vector<std::string>& args) {
  PruneOptions o;
  bool have_keep = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--dry-run") {
      o.dry_run = true;
      continue;
    }
    if (i + 1 >= args.size()) return fail("the option " + a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--out") o.out = v;
    else if (a == "--keep") {
      if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos || std::stoul(v) == 0)
        return fail("--keep takes a number of releases, at least 1");
      o.keep = std::stoul(v);
      have_keep = true;
    } else return fail("unknown option " + a);
  }
  if (o.out.empty()) return fail("--out is required");
  if (!have_keep) return fail("--keep is required");
  return o;
}

Result<Options> parse_arguments(const std::vector<std::string>& args) {
  Options o;
  bool have_game = false, have_version = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return fail("the option " + a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--game-dir") o.game_dir = v;
    else if (a == "--game") { o.game = v; have_game = true; }
    else if (a == "--launcher") o.launcher = v;
    else if (a == "--version") { o.version = v; have_version = true; }
    else if (a == "--note") o.notes.push_back(v);
    else if (a == "--platform") o.platform = v;
    else if (a == "--out") o.out = v;
    else if (a == "--sign") o.sign_key = v;
    else if (a == "--chunks") {
      if (v == "off") o.chunks = false;
      else if (v != "on") return fail("--chunks takes on or off");
    }
    else return fail("unknown option " + a);
  }
  if (o.game_dir.empty()) return fail("--game-dir is required");
  if (!have_game) return fail("--game is required");
  if (o.launcher.empty()) return fail("--launcher is required");
  if (!have_version) return fail("--version is required");
  if (o.platform.empty()) return fail("--platform is required");
  if (o.platform != "linux" && o.platform != "windows") return fail("--platform must be linux or windows");
  if (o.out.empty()) return fail("--out is required");
  return o;
}

Result<Summary> publish_release(const Options& o) {
  std::error_code ec;
  std::optional<SecretKey> key;
  if (o.sign_key) {
    // The trusted comment is one line of tab-separated fields.
    if (o.version.find_first_of("\t\r\n") != std::string::npos)
      return fail("a signed release's version cannot hold tabs or line breaks");
    auto opened = open_signing_key(*o.sign_key, o.sign_password);
    if (!opened) return fail(opened.error());
    key = std::move(*opened);
  }
  if (auto r = resolve_entry_path(o.game, o.game_dir); !r)
    return fail("the game executable " + o.game + " is not a path inside the game folder");

  fs::path root = fs::canonical(o.game_dir, ec);
  if (!ec) {
    fs::path out_full = fs::weakly_canonical(o.out, ec);
    if (!ec && (out_full == root || is_within(out_full, root)))
      return fail("the output folder " + o.out.string() + " lies inside the game folder");
  }

  auto files = list_files(o.game_dir);
  if (!files) return fail(files.error());
  bool game_found = std::any_of(files->begin(), files->end(), [&](const Found& f) { return f.path == o.game; });
  if (!game_found) return fail("the game executable " + o.game + " is not a file in " + o.game_dir.string());

  const fs::path blobs_path = o.out / "blobs";
  auto opened = Folder::open_root(blobs_path, "the output folder", /*create=*/true);
  if (!opened) return fail(opened.error().wrap("cannot create " + blobs_path.string()));
  const Folder& blobs = **opened;

  Summary s;
  Manifest& m = s.manifest;
  m.format = kReleaseFormat;
  m.version = o.version;
  m.notes = o.notes;
  m.game = o.game;
  if (!fs::is_regular_file(o.launcher, ec)) return fail("the launcher " + o.launcher.string() + " is not a file");
  auto launcher = store(o.launcher, o.launcher.filename().generic_string(), blobs, s);
  if (!launcher) return fail(launcher.error());
  m.launcher = *launcher;
  for (const auto& f : *files) {
    auto e = store(f.source, f.path, blobs, s);
    if (!e) return fail(e.error());
    m.files.push_back(*e);
  }
  if (o.chunks) {
    // Every file but an empty one gets its chunk list; the launcher's own program travels
    // as a blob, as a launcher of any age fetches it.
    auto chunk_store = ChunkStore::open(o.out, o.store);
    if (!chunk_store) return fail(chunk_store.error());
    std::vector<Entry*> chunked;
    for (std::size_t i = 0; i < files->size(); ++i) {
      Entry& e = m.files[i];
      if (e.size == 0) continue;
      if (auto r = chunk_store->add_file((*files)[i].source, e.size, e.sha256); !r) return fail(r.error());
      chunked.push_back(&e);
    }
    auto digests = chunk_store->finish();
    if (!digests) return fail(digests.error());
    for (std::size_t i = 0; i < chunked.size(); ++i) chunked[i]->chunks = (*digests)[i];
    s.packs_written = chunk_store->new_packs();
    s.pack_bytes_written = chunk_store->new_pack_bytes();
    s.chunk_bytes_written = chunk_store->new_chunk_bytes();
    s.list_bytes_written = chunk_store->new_list_bytes();
  }

  // The launcher's own reader judges the document before anyone can fetch it.
  const std::string text = manifest_to_pretty_json(m);
  auto back = parse_manifest(text);
  if (!back) return fail(back.error().wrap("the release would not be accepted by the launcher"));
  if (!(*back == m)) return fail("the release would not read back as written");

  const fs::path dir = o.out / o.platform;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error("cannot create " + dir.string(), ec.message()));
  const fs::path manifest_path = dir / "manifest.json";
  const fs::path signature_path = dir / "manifest.json.minisig";
  auto existing = read_file(manifest_path);
  auto existing_signature = read_file(signature_path);
  std::optional<std::string> signature;
  if (key) {
    s.key_id = key_id_text(key->id());
    if (!existing || *existing != text || !existing_signature ||
        !signature_still_good(*existing_signature, text, key->public_key(), o)) {
      auto made = sign_manifest(*key, text, o, existing_signature ? &*existing_signature : nullptr);
      if (!made) return fail(made.error());
      signature = std::move(*made);
    }
  }
  if (!existing || *existing != text) {
    if (auto r = write_file_whole(manifest_path, text); !r)
      return fail(r.error().wrap("cannot write " + manifest_path.string()));
    s.manifest_written = true;
    if (auto r = record_release(dir, text); !r) return fail(r.error());
    // An earlier signature would not match the new manifest: it goes, so that the release
    // reads as unsigned rather than as forged.
    if (!key && existing_signature) {
      fs::remove(signature_path, ec);
      if (ec) return fail(Error("cannot remove " + signature_path.string(), ec.message()));
      s.signature_removed = true;
    }
  } else if (!key && existing_signature) {
    s.signature_left = true;
  }
  if (signature) {
    if (auto r = write_file_whole(signature_path, *signature); !r)
      return fail(r.error().wrap("cannot write " + signature_path.string()));
    s.signature_written = true;
  }
  return s;
}

}  // namespace kestrune::publish
