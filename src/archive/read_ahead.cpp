/*
 * A thread fills chunks from the source while read() empties them, and chunk indexes travel in a
 * circle from free_ to filled_ and back. An index in neither queue belongs to the producer, and
 * the front of filled_ belongs to read(), so the bytes are copied without the mutex, which guards
 * the queues and flags.
 */
#include "archive/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace zrk::archive {

ReadAheadReader::ReadAheadReader(base::Reader& source, std::size_t bufferSize, std::size_t count)
    : source_(source), chunks_(std::max<std::size_t>(count, 2)) {
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    chunks_[i].data.resize(bufferSize);
    free_.push_back(i);
  }
  // Started last, as produce() needs the queues and buffers ready.
  thread_ = std::thread([this] { produce(); });
}

ReadAheadReader::~ReadAheadReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAheadReader::produce() {
  while (true) {
    std::size_t index;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !free_.empty(); });
      if (stopping_) return;
      index = free_.front();
      free_.pop_front();
    }
    // Fill the whole chunk, so that the consumer sees few, large pieces.
    Chunk& chunk = chunks_[index];
    auto [length, atEnd, failure] = base::fill(source_, chunk.data);
    chunk.length = length;
    {
      std::lock_guard lock(mutex_);
      // An empty chunk goes straight back, so read() never returns 0 before the end.
      if (chunk.length > 0) {
        filled_.push_back(index);
      } else {
        free_.push_back(index);
      }
      if (failure || atEnd) {
        error_ = std::move(failure);
        ended_ = true;
      }
    }
    changed_.notify_all();
    if (failure || atEnd) return;
  }
}

base::Result<std::size_t> ReadAheadReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ended_ || !filled_.empty(); });
  // Chunks filled before a failure are delivered first, then the error, again on each later call.
  if (filled_.empty()) {
    if (error_) return base::fail(*error_);
    return 0;
  }
  std::size_t index = filled_.front();
  lock.unlock();
  // Only this thread touches a filled chunk until it is handed back.
  Chunk& chunk = chunks_[index];
  std::size_t n = std::min(buf.size(), chunk.length - offset_);
  std::memcpy(buf.data(), chunk.data.data() + offset_, n);
  offset_ += n;
  if (offset_ == chunk.length) {
    offset_ = 0;
    lock.lock();
    // Popped only when used up; until then the front index and offset_ mark the read position.
    filled_.pop_front();
    free_.push_back(index);
    lock.unlock();
    changed_.notify_all();
  }
  return n;
}

}  // namespace zrk::archive
