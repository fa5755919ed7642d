#include "payload/embedded.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "payload/minisign.h"
#include "payload/pe_image.h"

namespace zrk::payload {
namespace {

using base::Error;
using base::Kind;

// The block appended to the executable: the files' bytes, the index, then this trailer at the
// end of the file's data (the very end, or just before a code signature's certificate table,
// with up to 7 zero bytes that align the table between them):
//   u64 blockStart   where the first appended byte stands (the executable image ends there)
//   u64 indexOffset  where the index starts
//   u64 indexSize
//   16 bytes magic
// The index: u32 count, then per entry u32 path length, the path, u64 offset, u64 size.
// Every number is little-endian.
constexpr std::array<char, 16> kMagic = {'Z', 'R', 'K', '-', 'E', 'M', 'B', 'E',
                                         'D', 'D', 'E', 'D', '-', 'v', '1', '\n'};
constexpr std::uint64_t kTrailerSize = 3 * 8 + kMagic.size();
constexpr std::uint64_t kMaxIndexSize = 1 << 20;
constexpr std::uint64_t kMaxTablePadding = 7;

struct Trailer {
  std::uint64_t blockStart = 0;
  std::uint64_t indexOffset = 0;
  std::uint64_t indexSize = 0;
};

void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void putU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
std::uint64_t getLE(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
  return v;
}

Error missingError(const std::filesystem::path& exe) {
  return Error(fmt::format("die Datei {} enthält keine eingebettete Payload", pathText(exe)),
               {Kind::InvalidInput, Kind::NotExist});
}
Error damagedError(const std::filesystem::path& exe, std::string_view detail) {
  return Error(fmt::format("die eingebettete Payload in {} ist beschädigt: {}", pathText(exe),
                           detail),
               {Kind::InvalidInput});
}

base::Result<std::string> readRange(std::ifstream& file, std::uint64_t offset, std::uint64_t size) {
  std::string bytes(size, '\0');
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  auto got = file.rdbuf()->sgetn(bytes.data(), static_cast<std::streamsize>(size));
  if (!file || got != static_cast<std::streamsize>(size)) return base::failf("short read");
  return bytes;
}

// Where the file's own data ends: before the certificate table of a signed PE image, else at
// its end. `signedImage` tells which.
struct DataEnd {
  std::uint64_t offset = 0;
  bool signedImage = false;
};

base::Result<DataEnd> dataEnd(std::ifstream& file, std::uint64_t fileSize,
                              const std::filesystem::path& exe) {
  auto head = readRange(file, 0, std::min(fileSize, kPeHeadSize));
  if (!head) return base::fail(damagedError(exe, head.error().text()));
  auto table = certificateTable(*head, fileSize);
  if (!table) return base::fail(damagedError(exe, table.error().text()));
  if (!*table) return DataEnd{fileSize, false};
  return DataEnd{(*table)->offset, true};
}

// The trailer that ends the data of `file` when it carries one; std::nullopt when it does not.
base::Result<std::optional<Trailer>> readTrailer(std::ifstream& file, const DataEnd& end,
                                                 const std::filesystem::path& exe) {
  std::uint64_t trailerEnd = end.offset;
  if (end.signedImage) {
    // The magic ends in '\n', so zero bytes after it can only be the table's alignment.
    auto tail = readRange(file, trailerEnd - std::min(trailerEnd, kMaxTablePadding),
                          std::min(trailerEnd, kMaxTablePadding));
    if (!tail) return base::fail(damagedError(exe, tail.error().text()));
    for (auto it = tail->rbegin(); it != tail->rend() && *it == '\0'; ++it) --trailerEnd;
  }
  if (trailerEnd < kTrailerSize) return std::nullopt;
  auto raw = readRange(file, trailerEnd - kTrailerSize, kTrailerSize);
  if (!raw) return base::fail(damagedError(exe, raw.error().text()));
  std::string_view bytes = *raw;
  if (bytes.substr(24) != std::string_view(kMagic.data(), kMagic.size())) return std::nullopt;
  Trailer t{getLE(bytes.substr(0, 8)), getLE(bytes.substr(8, 8)), getLE(bytes.substr(16, 8))};
  std::uint64_t indexEnd = trailerEnd - kTrailerSize;
  if (t.indexSize > kMaxIndexSize || t.indexOffset > indexEnd ||
      indexEnd - t.indexOffset != t.indexSize || t.blockStart > t.indexOffset) {
    return base::fail(damagedError(exe, "das Inhaltsverzeichnis liegt außerhalb der Datei"));
  }
  return t;
}

base::Result<std::vector<EmbeddedEntry>> parseIndex(std::string_view index, const Trailer& t,
                                                    const std::filesystem::path& exe) {
  auto bad = [&](std::string_view why) { return base::fail(damagedError(exe, why)); };
  if (index.size() < 4) return bad("das Inhaltsverzeichnis ist zu kurz");
  std::uint64_t count = getLE(index.substr(0, 4));
  std::size_t pos = 4;
  std::vector<EmbeddedEntry> entries;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (index.size() - pos < 4) return bad("das Inhaltsverzeichnis ist zu kurz");
    std::uint64_t pathLength = getLE(index.substr(pos, 4));
    pos += 4;
    if (index.size() - pos < pathLength + 16) return bad("das Inhaltsverzeichnis ist zu kurz");
    EmbeddedEntry entry;
    entry.path = std::string(index.substr(pos, pathLength));
    pos += pathLength;
    entry.offset = getLE(index.substr(pos, 8));
    entry.size = getLE(index.substr(pos + 8, 8));
    pos += 16;
    if (entry.offset < t.blockStart || entry.offset > t.indexOffset ||
        t.indexOffset - entry.offset < entry.size) {
      return bad(fmt::format("der Eintrag {} liegt außerhalb der eingebetteten Daten", entry.path));
    }
    entries.push_back(std::move(entry));
  }
  if (pos != index.size()) return bad("das Inhaltsverzeichnis hat überzählige Bytes");
  return entries;
}

// Streams one byte range of the container file.
class RangeReader : public base::Reader {
 public:
  RangeReader(std::filesystem::path container, std::uint64_t offset, std::uint64_t size)
      : container_(std::move(container)), offset_(offset), remaining_(size) {}

  base::Result<void> open() {
    file_.open(container_, std::ios::binary | std::ios::in);
    if (!file_.is_open()) {
      return base::failf("die Datei {} konnte nicht geöffnet werden", pathText(container_));
    }
    file_.seekg(static_cast<std::streamoff>(offset_));
    if (!file_) return base::failf("die Datei {} ist kürzer als erwartet", pathText(container_));
    return {};
  }

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (remaining_ == 0 || buf.empty()) return 0;
    auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), remaining_));
    auto got = file_.rdbuf()->sgetn(reinterpret_cast<char*>(buf.data()), want);
    if (got <= 0) {
      return base::fail(Error(fmt::format("die eingebetteten Daten in {} enden vorzeitig",
                                          pathText(container_)),
                              {Kind::Io}));
    }
    remaining_ -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

 private:
  std::filesystem::path container_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::ifstream file_;
};

std::string_view withoutTrailingSlash(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

constexpr std::string_view kTreeRoot = "files/";

}  // namespace

PayloadFileSystem::PayloadFileSystem(std::filesystem::path container,
                                     std::vector<EmbeddedEntry> entries)
    : container_(std::move(container)), entries_(std::move(entries)) {}

const EmbeddedEntry* PayloadFileSystem::find(std::string_view path) const {
  if (!path.starts_with(kTreeRoot)) return nullptr;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const EmbeddedEntry& e) { return e.path == path; });
  return it == entries_.end() ? nullptr : &*it;
}

base::Result<std::unique_ptr<base::Reader>> PayloadFileSystem::open(std::string_view path) const {
  const EmbeddedEntry* entry = find(path);
  if (entry == nullptr) {
    return base::fail(Error(fmt::format("open {}: file does not exist", path), {Kind::NotExist}));
  }
  auto reader = std::make_unique<RangeReader>(container_, entry->offset, entry->size);
  if (auto opened = reader->open(); !opened) return base::fail(opened.error());
  return std::unique_ptr<base::Reader>(std::move(reader));
}

base::Result<std::uint64_t> PayloadFileSystem::size(std::string_view path) const {
  const EmbeddedEntry* entry = find(path);
  if (entry == nullptr) {
    return base::fail(Error(fmt::format("stat {}: file does not exist", path), {Kind::NotExist}));
  }
  return entry->size;
}

bool PayloadFileSystem::exists(std::string_view path) const {
  if (find(path) != nullptr) return true;
  std::string_view folder = withoutTrailingSlash(path);
  if (folder.empty()) return false;
  return std::any_of(entries_.begin(), entries_.end(), [&](const EmbeddedEntry& e) {
    return e.path.starts_with(kTreeRoot) && e.path.size() > folder.size() &&
           e.path.starts_with(folder) && e.path[folder.size()] == '/';
  });
}

base::Result<EmbeddedPayload> openEmbeddedPayload(const std::filesystem::path& executable) {
  std::error_code ec;
  std::uint64_t fileSize = std::filesystem::file_size(executable, ec);
  std::ifstream file(executable, std::ios::binary | std::ios::in);
  if (ec || !file.is_open()) {
    return base::failf("die Datei {} konnte nicht gelesen werden", pathText(executable));
  }
  auto end = dataEnd(file, fileSize, executable);
  if (!end) return base::fail(end.error());
  auto trailer = readTrailer(file, *end, executable);
  if (!trailer) return base::fail(trailer.error());
  if (!*trailer) return base::fail(missingError(executable));
  auto index = readRange(file, (*trailer)->indexOffset, (*trailer)->indexSize);
  if (!index) return base::fail(damagedError(executable, index.error().text()));
  auto entries = parseIndex(*index, **trailer, executable);
  if (!entries) return base::fail(entries.error());

  auto named = [&](std::string_view name) -> const EmbeddedEntry* {
    auto it = std::find_if(entries->begin(), entries->end(),
                           [&](const EmbeddedEntry& e) { return e.path == name; });
    return it == entries->end() ? nullptr : &*it;
  };
  const EmbeddedEntry* payload = named(kPayloadPath);
  const EmbeddedEntry* signature = named(kPayloadSignatureName);
  if (payload == nullptr) return base::fail(damagedError(executable, "die Payload-Datei fehlt"));
  if (signature == nullptr || signature->size > kMaxSignatureSize) {
    return base::fail(damagedError(executable, "die Signatur der Payload-Datei fehlt"));
  }
  auto signatureText = readRange(file, signature->offset, signature->size);
  if (!signatureText) return base::fail(damagedError(executable, signatureText.error().text()));
  return EmbeddedPayload{PayloadFileSystem(executable, std::move(*entries)),
                         std::move(*signatureText)};
}

base::Result<void> appendEmbeddedFiles(const std::filesystem::path& container,
                                       const std::vector<EmbedSource>& files) {
  std::error_code ec;
  std::uint64_t blockStart = std::filesystem::file_size(container, ec);
  if (ec) return base::failf("die Datei {} konnte nicht gelesen werden: {}", pathText(container),
                             ec.message());
  {
    // An earlier embedded block is replaced, not stacked.
    std::ifstream in(container, std::ios::binary | std::ios::in);
    auto end = dataEnd(in, blockStart, container);
    if (!end) return base::fail(end.error());
    if (end->signedImage) {
      return base::failf("die Datei {} ist bereits signiert: erst die Payload einbetten, dann signieren",
                         pathText(container));
    }
    auto trailer = readTrailer(in, *end, container);
    if (!trailer) return base::fail(trailer.error());
    if (*trailer) blockStart = (*trailer)->blockStart;
  }
  std::filesystem::resize_file(container, blockStart, ec);
  if (ec) return base::failf("die Datei {} konnte nicht gekürzt werden: {}", pathText(container),
                             ec.message());

  std::ofstream out(container, std::ios::binary | std::ios::out | std::ios::app);
  if (!out.is_open()) return base::failf("die Datei {} konnte nicht geöffnet werden", pathText(container));
  std::string index;
  putU32(index, static_cast<std::uint32_t>(files.size()));
  std::uint64_t offset = blockStart;
  std::vector<char> buf(1 << 20);
  for (const EmbedSource& file : files) {
    std::ifstream in(file.source, std::ios::binary | std::ios::in);
    if (!in.is_open()) return base::failf("die Datei {} konnte nicht geöffnet werden", pathText(file.source));
    std::uint64_t size = 0;
    for (;;) {
      auto got = in.rdbuf()->sgetn(buf.data(), static_cast<std::streamsize>(buf.size()));
      if (got <= 0) break;
      out.write(buf.data(), got);
      size += static_cast<std::uint64_t>(got);
    }
    putU32(index, static_cast<std::uint32_t>(file.path.size()));
    index += file.path;
    putU64(index, offset);
    putU64(index, size);
    offset += size;
  }
  std::string trailer;
  putU64(trailer, blockStart);
  putU64(trailer, offset);
  putU64(trailer, index.size());
  trailer.append(kMagic.data(), kMagic.size());
  out.write(index.data(), static_cast<std::streamsize>(index.size()));
  out.write(trailer.data(), static_cast<std::streamsize>(trailer.size()));
  out.close();
  if (!out) return base::failf("die Datei {} konnte nicht geschrieben werden", pathText(container));
  return {};
}

base::Result<void> embedPayload(const std::filesystem::path& container,
                                const std::filesystem::path& payload,
                                const std::filesystem::path& signature) {
  std::error_code ec;
  const std::uint64_t signatureSize = std::filesystem::file_size(signature, ec);
  if (ec) {
    return base::failf("die Signaturdatei {} konnte nicht gelesen werden: {}", pathText(signature),
                       ec.message());
  }
  if (signatureSize > kMaxSignatureSize) {
    return base::failf("die Signaturdatei {} ist mit {} Bytes zu groß (höchstens {} Bytes)",
                       pathText(signature), signatureSize, kMaxSignatureSize);
  }
  return appendEmbeddedFiles(container, {{std::string(kPayloadPath), payload},
                                         {std::string(kPayloadSignatureName), signature}});
}

}  // namespace zrk::payload
