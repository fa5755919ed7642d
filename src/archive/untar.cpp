#include "archive/untar.h"

#include <memory>
#include <vector>

#include "archive/gzip.h"
#include "archive/read_ahead.h"
#include "archive/tar.h"

namespace zrk::archive {
namespace {

using base::Result;
namespace fs = std::filesystem;

constexpr auto kFolderPerms = fs::perms(0755);

// Passes every write on to each of a few files.
class TeeWriter : public base::Writer {
 public:
  explicit TeeWriter(std::vector<std::unique_ptr<global::File>>& files) : files_(files) {}
  Result<void> write(std::span<const std::uint8_t> data) override {
    for (auto& file : files_) {
      if (auto written = file->write(data); !written) return written;
    }
    return {};
  }

 private:
  std::vector<std::unique_ptr<global::File>>& files_;
};

fs::path partialPath(const fs::path& target) {
  fs::path partial = target;
  partial += std::string(kPartialFileSuffix);
  return partial;
}

// Writes the entry's data under the partial names of `targets`, then renames each into place.
Result<void> writeFile(TarReader& tar, const TarEntry& entry, const std::vector<fs::path>& targets,
                       const global::IOHandler& io) {
  if (entry.size >= kFileSizeLimit) return base::fail(base::Error(std::string(kFileSizeLimitText)));
  std::vector<fs::path> partials;
  std::vector<std::unique_ptr<global::File>> files;
  auto discard = [&](base::Error error) -> Result<void> {
    for (auto& file : files) (void)file->close();
    for (const auto& partial : partials) (void)io.Remove(partial);
    return base::fail(std::move(error));
  };
  for (const auto& target : targets) {
    auto partial = partialPath(target);
    auto file = io.OpenFile(partial, global::OpenFlags::ReadWrite | global::OpenFlags::Create | global::OpenFlags::Truncate,
                            fs::perms(entry.mode & 0777));
    if (!file) return discard(file.error());
    partials.push_back(partial);
    files.push_back(std::move(*file));
  }
  TeeWriter tee(files);
  if (auto copied = io.CopyN(tee, tar.entryData(), entry.size); !copied) return discard(copied.error());
  for (auto& file : files) {
    if (auto closed = file->close(); !closed) return discard(closed.error());
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (auto renamed = io.Rename(partials[i], targets[i]); !renamed) return discard(renamed.error());
  }
  return {};
}

Result<void> makeFolder(const fs::path& target, const global::IOHandler& io) {
  if (io.Stat(target)) return {};
  return io.MkdirAll(target, kFolderPerms);
}

// The paths of `entry` below each destination, checked against links on the way.
Result<std::vector<fs::path>> targetsOf(const TarEntry& entry, std::span<const fs::path> dests) {
  std::vector<fs::path> targets;
  for (const auto& dest : dests) {
    auto target = entryPath(dest, entry.name);
    if (!target) return base::fail(target.error());
    if (auto safe = checkNoLinkBetween(dest, *target); !safe) return base::fail(safe.error());
    if (entry.type == EntryType::File) {
      if (auto safe = checkNoLinkBetween(dest, partialPath(*target)); !safe) return base::fail(safe.error());
    }
    targets.push_back(std::move(*target));
  }
  return targets;
}

}  // namespace

Result<void> Untar(base::Reader& source, const fs::path& dest, const global::IOHandler& io) {
  return Untar(source, std::span(&dest, 1), io);
}

Result<void> Untar(base::Reader& source, std::span<const fs::path> dests, const global::IOHandler& io) {
  for (const auto& dest : dests) {
    auto info = io.Stat(dest);
    if (!info) return base::fail(info.error());
    if (!info->isDir) return base::fail(base::Error("Ziel (dest) muss ein Verzeichnis sein"));
  }

  TarReader tar(source);
  while (true) {
    auto entry = tar.next();
    if (!entry) return base::fail(entry.error());
    if (!*entry) return {};
    // The name is judged before the type: a skipped link with ".." in its name is refused too.
    if ((*entry)->name.find("..") != std::string::npos) return base::fail(entryPath(dests.front(), (*entry)->name).error());
    if ((*entry)->type != EntryType::File && (*entry)->type != EntryType::Directory) continue;

    auto targets = targetsOf(**entry, dests);
    if (!targets) return base::fail(targets.error());
    if ((*entry)->type == EntryType::File) {
      if (auto written = writeFile(tar, **entry, *targets, io); !written) return written;
    } else {
      for (const auto& target : *targets) {
        if (auto made = makeFolder(target, io); !made) return made;
      }
    }
  }
}

Result<void> extractCargoPackage(base::Reader& source, const fs::path& dest, const global::IOHandler& io) {
  return extractCargoPackage(source, std::span(&dest, 1), io);
}

Result<void> extractCargoPackage(base::Reader& source, std::span<const fs::path> dests, const global::IOHandler& io) {
  auto gz = GzipReader::open(source);
  if (!gz) return base::fail(gz.error());
  // Inflating runs ahead on a thread of its own while the files are written.
  ReadAheadReader inflated(**gz);
  return Untar(inflated, dests, io);
}

}  // namespace zrk::archive
