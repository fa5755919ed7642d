#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/io.h"
#include "base/result.h"

namespace zrk::archive {

// What an entry of a tar archive is. Everything but File and Directory is skipped by the
// unpackers of this system.
enum class EntryType {
  File,        // type flag '0' (or the old NUL flag, or '7' contiguous file)
  Directory,   // type flag '5'
  Symlink,     // '2'
  HardLink,    // '1'
  Other,       // devices, FIFOs and any unknown flag
};

// One entry of an archive as the reader reports it, after pax extended headers ('x', 'g')
// and GNU long names and links ('L', 'K') have been applied; those never appear as entries.
struct TarEntry {
  std::string name;      // as stored: ustar prefix + "/" + name, or the pax/GNU long name
  std::string linkName;  // target of a link entry, else empty
  EntryType type = EntryType::Other;
  char typeFlag = '0';   // the raw type flag
  std::uint32_t mode = 0;  // permission bits (07777 at most)
  std::uint64_t size = 0;  // bytes of data that follow the header
};

// Reads a tar archive (POSIX ustar, pax and GNU formats) as a stream: next() yields each
// entry, read() then returns that entry's data. Header checksums are checked (signed and
// unsigned sums are accepted); sizes may be octal or base-256. A damaged header, a stream
// that ends before the end-of-archive block, or data cut short is an error, never a silent
// end. The archive ends at its first zero block (GNU tar writes two; one is accepted); the
// rest of the source is then read and discarded, so that a gzip stream or a signature check
// underneath sees its end.
class TarReader {
 public:
  // `source` must outlive the reader.
  explicit TarReader(base::Reader& source);

  // Advances to the next entry, skipping whatever of the current entry's data has not been
  // read. Returns std::nullopt at the end of the archive.
  base::Result<std::optional<TarEntry>> next();

  // Reads the current entry's data; 0 at the end of the entry. Large reads go straight from
  // the source into `buf`, without an intermediate copy.
  base::Result<std::size_t> read(std::span<std::uint8_t> buf);

  // The current entry's data as a Reader (valid until the next call of next()).
  base::Reader& entryData() { return entryReader_; }

 private:
  class EntryReader : public base::Reader {
   public:
    explicit EntryReader(TarReader& owner) : owner_(owner) {}
    base::Result<std::size_t> read(std::span<std::uint8_t> buf) override { return owner_.read(buf); }

   private:
    TarReader& owner_;
  };

  base::Result<bool> fill(std::size_t wanted);      // ensures `wanted` buffered bytes; false at a clean end
  base::Result<void> skip(std::uint64_t count);     // drops bytes of the stream
  base::Result<std::string> readBlob(std::uint64_t size, std::string_view what);
  base::Result<std::optional<TarEntry>> readHeader();
  base::Result<void> drain();

  base::Reader& source_;
  base::ByteBuffer buffer_;
  std::size_t begin_ = 0;  // first unread byte of buffer_
  std::size_t end_ = 0;    // one past the last buffered byte
  std::uint64_t remaining_ = 0;  // data bytes of the current entry not yet read
  std::uint64_t padding_ = 0;    // zero bytes after the current entry's data
  bool finished_ = false;
  EntryReader entryReader_{*this};
};

// The path at which an entry named `name` is written below `dest`, or an error when the name
// is not a plain relative path inside `dest`: empty, absolute ("/x", "\\x"), with a drive
// letter ("C:x"), a UNC or device prefix ("\\\\server\\share"), a ".." anywhere in it, or a
// NUL character. Forward slashes and backslashes both separate; the result uses the
// platform's separator and has no trailing separator. The error text names the entry.
base::Result<std::filesystem::path> entryPath(const std::filesystem::path& dest, std::string_view name);

// Fails when a part of `target` below `dest` that already exists on disk is a symbolic link
// (or `target` itself is one), so that an entry cannot be written through a link into a
// place outside `dest`. `target` must lie below `dest` (as entryPath() builds it).
base::Result<void> checkNoLinkBetween(const std::filesystem::path& dest, const std::filesystem::path& target);

// Writes POSIX ustar archives: regular files and folders with the given modes, owner and
// group 0 with empty names, mtime as given. Names up to 255 bytes are split into prefix and
// name; longer names are an error. The archive is closed by finish() (two zero blocks).
class TarWriter {
 public:
  // `sink` must outlive the writer.
  explicit TarWriter(base::Writer& sink, std::uint64_t mtime = 0);

  // A folder entry; a trailing "/" is added when missing.
  base::Result<void> addDirectory(std::string_view name, std::uint32_t mode);
  // A file entry of exactly `size` bytes read from `data`; fewer bytes is an error.
  base::Result<void> addFile(std::string_view name, std::uint32_t mode, std::uint64_t size,
                             base::Reader& data);
  base::Result<void> addFile(std::string_view name, std::uint32_t mode,
                             std::span<const std::uint8_t> data);
  base::Result<void> finish();

 private:
  base::Result<void> writeHeader(std::string_view name, char typeFlag, std::uint32_t mode,
                                 std::uint64_t size);
  base::Result<void> writePadding(std::uint64_t size);

  base::Writer& sink_;
  std::uint64_t mtime_;
};

}  // namespace zrk::archive
