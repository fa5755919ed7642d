/*
 * Implements file operations on top of the platform layer and std::filesystem, and gathers them in
 * one record of callables. DefaultIOHandler() fills that record; the copy functions call the local
 * helpers directly, so replacing an entry in a record does not change what CopyAll, CopyDir or
 * CopyFile do. Failures travel back as results: calls to std::filesystem use error codes, which
 * platform::fileError turns into errors naming the operation and the path. Files opened here are
 * closed explicitly before returning, because a failed close after writing has to be reported.
 */
#include "global/io_handler.h"

#include <algorithm>
#include <random>
#include <system_error>

#include "global/glob.h"
#include "global/utf8_path.h"
#include "platform/directory.h"
#include "platform/temp_dir.h"

namespace zrk::global {
namespace fs = std::filesystem;
namespace {

constexpr Perms kFolderPerms = static_cast<Perms>(0755);
constexpr Perms kCopiedFilePerms = static_cast<Perms>(0644);
constexpr Perms kCreatedFilePerms = static_cast<Perms>(0666);
constexpr Perms kTempFolderPerms = static_cast<Perms>(0700);
constexpr std::size_t kChunk = 32 * 1024;

// isEOF() recognises this error by its exact text, so the two must change together.
base::Error eofError() { return base::Error("EOF", {base::Kind::Io}); }

base::Result<void> chmod(const fs::path& path, Perms perms) {
  std::error_code ec;
  fs::permissions(path, perms, ec);
  if (ec) return base::fail(platform::fileError("chmod", path, ec));
  return {};
}

base::Result<std::unique_ptr<File>> create(const fs::path& path) {
  return platform::openFile(path, OpenFlags::ReadWrite | OpenFlags::Create | OpenFlags::Truncate,
                            kCreatedFilePerms);
}

base::Result<std::unique_ptr<File>> open(const fs::path& path) {
  return platform::openFile(path, OpenFlags::ReadOnly, Perms::none);
}

// Creates `path` and its missing parents, each through `makeOne`.
template <typename MakeOne>
base::Result<void> mkdirAllWith(const fs::path& path, const MakeOne& makeOne) {
  std::error_code ec;
  // status() follows links, so a link to a folder counts as an existing folder. Anything else in
  // the way is an error, also when it turns up as a parent.
  fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) return {};
  if (fs::exists(status)) {
    return base::fail(platform::fileError("mkdir", path, std::make_error_code(std::errc::not_a_directory)));
  }
  fs::path parent = path.parent_path();
  // The recursion ends at an existing folder, at the empty parent of a relative path, or at a
  // root, which is its own parent.
  if (!parent.empty() && parent != path) {
    if (auto made = mkdirAllWith(parent, makeOne); !made) return made;
  }
  auto made = makeOne(path);
  if (!made && fs::is_directory(path, ec)) return {};  // made by someone else meanwhile
  return made;
}

base::Result<void> mkdirAll(const fs::path& path, Perms perms) {
  return mkdirAllWith(path, [perms](const fs::path& one) { return platform::makeDirectory(one, perms); });
}

base::Result<void> mkdirAllAs(const fs::path& path, Perms perms, platform::Access access) {
  return mkdirAllWith(path, [perms, access](const fs::path& one) { return platform::makeDirectory(one, perms, access); });
}

base::Result<Bytes> readAll(base::Reader& reader) {
  Bytes data;
  std::size_t filled = 0;
  for (;;) {
    // Keeps at least kChunk bytes free before each read, so a result of 0 can only mean the end of
    // the stream and not a full buffer. The size starts at 32768 and doubles: after a first read
    // of 100 bytes only 32668 are free, and it grows to 65536.
    if (data.size() - filled < kChunk) data.resize(std::max(data.size() * 2, filled + kChunk));
    auto n = reader.read(std::span(data).subspan(filled));
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  data.resize(filled);
  return data;
}

base::Result<std::vector<DirEntry>> readDir(const fs::path& path) {
  auto listed = platform::listDirectory(path);
  if (!listed) return base::fail(listed.error());
  std::vector<DirEntry> entries;
  entries.reserve(listed->size());
  for (auto& entry : *listed) entries.push_back({std::move(entry.name), entry.isDirectory, entry.isLink});
  // Compares plain bytes, so upper case sorts before lower case whatever the locale.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

base::Result<Bytes> readFile(const fs::path& path) {
  auto file = open(path);
  if (!file) return base::fail(file.error());
  // The outcome of the read is kept over that of the close, which cannot lose data on a file
  // opened for reading.
  auto data = readAll(**file);
  (void)(*file)->close();
  return data;
}

base::Result<void> remove(const fs::path& path) {
  std::error_code ec;
  if (!fs::remove(path, ec)) {
    // fs::remove reports a missing path as false without an error code; it is turned into an error
    // here so that callers can tell that nothing was deleted.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return base::fail(platform::fileError("remove", path, ec));
  }
  return {};
}

base::Result<void> removeAll(const fs::path& path) { return platform::removeTree(path); }

base::Result<FileInfo> stat(const fs::path& given) {
  // "folder/" names the folder; Windows' stat refuses the trailing separator.
  const fs::path path = given.has_filename() || !given.has_relative_path() ? given : given.parent_path();
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec) return base::fail(platform::fileError("stat", path, ec));
  FileInfo info;
  info.name = utf8Of(path.filename());
  info.isDir = fs::is_directory(status);
  info.mode = status.permissions();
  // file_size is asked for regular files alone; for a folder the size stays 0.
  if (fs::is_regular_file(status)) {
    info.size = fs::file_size(path, ec);
    if (ec) return base::fail(platform::fileError("stat", path, ec));
  }
  fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return base::fail(platform::fileError("stat", path, ec));
  info.modTime = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
  return info;
}

base::Result<void> writeFile(const fs::path& path, std::span<const std::uint8_t> data, Perms perms) {
  auto file = platform::openFile(path, OpenFlags::WriteOnly | OpenFlags::Create | OpenFlags::Truncate, perms);
  if (!file) return base::fail(file.error());
  auto written = (*file)->write(data);
  // The file is closed even after a failed write, and the write error is the one reported. If the
  // write went well, the result of the close decides.
  auto closed = (*file)->close();
  if (!written) return written;
  return closed;
}

base::Result<fs::path> mkdirTemp(const fs::path& parent, const std::string& pattern) {
  // A separator in the pattern would put the new folder somewhere other than directly in `folder`.
  if (pattern.find_first_of(fs::path::preferred_separator == '\\' ? "/\\" : "/") != std::string::npos) {
    return base::fail(base::Error(fmt::format("mkdirtemp {}: pattern contains path separator", pattern),
                                  {base::Kind::InvalidInput}));
  }
  fs::path folder = parent.empty() ? platform::tempRoot() : parent;
  std::string prefix = pattern;
  std::string suffix;
  // Splits at the last star: "a*b*.tmp" gives the prefix "a*b" and the suffix ".tmp". Without a
  // star the number goes at the end.
  if (auto star = pattern.rfind('*'); star != std::string::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  std::random_device seed;
  std::mt19937 random(seed());
  base::Error last;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    fs::path candidate = folder / pathOfUtf8(prefix + std::to_string(random()) + suffix);
    auto made = platform::makeDirectory(candidate, kTempFolderPerms, platform::Access::TestFolder);
    if (made) return candidate;
    // Only a name already in use is worth another try. Other errors, such as a missing parent,
    // would come back for every candidate and end the loop at once.
    if (!base::is(made.error(), base::Kind::Exist)) return base::fail(made.error());
    last = made.error();
  }
  return base::fail(last);
}

base::Result<std::uint64_t> copyN(base::Writer& to, base::Reader& from, std::uint64_t count) {
  // The buffer holds at most 1 MiB however large `count` is. For a count of 0 it is empty, the
  // loop does not run and nothing is read.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 20)));
  std::uint64_t copied = 0;
  while (copied < count) {
    // Asking for no more than the remainder leaves the bytes behind `count` in the reader for its
    // next user.
    auto n = from.read(std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - copied))));
    if (!n) return base::fail(n.error());
    // What was read before the early end has already been written to `to`.
    if (*n == 0) return base::fail(eofError());
    if (auto written = to.write(std::span(buffer).first(*n)); !written) return base::fail(written.error());
    copied += *n;
  }
  return copied;
}

}  // namespace

// An error with a cause does not count, so an "EOF" wrapped in another error is not recognised
// here.
bool isEOF(const base::Error& err) { return err.cause() == nullptr && err.text() == "EOF"; }

base::Result<void> CopyAll(const fs::path& source, const fs::path& target) {
  auto info = stat(source);
  if (!info) return base::fail(info.error());
  return info->isDir ? CopyDir(source, target) : CopyFile(source, target);
}

base::Result<void> CopyDir(const fs::path& source, const fs::path& target) {
  // Making the target before looking at the entries lets an empty source folder arrive as an empty
  // folder.
  if (auto made = mkdirAll(target, kFolderPerms); !made) return made;
  auto entries = readDir(source);
  if (!entries) return base::fail(entries.error());
  for (const DirEntry& entry : *entries) {
    fs::path from = source / pathOfUtf8(entry.name);
    fs::path to = target / pathOfUtf8(entry.name);
    auto copied = entry.isDir ? CopyDir(from, to) : CopyFile(from, to);
    if (!copied) return copied;
  }
  return {};
}

base::Result<void> CopyFile(const fs::path& source, const fs::path& target) {
  // The source is opened before anything is created, so a missing source leaves neither a target
  // file nor new folders behind.
  auto in = open(source);
  if (!in) return base::fail(in.error());
  std::error_code ec;
  // Truncating the target first would destroy the source when both name the same file.
  if (fs::equivalent(source, target, ec)) {
    return base::fail(base::Error(fmt::format("copy {} {}: source and target are the same file",
                                              utf8Of(source), utf8Of(target)),
                                  {base::Kind::InvalidInput}));
  }
  fs::path parent = target.parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) {
    if (auto made = mkdirAll(parent, kFolderPerms); !made) return made;
  }
  auto out = platform::openFile(target, OpenFlags::ReadWrite | OpenFlags::Create | OpenFlags::Truncate,
                                kCopiedFilePerms);
  if (!out) return base::fail(out.error());
  auto copied = base::copy(**in, **out);
  (void)(*in)->close();
  // A failed close of the written file can mean lost data, so it counts when the copy went well.
  auto closed = (*out)->close();
  // The copy error comes first, as the close result says little once the copy has failed.
  if (!copied) return base::fail(copied.error());
  return closed;
}

IOHandler DefaultIOHandler() {
  IOHandler io;
  io.Chmod = chmod;
  // The record takes the writer first, base::copy the reader first, hence the lambda that swaps
  // them.
  io.Copy = [](base::Writer& to, base::Reader& from) { return base::copy(from, to); };
  io.CopyAll = CopyAll;
  io.CopyDir = CopyDir;
  io.CopyFile = CopyFile;
  io.Create = create;
  io.Glob = Glob;
  io.MkdirAll = mkdirAll;
  io.Open = open;
  io.OpenFile = platform::openFile;
  io.ReadAll = readAll;
  io.ReadDir = readDir;
  io.ReadFile = readFile;
  io.Remove = remove;
  io.RemoveAll = removeAll;
  io.Rename = platform::renamePath;
  io.Stat = stat;
  io.WriteFile = writeFile;
  io.MkdirTemp = mkdirTemp;
  io.CopyN = copyN;
  io.MkdirAllAs = mkdirAllAs;
  io.ReadOwnership = platform::readOwnership;
  io.TakeOver = platform::takeOver;
  // MinisignVerify and OpenVerified are still empty here; calling an empty std::function throws
  // std::bad_function_call, so they have to be bound before use.
  return io;
}

}  // namespace zrk::global
