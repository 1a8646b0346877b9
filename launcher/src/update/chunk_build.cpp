#include "update/chunk_build.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/file_reader.h"
#include "platform/sha256.h"

namespace kestrune {
namespace {

Digest digest_of(const void* data, std::size_t size) {
  Sha256 sha;
  sha.update(data, size);
  Digest d{};
  digest_from_hex(sha.hex_digest(), d);
  return d;
}

// A few threads that take tasks from one queue; submit waits while many are queued, so
// what the tasks hold stays bounded.
class Workers {
 public:
  Workers(unsigned threads, std::size_t max_queued) : max_queued_(max_queued) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { loop(); });
  }
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < max_queued_; });
    queue_.push_back(std::move(task));
    ++busy_;
    work_.notify_one();
  }
  // Runs `tasks` and waits for them (and only them) to end. Not from a worker's task.
  void run_all(std::vector<std::function<void()>> tasks) {
    std::mutex m;
    std::condition_variable cv;
    std::size_t left = tasks.size();
    for (auto& t : tasks)
      submit([&, t = std::move(t)] {
        t();
        std::lock_guard lock(m);
        if (--left == 0) cv.notify_all();
      });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return left == 0; });
  }
  // Until every task submitted so far has run.
  void wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return busy_ == 0; });
  }
  std::size_t size() const { return threads_.size(); }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
      lock.unlock();
      task();
      lock.lock();
      if (--busy_ == 0) idle_.notify_all();
    }
  }
  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable work_, room_, idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

struct DctxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// One chunk's frame to its bytes: exactly `size` of them, or the reason it is refused.
Result<void> decompress_chunk(const char* frame, std::size_t stored, char* out, std::uint32_t size) {
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return fail(std::string("could not start the decompressor"));
  const unsigned long long declared = ZSTD_getFrameContentSize(frame, stored);
  if (declared == ZSTD_CONTENTSIZE_ERROR) return fail(std::string("a chunk is not a zstd frame"));
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > size)
    return fail("a chunk's zstd frame decompresses past its " + std::to_string(size) + " bytes");
  const std::size_t frame_length = ZSTD_findFrameCompressedSize(frame, stored);
  if (ZSTD_isError(frame_length) || frame_length != stored)
    return fail(std::string("a chunk's zstd frame does not fill its place in the pack"));
  const std::size_t n = ZSTD_decompressDCtx(dctx.get(), out, size, frame, stored);
  if (ZSTD_isError(n)) {
    if (ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall)
      return fail("a chunk's zstd frame decompresses past its " + std::to_string(size) + " bytes");
    return fail(std::string("a chunk's zstd frame is damaged: ") + ZSTD_getErrorName(n));
  }
  if (n != size) return fail("a chunk decompresses to " + std::to_string(n) + " bytes, not " + std::to_string(size));
  return {};
}

bool source_failure(const HttpFailure& f) {
  // No answer, or an error status: another server may do better. A body that broke off
  // may too.
  return f.stage == HttpFailure::Stage::Request || f.stage == HttpFailure::Stage::Body ||
         (f.status != 0 && (f.status < 200 || f.status >= 300));
}

std::string failure_text(const HttpFailure& f) {
  if (f.status != 0 && (f.status < 200 || f.status >= 300)) return "the server answered " + std::to_string(f.status);
  return f.text;
}

}  // namespace

struct ChunkBuild::Impl {
  HttpTransfers& net;
  const ReleaseSources& sources;
  const Folder& game;
  std::vector<ChunkedFile> files;
  std::vector<std::filesystem::path> others;
  Workers workers;

  struct File {
    ChunkList list;
    std::vector<std::uint64_t> offsets;  // of each chunk in the file
    std::vector<char> have;              // the part file holds the chunk already
    std::optional<Folder> folder;
    std::optional<PartFile> part;
    std::mutex mutex;
    std::optional<Error> error;
    bool whole = false;                  // to be fetched as a whole blob
    std::atomic<std::uint64_t> unflushed{0};  // bytes written since the write-back last started
  };
  std::vector<std::unique_ptr<File>> state;

  // Every chunk still to write, by digest: the places it goes (file, chunk index).
  struct Need {
    std::vector<std::pair<std::size_t, std::size_t>> places;
    std::uint32_t size = 0;
    int local = -1;            // index into readers, when found on disk
    std::uint64_t local_offset = 0;
  };
  std::unordered_map<Digest, Need, DigestHash> needs;
  std::vector<FileReader> readers;
  std::mutex found_mutex;

  struct Frame {
    std::uint64_t offset;  // in the pack
    std::uint32_t stored;
    const Digest* sha;
    Need* need;
  };
  struct Range {
    std::string pack;  // hex name
    std::uint64_t pack_size = 0;
    std::uint64_t begin = 0, end = 0;  // [begin, end) of the pack
    std::vector<Frame> frames;
    std::size_t attempt = 0;           // sources tried
    std::size_t next_frame = 0;        // the first frame not yet received whole
    // While a transfer runs:
    std::uint64_t at = 0;              // pack offset of the next byte to arrive
    std::string buffer;                // the frame being received
    bool whole_reply = false;          // the server sent the whole pack instead of the range
    std::optional<Error> broken;       // what the body did wrong
  };
  std::vector<Range> ranges;

  Impl(HttpTransfers& n, const ReleaseSources& s, const Folder& g, std::vector<ChunkedFile> f,
       std::vector<std::filesystem::path> o, unsigned threads)
      : net(n), sources(s), game(g), files(std::move(f)), others(std::move(o)), workers(threads, 4 * threads) {}

  HttpRequest request(const std::string& url, std::uint64_t cap) const {
    HttpRequest req;
    req.url = url;
    req.connect_timeout = sources.settings->connect_timeout;
    req.low_speed_time = sources.settings->low_speed_time;
    req.low_speed_bytes = sources.settings->low_speed_bytes;
    req.ca_file = sources.settings->ca_file;
    req.body_cap = cap;
    return req;
  }

  void fail_file(std::size_t f, Error e) {
    std::lock_guard lock(state[f]->mutex);
    if (!state[f]->error) state[f]->error = std::move(e);
  }

  Error damaged(std::size_t f, std::string cause) const {
    Error e = arrived_damaged(files[f].entry->path);
    e.causes.push_back(std::move(cause));
    return e;
  }
  Error could_not_write(std::size_t f) const {
    const std::string part = part_file_path(files[f].target).string();
    return Error(What::CouldNotWrite, {{"path", part}}, "could not write " + part);
  }
  Error write_failed(std::size_t f, const Error& cause) const {
    const Error w = could_not_write(f);
    return cause.wrap(w.what, w.args, w.message);
  }
  static Error list_invalid(const std::string& path, std::string cause) {
    return Error(What::ChunkListInvalid, {{"path", path}}, "the chunk list of " + path + " is not valid",
                 std::move(cause));
  }
  static Error list_unreadable(const std::string& path, std::string cause) {
    return Error(What::ChunkListUnreadable, {{"path", path}}, "could not download the chunk list of " + path,
                 std::move(cause));
  }

  // The first file's failure, in manifest order.
  std::optional<Error> first_error() {
    for (auto& s : state) {
      std::lock_guard lock(s->mutex);
      if (s->error) return s->error;
    }
    return std::nullopt;
  }

  Result<void> fetch_lists() {
    const std::size_t n = files.size();
    std::vector<std::string> bodies(n);
    std::vector<std::optional<Error>> errors(n);
    std::vector<std::size_t> attempt(n, 0);
    std::unordered_map<HttpTransfers::Id, std::size_t> running;
    std::size_t next = 0;
    auto start = [&](std::size_t i) {
      const Entry& e = *files[i].entry;
      std::string url = sources.bases[attempt[i] % sources.bases.size()] + "/chunks/lists/" + e.chunks;
      running[net.start(request(url, chunk_list_cap(e.size)))] = i;
    };
    while (next < n || !running.empty()) {
      while (next < n && running.size() < sources.connections) start(next++);
      for (auto& ended : net.run()) {
        auto it = running.find(ended.id);
        if (it == running.end()) continue;
        const std::size_t i = it->second;
        running.erase(it);
        const std::string& path = files[i].entry->path;
        if (!ended.result) {
          const HttpFailure& f = ended.result.error();
          if (source_failure(f) && ++attempt[i] < sources.bases.size()) {
            start(i);
            continue;
          }
          if (f.stage == HttpFailure::Stage::TooLarge)
            errors[i] = list_invalid(path, "it is longer than any list of its size");
          else
            errors[i] = list_unreadable(path, failure_text(f));
          continue;
        }
        if (ended.result->status < 200 || ended.result->status >= 300) {
          if (++attempt[i] < sources.bases.size()) {
            start(i);
            continue;
          }
          errors[i] = list_unreadable(path, "the server answered " + std::to_string(ended.result->status));
          continue;
        }
        bodies[i] = std::move(ended.result->body);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Entry& e = *files[i].entry;
      if (errors[i]) return fail(*errors[i]);
      // The list is named by its digest, which the signed manifest holds.
      if (sha256_hex(bodies[i].data(), bodies[i].size()) != e.chunks)
        return fail(Error(What::ChunkListDamaged, {{"path", e.path}},
                          "the chunk list of " + e.path + " arrived damaged; try again",
                          "its SHA-256 is not the one the manifest names"));
      auto list = decode_chunk_list(bodies[i]);
      if (!list) return fail(list_invalid(e.path, list.error().chain()));
      if (list->file_size != e.size)
        return fail(list_invalid(e.path, "its chunks add up to " + std::to_string(list->file_size) +
                                             " bytes, not the entry's " + std::to_string(e.size)));
      auto s = std::make_unique<File>();
      s->list = std::move(*list);
      std::uint64_t at = 0;
      for (const auto& c : s->list.chunks) {
        s->offsets.push_back(at);
        at += c.size;
      }
      s->have.assign(s->list.chunks.size(), 0);
      state.push_back(std::move(s));
    }
    return {};
  }

  // Opens every part file without emptying it and keeps the chunks it already holds right.
  Result<std::uint64_t> keep_parts() {
    std::atomic<std::uint64_t> kept{0};
    for (std::size_t f = 0; f < files.size(); ++f) {
      File& s = *state[f];
      const ChunkedFile& cf = files[f];
      const std::filesystem::path part_name = part_file_path(cf.relative.filename());
      const Error failure = could_not_write(f);
      auto dir = game.open(cf.relative.parent_path(), /*create=*/true);
      if (!dir) return fail(dir.error());
      s.folder = std::move(**dir);
      auto part = s.folder->create_part(part_name, cf.entry->executable, failure, /*keep=*/true);
      if (!part) return fail(part.error());
      s.part = std::move(*part);
      auto size = s.part->size();
      if (!size) return fail(size.error().wrap(failure.what, failure.args, failure.message));
      const std::uint64_t held = *size;
      // Each chunk that lies wholly inside what is there is read and checked, many at once.
      for (std::size_t j = 0; j < s.list.chunks.size(); ++j) {
        const ChunkRef& c = s.list.chunks[j];
        if (s.offsets[j] + c.size > held) break;
        workers.submit([&s, &c, j, &kept] {
          std::vector<char> buf(c.size);
          auto got = s.part->read_at(s.offsets[j], buf.data(), buf.size());
          if (got && *got == c.size && digest_of(buf.data(), c.size) == c.sha256) {
            s.have[j] = 1;
            kept += c.size;
          }
        });
      }
    }
    workers.wait();
    return kept.load();
  }

  void list_needs() {
    for (std::size_t f = 0; f < files.size(); ++f) {
      File& s = *state[f];
      for (std::size_t j = 0; j < s.list.chunks.size(); ++j) {
        if (s.have[j]) continue;
        const ChunkRef& c = s.list.chunks[j];
        Need& n = needs[c.sha256];
        n.size = c.size;
        n.places.emplace_back(f, j);
      }
    }
  }

  // Chunks the file opened in readers[reader] with the list's sizes and notes every needed
  // chunk found in it. Several files are scanned at once, each block's chunks hashed on
  // the workers.
  void scan(std::size_t reader, const ChunkerParams& params) {
    const FileReader& r = readers[reader];
    constexpr std::size_t kBlock = 4u << 20;
    std::vector<char> buf(kBlock + params.max);
    std::size_t carried = 0;      // bytes of the unfinished chunk at the buffer's start
    std::uint64_t base = 0;       // file offset of buf[0]
    Chunker chunker(params);
    std::vector<std::pair<std::size_t, std::uint32_t>> spans;  // in buf
    for (;;) {
      auto got = r.read_at(base + carried, buf.data() + carried, kBlock);
      if (!got) return;
      const bool end = *got < kBlock;
      spans.clear();
      std::size_t start = 0;
      chunker.feed(reinterpret_cast<const std::uint8_t*>(buf.data()) + carried, *got, [&](std::uint32_t len) {
        spans.emplace_back(start, len);
        start += len;
      });
      const std::size_t filled = carried + *got;
      if (end)
        if (std::uint32_t last = chunker.finish(); last > 0) spans.emplace_back(start, last);
      const std::size_t slices = std::min<std::size_t>(4, spans.size());
      std::vector<std::function<void()>> tasks;
      for (std::size_t k = 0; k < slices; ++k)
        tasks.push_back([&, k, slices] {
          for (std::size_t i = k; i < spans.size(); i += slices) {
            auto [at, len] = spans[i];
            Digest d = digest_of(buf.data() + at, len);
            auto it = needs.find(d);
            if (it == needs.end() || it->second.size != len) continue;
            std::lock_guard lock(found_mutex);
            if (it->second.local < 0) {
              it->second.local = static_cast<int>(reader);
              it->second.local_offset = base + at;
            }
          }
        });
      workers.run_all(std::move(tasks));
      if (end) return;
      // What follows the last cut starts the next block.
      const std::size_t rest = filled - start;
      std::memmove(buf.data(), buf.data() + start, rest);
      base += start;
      carried = rest;
    }
  }

  // Scans the old versions of the files and the files the release drops, a few at once.
  void scan_all(const std::vector<std::pair<std::filesystem::path, const ChunkerParams*>>& sources) {
    readers.resize(sources.size());
    std::vector<char> opened(sources.size(), 0);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      auto r = FileReader::open(sources[i].first);
      if (r) {
        readers[i] = std::move(*r);
        opened[i] = 1;
      }
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < sources.size();)
        if (opened[i]) scan(i, *sources[i].second);
    };
    std::vector<std::thread> scanners;
    for (std::size_t k = 0; k < std::min<std::size_t>(4, sources.size()); ++k) scanners.emplace_back(work);
    for (auto& t : scanners) t.join();
  }

  void plan_ranges() {
    // The pack location of every chunk that is not on disk, from the first list naming it.
    std::map<std::string, std::vector<Frame>> by_pack;
    std::map<std::string, std::uint64_t> pack_sizes;
    for (auto& [digest, need] : needs) {
      if (need.local >= 0) continue;
      auto [f, j] = need.places.front();
      const File& s = *state[f];
      const ChunkRef& c = s.list.chunks[j];
      const PackRef& p = s.list.packs[c.pack];
      const std::string name = digest_hex(p.sha256);
      pack_sizes[name] = p.size;
      by_pack[name].push_back(Frame{c.offset, c.stored, &c.sha256, &need});
    }
    for (auto& [pack, frames] : by_pack) {
      std::sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.offset < b.offset; });
      Range* open = nullptr;
      for (const Frame& fr : frames) {
        if (open && fr.offset < open->end) continue;  // the same frame named twice
        if (!open || fr.offset - open->end > kRangeGapBytes || fr.offset + fr.stored - open->begin > kMaxRangeBytes) {
          ranges.push_back(Range{});
          open = &ranges.back();
          open->pack = pack;
          open->pack_size = pack_sizes[pack];
          open->begin = fr.offset;
        }
        open->frames.push_back(fr);
        open->end = fr.offset + fr.stored;
      }
    }
  }

  // Writes a chunk's bytes to every place that wants them.
  void place(const Need& need, const char* data) {
    for (auto [f, j] : need.places) {
      File& s = *state[f];
      if (auto w = s.part->write_at(s.offsets[j], data, need.size); !w) {
        fail_file(f, write_failed(f, w.error()));
        continue;
      }
      s.have[j] = 1;
      // The disk starts on what piled up while the download goes on, so the flush at the
      // end waits for the last few megabytes only.
      if ((s.unflushed += need.size) >= (8u << 20)) {
        s.unflushed = 0;
        s.part->start_write_back(0, 0);
      }
    }
  }

  void fail_need(const Need& need, const Error& cause) {
    for (auto [f, j] : need.places) fail_file(f, damaged(f, cause.message));
  }

  void frame_arrived(Range& r, std::size_t index, std::string frame) {
    const Frame& fr = r.frames[index];
    workers.submit([this, fr, frame = std::move(frame)] {
      std::vector<char> out(fr.need->size);
      if (auto d = decompress_chunk(frame.data(), frame.size(), out.data(), fr.need->size); !d) {
        fail_need(*fr.need, d.error());
        return;
      }
      if (digest_of(out.data(), out.size()) != *fr.sha) {
        fail_need(*fr.need, Error("a chunk's SHA-256 is not the one its chunk list names"));
        return;
      }
      place(*fr.need, out.data());
    });
  }

  // Takes a block of the range's body: the bytes of each frame, the gaps between skipped.
  bool receive(Range& r, const char* data, std::size_t size, const std::function<void(std::uint64_t)>& progress) {
    progress(size);
    while (size > 0) {
      if (r.next_frame >= r.frames.size()) {
        r.broken = Error("the pack " + r.pack + " sent more than was asked");
        return false;
      }
      const Frame& fr = r.frames[r.next_frame];
      if (r.at < fr.offset) {  // a gap
        const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(fr.offset - r.at, size));
        r.at += skip;
        data += skip;
        size -= skip;
        continue;
      }
      const std::size_t take = std::min<std::size_t>(fr.stored - r.buffer.size(), size);
      r.buffer.append(data, take);
      r.at += take;
      data += take;
      size -= take;
      if (r.buffer.size() == fr.stored) {
        frame_arrived(r, r.next_frame, std::move(r.buffer));
        r.buffer.clear();
        ++r.next_frame;
      }
    }
    return true;
  }

  HttpRequest range_request(Range& r, const std::function<void(std::uint64_t)>& progress) {
    // Resumed from the first frame not yet received, on whichever source is next.
    const std::uint64_t from = r.frames[r.next_frame].offset;
    r.at = from;
    r.buffer.clear();
    r.whole_reply = false;
    HttpRequest req = request(sources.bases[r.attempt % sources.bases.size()] + "/chunks/packs/" + r.pack, r.end - from);
    req.headers.emplace_back("Range", "bytes=" + std::to_string(from) + "-" + std::to_string(r.end - 1));
    const bool is_whole = from == 0 && r.end == r.pack_size;
    req.on_status = [&r, is_whole](long status) {
      if (status == 200 && !is_whole) {
        r.whole_reply = true;  // a server without ranges: it would send the whole pack
        return false;
      }
      return true;
    };
    req.on_block = [this, &r, &progress](const char* data, std::size_t size) { return receive(r, data, size, progress); };
    return req;
  }

  void fall_back(const Range& r) {
    for (std::size_t i = r.next_frame; i < r.frames.size(); ++i)
      for (auto [f, j] : r.frames[i].need->places) state[f]->whole = true;
  }

  // Every file still waiting on the range fails, each with the error `of` makes for it.
  void fail_range(const Range& r, const std::function<Error(std::size_t file)>& of) {
    for (std::size_t i = r.next_frame; i < r.frames.size(); ++i)
      for (auto [f, j] : r.frames[i].need->places) fail_file(f, of(f));
  }
  void damage_range(const Range& r, const std::string& cause) {
    fail_range(r, [&](std::size_t f) { return damaged(f, cause); });
  }

  void fetch_ranges(const std::function<void(std::uint64_t)>& progress) {
    std::unordered_map<HttpTransfers::Id, std::size_t> running;
    std::size_t next = 0;
    auto start = [&](std::size_t i) { running[net.start(range_request(ranges[i], progress))] = i; };
    while (next < ranges.size() || !running.empty()) {
      while (next < ranges.size() && running.size() < sources.connections) start(next++);
      for (auto& ended : net.run()) {
        auto it = running.find(ended.id);
        if (it == running.end()) continue;
        Range& r = ranges[it->second];
        const std::size_t index = it->second;
        running.erase(it);
        if (r.whole_reply) {
          fall_back(r);
          continue;
        }
        if (r.broken) {
          damage_range(r, r.broken->message);
          continue;
        }
        if (!ended.result) {
          const HttpFailure& f = ended.result.error();
          // A range past the pack's end: the pack is not the one the list describes.
          if (f.status == 416) {
            damage_range(r, "the pack " + r.pack + " ends before its chunks");
            continue;
          }
          if (source_failure(f) && ++r.attempt < sources.bases.size() && r.next_frame < r.frames.size()) {
            start(index);
            continue;
          }
          const bool stopped = f.stage == HttpFailure::Stage::Body;
          const std::string cause = failure_text(f);
          fail_range(r, [&](std::size_t file) {
            const std::string& path = files[file].entry->path;
            return stopped ? Error(What::DownloadStopped, {{"path", path}}, "the download of " + path + " stopped", cause)
                           : could_not_download(path, cause);
          });
          continue;
        }
        if (ended.result->status == 416) {
          damage_range(r, "the pack " + r.pack + " ends before its chunks");
          continue;
        }
        if (ended.result->status < 200 || ended.result->status >= 300) {
          if (++r.attempt < sources.bases.size()) {
            start(index);
            continue;
          }
          const std::string cause = "the server answered " + std::to_string(ended.result->status);
          fail_range(r, [&](std::size_t file) { return could_not_download(files[file].entry->path, cause); });
          continue;
        }
        if (r.next_frame < r.frames.size())
          damage_range(r, "the pack " + r.pack + " ended before its chunks");
      }
    }
  }

  // One file in one pass, start to end: each chunk not yet in its part file copied from
  // the file on disk that holds it (checked again, as the file may have changed since it
  // was read), every byte fed to the whole file's digest, which must be the manifest's;
  // then flushed and closed.
  void build_file(std::size_t f) {
    File& s = *state[f];
    const Entry& e = *files[f].entry;
    if (auto r = s.part->resize(e.size); !r) return fail_file(f, write_failed(f, r.error()));
    Sha256 whole;
    std::vector<char> buf(s.list.chunker.max);
    std::uint64_t since_hint = 0, hinted = 0;
    for (std::size_t j = 0; j < s.list.chunks.size(); ++j) {
      const ChunkRef& c = s.list.chunks[j];
      const std::uint64_t at = s.offsets[j];
      if (s.have[j]) {
        auto got = s.part->read_at(at, buf.data(), c.size);
        if (!got) return fail_file(f, write_failed(f, got.error()));
        if (*got != c.size) return fail_file(f, damaged(f, "the part file is shorter than its chunks"));
      } else {
        auto it = needs.find(c.sha256);
        if (it == needs.end() || it->second.local < 0)
          return fail_file(f, damaged(f, "a chunk of it never arrived"));
        const Need& n = it->second;
        auto got = readers[n.local].read_at(n.local_offset, buf.data(), c.size);
        if (!got || *got != c.size || digest_of(buf.data(), c.size) != c.sha256)
          return fail_file(f, Error(What::CouldNotBuildFromDisk, {{"path", e.path}},
                                    e.path + " could not be built from the files on disk; try again",
                                    "a file changed while it was read"));
        if (auto w = s.part->write_at(at, buf.data(), c.size); !w) return fail_file(f, write_failed(f, w.error()));
        since_hint += c.size;
        // The disk starts on what piled up while the file goes on, so the flush at the end
        // waits for the last few megabytes only.
        if (since_hint >= (8u << 20)) {
          s.part->start_write_back(hinted, at + c.size - hinted);
          hinted = at + c.size;
          since_hint = 0;
        }
      }
      whole.update(buf.data(), c.size);
    }
    if (whole.hex_digest() != e.sha256) return fail_file(f, damaged(f, "the built file's SHA-256 is not the manifest's"));
    if (auto r = s.part->apply_mode(e.executable); !r) return fail_file(f, write_failed(f, r.error()));
    if (auto r = s.part->flush_and_close(); !r) return fail_file(f, r.error());
  }

  void build_files(std::vector<StagedFile>& staged) {
    std::vector<std::function<void()>> tasks;
    for (std::size_t f = 0; f < files.size(); ++f)
      if (!state[f]->whole && !state[f]->error) tasks.push_back([this, f] { build_file(f); });
    workers.run_all(std::move(tasks));
    for (std::size_t f = 0; f < files.size(); ++f) {
      File& s = *state[f];
      if (s.whole || s.error) continue;
      staged.push_back({files[f].relative, files[f].target, files[f].entry->path});
    }
  }
};

ChunkBuild::ChunkBuild(HttpTransfers& net, const ReleaseSources& sources, const Folder& game,
                       std::vector<ChunkedFile> files, std::vector<std::filesystem::path> others, unsigned threads)
    : impl_(std::make_unique<Impl>(net, sources, game, std::move(files), std::move(others), threads)) {}

ChunkBuild::~ChunkBuild() = default;

Result<std::uint64_t> ChunkBuild::prepare() {
  Impl& s = *impl_;
  if (auto r = s.fetch_lists(); !r) return fail(r.error());
  auto kept = s.keep_parts();
  if (!kept) return fail(kept.error());
  figures_.kept = *kept;
  s.list_needs();
  // The old version of each file, then the files the release drops (a file moved to a new
  // name is found there).
  std::vector<std::pair<std::filesystem::path, const ChunkerParams*>> sources;
  for (std::size_t f = 0; f < s.files.size(); ++f) sources.emplace_back(s.files[f].target, &s.state[f]->list.chunker);
  for (const auto& other : s.others)
    if (!s.state.empty()) sources.emplace_back(s.game.path() / other, &s.state.front()->list.chunker);
  if (!s.needs.empty()) s.scan_all(sources);
  s.plan_ranges();
  for (const auto& [d, need] : s.needs) (need.local >= 0 ? figures_.copied : figures_.fetched) += need.size;
  for (const auto& r : s.ranges) figures_.travel += r.end - r.begin;
  figures_.requests = s.ranges.size();
  return figures_.travel;
}

Result<ChunkBuild::Outcome> ChunkBuild::run(const std::function<void(std::uint64_t)>& progress) {
  Impl& s = *impl_;
  s.fetch_ranges(progress);
  s.workers.wait();
  Outcome out;
  if (auto e = s.first_error()) return fail(*e);
  s.build_files(out.staged);
  if (auto e = s.first_error()) return fail(*e);
  for (std::size_t f = 0; f < s.files.size(); ++f)
    if (s.state[f]->whole) {
      // Closed, for the blob's download to open it anew (Windows shares no writing).
      s.state[f]->part.reset();
      out.whole.push_back(f);
    }
  s.readers.clear();
  return out;
}

}  // namespace kestrune
