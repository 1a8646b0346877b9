#include "update/body_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/sha256.h"

namespace kestrune {

struct BodyWriter::Active {
  std::function<Result<PartFile>()> make_part;
  std::uint64_t resume_from = 0;
  std::optional<PartFile> part;
  Sha256 sha;
  std::uint64_t written = 0;
  std::optional<Error> error;
};

BodyWriter::BodyWriter(std::function<void(std::uint64_t)> on_written, std::function<void()> on_settled,
                       std::size_t blocks, std::size_t workers)
    : on_written_(std::move(on_written)), on_settled_(std::move(on_settled)), queues_(std::max<std::size_t>(workers, 1)) {
  blocks = std::max<std::size_t>(blocks, 2);
  for (std::size_t i = 0; i < blocks; ++i) {
    blocks_.push_back(std::unique_ptr<char[]>(new char[kBlockSize]));
    free_.push_back(i);
  }
  for (std::size_t w = 0; w < queues_.size(); ++w) workers_.emplace_back([this, w] { run(w); });
}

BodyWriter::~BodyWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  for (auto& q : queues_) q.work.notify_all();
  for (auto& t : workers_) t.join();
}

BodyWriter::FileId BodyWriter::open(std::function<Result<PartFile>()> make_part, std::uint64_t resume_from) {
  FileId id = next_id_++;
  const std::size_t worker = id % queues_.size();
  filling_[id] = {worker, kNone, 0};
  push(worker, {Message::Kind::Open, id, kNone, 0, false, std::move(make_part), resume_from});
  return id;
}

void BodyWriter::restart(FileId id) {
  auto it = filling_.find(id);
  if (it == filling_.end()) return;
  push(it->second.worker, {Message::Kind::Restart, id, kNone, 0, false, {}});
}

std::size_t BodyWriter::take_block(FileId for_id) {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      std::size_t b = free_.back();
      free_.pop_back();
      return b;
    }
  }
  // Every block is in use. Those still being filled for other bodies go to their workers as
  // they are, so that the wait always ends.
  for (auto& [id, f] : filling_) {
    if (id == for_id || f.block == kNone) continue;
    push(f.worker, {Message::Kind::Data, id, f.block, f.size, false, {}});
    f.block = kNone;
  }
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return !free_.empty(); });
  std::size_t b = free_.back();
  free_.pop_back();
  return b;
}

void BodyWriter::push(std::size_t worker, Message m) {
  {
    std::lock_guard lock(mutex_);
    queues_[worker].messages.push_back(std::move(m));
  }
  queues_[worker].work.notify_one();
}

void BodyWriter::written(std::uint64_t n) {
  if (!on_written_) return;
  std::lock_guard lock(progress_mutex_);
  on_written_(n);
}

bool BodyWriter::append(FileId id, const char* data, std::size_t size) {
  auto it = filling_.find(id);
  if (it == filling_.end()) return false;
  Filling& f = it->second;
  while (size > 0) {
    if (f.block == kNone) {
      {
        std::lock_guard lock(mutex_);
        if (failed_.contains(id)) return false;
      }
      f.block = take_block(id);
      f.size = 0;
    }
    const std::size_t n = std::min(size, kBlockSize - f.size);
    std::memcpy(blocks_[f.block].get() + f.size, data, n);
    f.size += n;
    data += n;
    size -= n;
    if (f.size == kBlockSize) {
      push(f.worker, {Message::Kind::Data, id, f.block, f.size, false, {}});
      f.block = kNone;
    }
  }
  return true;
}

void BodyWriter::close(FileId id, bool whole) {
  auto it = filling_.find(id);
  if (it == filling_.end()) return;
  const Filling f = it->second;
  filling_.erase(it);
  if (f.block != kNone) push(f.worker, {Message::Kind::Data, id, f.block, f.size, false, {}});
  push(f.worker, {Message::Kind::Close, id, kNone, 0, whole, {}});
}

std::optional<BodyWriter::Outcome> BodyWriter::take(FileId id) {
  std::lock_guard lock(mutex_);
  auto it = outcomes_.find(id);
  if (it == outcomes_.end()) return std::nullopt;
  Outcome o = std::move(it->second);
  outcomes_.erase(it);
  failed_.erase(id);
  return o;
}

bool BodyWriter::settled(FileId id) {
  std::lock_guard lock(mutex_);
  return outcomes_.contains(id);
}

BodyWriter::Outcome BodyWriter::wait(FileId id) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return outcomes_.contains(id); });
  Outcome o = std::move(outcomes_[id]);
  outcomes_.erase(id);
  failed_.erase(id);
  return o;
}

void BodyWriter::run(std::size_t worker) {
  Queue& queue = queues_[worker];
  std::unordered_map<FileId, Active> active;
  auto fail_body = [&](FileId id, Active& a, Error e) {
    a.error = std::move(e);
    std::lock_guard lock(mutex_);
    failed_.insert(id);
  };
  auto ensure_part = [&](FileId id, Active& a) {
    if (a.part || a.error) return;
    auto made = a.make_part();
    if (!made) return fail_body(id, a, made.error());
    a.part = std::move(*made);
    // What an earlier attempt wrote is taken into the digest; past it the file goes.
    std::vector<char> buf(a.resume_from ? kBlockSize : 0);
    while (a.written < a.resume_from) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, a.resume_from - a.written));
      auto got = a.part->read_at(a.written, buf.data(), want);
      if (!got) return fail_body(id, a, got.error());
      if (*got != want) return fail_body(id, a, Error("the part file is shorter than it was"));
      a.sha.update(buf.data(), want);
      a.written += want;
    }
    if (auto r = a.part->keep_prefix(a.resume_from); !r) fail_body(id, a, r.error());
  };

  std::unique_lock lock(mutex_);
  for (;;) {
    queue.work.wait(lock, [&] { return stop_ || !queue.messages.empty(); });
    if (stop_) return;  // unsettled bodies are dropped with `active`
    Message m = std::move(queue.messages.front());
    queue.messages.pop_front();
    lock.unlock();

    switch (m.kind) {
      case Message::Kind::Open:
        active[m.id].make_part = std::move(m.make_part);
        active[m.id].resume_from = m.resume_from;
        break;
      case Message::Kind::Restart:
        active[m.id].resume_from = 0;
        break;
      case Message::Kind::Data: {
        Active& a = active[m.id];
        ensure_part(m.id, a);
        if (!a.error) {
          const char* data = blocks_[m.block].get();
          if (auto w = a.part->write(data, m.size); !w) {
            fail_body(m.id, a, w.error());
          } else {
            a.sha.update(data, m.size);
            a.written += m.size;
            written(m.size);
          }
        }
        break;
      }
      case Message::Kind::Close: {
        Active& a = active[m.id];
        if (m.whole) ensure_part(m.id, a);
        Outcome o{std::move(a.part), a.written, a.sha.hex_digest(), std::move(a.error)};
        active.erase(m.id);
        {
          std::lock_guard out(mutex_);
          outcomes_[m.id] = std::move(o);
        }
        done_.notify_all();
        if (on_settled_) on_settled_();
        break;
      }
    }

    lock.lock();
    if (m.block != kNone) {
      free_.push_back(m.block);
      space_.notify_one();
    }
  }
}

}  // namespace kestrune
