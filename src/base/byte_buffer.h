#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zrk::base {

// A fixed-size byte buffer whose bytes start uninitialised, for stream buffers that are always
// filled before they are read: zeroing a megabyte per stream costs more than reading a small
// archive. A contiguous range, so it converts to std::span<std::uint8_t>.
class ByteBuffer {
 public:
  explicit ByteBuffer(std::size_t size)
      : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::uint8_t* begin() { return data(); }
  std::uint8_t* end() { return data() + size_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

}  // namespace zrk::base
