#include "config/config_files.h"

#include <cerrno>
#include <fstream>
#include <random>

#include "global/utf8_path.h"

namespace zrk::config {
namespace {

namespace fs = std::filesystem;

std::error_code lastErrorOr(std::errc fallback) {
  return errno != 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(fallback);
}

std::string randomSuffix() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}", random(), random());
}

}  // namespace

base::Error FileError(std::string_view operation, const fs::path& path, std::error_code code) {
  base::Error err(fmt::format("{} {}: {}", operation, global::utf8Of(path), code.message()));
  if (code == std::errc::no_such_file_or_directory) {
    err.tag(base::Kind::NotExist);
  } else if (code == std::errc::file_exists) {
    err.tag(base::Kind::Exist);
  } else if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    err.tag(base::Kind::PermissionDenied);
  } else {
    err.tag(base::Kind::Io);
  }
  return err;
}

base::Result<std::string> ReadWholeFile(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    return base::fail(base::Error(fmt::format("read {}: is a directory", global::utf8Of(path)), {base::Kind::Io}));
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail(FileError("open", path, lastErrorOr(std::errc::io_error)));
  std::string content;
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof(buffer));
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (content.size() > limit) {
      return base::fail(base::Error(
          fmt::format("read {}: file too large (more than {} bytes)", global::utf8Of(path), limit),
          {base::Kind::InvalidInput}));
    }
  }
  if (in.bad()) return base::fail(FileError("read", path, std::make_error_code(std::errc::io_error)));
  return content;
}

base::Result<void> WriteFileReplacing(const fs::path& path, std::string_view content, fs::perms perms) {
  fs::path temporary = path;
  temporary += fmt::format(".{}.tmp", randomSuffix());
  auto failWith = [&](base::Error err) -> base::Result<void> {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return base::fail(std::move(err));
  };
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::noreplace);
    if (!out) return base::fail(FileError("open", path, lastErrorOr(std::errc::io_error)));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) return failWith(FileError("write", path, std::make_error_code(std::errc::io_error)));
  }
  std::error_code ec;
  fs::permissions(temporary, perms, fs::perm_options::replace, ec);
  if (ec) return failWith(FileError("chmod", path, ec));
  fs::rename(temporary, path, ec);
  if (ec) return failWith(FileError("rename", path, ec));
  return {};
}

}  // namespace zrk::config
