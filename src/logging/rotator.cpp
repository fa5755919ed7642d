/*
 * Moves a log file aside when the next write would take it past its size limit, and deletes the
 * oldest files moved earlier. Create prepares the folder and opens the file; after that, write
 * checks the size first and, if needed, runs rotate, which closes, renames, reopens and cleans up
 * before the bytes go out. The stamp written by rotatedName is read back by rotationTime for
 * sorting, so the two layouts must change together. File access goes through the IOHandler in the
 * options, which lets tests replace single operations.
 */
#include <algorithm>
#include <array>
#include <optional>

#include "logging/local_time.h"
#include "logging/logger.h"
#include "global/utf8_path.h"

namespace zrk::logging {
namespace {

using std::filesystem::perms;

// A folder needs the search bit wherever the file mode grants reading, else nobody could
// open the log file inside it.
perms folderPermissions(perms filePermissions) {
  // 0644 becomes 0755, and 0600 becomes 0700.
  perms out = filePermissions;
  if ((filePermissions & perms::owner_read) != perms::none) out |= perms::owner_exec;
  if ((filePermissions & perms::group_read) != perms::none) out |= perms::group_exec;
  if ((filePermissions & perms::others_read) != perms::none) out |= perms::others_exec;
  return out;
}

// The time stamp of a rotated name as comparable numbers: year, month, day, hour, minute,
// second, fraction; nothing unless it has exactly the layout "YYYY-MM-DDThh-mm-ss.fffffff".
std::optional<std::array<int, 7>> rotationTime(std::string_view name) {
  const auto lastDot = name.rfind('.');
  // A dot at position 0 is ruled out too, because lastDot - 1 would wrap around below.
  if (lastDot == std::string_view::npos || lastDot == 0) return std::nullopt;
  // The stamp has a dot of its own before the fraction, so it begins after the second dot from the
  // end.
  const auto secondDot = name.rfind('.', lastDot - 1);
  if (secondDot == std::string_view::npos) return std::nullopt;
  const std::string_view stamp = name.substr(secondDot + 1);
  constexpr std::string_view layout = "dddd-dd-ddTdd-dd-dd.ddddddd";
  // A name that gained a "1" in nextRotatedFilename is too long here, gets no time and therefore
  // sorts after the dated ones.
  if (stamp.size() != layout.size()) return std::nullopt;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    // A 'd' in the layout accepts one digit; other characters must match exactly.
    if (layout[i] == 'd' ? !digit : stamp[i] != layout[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (stamp[i] - '0');
    return value;
  };
  std::array<int, 7> t{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2), number(20, 7)};
  // Second 60 allows for a leap second. Days are checked against 31 only, not against the month,
  // which is enough for sorting.
  if (t[1] < 1 || t[1] > 12 || t[2] < 1 || t[2] > 31 || t[3] > 23 || t[4] > 59 || t[5] > 60) return std::nullopt;
  return t;
}

}  // namespace

std::string rotatedName(std::string_view filename, std::chrono::system_clock::time_point when) {
  const std::tm tm = localTime(when);
  // std::tm counts years from 1900 and months from 0. The zero padding gives the fixed width that
  // rotationTime requires, with the fraction in units of 100 ns.
  return fmt::format("{}.{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:07}", filename, tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fractionOfSecond(when, 7));
}

std::filesystem::path nextRotatedFilename(const global::IOHandler& io, const std::filesystem::path& folder,
                                          const std::string& filename) {
  std::filesystem::path candidate = folder / global::pathOfUtf8(rotatedName(filename, std::chrono::system_clock::now()));
  // A name taken within the same tick gains a "1" (repeated until the name is free, so that
  // no earlier log file is ever replaced).
  while (io.Stat && io.Stat(candidate)) candidate += "1";
  return candidate;
}

base::Result<void> removeOldLogFiles(const global::IOHandler& io, const std::filesystem::path& folder,
                                     const std::string& filename, int keep) {
  if (keep < 0) return {};
  auto entries = io.ReadDir(folder);
  if (!entries) return base::fail(entries.error());
  // The added dot keeps the live file out of the list: "zrk.log" does not start with "zrk.log.".
  const std::string prefix = filename + ".";
  struct Rotated {
    std::string name;
    std::optional<std::array<int, 7>> time;
  };
  std::vector<Rotated> rotated;
  for (const auto& entry : *entries) {
    // The stamp is not required, so a file like "zrk.log.bak" also counts towards `keep` and can
    // be removed after the dated ones.
    if (entry.isDir || !entry.name.starts_with(prefix)) continue;
    rotated.push_back({entry.name, rotationTime(entry.name)});
  }
  // Oldest first; a name without a readable time never sorts before another.
  std::stable_sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) {
    // Arrays compare element by element, year first. Two names without a time count as equal, and
    // the stable sort leaves them in listing order.
    return a.time && (!b.time || *a.time < *b.time);
  });
  // Returning here also keeps the unsigned subtraction below from wrapping, as 3 - 5 would. With 7
  // files and a `keep` of 5, indexes 0 and 1 are removed.
  if (rotated.size() <= static_cast<std::size_t>(keep)) return {};
  const std::size_t excess = rotated.size() - static_cast<std::size_t>(keep);
  for (std::size_t i = 0; i < excess; ++i) {
    if (auto removed = io.Remove(folder / global::pathOfUtf8(rotated[i].name)); !removed) return removed;
  }
  return {};
}

base::Result<std::unique_ptr<Rotator>> Rotator::Create(Options options) {
  std::unique_ptr<Rotator> rotator(new Rotator(std::move(options)));
  // `options` has been moved from, so everything below reads the rotator's own copy.
  const Options& o = rotator->options_;
  const global::IOHandler& io = o.ioHandler;
  if (auto made = io.MkdirAll(o.path, folderPermissions(o.permissions)); !made) {
    return base::fail(base::wrapAs(fmt::format("could not create directory '{}': {}", o.path.string(), made.error().text()),
                                   made.error()));
  }
  const auto file = rotator->filePath();
  auto info = io.Stat(file);
  // A missing file is normal on a first start. After a denied Stat, open() decides whether the
  // file is usable, and the size is counted from 0.
  if (!info && !base::is(info.error(), base::Kind::NotExist) && !base::is(info.error(), base::Kind::PermissionDenied)) {
    return base::fail(info.error());
  }
  if (info) {
    // A file of exactly maxSize stays in place. Old logs are not cleaned up here, only in
    // rotate().
    if (info->size > o.maxSize) {
      if (auto renamed = io.Rename(file, o.nextFilename(io, o.path, o.filename)); !renamed) return base::fail(renamed.error());
    } else {
      rotator->currentSize_ = info->size;
    }
  }
  if (auto opened = rotator->open(); !opened) return base::fail(opened.error());
  return rotator;
}

base::Result<void> Rotator::open() {
  // Append continues after existing content, which is why Create takes over the file's size as
  // currentSize_.
  auto file = options_.ioHandler.OpenFile(filePath(), global::OpenFlags::WriteOnly | global::OpenFlags::Append |
                                                          global::OpenFlags::Create,
                                          options_.permissions);
  if (!file) return base::fail(file.error());
  writer_ = std::move(*file);
  return {};
}

base::Result<void> Rotator::rotate() {
  // Closing comes first because some platforms refuse to rename an open file.
  if (auto closed = Close(); !closed) return closed;
  const auto& io = options_.ioHandler;
  if (auto renamed = io.Rename(filePath(), options_.nextFilename(io, options_.path, options_.filename)); !renamed) {
    return renamed;
  }
  if (auto opened = open(); !opened) return opened;
  currentSize_ = 0;
  return options_.removeOldLogs(io, options_.path, options_.filename, options_.oldLogsToKeep);
}

base::Result<void> Rotator::write(std::span<const std::uint8_t> data) {
  // An empty file is never moved aside: a single record larger than maxSize would otherwise
  // leave an empty rotated file behind and push a real old log out.
  if (currentSize_ > 0 && currentSize_ + data.size() > options_.maxSize) {
    if (auto rotated = rotate(); !rotated) return rotated;
  }
  if (!writer_) return base::failf("write {}: the log file is closed", filePath().string());
  if (auto written = writer_->write(data); !written) return written;
  // Bytes count only after a successful write.
  currentSize_ += data.size();
  return {};
}

base::Result<void> Rotator::Close() {
  if (!writer_) return {};
  auto closed = writer_->close();
  // Dropped even if close() failed, so the same file is not closed twice.
  writer_.reset();
  return closed;
}

}  // namespace zrk::logging
