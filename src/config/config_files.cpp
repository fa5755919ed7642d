#include "config/config_files.h"

#include <random>

#include "global/utf8_path.h"
#include "platform/file.h"

namespace zrk::config {
namespace {

namespace fs = std::filesystem;
using platform::OpenFlags;

std::string randomSuffix() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}", random(), random());
}

// A temporary file of WriteFileReplacing for `target`: "<name>.<16 hex digits>.tmp".
bool isTemporaryFileOf(const fs::path& candidate, const fs::path& target) {
  const std::string name = global::utf8Of(candidate.filename());
  const std::string prefix = global::utf8Of(target.filename()) + ".";
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() != prefix.size() + 16 + kSuffix.size() || !name.starts_with(prefix) || !name.ends_with(kSuffix)) {
    return false;
  }
  for (char c : std::string_view(name).substr(prefix.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes what an earlier writer of `target` left behind when it was killed between creating
// and renaming its temporary file. A file younger than kStaleTemporaryAge may belong to a
// writer that is still at work and stays. Failures are ignored: the files only take space.
void removeStaleTemporaryFiles(const fs::path& target) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!isTemporaryFileOf(it->path(), target) || !it->is_regular_file(ec)) continue;
    auto written = it->last_write_time(ec);
    if (ec || now - written < kStaleTemporaryAge) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

base::Error FileError(std::string_view operation, const fs::path& path, std::error_code code) {
  return platform::fileError(operation, path, code);
}

base::Result<std::string> ReadWholeFile(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (fs::is_directory(status)) {
    return base::fail(base::Error(fmt::format("read {}: is a directory", global::utf8Of(path)), {base::Kind::Io}));
  }
  // Opening a named pipe or a device waits for a writer or reads without end.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return base::fail(base::Error(
        fmt::format("read {}: ist keine gewöhnliche Datei (benannte Pipe, Gerät o. Ä.)", global::utf8Of(path)),
        {base::Kind::InvalidInput}));
  }
  auto file = platform::openFile(path, OpenFlags::ReadOnly, fs::perms::none);
  if (!file) return base::fail(file.error());
  std::string content;
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (true) {
    auto count = (*file)->read(buffer);
    if (!count) return base::fail(count.error());
    if (*count == 0) break;
    content.append(reinterpret_cast<const char*>(buffer.data()), *count);
    if (content.size() > limit) {
      return base::fail(base::Error(
          fmt::format("read {}: file too large (more than {} bytes)", global::utf8Of(path), limit),
          {base::Kind::InvalidInput}));
    }
  }
  return content;
}

base::Result<void> WriteFileReplacing(const fs::path& path, std::string_view content, fs::perms perms) {
  fs::path temporary = path;
  temporary += fmt::format(".{}.tmp", randomSuffix());
  auto file = platform::openFile(temporary, OpenFlags::WriteOnly | OpenFlags::Create | OpenFlags::Exclusive, perms);
  if (!file) return base::fail(file.error());
  auto failWith = [&](base::Error err) -> base::Result<void> {
    (void)(*file)->close();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return base::fail(std::move(err));
  };
  if (auto written = (*file)->write(bytesOf(content)); !written) return failWith(written.error());
  if (auto synced = (*file)->sync(); !synced) return failWith(synced.error());
  if (auto closed = (*file)->close(); !closed) return failWith(closed.error());
  // The creation mask may have taken bits away; the file gets exactly `perms`.
  std::error_code ec;
  fs::permissions(temporary, perms, fs::perm_options::replace, ec);
  if (ec) return failWith(FileError("chmod", temporary, ec));
  if (auto renamed = platform::renamePath(temporary, path); !renamed) return failWith(renamed.error());
  removeStaleTemporaryFiles(path);
  return {};
}

}  // namespace zrk::config
