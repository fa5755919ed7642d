#include "archive/staging.h"

#include <fmt/format.h>

#include "archive/tar.h"
#include "archive/untar.h"
#include "global/utf8_path.h"

namespace zrk::archive {
namespace {

namespace fs = std::filesystem;
using base::Result;

// A rename, or where that is impossible (another volume) a copy under the partial name that is
// renamed into place, so that a file under its own name is always complete.
Result<void> moveFile(const fs::path& from, const fs::path& to, const global::IOHandler& io) {
  if (auto renamed = io.Rename(from, to)) return renamed;
  fs::path partial = to;
  partial += std::string(kPartialFileSuffix);
  auto copied = io.CopyFile(from, partial);
  if (copied) copied = io.Rename(partial, to);
  if (!copied) {
    (void)io.Remove(partial);
    return copied;
  }
  return io.Remove(from);
}

Result<void> moveInto(const fs::path& from, const fs::path& to, const fs::path& root, const global::IOHandler& io);

// A folder that `to` lacks: one rename, or where that is impossible (another volume) the
// folder made and its content moved one by one.
Result<void> moveFolder(const fs::path& from, const fs::path& to, const fs::path& root, const global::IOHandler& io) {
  auto renamed = io.Rename(from, to);
  if (renamed) return renamed;
  if (auto made = io.MkdirAll(to, fs::perms(0755)); !made) return made;
  return moveInto(from, to, root, io);
}

Result<void> moveInto(const fs::path& from, const fs::path& to, const fs::path& root, const global::IOHandler& io) {
  auto entries = io.ReadDir(from);
  if (!entries) return base::fail(entries.error());
  for (const auto& entry : *entries) {
    const auto source = from / global::pathOfUtf8(entry.name);
    const auto target = to / global::pathOfUtf8(entry.name);
    if (auto safe = checkNoLinkBetween(root, target); !safe) return safe;
    auto existing = io.Stat(target);
    if (!existing && !base::is(existing.error(), base::Kind::NotExist)) return base::fail(existing.error());
    if (existing && existing->isDir != entry.isDir) {
      return base::fail(base::Error(fmt::format("{} cannot replace {}: one is a folder, the other a file",
                                                global::utf8Of(source), global::utf8Of(target)),
                                    {base::Kind::Exist}));
    }
    if (existing && entry.isDir) {
      if (auto merged = moveInto(source, target, root, io); !merged) return merged;
      continue;
    }
    auto moved = entry.isDir ? moveFolder(source, target, root, io) : moveFile(source, target, io);
    if (!moved) return moved;
  }
  return {};
}

}  // namespace

Result<void> moveStagedInto(const fs::path& staging, const fs::path& dest, const global::IOHandler& io) {
  return moveInto(staging, dest, dest, io);
}

}  // namespace zrk::archive
