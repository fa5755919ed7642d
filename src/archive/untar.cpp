#include "archive/untar.h"

#include <thread>
#include <vector>

#include "archive/gzip.h"
#include "archive/fan_out.h"
#include "archive/tar.h"

namespace zrk::archive {
namespace {

using base::Result;
namespace fs = std::filesystem;

constexpr auto kFolderPerms = fs::perms(0755);

fs::path partialPath(const fs::path& target) {
  fs::path partial = target;
  partial += std::string(kPartialFileSuffix);
  return partial;
}

// Writes the entry's data under the partial name of `target`, then renames it into place.
Result<void> writeFile(TarReader& tar, const TarEntry& entry, const fs::path& target, const global::IOHandler& io) {
  if (entry.size >= kFileSizeLimit) return base::fail(base::Error(std::string(kFileSizeLimitText)));
  const auto partial = partialPath(target);
  auto file = io.OpenFile(partial, global::OpenFlags::ReadWrite | global::OpenFlags::Create | global::OpenFlags::Truncate,
                          fs::perms(entry.mode & 0777));
  if (!file) return base::fail(file.error());
  auto copied = io.CopyN(**file, tar.entryData(), entry.size);
  auto closed = (*file)->close();
  auto done = !copied ? base::fail(copied.error()) : !closed ? closed : io.Rename(partial, target);
  if (!done) (void)io.Remove(partial);
  return done;
}

Result<void> makeFolder(const fs::path& target, const global::IOHandler& io) {
  if (io.Stat(target)) return {};
  return io.MkdirAll(target, kFolderPerms);
}

}  // namespace

Result<void> Untar(base::Reader& source, const fs::path& dest, const global::IOHandler& io) {
  auto info = io.Stat(dest);
  if (!info) return base::fail(info.error());
  if (!info->isDir) return base::fail(base::Error("Ziel (dest) muss ein Verzeichnis sein"));

  TarReader tar(source);
  while (true) {
    auto entry = tar.next();
    if (!entry) return base::fail(entry.error());
    if (!*entry) return {};
    // The name is judged before the type: a skipped link with ".." in its name is refused too.
    if ((*entry)->name.find("..") != std::string::npos) return base::fail(entryPath(dest, (*entry)->name).error());
    if ((*entry)->type != EntryType::File && (*entry)->type != EntryType::Directory) continue;

    auto target = entryPath(dest, (*entry)->name);
    if (!target) return base::fail(target.error());
    if (auto safe = checkNoLinkBetween(dest, *target); !safe) return safe;
    if ((*entry)->type == EntryType::Directory) {
      if (auto made = makeFolder(*target, io); !made) return made;
      continue;
    }
    if (auto safe = checkNoLinkBetween(dest, partialPath(*target)); !safe) return safe;
    if (auto written = writeFile(tar, **entry, *target, io); !written) return written;
  }
}

Result<void> extractCargoPackage(base::Reader& source, const fs::path& dest, const global::IOHandler& io) {
  return extractCargoPackage(source, std::span(&dest, 1), io);
}

Result<void> extractCargoPackage(base::Reader& source, std::span<const fs::path> dests, const global::IOHandler& io) {
  auto gz = GzipReader::open(source);
  if (!gz) return base::fail(gz.error());
  // Inflating runs ahead on a thread of its own; each folder is written on a thread of its own
  // from the same inflated bytes.
  FanOutReader inflated(**gz, dests.size());
  std::vector<Result<void>> results(dests.size());
  auto unpack = [&](std::size_t i) {
    results[i] = Untar(inflated.reader(i), dests[i], io);
    inflated.detach(i);
  };
  {
    std::vector<std::jthread> writers;
    for (std::size_t i = 1; i < dests.size(); ++i) writers.emplace_back(unpack, i);
    unpack(0);
  }
  for (auto& result : results) {
    if (!result) return result;
  }
  return {};
}

}  // namespace zrk::archive
