#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

namespace zrk::base {

// A source of bytes read as a stream. read() fills up to buf.size() bytes and returns the
// count; 0 means the end of the data. An error ends the stream.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

// A sink of bytes; write() takes all bytes or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<void> write(std::span<const std::uint8_t> data) = 0;
};

// Reads from bytes held in memory (not owned; they must outlive the reader).
class BytesReader : public Reader {
 public:
  explicit BytesReader(std::span<const std::uint8_t> data) : data_(data) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  std::span<const std::uint8_t> data_;
};

// Appends everything written to a byte vector.
class BytesWriter : public Writer {
 public:
  Result<void> write(std::span<const std::uint8_t> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {};
  }
  std::vector<std::uint8_t> bytes;
};

// What fill() read: `length` bytes, and why it stopped before `buf` was full (the end of the
// stream, or an error after the bytes counted).
struct Filled {
  std::size_t length = 0;
  bool atEnd = false;
  std::optional<Error> error;
};

// Reads from `from` until `buf` is full, the stream ends or reading fails.
Filled fill(Reader& from, std::span<std::uint8_t> buf);

// Copies `from` to `to` through a buffer of `bufferSize` bytes; returns the bytes copied.
Result<std::uint64_t> copy(Reader& from, Writer& to, std::size_t bufferSize = 1 << 20);

}  // namespace zrk::base
