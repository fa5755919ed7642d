#include "archive/untar.h"

#include <thread>
#include <unordered_set>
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

// A file being written that tells after every write how many bytes it holds.
class ReportingWriter : public base::Writer {
 public:
  ReportingWriter(base::Writer& file, std::function<void(std::uint64_t)> told) : file_(file), told_(std::move(told)) {}
  Result<void> write(std::span<const std::uint8_t> data) override {
    auto written = file_.write(data);
    if (written) told_(bytes_ += data.size());
    return written;
  }

 private:
  base::Writer& file_;
  std::function<void(std::uint64_t)> told_;
  std::uint64_t bytes_ = 0;
};

// Unpacks the entries of one archive below `dest`. The folders between `dest` and an entry are
// checked for links once per unpacking, not once per file: a folder found real, or made here,
// is remembered. The entry's own path is checked as it is met; a partial name needs no check,
// since OpenFile never follows a link at the path it opens.
class Unpacker {
 public:
  Unpacker(const fs::path& dest, const global::IOHandler& io, FileWrites writes, WriteProgress progress = {})
      : dest_(dest), io_(io), writes_(writes), progress_(std::move(progress)) {}

  Result<void> entry(TarReader& tar, const TarEntry& entry) {
    // The name is judged before the type: a skipped link with ".." in its name is refused too.
    if (entry.name.find("..") != std::string::npos) return base::fail(entryPath(dest_, entry.name).error());
    if (entry.type != EntryType::File && entry.type != EntryType::Directory) return {};

    auto target = entryPath(dest_, entry.name);
    if (!target) return base::fail(target.error());
    if (auto safe = checkPath(*target, entry.type == EntryType::File); !safe) return safe;
    if (entry.type == EntryType::Directory) {
      if (auto made = makeFolder(*target); !made) return made;
      known_.insert(target->native());
      return {};
    }
    return writeFile(tar, entry, *target);
  }

 private:
  // The folders above `target` once each, then `target` itself.
  Result<void> checkPath(const fs::path& target, bool isFile) {
    const auto parent = target.parent_path();
    if (parent != dest_ && !known_.contains(parent.native())) {
      if (auto safe = checkNoLinkBetween(dest_, parent); !safe) return safe;
      std::error_code ec;
      if (fs::is_directory(fs::symlink_status(parent, ec))) {
        for (auto at = parent; at != dest_ && at.has_relative_path(); at = at.parent_path()) known_.insert(at.native());
      }
    }
    // Into a staging folder a file is opened without following a link at its path (nothing but
    // this unpacking writes there), so only a folder needs the look at its own path.
    if (isFile && writes_ == FileWrites::Direct) return {};
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) return checkNoLinkBetween(dest_, target);
    return {};
  }

  Result<void> makeFolder(const fs::path& target) {
    if (io_.Stat(target)) return {};
    return io_.MkdirAll(target, kFolderPerms);
  }

  // Writes the entry's data under the partial name of `target` and renames it into place, or
  // with FileWrites::Direct under `target` itself; what a failed write leaves is removed.
  Result<void> writeFile(TarReader& tar, const TarEntry& entry, const fs::path& target) {
    if (entry.size >= kFileSizeLimit) return base::fail(base::Error(std::string(kFileSizeLimitText)));
    const auto written = writes_ == FileWrites::Direct ? target : partialPath(target);
    auto file = io_.OpenFile(written, global::OpenFlags::ReadWrite | global::OpenFlags::Create | global::OpenFlags::Truncate,
                             fs::perms(entry.mode & 0777));
    if (!file) return base::fail(file.error());
    Result<std::uint64_t> copied = 0;
    if (progress_) {
      progress_(entry, written, 0);
      ReportingWriter reporting(**file, [&](std::uint64_t bytes) { progress_(entry, written, bytes); });
      copied = io_.CopyN(reporting, tar.entryData(), entry.size);
    } else {
      copied = io_.CopyN(**file, tar.entryData(), entry.size);
    }
    auto closed = (*file)->close();
    auto done = !copied ? base::fail(copied.error()) : closed;
    if (done && written != target) done = io_.Rename(written, target);
    if (!done) (void)io_.Remove(written);
    return done;
  }

  const fs::path& dest_;
  const global::IOHandler& io_;
  FileWrites writes_;
  WriteProgress progress_;
  std::unordered_set<fs::path::string_type> known_;
};

}  // namespace

Result<void> UntarEntry(TarReader& tar, const TarEntry& entry, const fs::path& dest, const global::IOHandler& io) {
  return Unpacker(dest, io, FileWrites::ViaPartialName).entry(tar, entry);
}

Result<void> Untar(base::Reader& source, const fs::path& dest, const global::IOHandler& io, FileWrites writes,
                   const WriteProgress& progress) {
  auto info = io.Stat(dest);
  if (!info) return base::fail(info.error());
  if (!info->isDir) return base::fail(base::Error("Ziel (dest) muss ein Verzeichnis sein"));

  TarReader tar(source);
  Unpacker unpacker(dest, io, writes, progress);
  while (true) {
    auto entry = tar.next();
    if (!entry) return base::fail(entry.error());
    if (!*entry) return {};
    if (auto done = unpacker.entry(tar, **entry); !done) return done;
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
