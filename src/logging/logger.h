#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io.h"
#include "base/result.h"
#include "global/io_handler.h"
#include "global/utf8_path.h"

namespace zrk::logging {

// Severity, most severe first. A logger at level L writes records of L and every more severe
// level. Panic and Fatal are written like any other level; they do not end the process.
enum class Level : std::uint8_t { Panic, Fatal, Error, Warning, Info, Debug, Trace };

// "panic", "fatal", "error", "warning", "info", "debug", "trace"; "unknown" for any other value.
std::string_view levelName(Level level);

// Structured fields of a record; values are anything nlohmann::json can hold.
using Fields = std::map<std::string, nlohmann::json>;

// One log record as the formatter sees it.
struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string message;
  Fields fields;
};

// Turns a record into the bytes of one log line.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual base::Result<std::string> Format(const Record& record) const = 0;
};

// The suite's log-line layout:
//   2026-09-10 07:39:18.123 [ INFO] [ install] Installer-Version: 1.1.3
// Template placeholders (each replaced once): %time% %level% %context% %msg% %meta%.
struct ZrkFormatter : Formatter {
  // strftime-like layout of the local time; "%f" (our own) inserts milliseconds. Empty:
  // "YYYY-MM-DD hh:mm:ss.mmm".
  std::string TimestampFormat;
  // Line template; empty: "%time% [%level%] [%context%] %msg% %meta%".
  std::string LogFormat;
  // Width the capitalised level name is right-aligned to (longer names are kept whole).
  std::uint8_t LevelPadding = 0;
  // Width the "context" field (or "missing") is right-aligned to.
  std::uint8_t ContextPadding = 0;

  // The line with trimmed ends and exactly one "\n". The "context" field is shown in its own
  // place; the other fields become %meta% as compact JSON with sorted keys (nothing when none).
  base::Result<std::string> Format(const Record& record) const override;
};

class Entry;

// The structured logger: a level, a formatter, one output and optional hooks. Writes are
// serialised by the logger, so outputs need no lock of their own. A failing write is reported
// once per failure on std::cerr ("Failed to write to log, <error>") and otherwise ignored.
class Logger : public std::enable_shared_from_this<Logger> {
 public:
  // `output` may be null: records are then formatted for the hooks only and discarded.
  static std::shared_ptr<Logger> Create(Level level, std::shared_ptr<Formatter> formatter,
                                        std::shared_ptr<base::Writer> output);

  // Called with every record that passes the level, before it is written.
  using Hook = std::function<void(const Record&)>;
  void addHook(Hook hook);
  void setLevel(Level level);
  Level level() const;
  bool enabled(Level level) const;
  void setOutput(std::shared_ptr<base::Writer> output);

  // An entry without fields.
  std::shared_ptr<Entry> entry();
  // Formats and writes one record (when `level` is enabled).
  void write(Level level, const Fields& fields, std::string_view message);

 private:
  Logger(Level level, std::shared_ptr<Formatter> formatter, std::shared_ptr<base::Writer> output);
  mutable std::mutex mutex_;
  Level level_;
  std::shared_ptr<Formatter> formatter_;
  std::shared_ptr<base::Writer> output_;
  std::vector<Hook> hooks_;
};

// A logger with a set of fields. Entries are immutable: withField/withFields return a new
// entry with the added (or replaced) fields. Usage:
//   entry->withField("context", "install")->info("Installer-Version: 1.1.3");
class Entry : public std::enable_shared_from_this<Entry> {
 public:
  Entry(std::shared_ptr<Logger> logger, Fields fields = {});

  std::shared_ptr<Entry> withField(std::string key, nlohmann::json value) const;
  std::shared_ptr<Entry> withFields(const Fields& fields) const;
  // A copy of this entry's fields plus "error": the error's text.
  std::shared_ptr<Entry> withError(const base::Error& error) const;

  void log(Level level, std::string_view text) const;
  void panic(std::string_view text) const { log(Level::Panic, text); }
  void fatal(std::string_view text) const { log(Level::Fatal, text); }
  void error(std::string_view text) const { log(Level::Error, text); }
  void warning(std::string_view text) const { log(Level::Warning, text); }
  void info(std::string_view text) const { log(Level::Info, text); }
  void debug(std::string_view text) const { log(Level::Debug, text); }
  void trace(std::string_view text) const { log(Level::Trace, text); }

  template <typename... Args>
  void logf(Level level, fmt::format_string<Args...> f, Args&&... args) const {
    log(level, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void errorf(fmt::format_string<Args...> f, Args&&... args) const {
    log(Level::Error, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void warningf(fmt::format_string<Args...> f, Args&&... args) const {
    log(Level::Warning, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void infof(fmt::format_string<Args...> f, Args&&... args) const {
    log(Level::Info, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void debugf(fmt::format_string<Args...> f, Args&&... args) const {
    log(Level::Debug, fmt::format(f, std::forward<Args>(args)...));
  }

  const Fields& fields() const { return fields_; }
  const std::shared_ptr<Logger>& logger() const { return logger_; }

 private:
  std::shared_ptr<Logger> logger_;
  Fields fields_;
};

// A writer onto a std::ostream (standard output for the logger's kinds 1 and 3). The stream
// must outlive the writer.
class StreamWriter : public base::Writer {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  base::Result<void> write(std::span<const std::uint8_t> data) override;

 private:
  std::ostream& out_;
};

// Rotated name of `filename` at local time `when`: "<filename>.YYYY-MM-DDThh-mm-ss.fffffff".
std::string rotatedName(std::string_view filename, std::chrono::system_clock::time_point when);

// The default Rotator::nextFilename: folder/rotatedName(filename, now); when that path exists
// (through io.Stat), "1" is appended to the time part.
std::filesystem::path nextRotatedFilename(const global::IOHandler& io, const std::filesystem::path& folder,
                                          const std::string& filename);

// The default Rotator::removeOldLogs: lists folder/filename.* (io.Glob), sorts them by the
// time in their names, oldest first (names whose time cannot be read sort last), and removes
// the oldest until `keep` remain. Nothing happens for a negative `keep`. The first error is
// returned.
base::Result<void> removeOldLogFiles(const global::IOHandler& io, const std::filesystem::path& folder,
                                     const std::string& filename, int keep);

// A log file that is renamed aside once it would grow beyond maxSize. Not locked itself: the
// Logger serialises its writes.
class Rotator : public base::Writer {
 public:
  using RemoveOldLogs = std::function<base::Result<void>(const global::IOHandler&, const std::filesystem::path& folder,
                                                         const std::string& filename, int keep)>;
  using NextFilename = std::function<std::filesystem::path(const global::IOHandler&, const std::filesystem::path& folder,
                                                           const std::string& filename)>;

  struct Options {
    std::filesystem::path path;  // the folder
    std::string filename;
    std::uint64_t maxSize = 10 * 1024 * 1024;
    std::int8_t oldLogsToKeep = 5;
    global::IOHandler ioHandler;
    std::filesystem::perms permissions = std::filesystem::perms(0644);
    RemoveOldLogs removeOldLogs = removeOldLogFiles;  // replaceable
    NextFilename nextFilename = nextRotatedFilename;  // replaceable
  };

  // Creates the folder (errors: "could not create directory '<folder>': <cause>"), moves an
  // existing file larger than maxSize aside, and opens the log file for appending.
  static base::Result<std::unique_ptr<Rotator>> Create(Options options);

  // Rotates first when currentSize + data.size() > maxSize, then writes all bytes.
  base::Result<void> write(std::span<const std::uint8_t> data) override;
  // Closes the current file; later calls succeed and do nothing.
  base::Result<void> Close();

  std::uint64_t currentSize() const { return currentSize_; }
  std::filesystem::path filePath() const { return options_.path / global::pathOfUtf8(options_.filename); }

 private:
  explicit Rotator(Options options) : options_(std::move(options)) {}
  base::Result<void> open();
  base::Result<void> rotate();

  Options options_;
  std::uint64_t currentSize_ = 0;
  std::unique_ptr<global::File> writer_;
};

// Where New sends the records.
enum class OutputKind : int { Stdout = 1, File = 2, FileAndStdout = 3, Discard = 4 };

// What New returns: the entry carrying the field "context" and the closing operation (empty
// when there is no file to close).
struct LoggerHandle {
  std::shared_ptr<Entry> entry;
  std::function<base::Result<void>()> close;
};

// A logger at `level` with a ZrkFormatter, writing to: 1 standard output; 2 the rotating file
// folder/<filename>.log (10 MiB, 0644, 5 old files); 3 both; any other value: nothing. An empty
// folder means ".". A name already ending in "log" loses those three letters before ".log" is
// added, so "zrk.log" and "zrk" both give "zrk.log". Errors: "could not create rotator: <cause>";
// kind 3 falls back to standard output alone when the file is denied. `stdoutStream` replaces
// std::cout (tests); `io` replaces the default file operations.
base::Result<LoggerHandle> New(Level level, const std::filesystem::path& folder, std::string_view context,
                               std::string_view filename, int outputKind, std::ostream* stdoutStream = nullptr,
                               const global::IOHandler* io = nullptr);

}  // namespace zrk::logging
