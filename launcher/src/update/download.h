// Download of one release file by its digest into a part file beside the target, checked
// for length and SHA-256 before it is renamed into place. Blocking; any job thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "manifest/manifest.h"
#include "platform/error.h"
#include "platform/folder.h"
#include "platform/part_file.h"

namespace kestrune {

struct DownloadSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer that moves fewer than low_speed_bytes per second for this long fails.
  std::chrono::seconds low_speed_time{30};
  long low_speed_bytes = 1;
};

// base + "/blobs/" + digest: one URL serves every release and path holding those bytes.
std::string blob_url(std::string_view base_url, std::string_view sha256);

// The target's full name with ".part" appended.
std::filesystem::path part_file_path(const std::filesystem::path& target);

// A body received whole into its part file, not yet flushed or renamed.
struct ReceivedFile {
  PartFile part;
  Folder folder;                  // the target's folder, held open
  std::filesystem::path part_name;
  std::filesystem::path name;     // the target's name in `folder`
  std::filesystem::path target;   // its full path, for messages
  std::string path;               // the entry's manifest path, for messages
  bool intact = false;            // length and digest match the entry
};

// Where a download goes: `relative` (folders and the file's name) below `root`.
struct DownloadTarget {
  const Folder& root;
  const std::filesystem::path& relative;
};

// Steps up to the end of the body: request, parent folders, part file, blocks written and
// hashed. The failures of download_entry before the flush.
Result<ReceivedFile> receive_entry(std::string_view base_url, const Entry& entry, DownloadTarget to,
                                   const DownloadSettings& settings,
                                   const std::function<void(std::uint64_t block)>& on_block);

// The rest: flush and close, then rename if intact, else "P arrived damaged; try again".
Result<void> finish_entry(ReceivedFile file);

// Fetches entry's blob to `to` (receive_entry, then finish_entry). `on_block` (may be
// empty) is told the length of every block once it is written. Errors: "could not
// download P", "could not write PART", "the download of P stopped", "P arrived damaged;
// try again", "could not replace T", a refused link or special file on the way (Folder), or
// the system's text alone (parent folders, writes, the flush).
Result<void> download_entry(std::string_view base_url, const Entry& entry, DownloadTarget to,
                            const DownloadSettings& settings,
                            const std::function<void(std::uint64_t block)>& on_block);

}  // namespace kestrune
