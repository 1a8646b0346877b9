// Release manifest and the installed-release record: parse-and-check, entry paths kept
// inside the game directory, file digests, and installed.json. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrune {

struct Entry {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  bool executable = false;
  // The SHA-256 of the entry's chunk list (manifest/chunks.h), when the release has one;
  // empty: absent, and then not written back either. Launchers that read only the
  // whole-file blobs ignore the key.
  std::string chunks;
  bool operator==(const Entry&) const = default;
};

struct Manifest {
  std::uint32_t format = 1;
  std::string version;
  std::vector<std::string> notes;
  Entry launcher;
  std::string game;
  std::vector<Entry> files;
  bool operator==(const Manifest&) const = default;
};

inline constexpr std::uint32_t kReleaseFormat = 1;

// Reads and checks a manifest document (downloaded, or installed.json).
Result<Manifest> parse_manifest(std::string_view text);

// The pretty form written to installed.json (two-space indent, no final newline).
std::string manifest_to_pretty_json(const Manifest& manifest);

// base joined with a manifest path, or "the manifest names a path outside the game
// directory: " + path. The same rules hold on every platform.
Result<std::filesystem::path> resolve_entry_path(std::string_view path, const std::filesystem::path& base);

// Lower-case hex SHA-256 of a file, read in 65,536-byte blocks.
Result<std::string> file_digest(const std::filesystem::path& path);

// A regular file of the entry's size and digest; any failure to look counts as false.
bool file_is_current(const Entry& entry, const std::filesystem::path& target);

// What the installed game needs to start: stored when the update flow reaches Ready.
struct InstalledGame {
  std::filesystem::path executable;
  std::filesystem::path directory;
  std::string version;
  std::vector<std::string> extra_args;  // the player's words for every start (KESTRUNE_GAME_ARGS)
  bool operator==(const InstalledGame&) const = default;
};

std::filesystem::path game_dir(const std::filesystem::path& data_dir);
std::filesystem::path game_executable(const std::filesystem::path& data_dir, const Manifest& manifest);
std::filesystem::path installed_record_path(const std::filesystem::path& data_dir);

std::optional<Manifest> read_installed(const std::filesystem::path& data_dir);
// Records the release, with the text of its signature beside it (installed.minisig); an
// empty `signature` (a build without keys) leaves no signature there. The signature goes
// first, so a record never stands beside an older release's signature.
// Fails with "could not record the installed release" (cause: the system's error).
Result<void> write_installed(const std::filesystem::path& data_dir, const Manifest& manifest,
                             std::string_view signature = {});
// Removes the record and its signature. Fails with "could not record the installed release".
Result<void> remove_installed(const std::filesystem::path& data_dir);

// installing.json: the manifest paths of files that a run which has not finished may have
// put in the game folder, beyond those installed.json lists. Written before a run places
// its first file and removed once the new installed.json is written, so that installed.json
// keeps naming the last release that was fully installed while a later run still knows
// every file an unfinished one left (and can remove those its own release does not list).
std::filesystem::path installing_record_path(const std::filesystem::path& data_dir);
// The paths as written; a missing or unreadable record is an empty list.
std::vector<std::string> read_installing(const std::filesystem::path& data_dir);
// Fails with "could not record the files being installed" (cause: the system's error).
Result<void> write_installing(const std::filesystem::path& data_dir, const std::vector<std::string>& paths);
// A failure is ignored: the paths it lists belong to releases, and stay safe to remove.
void remove_installing(const std::filesystem::path& data_dir);

}  // namespace kestrune
