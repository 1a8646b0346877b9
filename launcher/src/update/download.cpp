#include "update/download.h"

#include <optional>
#include <system_error>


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

Error arrived_damaged(const std::string& path) {
  return Error(What::ArrivedDamaged, {{"path", path}}, path + " arrived damaged; try again");
}

Error could_not_download(const std::string& path, std::string cause) {
  return Error(What::CouldNotDownload, {{"path", path}}, "could not download " + path, std::move(cause));
}

namespace {

HttpRequest blob_request(std::string_view base_url, const Entry& entry, const DownloadSettings& settings) {
  HttpRequest req;
  req.url = blob_url(base_url, entry.sha256);
  req.connect_timeout = settings.connect_timeout;
  req.low_speed_time = settings.low_speed_time;
  req.low_speed_bytes = settings.low_speed_bytes;
  req.ca_file = settings.ca_file;
  // Never take in more than one byte past the promised size: that one byte is enough to
  // tell a long body, and a server cannot make us write without bound. It also bounds an
  // error reply's body kept in memory.
  req.body_cap = entry.size == UINT64_MAX ? entry.size : entry.size + 1;
  return req;
}

// Opens the body on `writer`; its part file is made on the writer's worker when the first
// block arrives (or after a whole empty body), so a refused request leaves nothing behind
// and its error comes first.
void open_body(PendingDownload& d, BodyWriter& writer, DownloadTarget to, bool resume = false) {
  d.target = to.root.path() / to.relative;
  // What an earlier attempt left in the part file is kept, and the rest asked for, when it
  // is a plain file shorter than the entry (a longer one cannot be the entry's beginning).
  d.resume_from = 0;
  if (resume) {
    std::error_code ec;
    const auto part = part_file_path(d.target);
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(part, ec))) {
      const auto held = std::filesystem::file_size(part, ec);
      if (!ec && held > 0 && held < d.entry->size) d.resume_from = held;
    }
  }
  d.relative = to.relative;
  d.name = to.relative.filename();
  d.part_name = part_file_path(d.name);
  d.folder = std::make_shared<std::optional<Folder>>();
  const std::string part_path = part_file_path(d.target).string();
  const Error failure(What::CouldNotWrite, {{"path", part_path}}, "could not write " + part_path);
  d.body = writer.open([root = &to.root, parent = to.relative.parent_path(), part_name = d.part_name,
                        executable = d.entry->executable, failure, folder = d.folder]() -> Result<PartFile> {
    auto dir = root->open(parent, /*create=*/true);
    if (!dir) return fail(dir.error());
    *folder = std::move(**dir);
    return (*folder)->create_part(part_name, executable, failure, /*keep=*/true);
  }, d.resume_from);
}

HttpRequest streaming_request(PendingDownload& d, BodyWriter& writer, std::string_view base_url,
                              const DownloadSettings& settings) {
  HttpRequest req = blob_request(base_url, *d.entry, settings);
  req.on_block = [&writer, id = d.body](const char* data, std::size_t size) { return writer.append(id, data, size); };
  if (d.resume_from > 0) {
    req.headers.emplace_back("Range", "bytes=" + std::to_string(d.resume_from) + "-");
    // A server without ranges sends the whole blob instead: it is taken from its start.
    req.on_status = [&writer, id = d.body](long status) {
      if (status == 200) writer.restart(id);
      return true;
    };
  }
  return req;
}

}  // namespace

PendingDownload start_download(HttpTransfers& net, BodyWriter& writer, std::string_view base_url, const Entry& entry,
                               DownloadTarget to, const DownloadSettings& settings) {
  PendingDownload d;
  d.entry = &entry;
  open_body(d, writer, to, /*resume=*/true);
  d.transfer = net.start(streaming_request(d, writer, base_url, settings));
  return d;
}

void end_transfer(PendingDownload& d, BodyWriter& writer, std::expected<HttpResponse, HttpFailure> reply) {
  const bool whole = reply && reply->status >= 200 && reply->status < 300;
  writer.close(d.body, whole);
  d.reply = std::move(reply);
}

Result<ReceivedFile> settle_download(PendingDownload& d, BodyWriter& writer) {
  BodyWriter::Outcome out = writer.wait(d.body);
  const Entry& entry = *d.entry;
  // A failure on our side came on bytes that arrived before the transfer ended, whatever
  // ended it.
  if (out.error) return fail(*out.error);
  const auto& reply = *d.reply;
  // No answer or an error status: another release address may serve it.
  auto unreachable = [](Error e) {
    e.kind = ErrorKind::Unreachable;
    return e;
  };
  if (!reply) {
    const HttpFailure& f = reply.error();
    bool ok_status = f.status >= 200 && f.status < 300;
    if (f.stage == HttpFailure::Stage::TooLarge && ok_status)
      return fail(arrived_damaged(entry.path));
    if (f.stage == HttpFailure::Stage::Body && ok_status)
      return fail(Error(What::DownloadStopped, {{"path", entry.path}}, "the download of " + entry.path + " stopped",
                        f.text));
    std::string cause = f.status != 0 && !ok_status ? "the server answered " + std::to_string(f.status) : f.text;
    return fail(unreachable(could_not_download(entry.path, cause)));
  }
  if (reply->status < 200 || reply->status >= 300)
    return fail(unreachable(could_not_download(entry.path, "the server answered " + std::to_string(reply->status))));
  bool intact = out.written == entry.size && out.sha256 == entry.sha256;
  if (intact) {
    const std::string part_path = part_file_path(d.target).string();
    if (auto r = out.part->apply_mode(entry.executable); !r)
      return fail(Error(What::CouldNotWrite, {{"path", part_path}}, "could not write " + part_path, r.error().chain()));
  }
  return ReceivedFile{std::move(*out.part), std::move(**d.folder), d.part_name, d.name, d.target, entry.path, intact,
                      d.relative, d.resume_from > 0};
}

void drop_download(PendingDownload& d, HttpTransfers& net, BodyWriter& writer) {
  if (!d.reply) {
    net.cancel(d.transfer);
    writer.close(d.body, false);
  }
  (void)writer.wait(d.body);  // its part file, if any, closes unflushed
}

Result<ReceivedFile> receive_entry(HttpTransfers& net, BodyWriter& writer, std::string_view base_url,
                                   const Entry& entry, DownloadTarget to, const DownloadSettings& settings) {
  PendingDownload d;
  d.entry = &entry;
  open_body(d, writer, to);
  end_transfer(d, writer, net.perform(streaming_request(d, writer, base_url, settings)));
  return settle_download(d, writer);
}

Result<void> flush_received(ReceivedFile& file) {
  if (auto r = file.part.flush_and_close(); !r) return fail(r.error());
  return {};
}

Result<void> place_received(ReceivedFile& file) {
  // A damaged body stays in its part file: a later attempt goes on from it while it is
  // shorter than the entry, and empties it otherwise.
  if (!file.intact) {
    // A resumed file that does not hold may have been wrong from its start: the next
    // attempt starts from nothing.
    if (file.resumed) file.folder.remove_file(file.part_name);
    return fail(arrived_damaged(file.path));
  }
  const std::string target = file.target.string();
  return file.folder.replace(file.part_name, file.name,
                             Error(What::CouldNotReplace, {{"path", target}}, "could not replace " + target));
}

Result<void> finish_entry(ReceivedFile file) {
  if (auto r = flush_received(file); !r) return r;
  return place_received(file);
}

Result<void> download_entry(HttpTransfers& net, std::string_view base_url, const Entry& entry, DownloadTarget to,
                            const DownloadSettings& settings,
                            const std::function<void(std::uint64_t block)>& on_block) {
  BodyWriter writer(on_block);
  auto received = receive_entry(net, writer, base_url, entry, to, settings);
  if (!received) return fail(received.error());
  return finish_entry(std::move(*received));
}

}  // namespace kestrune
