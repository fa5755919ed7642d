/*
 * Reads and writes tar archives as streams of 512-byte blocks, and checks entry names before they
 * become paths on disk. The reader keeps a window of buffered bytes and a count of data and
 * padding still owed by the current entry; next() skips what is owed, then parses headers until a
 * real entry appears, and read() serves that entry's data. The writer emits a header, the data and
 * the padding for each entry, and finish() must come last. The two path functions complement each
 * other: entryPath() judges the name alone, checkNoLinkBetween() looks at what exists on disk.
 */
#include "archive/tar.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/gzip.h"
#include "global/utf8_path.h"

namespace zrk::archive {
namespace {

using base::Result;

constexpr std::size_t kBlock = 512;
// Bounds for metadata held in memory: a pax header or a GNU long name larger than this is
// treated as damage rather than read.
constexpr std::uint64_t kMaxMetadataSize = std::uint64_t{1} << 20;

// Offsets and widths of the header fields.
struct Field {
  std::size_t offset;
  std::size_t size;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeFlag = 156;
constexpr Field kLinkName{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kPrefix{345, 155};

base::Error tarError(std::string_view what) {
  return base::Error(fmt::format("tar: {}", what), {base::Kind::InvalidInput});
}

// A field may fill its whole width without a NUL, in which case all of it is returned. The view
// points into the header, so it must be copied before the buffer is refilled.
std::string_view field(const std::uint8_t* header, Field f) {
  auto text = std::string_view(reinterpret_cast<const char*>(header) + f.offset, f.size);
  return text.substr(0, text.find('\0'));
}

// An octal number padded with spaces or NULs, or a base-256 number (first byte 0x80 marks
// a positive value; negative values are refused).
Result<std::uint64_t> parseNumber(const std::uint8_t* header, Field f, std::string_view name) {
  // Both forms fail on malformed input instead of returning a partial number. The octal text
  // "0000644" and a NUL gives 420.
  const std::uint8_t* p = header + f.offset;
  if ((p[0] & 0x80) != 0) {
    if (p[0] != 0x80) return base::fail(tarError(fmt::format("invalid {} field", name)));
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < f.size; ++i) {
      // Tested before the shift, which would push a non-zero top byte out of the 64 bits. A
      // 12-byte field has 11 value bytes, so its first three must be zero.
      if ((value >> 56) != 0) return base::fail(tarError(fmt::format("{} field out of range", name)));
      value = (value << 8) | p[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < f.size && (p[i] == ' ' || p[i] == '\0')) ++i;
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < f.size && p[i] >= '0' && p[i] <= '7'; ++i) {
    if ((value >> 61) != 0) return base::fail(tarError(fmt::format("{} field out of range", name)));
    value = value * 8 + (p[i] - '0');
    digits = true;
  }
  // Only padding may follow the digits: "644 " passes, "64 4" and "648" are refused.
  for (; i < f.size; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return base::fail(tarError(fmt::format("invalid {} field", name)));
  }
  // A blank size or mode counts as 0, but a blank checksum would leave nothing to compare with.
  if (!digits && name == "checksum") return base::fail(tarError("invalid checksum field"));
  return value;
}

bool isZeroBlock(const std::uint8_t* block) {
  return std::all_of(block, block + kBlock, [](std::uint8_t b) { return b == 0; });
}

// The stored checksum must equal the sum of the header's bytes with the checksum field
// counted as spaces, as unsigned bytes (POSIX) or as signed bytes (old writers).
Result<void> verifyChecksum(const std::uint8_t* header) {
  auto stored = parseNumber(header, kChecksum, "checksum");
  if (!stored) return base::fail(stored.error());
  std::int64_t unsignedSum = 0;
  std::int64_t signedSum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The sum is made before the checksum is known, so its eight bytes count as spaces, 8 * 32 =
    // 256, whatever they hold now.
    bool inField = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.size;
    std::uint8_t b = inField ? ' ' : header[i];
    unsignedSum += b;
    // The two sums differ by 256 for each byte from 0x80 up: 0xE9 adds 233 to one and -23 to the
    // other. Pure ASCII headers give equal sums.
    signedSum += static_cast<std::int8_t>(b);
  }
  auto value = static_cast<std::int64_t>(*stored);
  if (value != unsignedSum && value != signedSum) return base::fail(tarError("invalid header checksum"));
  return {};
}

EntryType typeOf(char flag) {
  switch (flag) {
    case '0':
    case '\0':
    case '7':
      return EntryType::File;
    case '5':
      return EntryType::Directory;
    case '1':
      return EntryType::HardLink;
    case '2':
      return EntryType::Symlink;
    default:
      return EntryType::Other;
  }
}

// Types whose size field does not announce data: links, devices, folders and FIFOs.
bool isHeaderOnly(char flag) { return flag >= '1' && flag <= '6'; }

// The values of a pax extended header that apply to the next entry.
struct PaxOverrides {
  // An unset value leaves the header's own in force; a value that is set but empty still counts as
  // an override.
  std::optional<std::string> path;
  std::optional<std::string> linkPath;
  std::optional<std::uint64_t> size;
};

// Records of the form "<length> <key>=<value>\n".
Result<void> parsePax(std::string_view data, PaxOverrides& out) {
  // The length counts the whole record, its own digits and the newline included. In "12
  // path=a/b\n" the space is at 2, so the record is the 12 - 2 - 2 = 8 characters "path=a/b".
  while (!data.empty()) {
    auto space = data.find(' ');
    if (space == std::string_view::npos || space == 0) return base::fail(tarError("invalid pax header"));
    std::uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      // Stopping once length exceeds the data also keeps the multiplication from overflowing,
      // since readBlob caps the data at 1 MiB.
      if (c < '0' || c > '9' || length > data.size()) return base::fail(tarError("invalid pax header"));
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The first test keeps the subtraction below from wrapping around, and the second must precede
    // the access to data[length - 1].
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') {
      return base::fail(tarError("invalid pax header"));
    }
    std::string_view record = data.substr(space + 1, length - space - 2);
    data.remove_prefix(length);
    // Split at the first "=", so a value may itself contain one. Unknown keys are passed over, and
    // a repeated key takes its last value.
    auto eq = record.find('=');
    if (eq == std::string_view::npos) return base::fail(tarError("invalid pax header"));
    std::string_view key = record.substr(0, eq);
    std::string_view value = record.substr(eq + 1);
    if (key == "path") {
      out.path = std::string(value);
    } else if (key == "linkpath") {
      out.linkPath = std::string(value);
    } else if (key == "size") {
      std::uint64_t size = 0;
      if (value.empty()) return base::fail(tarError("invalid pax size"));
      for (char c : value) {
        // The bound is checked before each step, so that size * 10 + 9 still fits in 64 bits.
        if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return base::fail(tarError("invalid pax size"));
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      out.size = size;
    }
  }
  return {};
}

// GNU's older format has a space after "ustar" and so does not match; it uses the prefix area for
// other data, which must not be joined to the name.
bool isUstar(const std::uint8_t* header) {
  return field(header, kMagic) == "ustar" && std::memcmp(header + kVersion.offset, "00", 2) == 0;
}

}  // namespace

TarReader::TarReader(base::Reader& source) : source_(source), buffer_(kStreamBufferSize) {}

// `wanted` must not exceed the size of buffer_, or the loop could never be satisfied. Any pointer
// into the buffer is invalid after this call, as unread bytes may move to the front.
Result<bool> TarReader::fill(std::size_t wanted) {
  if (end_ - begin_ >= wanted) return true;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // A source may return less than asked, hence the loop. If it ends inside a block the result is
  // false too, and readHeader reports that as a cut archive.
  while (end_ < wanted) {
    auto n = source_.read(std::span(buffer_).subspan(end_));
    if (!n) return base::fail(n.error());
    if (*n == 0) return false;
    end_ += *n;
  }
  return true;
}

// Refills only an empty buffer and then with as much as the source gives; bytes beyond `count`
// stay buffered for the next header.
Result<void> TarReader::skip(std::uint64_t count) {
  while (count > 0) {
    if (begin_ == end_) {
      begin_ = end_ = 0;
      auto n = source_.read(buffer_);
      if (!n) return base::fail(n.error());
      if (*n == 0) return base::fail(tarError("unexpected end of archive"));
      end_ = *n;
    }
    auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
    begin_ += step;
    count -= step;
  }
  return {};
}

// May return less than asked, so callers loop. With 100 bytes buffered and 300 wanted it returns
// 100, and the next call goes to the source.
Result<std::size_t> TarReader::read(std::span<std::uint8_t> buf) {
  if (remaining_ == 0 || buf.empty()) return 0;
  // Capping at remaining_ keeps a direct read from swallowing the padding and the next header.
  if (buf.size() > remaining_) buf = buf.first(static_cast<std::size_t>(remaining_));
  std::size_t done = 0;
  if (begin_ < end_) {
    done = std::min(buf.size(), end_ - begin_);
    std::memcpy(buf.data(), buffer_.data() + begin_, done);
    begin_ += done;
  } else {
    // Nothing buffered: read straight into the caller's buffer.
    auto n = source_.read(buf);
    if (!n) return base::fail(n.error());
    // Data is still owed here, so an ended source is an error; 0 is kept for the end of the entry
    // or an empty `buf`.
    if (*n == 0) return base::fail(tarError("unexpected end of archive"));
    done = *n;
  }
  remaining_ -= done;
  return done;
}

// Checks the announced size before allocating. It borrows remaining_ and padding_ so that read()
// and skip() work on metadata as on an entry's data, and leaves both at 0 with the stream at the
// next header.
Result<std::string> TarReader::readBlob(std::uint64_t size, std::string_view what) {
  if (size > kMaxMetadataSize) return base::fail(tarError(fmt::format("{} too large", what)));
  std::string blob(static_cast<std::size_t>(size), '\0');
  remaining_ = size;
  std::size_t at = 0;
  while (at < blob.size()) {
    auto n = read(std::span(reinterpret_cast<std::uint8_t*>(blob.data()) + at, blob.size() - at));
    if (!n) return base::fail(n.error());
    at += *n;
  }
  padding_ = (kBlock - size % kBlock) % kBlock;
  if (auto s = skip(padding_); !s) return base::fail(s.error());
  padding_ = 0;
  return blob;
}

// The padding has to be skipped even when the caller has read all the data. After the end, further
// calls return nullopt without touching the source.
Result<std::optional<TarEntry>> TarReader::next() {
  if (finished_) return std::optional<TarEntry>();
  if (auto s = skip(remaining_ + padding_); !s) return base::fail(s.error());
  remaining_ = padding_ = 0;
  return readHeader();
}

// Metadata entries only fill the variables declared here and loop on; the first ordinary header
// uses them and returns. Being local, they cannot leak into a later entry.
Result<std::optional<TarEntry>> TarReader::readHeader() {
  PaxOverrides pax;
  std::optional<std::string> longName;
  std::optional<std::string> longLink;
  while (true) {
    auto have = fill(kBlock);
    if (!have) return base::fail(have.error());
    if (!*have) return base::fail(tarError("unexpected end of archive"));
    // Points into buffer_, so it must not be used after readBlob. The metadata cases below keep to
    // `flag` and continue with a new header.
    const std::uint8_t* header = buffer_.data() + begin_;
    if (isZeroBlock(header)) {
      // A pending name or size belongs to an entry that never came, so the archive was cut off.
      if (pax.path || pax.size || pax.linkPath || longName || longLink) {
        return base::fail(tarError("unexpected end of archive"));
      }
      begin_ += kBlock;
      // Drain the rest of the stream (the second zero block and record padding), so that a
      // compressed or signed stream underneath is read to its end and checked.
      if (auto drained = drain(); !drained) return base::fail(drained.error());
      finished_ = true;
      return std::optional<TarEntry>();
    }
    if (auto sum = verifyChecksum(header); !sum) return base::fail(sum.error());

    char flag = static_cast<char>(header[kTypeFlag]);
    auto size = parseNumber(header, kSize, "size");
    if (!size) return base::fail(size.error());
    auto mode = parseNumber(header, kMode, "mode");
    if (!mode) return base::fail(mode.error());
    // Moves past the header without touching its bytes, so `header` still serves the ordinary
    // entries below.
    begin_ += kBlock;

    // A hard link may state its target's size although no data follows; trusting that number would
    // skip over real headers.
    std::uint64_t dataSize = isHeaderOnly(flag) ? 0 : *size;
    switch (flag) {
      case 'x':
      case 'g': {
        auto blob = readBlob(dataSize, "pax header");
        if (!blob) return base::fail(blob.error());
        // Global headers would apply to every later entry; nothing this system reads
        // depends on them, so they are checked for form and otherwise ignored.
        PaxOverrides parsed;
        if (auto p = parsePax(*blob, parsed); !p) return base::fail(p.error());
        // A second 'x' header replaces only the values it carries itself.
        if (flag == 'x') {
          if (parsed.path) pax.path = std::move(parsed.path);
          if (parsed.linkPath) pax.linkPath = std::move(parsed.linkPath);
          if (parsed.size) pax.size = parsed.size;
        }
        continue;
      }
      case 'L':
      case 'K': {
        auto blob = readBlob(dataSize, "long name");
        if (!blob) return base::fail(blob.error());
        // GNU stores the name with a closing NUL, which must not become part of the string.
        blob->resize(std::strlen(blob->c_str()));
        (flag == 'L' ? longName : longLink) = std::move(*blob);
        continue;
      }
      default:
        break;
    }

    TarEntry entry;
    entry.typeFlag = flag;
    entry.type = typeOf(flag);
    // Drops file type bits that some writers include: 0100644 becomes 0644.
    entry.mode = static_cast<std::uint32_t>(*mode & 07777);
    std::string name(field(header, kName));
    if (isUstar(header)) {
      std::string_view prefix = field(header, kPrefix);
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    // A pax value wins over a GNU long name, and that over the header's field, which may hold just
    // a truncated name.
    entry.name = pax.path ? *pax.path : longName ? *longName : name;
    entry.linkName = pax.linkPath ? *pax.linkPath : longLink ? *longLink : std::string(field(header, kLinkName));
    // Must precede the padding computed below, since the pax size is the one that describes the
    // data in the stream.
    if (pax.size && !isHeaderOnly(flag)) dataSize = *pax.size;
    entry.size = dataSize;
    // Old archives mark folders only by a trailing slash. The name never changes how much
    // data follows the header: a file entry named like a folder that carries data is
    // refused, since readers that skip its data would see other entries than we do.
    if (entry.type == EntryType::File && flag != '7' && !entry.name.empty() && entry.name.back() == '/') {
      if (dataSize != 0) {
        return base::fail(tarError(fmt::format("refusing entry \"{}\": a file named like a folder carries {} bytes of data",
                                               entry.name, dataSize)));
      }
      entry.type = EntryType::Directory;
    }
    // Hands the entry over to read() and next(). For 700 bytes the padding is 512 - 188 = 324; for
    // 1024 it is 0, which the outer remainder ensures.
    remaining_ = dataSize;
    padding_ = (kBlock - dataSize % kBlock) % kBlock;
    return std::optional<TarEntry>(std::move(entry));
  }
}

Result<void> TarReader::drain() {
  // Whatever is still buffered lies after the end of the archive and is dropped as well.
  begin_ = end_ = 0;
  while (true) {
    auto n = source_.read(buffer_);
    if (!n) return base::fail(n.error());
    if (*n == 0) return {};
  }
}

// Rebuilds the path part by part instead of appending the name as it stands: "a/./b//c/" becomes
// dest/a/b/c.
Result<std::filesystem::path> entryPath(const std::filesystem::path& dest, std::string_view name) {
  auto refuse = [&](std::string_view why) {
    return base::fail(base::Error(fmt::format("tar: refusing entry \"{}\": {}", name, why),
                                  {base::Kind::InvalidInput}));
  };
  if (name.empty()) return refuse("empty name");
  // Tests the text, not the parts, so a harmless name such as "a..b" is refused too.
  if (name.find("..") != std::string_view::npos) return refuse("name contains \"..\"");
  if (name.find('\0') != std::string_view::npos) return refuse("name contains a NUL character");
  // A leading separator also covers UNC and device prefixes.
  if (name.front() == '/' || name.front() == '\\') return refuse("absolute name");
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return refuse("drive letter");
  }
  std::filesystem::path result = dest;
  std::size_t start = 0;
  bool any = false;
  // The last part ends at name.size(), which sets start one past it and ends the loop. A trailing
  // separator yields one empty part, which is skipped.
  while (start <= name.size()) {
    std::size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = name.size();
    std::string_view part = name.substr(start, stop - start);
    if (!part.empty() && part != ".") {
      // On Windows, appending a part such as "C:" can replace the path built so far, so a colon is
      // refused in later parts too.
      if (part.find(':') != std::string_view::npos) return refuse("drive letter");
      result /= global::pathOfUtf8(part);
      any = true;
    }
    start = stop + 1;
  }
  // Reached by names such as "./", which would otherwise denote `dest` itself.
  if (!any) return refuse("empty name");
  return result;
}

// Walks from the first part below `dest` down to `target`; `dest` itself may be a link.
Result<void> checkNoLinkBetween(const std::filesystem::path& dest, const std::filesystem::path& target) {
  auto relative = target.lexically_relative(dest);
  if (relative.empty() || *relative.begin() == "..") {
    return base::fail(tarError(fmt::format("{} lies outside {}", global::utf8Of(target), global::utf8Of(dest))));
  }
  std::filesystem::path at = dest;
  for (const auto& part : relative) {
    at /= part;
    std::error_code ec;
    // symlink_status reports the link itself, where status would follow it. Once a part is missing
    // nothing can exist below it, so the walk ends there.
    auto status = std::filesystem::symlink_status(at, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return {};
    if (status.type() == std::filesystem::file_type::symlink) {
      return base::fail(base::Error(fmt::format("tar: refusing {}: its path runs through the link {}",
                                                global::utf8Of(target), global::utf8Of(at)),
                                    {base::Kind::InvalidInput}));
    }
  }
  return {};
}

// --- writer ---

TarWriter::TarWriter(base::Writer& sink, std::uint64_t mtime) : sink_(sink), mtime_(mtime) {}

namespace {

// Fills from the last digit backwards, so 0755 in an 8-byte field becomes "0000755" and a NUL.
// Digits that do not fit are lost, so writeHeader checks the size first.
void putOctal(std::array<std::uint8_t, kBlock>& header, Field f, std::uint64_t value) {
  // f.size - 1 octal digits and a terminating NUL.
  for (std::size_t i = f.size - 1; i-- > 0;) {
    header[f.offset + i] = static_cast<std::uint8_t>('0' + (value & 7));
    value >>= 3;
  }
  header[f.offset + f.size - 1] = 0;
}

// Relies on a zeroed header for the rest of the field. Text that fills the width gets no NUL,
// which field() allows for.
void putText(std::array<std::uint8_t, kBlock>& header, Field f, std::string_view text) {
  std::copy_n(text.begin(), std::min(text.size(), f.size), header.begin() + static_cast<std::ptrdiff_t>(f.offset));
}

const std::array<std::uint8_t, kBlock> kZeroBlock{};

}  // namespace

Result<void> TarWriter::writeHeader(std::string_view name, char typeFlag, std::uint32_t mode, std::uint64_t size) {
  std::string_view prefix;
  std::string_view base = name;
  // A name of 150 bytes is searched from index 49: a slash there leaves exactly 100 bytes after
  // it. The slash is not stored, as readers put it back between prefix and name.
  if (name.size() > kName.size) {
    // Split at the first slash that leaves at most 100 bytes for the name part.
    std::size_t cut = name.find('/', name.size() - kName.size - 1);
    // A cut at 0 would give an empty prefix, and the leading slash would be lost on reading.
    if (cut == std::string_view::npos || cut == 0 || cut > kPrefix.size) {
      return base::fail(tarError(fmt::format("name too long for ustar: {}", name)));
    }
    prefix = name.substr(0, cut);
    base = name.substr(cut + 1);
  }
  // The size field has 11 octal digits, 33 bits, so the limit is just below 8 GiB.
  if (size >= (std::uint64_t{1} << 33)) return base::fail(tarError("file too large for ustar"));
  std::array<std::uint8_t, kBlock> header{};
  putText(header, kName, base);
  putOctal(header, kMode, mode & 07777);
  putOctal(header, kUid, 0);
  putOctal(header, kGid, 0);
  putOctal(header, kSize, size);
  putOctal(header, kMtime, mtime_);
  header[kTypeFlag] = static_cast<std::uint8_t>(typeFlag);
  // The explicit length keeps the NUL, which belongs to the magic.
  putText(header, kMagic, std::string_view("ustar\0", 6));
  putText(header, kVersion, "00");
  putText(header, kPrefix, prefix);
  // All other fields must be set by now, since the sum covers them; verifyChecksum counts the same
  // spaces.
  std::memset(header.data() + kChecksum.offset, ' ', kChecksum.size);
  // At most 512 * 255 = 130560, which is 377000 in octal, so six digits are enough.
  std::uint32_t sum = 0;
  for (auto b : header) sum += b;
  // Six digits, NUL, space: the form tar itself writes.
  for (std::size_t i = 6; i-- > 0;) {
    header[kChecksum.offset + i] = static_cast<std::uint8_t>('0' + (sum & 7));
    sum >>= 3;
  }
  header[kChecksum.offset + 6] = 0;
  header[kChecksum.offset + 7] = ' ';
  return sink_.write(header);
}

Result<void> TarWriter::writePadding(std::uint64_t size) {
  std::size_t pad = static_cast<std::size_t>((kBlock - size % kBlock) % kBlock);
  if (pad == 0) return {};
  return sink_.write(std::span(kZeroBlock).first(pad));
}

Result<void> TarWriter::addDirectory(std::string_view name, std::uint32_t mode) {
  std::string withSlash(name);
  if (withSlash.empty() || withSlash.back() != '/') withSlash += '/';
  return writeHeader(withSlash, '5', mode, 0);
}

// The size goes out before the data, so an error later on leaves an incomplete entry in the sink
// and the archive cannot be continued.
Result<void> TarWriter::addFile(std::string_view name, std::uint32_t mode, std::uint64_t size, base::Reader& data) {
  if (auto h = writeHeader(name, '0', mode, size); !h) return h;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(size, kStreamBufferSize)));
  std::uint64_t left = size;
  while (left > 0) {
    // Never asks for more than is left, so a longer source keeps its surplus unread. With size 0
    // the buffer is empty and the loop does not run.
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    auto n = data.read(std::span(buf).first(want));
    if (!n) return base::fail(n.error());
    if (*n == 0) return base::fail(tarError(fmt::format("{}: data shorter than its size", name)));
    if (auto w = sink_.write(std::span(buf).first(*n)); !w) return w;
    left -= *n;
  }
  return writePadding(size);
}

Result<void> TarWriter::addFile(std::string_view name, std::uint32_t mode, std::span<const std::uint8_t> data) {
  if (auto h = writeHeader(name, '0', mode, data.size()); !h) return h;
  if (auto w = sink_.write(data); !w) return w;
  return writePadding(data.size());
}

// Has to be called explicitly, after the last entry: the reader stops at the first zero block and
// discards what follows.
Result<void> TarWriter::finish() {
  if (auto w = sink_.write(kZeroBlock); !w) return w;
  return sink_.write(kZeroBlock);
}

}  // namespace zrk::archive
