#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "archive/gzip.h"
#include "base/io.h"
#include "base/result.h"

namespace zrk::archive {

// Reads `source` once, on a thread of its own, and hands the same bytes to `readers` readers,
// each to be consumed on a thread of its own: reader(i).read() returns the source's bytes in
// order, then its end or its error. A ring of `depth` buffers of `bufferSize` bytes bounds the
// memory; the source waits for the slowest reader that has not been detached. The source is
// touched only by the reading thread until the FanOutReader is destroyed.
class FanOutReader {
 public:
  FanOutReader(base::Reader& source, std::size_t readers, std::size_t bufferSize = kStreamBufferSize,
               std::size_t depth = 4);
  ~FanOutReader();
  FanOutReader(const FanOutReader&) = delete;
  FanOutReader& operator=(const FanOutReader&) = delete;

  base::Reader& reader(std::size_t index);
  // Reader `index` reads no more: the others no longer wait for it.
  void detach(std::size_t index);

 private:
  class Consumer;
  struct Chunk {
    std::vector<std::uint8_t> data;
    std::size_t length = 0;
  };
  void produce();
  base::Result<std::size_t> read(std::size_t reader, std::span<std::uint8_t> buf);
  bool slotFree() const;  // with mutex_ held

  base::Reader& source_;
  std::vector<Chunk> chunks_;
  std::vector<std::unique_ptr<Consumer>> readers_;
  struct Position {
    std::uint64_t chunk = 0;   // the sequence number of the chunk being read
    std::size_t offset = 0;    // consumed bytes of it
    bool active = true;
  };
  std::vector<Position> positions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t produced_ = 0;  // chunks filled so far
  bool ended_ = false;
  bool stopping_ = false;
  std::optional<base::Error> error_;
  std::thread thread_;
};

}  // namespace zrk::archive
