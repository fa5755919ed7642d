/*
 * Decodes and encodes gzip streams between a base::Reader or base::Writer and one of two inflaters
 * or zlib's deflater. On the decoding side CompressedInput buffers the source and checks each
 * member's header, and InflateReader::read() loops over refilling, inflating and consuming until
 * it has output to return, moving on to the next member when one ends. Exactly one of the two
 * InflateReader classes is compiled, and their read() loops have to stay in step. On the encoding
 * side DeflateWriter passes its input through pump(), which drains the deflater into the sink. The
 * static open() functions run start() before handing out an object, so read() and write() can
 * count on an initialised stream.
 */
#include "archive/gzip.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <zlib.h>

#if ZRK_ARCHIVE_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "base/byte_buffer.h"

namespace zrk::archive {
namespace {

using base::Result;

constexpr std::uint8_t kMagic1 = 0x1f;
constexpr std::uint8_t kMagic2 = 0x8b;
constexpr std::uint8_t kMethodDeflate = 8;
constexpr std::uint8_t kReservedFlags = 0xe0;
constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::size_t kFixedHeaderSize = 10;

base::Error gzipError(std::string_view what) {
  return base::Error(fmt::format("gzip: {}", what), {base::Kind::InvalidInput});
}

// The compressed side of a decoder: a buffer refilled from the source, shared by both
// inflater back-ends so that header checks and end-of-stream handling are the same.
class CompressedInput {
 public:
  explicit CompressedInput(base::Reader& source) : source_(source), buffer_(kStreamBufferSize) {}

  std::uint8_t* data() { return buffer_.data() + begin_; }
  std::size_t available() const { return end_ - begin_; }
  // `n` must not exceed available(), or begin_ would pass end_ and the unsigned difference would
  // wrap.
  void consume(std::size_t n) { begin_ += n; }
  bool atEnd() const { return sourceEnded_ && available() == 0; }

  // Reads more from the source when the buffer is empty; false once the source has ended.
  Result<bool> refill() {
    if (available() > 0) return true;
    if (sourceEnded_) return false;
    // Nothing is unread here, so the whole buffer can be refilled without moving bytes.
    begin_ = end_ = 0;
    auto n = source_.read(buffer_);
    if (!n) return base::fail(n.error());
    if (*n == 0) {
      sourceEnded_ = true;
      return false;
    }
    end_ = *n;
    return true;
  }

  // Makes at least `wanted` bytes available (moving the rest to the front) when the source
  // holds them; returns the number available afterwards.
  Result<std::size_t> ensure(std::size_t wanted) {
    // Loops because a source may give fewer bytes than asked for. `wanted` must not exceed the
    // buffer's size; need() checks that for the variable parts of a header. The move to the front
    // makes pointers taken from data() earlier point at the wrong bytes.
    while (available() < wanted && !sourceEnded_) {
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, available());
        end_ -= begin_;
        begin_ = 0;
      }
      auto n = source_.read(std::span(buffer_).subspan(end_));
      if (!n) return base::fail(n.error());
      if (*n == 0) sourceEnded_ = true;
      end_ += *n;
    }
    return available();
  }

  // Checks the member header at the read position and returns its length (fixed part and
  // the optional extra field, name, comment and header CRC) without consuming it. The whole
  // header must fit the buffer.
  Result<std::size_t> memberHeader() {
    auto have = ensure(kFixedHeaderSize);
    if (!have) return base::fail(have.error());
    // Only the first member can end up here, since nextMember() asks for a header only after
    // refill() has found at least one byte.
    if (*have == 0) return base::fail(gzipError("empty stream"));
    const std::uint8_t* h = data();
    // The magic is tested before the length, so that a few stray bytes after a member are an
    // invalid header and not a truncated one. A lone 0x1f passes this line and fails on the next.
    if (h[0] != kMagic1 || (*have > 1 && h[1] != kMagic2)) return base::fail(gzipError("invalid header"));
    if (*have < kFixedHeaderSize) return base::fail(gzipError("unexpected end of data"));
    if (h[2] != kMethodDeflate) return base::fail(gzipError("unsupported compression method"));
    const std::uint8_t flags = h[3];
    if ((flags & kReservedFlags) != 0) return base::fail(gzipError("invalid header"));

    std::size_t length = kFixedHeaderSize;
    // Makes the first `n` bytes of the header available. It can move the buffer's contents, so the
    // code below calls data() afresh after it instead of using `h`.
    auto need = [&](std::size_t n) -> Result<void> {
      if (n > buffer_.size()) return base::fail(gzipError("header too long"));
      auto got = ensure(n);
      if (!got) return base::fail(got.error());
      if (*got < n) return base::fail(gzipError("unexpected end of data"));
      return {};
    };
    if (flags & kFlagExtra) {
      if (auto r = need(length + 2); !r) return base::fail(r.error());
      // The field starts with its own length, two bytes with the low one first: ff 00 means 255
      // bytes, which takes length from 10 to 10 + 2 + 255 = 267. The largest value, 65535, still
      // fits the buffer.
      length += 2 + (data()[length] | (std::size_t{data()[length + 1]} << 8));
      if (auto r = need(length); !r) return base::fail(r.error());
    }
    // The name comes before the comment in the header, and each ends with a zero byte. The loop
    // counts that zero too, so length is left at the start of the next field. A missing zero ends
    // in need()'s error, either at the end of the data or when the buffer is full.
    for (std::uint8_t field : {kFlagName, kFlagComment}) {
      if ((flags & field) == 0) continue;
      do {
        if (auto r = need(length + 1); !r) return base::fail(r.error());
      } while (data()[length++] != 0);
    }
    if (flags & kFlagHeaderCrc) {
      if (auto r = need(length + 2); !r) return base::fail(r.error());
      // The stored value is the low 16 bits of the CRC-32 over all header bytes before it, so the
      // sum is taken before length moves past the two CRC bytes.
      auto crc = static_cast<std::uint32_t>(crc32(0, data(), static_cast<uInt>(length)));
      if ((crc & 0xffff) != (data()[length] | (std::uint32_t{data()[length + 1]} << 8))) {
        return base::fail(gzipError("header checksum error"));
      }
      length += 2;
    }
    return length;
  }

  // For a back-end that parses the header itself: the bytes stay unconsumed, and only the verdict
  // is passed on.
  Result<void> checkMemberHeader() {
    auto length = memberHeader();
    if (!length) return base::fail(length.error());
    return {};
  }

 private:
  base::Reader& source_;
  base::ByteBuffer buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool sourceEnded_ = false;
};

// The inflaters and the deflater count bytes in 32 bits. A plain cast would turn 4 GiB into 0;
// this gives 4294967295, and DeflateWriter::write() takes the rest in further rounds.
std::uint32_t clampToU32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

#if ZRK_ARCHIVE_WITH_ISAL

// The member header is parsed here; ISA-L inflates the deflate data and checks the trailer's
// CRC-32 and size.
class InflateReader final : public GzipReader {
 public:
  explicit InflateReader(base::Reader& source) : input_(source), state_(std::make_unique<inflate_state>()) {}

  Result<void> start() { return startMember(); }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (done_ || buf.empty()) return 0;
    state_->next_out = buf.data();
    state_->avail_out = clampToU32(buf.size());
    while (true) {
      // Tested before any input is asked for, so that a finished last member leads to a normal end
      // and not to the truncation error below.
      if (state_->block_state == ISAL_BLOCK_FINISH) {
        // Must be worked out before nextMember(), because isal_inflate_init() resets the output
        // fields.
        std::size_t produced = buf.size() - state_->avail_out;
        auto more = nextMember();
        if (!more) return base::fail(more.error());
        if (!*more) {
          done_ = true;
          return produced;
        }
        // A member without data must not return 0 here, as the caller would take that for the end
        // of the stream. The loop goes on with the next member, and the output fields are set
        // again after the reset.
        if (produced > 0) return produced;
        state_->next_out = buf.data();
        state_->avail_out = clampToU32(buf.size());
      }
      if (input_.available() == 0) {
        auto filled = input_.refill();
        if (!filled) return base::fail(filled.error());
        if (!*filled) {
          std::size_t produced = buf.size() - state_->avail_out;
          // Bytes already inflated are handed over first. The next call comes back to this point
          // with nothing produced and reports the truncation.
          if (produced > 0) return produced;
          return base::fail(gzipError("unexpected end of data"));
        }
      }
      state_->next_in = input_.data();
      state_->avail_in = clampToU32(input_.available());
      int rc = isal_inflate(state_.get());
      // avail_in is now what the inflater left over, so the difference is what it took. Bytes of a
      // following member stay in the buffer for nextMember().
      input_.consume(input_.available() - state_->avail_in);
      if (rc == ISAL_INCORRECT_CHECKSUM) return base::fail(gzipError("checksum error"));
      if (rc != ISAL_DECOMP_OK) return base::fail(gzipError(rc == ISAL_INVALID_WRAPPER || rc == ISAL_UNSUPPORTED_METHOD
                                                                ? "invalid header"
                                                                : "invalid compressed data"));
      // If the member ends just as the buffer fills, the loop runs once more, so that the next
      // header is checked or the end is noted.
      if (state_->avail_out == 0 && state_->block_state != ISAL_BLOCK_FINISH) return buf.size();
    }
  }

 private:
  // Consumes the member header at the read position and prepares the inflater.
  Result<void> startMember() {
    auto header = input_.memberHeader();
    if (!header) return base::fail(header.error());
    input_.consume(*header);
    // Initialising clears crc_flag, so the mode has to be set afterwards, and again for each
    // member.
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    return {};
  }

  // After a member: true when another member follows, false at the end of the stream.
  Result<bool> nextMember() {
    auto filled = input_.refill();
    if (!filled) return base::fail(filled.error());
    if (!*filled) return false;
    if (auto started = startMember(); !started) return base::fail(started.error());
    return true;
  }

  CompressedInput input_;
  std::unique_ptr<inflate_state> state_;
  bool done_ = false;
};

#else

// zlib in gzip mode (window bits 15 + 16) parses each member's header and checks its
// CRC-32 and size itself.
class InflateReader final : public GzipReader {
 public:
  explicit InflateReader(base::Reader& source) : input_(source) {}
  ~InflateReader() override {
    if (initialised_) inflateEnd(&stream_);
  }

  Result<void> start() {
    // zlib will parse the same bytes again. Checking them here first gives the same error texts as
    // the other back-end, and reports a bad header from open(), before anything has been inflated.
    if (auto header = input_.checkMemberHeader(); !header) return header;
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) return base::fail(gzipError("cannot initialise the inflater"));
    initialised_ = true;
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (done_ || buf.empty()) return 0;
    stream_.next_out = buf.data();
    stream_.avail_out = clampToU32(buf.size());
    while (true) {
      if (memberEnded_) {
        std::size_t produced = buf.size() - stream_.avail_out;
        auto more = nextMember();
        if (!more) return base::fail(more.error());
        if (!*more) {
          done_ = true;
          return produced;
        }
        // With nothing produced the loop carries on into the new member. inflateReset() leaves
        // next_out and avail_out alone, so they still describe the whole of buf.
        if (produced > 0) return produced;
      }
      if (input_.available() == 0) {
        auto filled = input_.refill();
        if (!filled) return base::fail(filled.error());
        if (!*filled) {
          std::size_t produced = buf.size() - stream_.avail_out;
          if (produced > 0) return produced;
          return base::fail(gzipError("unexpected end of data"));
        }
      }
      stream_.next_in = input_.data();
      stream_.avail_in = clampToU32(input_.available());
      int rc = inflate(&stream_, Z_NO_FLUSH);
      input_.consume(input_.available() - stream_.avail_in);
      if (rc == Z_STREAM_END) {
        memberEnded_ = true;
      } else if (rc == Z_DATA_ERROR) {
        // zlib words its trailer failures "incorrect data check" and "incorrect length check"; the
        // word "check" sets them apart from damage inside the deflate data.
        std::string_view msg = stream_.msg != nullptr ? stream_.msg : "";
        return base::fail(gzipError(msg.find("check") != std::string_view::npos ? "checksum error"
                                                                                : "invalid compressed data"));
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return base::fail(gzipError("invalid compressed data"));
      }
      if (stream_.avail_out == 0 && !memberEnded_) return buf.size();
    }
  }

 private:
  Result<bool> nextMember() {
    auto filled = input_.refill();
    if (!filled) return base::fail(filled.error());
    if (!*filled) return false;
    if (auto header = input_.checkMemberHeader(); !header) return base::fail(header.error());
    // Keeps the allocated state and the gzip mode, so one z_stream serves all members.
    if (inflateReset(&stream_) != Z_OK) return base::fail(gzipError("cannot reset the inflater"));
    memberEnded_ = false;
    return true;
  }

  CompressedInput input_;
  // Zeroed because inflateInit2() reads the allocator fields, where null selects zlib's defaults.
  z_stream stream_{};
  bool initialised_ = false;
  bool memberEnded_ = false;
  bool done_ = false;
};

#endif

class DeflateWriter final : public GzipWriter {
 public:
  explicit DeflateWriter(base::Writer& sink) : sink_(sink), out_(kStreamBufferSize) {}
  ~DeflateWriter() override {
    // Only frees the state. Output still held by the deflater is dropped unless finish() has run.
    if (initialised_) deflateEnd(&stream_);
  }

  Result<void> start(int level) {
    // Adding 16 to the window bits asks for a gzip wrapper in place of zlib's own.
    if (deflateInit2(&stream_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return base::fail(gzipError("cannot initialise the deflater"));
    }
    initialised_ = true;
    header_.os = 255;  // unknown; no name, comment, extra field or time stamp
    // zlib keeps the pointer and reads the structure when the first deflate() call writes the
    // header, so header_ has to be a member and not a local. The call must come after
    // deflateInit2() and before any data.
    if (deflateSetHeader(&stream_, &header_) != Z_OK) return base::fail(gzipError("cannot set the header"));
    return {};
  }

  Result<void> write(std::span<const std::uint8_t> data) override {
    if (finished_) return base::fail(gzipError("write after finish"));
    while (!data.empty()) {
      std::size_t chunk = clampToU32(data.size());
      // zlib declares next_in without const, but deflate() does not write through it.
      stream_.next_in = const_cast<Bytef*>(data.data());
      stream_.avail_in = static_cast<uInt>(chunk);
      if (auto r = pump(Z_NO_FLUSH); !r) return r;
      // The whole chunk can be dropped, because pump() returns successfully only once avail_in is
      // 0.
      data = data.subspan(chunk);
    }
    return {};
  }

  Result<void> finish() override {
    if (finished_) return base::fail(gzipError("write after finish"));
    // Set before pumping, so a finish() that failed cannot be repeated on a half-written trailer.
    finished_ = true;
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    return pump(Z_FINISH);
  }

 private:
  Result<void> pump(int flush) {
    while (true) {
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      int rc = deflate(&stream_, flush);
      // Z_BUF_ERROR is not a failure here: it comes up when the round before filled out_ exactly
      // and nothing was left to write.
      if (rc == Z_STREAM_ERROR) return base::fail(gzipError("deflate failed"));
      std::size_t produced = out_.size() - stream_.avail_out;
      if (produced > 0) {
        if (auto w = sink_.write(std::span(out_).first(produced)); !w) return w;
      }
      // Without Z_FINISH, a completely filled out_ may mean that more output is pending, so
      // another round is needed even when the input is used up. With Z_FINISH only Z_STREAM_END
      // shows that the trailer has been written.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0)) return {};
    }
  }

  base::Writer& sink_;
  std::vector<std::uint8_t> out_;
  z_stream stream_{};
  gz_header header_{};
  bool initialised_ = false;
  bool finished_ = false;
};

}  // namespace

Result<std::unique_ptr<GzipReader>> GzipReader::open(base::Reader& source) {
  auto reader = std::make_unique<InflateReader>(source);
  if (auto started = reader->start(); !started) return base::fail(started.error());
  return reader;
}

std::string_view gzipBackend() {
#if ZRK_ARCHIVE_WITH_ISAL
  return "isa-l";
#else
  return "zlib";
#endif
}

Result<std::unique_ptr<GzipWriter>> GzipWriter::open(base::Writer& sink, int level) {
  auto writer = std::make_unique<DeflateWriter>(sink);
  if (auto started = writer->start(level); !started) return base::fail(started.error());
  return writer;
}

}  // namespace zrk::archive
