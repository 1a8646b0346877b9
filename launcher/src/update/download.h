// Download of release files by their digest into part files beside their targets, checked
// for length and SHA-256 before they are renamed into place. The body is written and hashed
// by a BodyWriter's worker while it arrives. The thread that drives the HttpTransfers calls
// everything here (a job thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/manifest.h"
#include "platform/error.h"
#include "platform/folder.h"
#include "http/http.h"
#include "platform/part_file.h"
#include "update/body_writer.h"

namespace kestrune {

struct DownloadSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer that moves fewer than low_speed_bytes per second for this long fails.
  std::chrono::seconds low_speed_time{30};
  long low_speed_bytes = 1;
  // The certificate authorities the release server's certificate must chain to, as a PEM
  // file; empty: the system's. Set by tests and benchmarks that serve a release over TLS
  // with an authority of their own; never a launch setting.
  std::string ca_file;
};

// base + "/blobs/" + digest: one URL serves every release and path holding those bytes.
std::string blob_url(std::string_view base_url, std::string_view sha256);

// The player's "P arrived damaged; try again", and "could not download P" with its cause.
Error arrived_damaged(const std::string& path);
Error could_not_download(const std::string& path, std::string cause);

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
  std::filesystem::path relative; // below the download's root
  bool resumed = false;           // it went on from what an earlier attempt left
};

// Where a download goes: `relative` (folders and the file's name) below `root`.
struct DownloadTarget {
  const Folder& root;
  const std::filesystem::path& relative;
};

// A blob on its way: the request runs on an HttpTransfers, the body goes to a BodyWriter.
struct PendingDownload {
  const Entry* entry = nullptr;    // lives as long as the download
  std::filesystem::path target;    // full path, for messages
  std::filesystem::path name;      // in its folder
  std::filesystem::path part_name;
  std::filesystem::path relative;  // below the root
  std::uint64_t resume_from = 0;   // bytes of the part file kept from an earlier attempt
  HttpTransfers::Id transfer = 0;
  BodyWriter::FileId body = 0;
  // The target's folder, set on the writer's worker when it makes the part file.
  std::shared_ptr<std::optional<Folder>> folder;
  // How the transfer ended, once it has.
  std::optional<std::expected<HttpResponse, HttpFailure>> reply;
};

// Starts the transfer of entry's blob on `net`, its body written by `writer` to a part file
// below `to.root`, which outlives the download.
PendingDownload start_download(HttpTransfers& net, BodyWriter& writer, std::string_view base_url, const Entry& entry,
                               DownloadTarget to, const DownloadSettings& settings);
// The transfer's end, as HttpTransfers::run reported it.
void end_transfer(PendingDownload& d, BodyWriter& writer, std::expected<HttpResponse, HttpFailure> reply);
// Once the transfer has ended: waits for the writer to settle the body, then the received
// file, or the download's failure (those of download_entry before the flush).
Result<ReceivedFile> settle_download(PendingDownload& d, BodyWriter& writer);
// A download no longer wanted: its transfer stops, its part file closes unflushed.
void drop_download(PendingDownload& d, HttpTransfers& net, BodyWriter& writer);

// One download, start to settle, while nothing else runs on `net`.
Result<ReceivedFile> receive_entry(HttpTransfers& net, BodyWriter& writer, std::string_view base_url,
                                   const Entry& entry, DownloadTarget to, const DownloadSettings& settings);

// The rest: flush and close, then rename if intact, else "P arrived damaged; try again".
Result<void> finish_entry(ReceivedFile file);
// Its two steps apart, for a finisher that flushes several files at once.
Result<void> flush_received(ReceivedFile& file);
Result<void> place_received(ReceivedFile& file);

// Fetches entry's blob to `to` (receive_entry, then finish_entry) over `net`. `on_block`
// (may be empty) is told the length of every block once it is written, on a thread of the
// download's own. Errors: "could not
// download P", "could not write PART", "the download of P stopped", "P arrived damaged;
// try again", "could not replace T", a refused link or special file on the way (Folder), or
// the system's text alone (parent folders, writes, the flush).
Result<void> download_entry(HttpTransfers& net, std::string_view base_url, const Entry& entry, DownloadTarget to,
                            const DownloadSettings& settings,
                            const std::function<void(std::uint64_t block)>& on_block);

}  // namespace kestrune
