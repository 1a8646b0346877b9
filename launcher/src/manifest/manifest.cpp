#include "manifest/manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "manifest/signature.h"
#include "platform/files.h"

namespace kestrune {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Thrown inside the decoder only; turned into "the manifest is not valid" at its edge.
struct DecodeError {
  std::string what;
};

const json& member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw DecodeError{std::string("missing key \"") + key + "\""};
  return *it;
}

std::string as_string(const json& v, const char* key) {
  if (!v.is_string()) throw DecodeError{std::string("\"") + key + "\" is not a string"};
  return v.get<std::string>();
}

std::uint64_t as_u64(const json& v, const char* key) {
  // A JSON number written without sign, fraction or exponent that fits 64 bits.
  if (!v.is_number_unsigned()) throw DecodeError{std::string("\"") + key + "\" is not an unsigned integer"};
  return v.get<std::uint64_t>();
}

Entry decode_entry(const json& v, const char* where) {
  if (!v.is_object()) throw DecodeError{std::string("\"") + where + "\" holds an entry that is not an object"};
  Entry e;
  e.path = as_string(member(v, "path"), "path");
  e.sha256 = as_string(member(v, "sha256"), "sha256");
  e.size = as_u64(member(v, "size"), "size");
  if (auto it = v.find("executable"); it != v.end()) {
    if (!it->is_boolean()) throw DecodeError{"\"executable\" is not a boolean"};
    e.executable = it->get<bool>();
  }
  if (auto it = v.find("chunks"); it != v.end()) {
    e.chunks = as_string(*it, "chunks");
    // An empty digest would be written back as no key at all.
    if (e.chunks.empty()) throw DecodeError{"\"chunks\" is empty"};
  }
  return e;
}

Manifest decode_manifest(const json& doc) {
  if (!doc.is_object()) throw DecodeError{"the document is not an object"};
  Manifest m;
  std::uint64_t format = as_u64(member(doc, "format"), "format");
  if (format > std::numeric_limits<std::uint32_t>::max()) throw DecodeError{"\"format\" is out of range"};
  m.format = static_cast<std::uint32_t>(format);
  m.version = as_string(member(doc, "version"), "version");
  if (auto it = doc.find("notes"); it != doc.end()) {
    if (!it->is_array()) throw DecodeError{"\"notes\" is not an array"};
    for (const auto& n : *it) m.notes.push_back(as_string(n, "notes"));
  }
  m.launcher = decode_entry(member(doc, "launcher"), "launcher");
  m.game = as_string(member(doc, "game"), "game");
  const json& files = member(doc, "files");
  if (!files.is_array()) throw DecodeError{"\"files\" is not an array"};
  for (const auto& f : files) m.files.push_back(decode_entry(f, "files"));
  return m;
}

// Builds the document as the usual reader does, and notes the first key that appears twice
// in one object. (The reader's own callback interface does the same at four times the cost:
// a manifest of many files is read at every start.)
class StrictDom {
 public:
  explicit StrictDom(json& out) : dom_(out, /*allow_exceptions_=*/true) {}
  const std::string& duplicate() const { return duplicate_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& e) {
    return dom_.parse_error(pos, token, e);
  }

  bool start_object(std::size_t n) {
    if (depth_ == open_.size()) open_.emplace_back();
    open_[depth_].clear();
    ++depth_;
    return dom_.start_object(n);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool key(json::string_t& k) {
    if (!open_[depth_ - 1].insert(k) && duplicate_.empty()) duplicate_ = k;
    return dom_.key(k);
  }

 private:
  // The keys of one open object: a short list, as objects here hold a handful, and a set
  // once one holds more, so no document costs the square of its size.
  class Keys {
   public:
    void clear() {
      few_.clear();
      many_.clear();
    }
    bool insert(const std::string& k) {
      if (!many_.empty()) return many_.insert(k).second;
      if (std::find(few_.begin(), few_.end(), k) != few_.end()) return false;
      few_.push_back(k);
      if (few_.size() > 16) many_.insert(few_.begin(), few_.end());
      return true;
    }

   private:
    std::vector<std::string> few_;
    std::unordered_set<std::string> many_;
  };

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::vector<Keys> open_;  // reused from object to object
  std::size_t depth_ = 0;
  std::string duplicate_;
};

Error invalid(std::string cause) { return Error(What::ManifestInvalid, {}, "the manifest is not valid", std::move(cause)); }

// JSON reading that refuses a key appearing twice in one object: the usual reader would
// keep the last one silently, so two readers could disagree on what a release holds.
Result<json> read_json_strict(std::string_view text) {
  try {
    json doc;
    StrictDom sax(doc);
    json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
    if (!sax.duplicate().empty())
      return fail(invalid("the key \"" + sax.duplicate() + "\" appears twice"));
    return doc;
  } catch (const json::exception& e) {
    return fail(invalid(e.what()));
  }
}

// A manifest path as messages show it: control characters written as \u00XX, so a
// path cannot break the log's lines or hide part of itself from the player.
std::string printable(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : path) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

Error malformed_hash(std::string_view path) {
  return Error(What::ManifestMalformedHash, {{"path", printable(path)}},
               "the manifest has a malformed hash for " + printable(path));
}

// Refuses the entries that would name one file through two paths: the same file twice
// (a/b and a//b; Data.pak and data.pak where names ignore case), a file that another
// entry needs as a folder, and a file where another one is downloaded to (x.part beside
// x). Each of these leaves one of the two entries never current, and the record wrong.
class OneFileEach {
 public:
  Result<void> add(const Entry& entry, const std::filesystem::path& relative) {
    const std::string key = same_file_key(relative);
    if (auto it = files_.find(key); it != files_.end())
      return fail(Error(What::ManifestListedTwice, {{"path", printable(it->second)}, {"other", printable(entry.path)}},
                        "the manifest lists one file twice: " + printable(it->second) + " and " +
                            printable(entry.path)));
    if (auto it = folders_.find(key); it != folders_.end())
      return fail(as_folder(entry.path, it->second));
    std::filesystem::path folder;
    for (auto it = relative.begin(); std::next(it) != relative.end(); ++it) {
      folder /= *it;
      const std::string folder_key = same_file_key(folder);
      if (auto f = files_.find(folder_key); f != files_.end()) return fail(as_folder(f->second, entry.path));
      folders_.try_emplace(folder_key, entry.path);  // most entries share their folders
    }
    if (auto it = parts_.find(key); it != parts_.end()) return fail(as_part(entry.path, it->second));
    std::filesystem::path part = relative;
    part += ".part";
    std::string part_key = same_file_key(part);
    if (auto it = files_.find(part_key); it != files_.end()) return fail(as_part(it->second, entry.path));
    parts_.emplace(std::move(part_key), entry.path);
    files_.emplace(key, entry.path);
    return {};
  }

 private:
  static Error as_folder(const std::string& file, const std::string& inside) {
    return Error(What::ManifestFileAndFolder, {{"path", printable(file)}, {"other", printable(inside)}},
                 "the manifest lists " + printable(file) + " both as a file and as a folder of " + printable(inside));
  }
  static Error as_part(const std::string& file, const std::string& downloaded) {
    return Error(What::ManifestPartName, {{"path", printable(file)}, {"other", printable(downloaded)}},
                 "the manifest lists " + printable(file) + ", the name " + printable(downloaded) +
                     " is downloaded to");
  }

  std::unordered_map<std::string, std::string> files_;    // key -> the entry's path
  std::unordered_map<std::string, std::string> folders_;  // key of a folder -> an entry inside it
  std::unordered_map<std::string, std::string> parts_;    // key of a part file -> its entry
};

bool hash_text_ok(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

ordered_json encode_entry(const Entry& e) {
  ordered_json o = ordered_json::object();
  o["path"] = e.path;
  o["sha256"] = e.sha256;
  o["size"] = e.size;
  o["executable"] = e.executable;
  if (!e.chunks.empty()) o["chunks"] = e.chunks;
  return o;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto doc = read_json_strict(text);
  if (!doc) return fail(doc.error());
  Manifest m;
  try {
    m = decode_manifest(*doc);
  } catch (const DecodeError& e) {
    return fail(invalid(e.what));
  } catch (const json::exception& e) {
    return fail(invalid(e.what()));
  }
  if (m.format != kReleaseFormat)
    return fail(Error(What::ManifestFormat,
                      {{"supported", std::to_string(kReleaseFormat)}, {"sent", std::to_string(m.format)}},
                      "this launcher reads release format " + std::to_string(kReleaseFormat) +
                          ", the update host sent format " + std::to_string(m.format)));
  if (!hash_text_ok(m.launcher.sha256))
    return fail(malformed_hash(m.launcher.path));
  OneFileEach seen;
  for (const auto& f : m.files) {
    if (!hash_text_ok(f.sha256)) return fail(malformed_hash(f.path));
    // Present means a chunk list's digest; an empty text would read back as absent.
    if (!f.chunks.empty() && !hash_text_ok(f.chunks))
      return fail(Error(What::ManifestMalformedChunksHash, {{"path", printable(f.path)}},
                        "the manifest has a malformed chunk list hash for " + printable(f.path)));
    auto relative = resolve_entry_path(f.path, {});
    if (!relative) return fail(relative.error());
    if (auto r = seen.add(f, *relative); !r) return fail(r.error());
  }
  bool listed = false;
  for (const auto& f : m.files) listed = listed || f.path == m.game;
  if (!listed)
    return fail(Error(What::ManifestNoGame, {{"path", printable(m.game)}},
                      "the manifest does not list its game executable " + printable(m.game)));
  return m;
}

std::string manifest_to_pretty_json(const Manifest& m) {
  ordered_json o = ordered_json::object();
  o["format"] = m.format;
  o["version"] = m.version;
  o["notes"] = ordered_json::array();
  for (const auto& n : m.notes) o["notes"].push_back(n);
  o["launcher"] = encode_entry(m.launcher);
  o["game"] = m.game;
  o["files"] = ordered_json::array();
  for (const auto& f : m.files) o["files"].push_back(encode_entry(f));
  // Text that is not UTF-8 cannot come from a parsed manifest; replacing it keeps the
  // writer total for hand-built records.
  return o.dump(2, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

Result<std::filesystem::path> resolve_entry_path(std::string_view path, const std::filesystem::path& base) {
  auto outside = [&] {
    return fail(Error(What::ManifestPathOutside, {{"path", printable(path)}},
                      "the manifest names a path outside the game directory: " + printable(path)));
  };
  auto unfit = [&] {
    return fail(Error(What::ManifestPathUnfit, {{"path", printable(path)}},
                      "the manifest names a path that cannot be a file name: " + printable(path)));
  };
  // Nothing names the game folder itself as a file: writing it would put its part file
  // beside the game folder.
  if (path.empty()) return fail(Error(What::ManifestEmptyPath, {}, "the manifest lists a file with an empty path"));
  // A NUL ends the name the system sees, so "a\0b" would be written as "a" while the
  // record keeps the longer name; no control character belongs in a file name.
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return unfit();
  // Split by the Windows rules on every platform, so one manifest is read the same way
  // wherever the launcher runs. A backslash is refused outright: it is a separator on
  // Windows and an ordinary character elsewhere.
  if (path.find('\\') != std::string_view::npos) return outside();
  if (path.front() == '/') return outside();  // root, or a UNC or device prefix
  auto drive_prefix = [](std::string_view part) {
    return part.size() >= 2 && part[1] == ':' &&
           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
  };
  std::filesystem::path out = base;
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (first && part == ".") return outside();
    if (part == "..") return outside();
    // A drive prefix (C:x, C:/x) anywhere: on Windows, joining "a/C:x" onto the base
    // replaces the base with drive C.
    if (drive_prefix(part)) return outside();
    if (!part.empty() && part != ".") {
      // Device names (NUL, COM1), names the system would shorten (a trailing dot) or
      // read as a stream (a colon) on Windows.
      if (!ordinary_file_name(part)) return unfit();
      out /= path_from_utf8(part);
    }
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return out;
}

std::filesystem::path game_dir(const std::filesystem::path& data_dir) { return data_dir / "game"; }

std::filesystem::path game_executable(const std::filesystem::path& data_dir, const Manifest& manifest) {
  auto p = resolve_entry_path(manifest.game, game_dir(data_dir));
  return p ? *p : game_dir(data_dir);
}

std::filesystem::path installed_record_path(const std::filesystem::path& data_dir) {
  return data_dir / "installed.json";
}

std::optional<Manifest> read_installed(const std::filesystem::path& data_dir) {
  auto text = read_file(installed_record_path(data_dir));
  if (!text) return std::nullopt;
  auto m = parse_manifest(*text);
  if (!m) return std::nullopt;
  return *m;
}

Result<void> write_installed(const std::filesystem::path& data_dir, const Manifest& manifest,
                             std::string_view signature) {
  const char* outer = "could not record the installed release";
  const auto signature_path = installed_signature_path(data_dir);
  if (!signature.empty()) {
    if (auto r = write_file_whole(signature_path, signature); !r)
      return fail(r.error().wrap(What::CouldNotRecordInstalled, {}, outer));
  } else {
    std::error_code ec;
    std::filesystem::remove(signature_path, ec);
    if (ec) return fail(Error(What::CouldNotRecordInstalled, {}, outer, ec.message()));
  }
  auto r = write_file_whole(installed_record_path(data_dir), manifest_to_pretty_json(manifest));
  if (!r) return fail(r.error().wrap(What::CouldNotRecordInstalled, {}, outer));
  return {};
}

Result<void> remove_installed(const std::filesystem::path& data_dir) {
  for (const auto& path : {installed_record_path(data_dir), installed_signature_path(data_dir)}) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return fail(Error(What::CouldNotRecordInstalled, {}, "could not record the installed release", ec.message()));
  }
  return {};
}

std::filesystem::path installing_record_path(const std::filesystem::path& data_dir) {
  return data_dir / "installing.json";
}

std::vector<std::string> read_installing(const std::filesystem::path& data_dir) {
  auto text = read_file(installing_record_path(data_dir));
  if (!text) return {};
  std::vector<std::string> paths;
  try {
    json doc = json::parse(*text);
    for (const auto& p : doc.at("files"))
      if (p.is_string()) paths.push_back(p.get<std::string>());
  } catch (const json::exception&) {
    return {};
  }
  return paths;
}

Result<void> write_installing(const std::filesystem::path& data_dir, const std::vector<std::string>& paths) {
  ordered_json o = ordered_json::object();
  o["files"] = paths;
  auto r = write_file_whole(installing_record_path(data_dir),
                            o.dump(2, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace));
  if (!r) return fail(r.error().wrap(What::CouldNotRecordInstalling, {}, "could not record the files being installed"));
  return {};
}

void remove_installing(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(installing_record_path(data_dir), ec);
}

}  // namespace kestrune
