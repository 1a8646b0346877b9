#include "update/body_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/sha256.h"

namespace kestrune {

struct BodyWriter::Active {
  std::function<Result<PartFile>()> make_part;
  std::optional<PartFile> part;
  Sha256 sha;
  std::uint64_t written = 0;
  std::optional<Error> error;
};

BodyWriter::BodyWriter(std::function<void(std::uint64_t)> on_written, std::size_t blocks)
    : on_written_(std::move(on_written)) {
  blocks = std::max<std::size_t>(blocks, 2);
  for (std::size_t i = 0; i < blocks; ++i) {
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    free_.push_back(i);
  }
  worker_ = std::thread([this] { run(); });
}

BodyWriter::~BodyWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  worker_.join();
}

BodyWriter::FileId BodyWriter::open(std::function<Result<PartFile>()> make_part) {
  FileId id = next_id_++;
  filling_[id] = {};
  push({Message::Kind::Open, id, kNone, 0, false, std::move(make_part)});
  return id;
}

std::size_t BodyWriter::take_block() {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return !free_.empty(); });
  std::size_t b = free_.back();
  free_.pop_back();
  return b;
}

void BodyWriter::push(Message m) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(m));
  }
  work_.notify_one();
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
      f.block = take_block();
      f.size = 0;
    }
    const std::size_t n = std::min(size, kBlockSize - f.size);
    std::memcpy(blocks_[f.block].get() + f.size, data, n);
    f.size += n;
    data += n;
    size -= n;
    if (f.size == kBlockSize) {
      push({Message::Kind::Data, id, f.block, f.size, false, {}});
      f.block = kNone;
    }
  }
  return true;
}

void BodyWriter::close(FileId id, bool whole) {
  auto it = filling_.find(id);
  if (it == filling_.end()) return;
  if (it->second.block != kNone) push({Message::Kind::Data, id, it->second.block, it->second.size, false, {}});
  filling_.erase(it);
  push({Message::Kind::Close, id, kNone, 0, whole, {}});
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

BodyWriter::Outcome BodyWriter::wait(FileId id) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return outcomes_.contains(id); });
  Outcome o = std::move(outcomes_[id]);
  outcomes_.erase(id);
  failed_.erase(id);
  return o;
}

void BodyWriter::run() {
  std::unordered_map<FileId, Active> active;
  auto fail_body = [&](FileId id, Active& a, Error e) {
    a.error = std::move(e);
    std::lock_guard lock(mutex_);
    failed_.insert(id);
  };
  auto ensure_part = [&](FileId id, Active& a) {
    if (a.part || a.error) return;
    auto made = a.make_part();
    if (made) a.part = std::move(*made);
    else fail_body(id, a, made.error());
  };

  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;  // unsettled bodies are dropped with `active`
    Message m = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();

    switch (m.kind) {
      case Message::Kind::Open:
        active[m.id].make_part = std::move(m.make_part);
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
            if (on_written_) on_written_(m.size);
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
