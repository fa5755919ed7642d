#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace zrk::archive {

// Size of the internal buffers of the gzip streams: large enough that a pass over a big
// archive makes few calls into the inflater and the file system.
inline constexpr std::size_t kStreamBufferSize = std::size_t{1} << 20;

// A streaming gzip decoder (RFC 1952): read() returns the decompressed bytes of every member
// of the stream in turn. Each member's CRC-32 and size are checked at its end. The stream
// must end exactly after a member: a stream that ends inside a member, a damaged member or
// a check failure is an error of read(), never a short but successful end. Memory use is
// constant (one input buffer of kStreamBufferSize plus the inflater state).
//
// The decoder is built on ISA-L's inflater when the build found it, otherwise on zlib; both
// behave alike behind this interface.
class GzipReader : public base::Reader {
 public:
  // Opens a decoder over `source`, which must outlive it, and reads and checks the first
  // member's header at once: a source that is empty or whose header is damaged returns the
  // error here ("gzip: invalid header" and similar).
  static base::Result<std::unique_ptr<GzipReader>> open(base::Reader& source);

  ~GzipReader() override = default;

  // Fills `buf` with decompressed data; 0 means the end of the last member.
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override = 0;
};

// The inflater this build uses: "isa-l" or "zlib".
std::string_view gzipBackend();

// A streaming gzip encoder: one gzip member without optional header fields (no name, no
// time stamp, OS "unknown"), deflated with zlib at `level` (6 is gzip's default).
class GzipWriter : public base::Writer {
 public:
  // `sink` must outlive the writer. finish() must be called to write the trailer.
  static base::Result<std::unique_ptr<GzipWriter>> open(base::Writer& sink, int level = 6);

  ~GzipWriter() override = default;

  base::Result<void> write(std::span<const std::uint8_t> data) override = 0;
  // Flushes the compressed data and writes the member's trailer (CRC-32 and size). Writing
  // after finish() is an error.
  virtual base::Result<void> finish() = 0;
};

}  // namespace zrk::archive
