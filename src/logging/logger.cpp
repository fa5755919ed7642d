/*
 * Filters records by level and passes them through hooks, formatter and output, in that order and
 * under one mutex. An Entry pairs a logger with a field map, and its log call hands both to
 * Logger::write, which checks the level itself. Deriving an entry copies the map, so related
 * entries share the logger but not their fields. Format and output failures end on std::cerr; the
 * caller of a log method does not see them.
 */
#include "logging/logger.h"

#include <iostream>

namespace zrk::logging {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

std::shared_ptr<Logger> Logger::Create(Level level, std::shared_ptr<Formatter> formatter,
                                       std::shared_ptr<base::Writer> output) {
  // The private constructor is out of reach of std::make_shared. A shared_ptr must own the logger
  // before entry() can use shared_from_this().
  return std::shared_ptr<Logger>(new Logger(level, std::move(formatter), std::move(output)));
}

Logger::Logger(Level level, std::shared_ptr<Formatter> formatter, std::shared_ptr<base::Writer> output)
    : level_(level), formatter_(std::move(formatter)), output_(std::move(output)) {
  // With this default in place, write() can use formatter_ without a null check.
  if (!formatter_) formatter_ = std::make_shared<ZrkFormatter>();
}

void Logger::addHook(Hook hook) {
  std::lock_guard lock(mutex_);
  hooks_.push_back(std::move(hook));
}

void Logger::setLevel(Level level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

Level Logger::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

bool Logger::enabled(Level level) const {
  std::lock_guard lock(mutex_);
  // More severe levels have smaller numbers: at Warning (3), Error (2) passes and Info (4) does
  // not.
  return static_cast<int>(level) <= static_cast<int>(level_);
}

void Logger::setOutput(std::shared_ptr<base::Writer> output) {
  std::lock_guard lock(mutex_);
  output_ = std::move(output);
}

std::shared_ptr<Entry> Logger::entry() { return std::make_shared<Entry>(shared_from_this()); }

void Logger::write(Level level, const Fields& fields, std::string_view message) {
  std::lock_guard lock(mutex_);
  if (static_cast<int>(level) > static_cast<int>(level_)) return;
  const Record record{std::chrono::system_clock::now(), level, std::string(message), fields};
  // mutex_ is held here and is not recursive, so a hook must not call this logger's methods.
  for (const auto& hook : hooks_) hook(record);
  if (!output_) return;
  auto line = formatter_->Format(record);
  if (!line) {
    std::cerr << "Failed to format log line, " << line.error().text() << '\n';
    return;
  }
  if (auto written = output_->write(global::bytesOf(*line)); !written) {
    std::cerr << "Failed to write to log, " << written.error().text() << '\n';
  }
}

Entry::Entry(std::shared_ptr<Logger> logger, Fields fields) : logger_(std::move(logger)), fields_(std::move(fields)) {}

std::shared_ptr<Entry> Entry::withField(std::string key, nlohmann::json value) const {
  Fields fields = fields_;
  fields[std::move(key)] = std::move(value);
  return std::make_shared<Entry>(logger_, std::move(fields));
}

std::shared_ptr<Entry> Entry::withFields(const Fields& more) const {
  Fields fields = fields_;
  // A key present in both takes its value from `more`.
  for (const auto& [key, value] : more) fields[key] = value;
  return std::make_shared<Entry>(logger_, std::move(fields));
}

std::shared_ptr<Entry> Entry::withError(const base::Error& error) const { return withField("error", error.text()); }

void Entry::log(Level level, std::string_view text) const {
  if (logger_) logger_->write(level, fields_, text);
}

base::Result<void> StreamWriter::write(std::span<const std::uint8_t> data) {
  out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Flushing before the check lets a failure on buffered bytes show in this call.
  out_.flush();
  if (!out_) return base::failf("could not write to the output stream");
  return {};
}

}  // namespace zrk::logging
