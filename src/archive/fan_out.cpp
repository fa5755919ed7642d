/*
 * A producer thread fills a ring of buffers from the source, and each Consumer copies out of it at
 * its own pace. Chunks have running sequence numbers: chunk s lives in slot s % chunks_.size(),
 * and a reader's Position says which chunk it is on. The mutex guards produced_, the flags and the
 * chunk positions, but the bytes are copied without it, because slotFree() keeps the producer out
 * of a chunk that an active reader has yet to leave.
 */
#include "archive/fan_out.h"

#include <algorithm>
#include <cstring>

namespace zrk::archive {

class FanOutReader::Consumer : public base::Reader {
 public:
  Consumer(FanOutReader& owner, std::size_t index) : owner_(owner), index_(index) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override { return owner_.read(index_, buf); }

 private:
  FanOutReader& owner_;
  std::size_t index_;
};

base::Reader& FanOutReader::reader(std::size_t index) { return *readers_[index]; }

FanOutReader::FanOutReader(base::Reader& source, std::size_t readers, std::size_t bufferSize, std::size_t depth)
    : source_(source), chunks_(std::max<std::size_t>(depth, 2)), positions_(readers) {
  for (auto& chunk : chunks_) chunk.data.resize(bufferSize);
  for (std::size_t i = 0; i < readers; ++i) readers_.push_back(std::make_unique<Consumer>(*this, i));
  // Started last, since produce() uses the buffers and positions at once.
  thread_ = std::thread([this] { produce(); });
}

FanOutReader::~FanOutReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// A detached reader must not read again, as its chunk may be overwritten.
void FanOutReader::detach(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    positions_[index].active = false;
  }
  changed_.notify_all();
}

// The next chunk's slot is free once every active reader has left the chunk that used it.
bool FanOutReader::slotFree() const {
  if (produced_ < chunks_.size()) return true;
  // With 4 slots and produced_ at 6, chunk 6 would overwrite chunk 2, so active readers must be at
  // 3 or later.
  const std::uint64_t reused = produced_ - chunks_.size();
  return std::all_of(positions_.begin(), positions_.end(),
                     [&](const Position& p) { return !p.active || p.chunk > reused; });
}

void FanOutReader::produce() {
  while (true) {
    std::uint64_t sequence;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || slotFree(); });
      if (stopping_) return;
      sequence = produced_;
    }
    // Only this thread touches the free slot until it is published.
    Chunk& chunk = chunks_[sequence % chunks_.size()];
    auto [length, atEnd, failure] = base::fill(source_, chunk.data);
    chunk.length = length;
    {
      std::lock_guard lock(mutex_);
      // An empty chunk is not published, so a published one holds at least one byte for read().
      if (chunk.length > 0) ++produced_;
      if (failure || atEnd) {
        error_ = std::move(failure);
        ended_ = true;
      }
    }
    changed_.notify_all();
    if (failure || atEnd) return;
  }
}

base::Result<std::size_t> FanOutReader::read(std::size_t reader, std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  std::unique_lock lock(mutex_);
  Position& at = positions_[reader];
  changed_.wait(lock, [&] { return ended_ || at.chunk < produced_; });
  // The end or error is reported only once this reader has drained the published chunks.
  if (at.chunk >= produced_) {
    if (error_) return base::fail(*error_);
    return 0;
  }
  lock.unlock();
  // The producer does not reuse this chunk's slot before this reader has left it.
  const Chunk& chunk = chunks_[at.chunk % chunks_.size()];
  std::size_t n = std::min(buf.size(), chunk.length - at.offset);
  std::memcpy(buf.data(), chunk.data.data() + at.offset, n);
  if (at.offset + n == chunk.length) {
    // The lock is needed here because slotFree() reads the chunk number; the offset is used by
    // this reader alone.
    lock.lock();
    at.offset = 0;
    ++at.chunk;
    lock.unlock();
    changed_.notify_all();
  } else {
    at.offset += n;
  }
  return n;
}

}  // namespace zrk::archive
