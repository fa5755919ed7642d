#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "archive/gzip.h"
#include "base/io.h"
#include "base/result.h"

namespace zrk::archive {

// Reads `source` on a thread of its own into a small ring of large buffers, so that producing
// the data (inflating, reading a file) overlaps with consuming it (writing files). read()
// returns the source's bytes in order, then its end or its error. Memory use is
// `count` x `bufferSize`. The source is touched only by the reading thread until the
// ReadAheadReader is destroyed; the destructor stops that thread (after its current read).
class ReadAheadReader : public base::Reader {
 public:
  explicit ReadAheadReader(base::Reader& source, std::size_t bufferSize = kStreamBufferSize, std::size_t count = 4);
  ~ReadAheadReader() override;
  ReadAheadReader(const ReadAheadReader&) = delete;
  ReadAheadReader& operator=(const ReadAheadReader&) = delete;

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  struct Chunk {
    std::vector<std::uint8_t> data;
    std::size_t length = 0;
  };
  void produce();

  base::Reader& source_;
  std::vector<Chunk> chunks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;    // chunks the reading thread may fill
  std::deque<std::size_t> filled_;  // chunks waiting for read(), in order
  std::size_t offset_ = 0;          // consumed bytes of filled_.front()
  bool ended_ = false;              // the source is exhausted (or failed)
  bool stopping_ = false;
  std::optional<base::Error> error_;
  std::thread thread_;
};

}  // namespace zrk::archive
