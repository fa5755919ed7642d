#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "payload/minisign.h"

namespace zrk::payload {
namespace {

using base::Error;
using base::Kind;

// The error of a failed open, tagged with the kind callers test for.
Error openError(const std::filesystem::path& path, int errorNumber) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return Error(fmt::format("open {}: is a directory", pathText(path)), {Kind::Io});
  }
  std::error_code reason(errorNumber, std::generic_category());
  std::string why = errorNumber != 0 ? reason.message() : "cannot open file";
  Error err(fmt::format("open {}: {}", pathText(path), why));
  if (reason == std::errc::no_such_file_or_directory) return err.tag(Kind::NotExist);
  if (reason == std::errc::permission_denied) return err.tag(Kind::PermissionDenied);
  return err.tag(Kind::Io);
}

class FileReader : public base::Reader {
 public:
  explicit FileReader(std::filesystem::path path) : path_(std::move(path)) {}

  base::Result<void> open() {
    std::error_code ec;
    if (std::filesystem::is_directory(path_, ec)) return base::fail(openError(path_, 0));
    errno = 0;
    file_.open(path_, std::ios::binary | std::ios::in);
    if (!file_.is_open()) return base::fail(openError(path_, errno));
    return {};
  }

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return 0;
    auto got = file_.rdbuf()->sgetn(reinterpret_cast<char*>(buf.data()),
                                    static_cast<std::streamsize>(buf.size()));
    if (got < 0) return base::failf("read {}: input/output error", pathText(path_));
    return static_cast<std::size_t>(got);
  }

 private:
  std::filesystem::path path_;
  std::ifstream file_;
};

}  // namespace

std::string pathText(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

base::Result<std::unique_ptr<base::Reader>> openFileReader(const std::filesystem::path& path) {
  auto reader = std::make_unique<FileReader>(path);
  if (auto opened = reader->open(); !opened) return base::fail(opened.error());
  return std::unique_ptr<base::Reader>(std::move(reader));
}

base::Result<std::string> readWholeFile(const std::filesystem::path& path) {
  auto reader = openFileReader(path);
  if (!reader) return base::fail(reader.error());
  std::string content;
  std::array<std::uint8_t, 4096> buf;
  for (;;) {
    auto got = (*reader)->read(buf);
    if (!got) return base::fail(got.error());
    if (*got == 0) return content;
    content.append(reinterpret_cast<const char*>(buf.data()), *got);
  }
}

}  // namespace zrk::payload
