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

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

base::Error FileError(std::string_view operation, const fs::path& path, std::error_code code) {
  return platform::fileError(operation, path, code);
}

base::Result<std::string> ReadWholeFile(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    return base::fail(base::Error(fmt::format("read {}: is a directory", global::utf8Of(path)), {base::Kind::Io}));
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
  return {};
}

}  // namespace zrk::config
