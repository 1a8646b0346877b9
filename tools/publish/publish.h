// Turning a folder into a release: OUT/<platform>/manifest.json, with --sign its minisign
// signature manifest.json.minisig, and the content-addressed file store OUT/blobs/<sha256>.
// Blocking; one thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chunk_store.h"
#include "manifest/manifest.h"
#include "platform/error.h"

namespace kestrune::publish {

struct Options {
  std::filesystem::path game_dir;
  std::string game;  // manifest path of the game executable, relative to game_dir
  std::filesystem::path launcher;
  std::string version;
  std::vector<std::string> notes;
  std::string platform;  // "linux" or "windows"
  std::filesystem::path out;
  std::optional<std::filesystem::path> sign_key;  // a minisign secret key file
  // The key's password, from KESTRUNE_SIGN_PASSWORD (never from the command line).
  std::optional<std::string> sign_password;
  // Chunks and packs beside the blobs (--no-chunks: blobs only, as a format-1 release).
  bool chunks = true;
  StoreSettings store;
};

// Reads the command line (without the program name); the error explains the misuse.
Result<Options> parse_arguments(const std::vector<std::string>& args);

struct Summary {
  Manifest manifest;
  std::size_t blobs_written = 0;
  std::uint64_t blob_bytes_written = 0;
  std::size_t packs_written = 0;
  std::uint64_t pack_bytes_written = 0;   // compressed
  std::uint64_t chunk_bytes_written = 0;  // the new chunks, uncompressed
  std::uint64_t list_bytes_written = 0;
  bool manifest_written = false;  // false when the same manifest was already there
  bool signature_written = false;
  bool signature_removed = false;  // an unsigned release replaced a signed one
  bool signature_left = false;     // unsigned run, unchanged manifest: its signature stays
  std::string key_id;              // the signing key's id, when signed
};

// Publishes the release. Nothing that exists is rewritten with the same content, so a
// second run over the same folder changes nothing (a signature that still verifies for the
// manifest with the same key is kept). The signing key is opened before anything is
// written: a key that does not open publishes nothing.
Result<Summary> publish_release(const Options& options);

// "prune --out OUT --keep N [--dry-run]", without the word prune.
struct PruneOptions {
  std::filesystem::path out;
  std::size_t keep = 0;
  bool dry_run = false;
};
Result<PruneOptions> parse_prune_arguments(const std::vector<std::string>& args);

}  // namespace kestrune::publish
