#include "update/download.h"

#include <optional>
#include <system_error>

#include "platform/http.h"
#include "platform/sha256.h"

namespace kestrune {

std::string blob_url(std::string_view base_url, std::string_view sha256) {
  std::string url(base_url);
  url += "/blobs/";
  url += sha256;
  return url;
}

std::filesystem::path part_file_path(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  p += ".part";
  return p;
}

Result<ReceivedFile> receive_entry(std::string_view base_url, const Entry& entry, DownloadTarget to,
                                   const DownloadSettings& settings,
                                   const std::function<void(std::uint64_t block)>& on_block) {
  const std::filesystem::path target = to.root.path() / to.relative;
  const std::filesystem::path name = to.relative.filename();
  const std::filesystem::path part_name = part_file_path(name);
  const std::filesystem::path part_path = part_file_path(target);
  // The part file is made when the first block arrives (or after an empty 2xx body), so
  // a refused request leaves nothing behind and its error comes first.
  std::optional<Folder> folder;
  std::optional<PartFile> part;
  std::optional<Error> local_error;  // a failure on our side that stopped the transfer
  Sha256 sha;
  std::uint64_t received = 0;
  // Never take in more than one byte past the promised size: that one byte is enough to
  // tell a long body, and a server cannot make us write without bound.
  const std::uint64_t allowance = entry.size == UINT64_MAX ? entry.size : entry.size + 1;

  auto open_part = [&]() -> bool {
    auto dir = to.root.open(to.relative.parent_path(), /*create=*/true);
    if (!dir) {
      local_error = dir.error();
      return false;
    }
    folder = std::move(**dir);
    auto f = folder->create_part(part_name, entry.executable, "could not write " + part_path.string());
    if (!f) {
      local_error = f.error();
      return false;
    }
    part = std::move(*f);
    return true;
  };

  HttpRequest req;
  req.url = blob_url(base_url, entry.sha256);
  req.connect_timeout = settings.connect_timeout;
  req.low_speed_time = settings.low_speed_time;
  req.low_speed_bytes = settings.low_speed_bytes;
  req.body_cap = allowance;  // also bounds an error reply's body kept in memory
  req.on_block = [&](const char* data, std::size_t size) -> bool {
    if (!part && !open_part()) return false;
    if (auto w = part->write(data, size); !w) {
      local_error = w.error();
      return false;
    }
    sha.update(data, size);
    received += size;
    if (on_block) on_block(size);
    return true;
  };

  auto reply = http_request(req);
  if (!reply) {
    const HttpFailure& f = reply.error();
    bool ok_status = f.status >= 200 && f.status < 300;
    if (f.stage == HttpFailure::Stage::Aborted && local_error) return fail(*local_error);
    if (f.stage == HttpFailure::Stage::TooLarge && ok_status)
      return fail(entry.path + " arrived damaged; try again");
    if (f.stage == HttpFailure::Stage::Body && ok_status)
      return fail(Error("the download of " + entry.path + " stopped", f.text));
    std::string cause = f.status != 0 && !ok_status ? "the server answered " + std::to_string(f.status) : f.text;
    return fail(Error("could not download " + entry.path, cause));
  }
  if (reply->status < 200 || reply->status >= 300)
    return fail(Error("could not download " + entry.path, "the server answered " + std::to_string(reply->status)));
  if (!part && !open_part()) return fail(*local_error);
  bool intact = received == entry.size && sha.hex_digest() == entry.sha256;
  return ReceivedFile{std::move(*part), std::move(*folder), part_name, name, target, entry.path, intact};
}

Result<void> finish_entry(ReceivedFile file) {
  if (auto r = file.part.flush_and_close(); !r) return fail(r.error());
  // A damaged body stays in its part file; the next attempt truncates it.
  if (!file.intact) return fail(file.path + " arrived damaged; try again");
  return file.folder.replace(file.part_name, file.name, "could not replace " + file.target.string());
}

Result<void> download_entry(std::string_view base_url, const Entry& entry, DownloadTarget to,
                            const DownloadSettings& settings,
                            const std::function<void(std::uint64_t block)>& on_block) {
  auto received = receive_entry(base_url, entry, to, settings, on_block);
  if (!received) return fail(received.error());
  return finish_entry(std::move(*received));
}

}  // namespace kestrune
