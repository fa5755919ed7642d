#include "archive/untar.h"

#include "archive/gzip.h"
#include "archive/read_ahead.h"
#include "archive/tar.h"

namespace zrk::archive {
namespace {

using base::Result;

constexpr auto kFolderPerms = std::filesystem::perms(0755);

Result<void> writeFile(TarReader& tar, const TarEntry& entry, const std::filesystem::path& target,
                       const global::IOHandler& io) {
  if (entry.size >= kFileSizeLimit) return base::fail(base::Error(std::string(kFileSizeLimitText)));
  auto file = io.OpenFile(target, global::OpenFlags::ReadWrite | global::OpenFlags::Create | global::OpenFlags::Truncate,
                          std::filesystem::perms(entry.mode & 0777));
  if (!file) return base::fail(file.error());
  auto copied = io.CopyN(**file, tar.entryData(), entry.size);
  auto closed = (*file)->close();
  if (!copied) return base::fail(copied.error());
  return closed;
}

Result<void> makeFolder(const std::filesystem::path& target, const global::IOHandler& io) {
  if (io.Stat(target)) return {};
  return io.MkdirAll(target, kFolderPerms);
}

}  // namespace

Result<void> Untar(base::Reader& source, const std::filesystem::path& dest, const global::IOHandler& io) {
  auto info = io.Stat(dest);
  if (!info) return base::fail(info.error());
  if (!info->isDir) return base::fail(base::Error("Ziel (dest) muss ein Verzeichnis sein"));

  TarReader tar(source);
  while (true) {
    auto entry = tar.next();
    if (!entry) return base::fail(entry.error());
    if (!*entry) return {};
    if ((*entry)->type != EntryType::File && (*entry)->type != EntryType::Directory) continue;

    auto target = entryPath(dest, (*entry)->name);
    if (!target) return base::fail(target.error());
    if (auto safe = checkNoLinkBetween(dest, *target); !safe) return safe;

    auto written = (*entry)->type == EntryType::File ? writeFile(tar, **entry, *target, io) : makeFolder(*target, io);
    if (!written) return written;
  }
}

Result<void> extractCargoPackage(base::Reader& source, const std::filesystem::path& dest, const global::IOHandler& io) {
  auto gz = GzipReader::open(source);
  if (!gz) return base::fail(gz.error());
  // Inflating runs ahead on a thread of its own while the files are written.
  ReadAheadReader inflated(**gz);
  return Untar(inflated, dest, io);
}

}  // namespace zrk::archive
