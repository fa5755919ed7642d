/*
 * Builds a logger that is ready to use. It starts without an output, and one is attached once the
 * kind is known and the file, if wanted, is open. The entry is made before that but shares the
 * logger, so it writes to whatever output is set later.
 */
#include <iostream>

#include "logging/logger.h"

namespace zrk::logging {
namespace {

// Writes every record to each writer in turn; the first error is returned after all tried.
class TeeWriter : public base::Writer {
 public:
  TeeWriter(std::shared_ptr<base::Writer> first, std::shared_ptr<base::Writer> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  base::Result<void> write(std::span<const std::uint8_t> data) override {
    auto a = first_->write(data);
    auto b = second_->write(data);
    // If both fail, the first writer's error is returned; if `a` succeeded, `b` decides the
    // result.
    return a ? b : a;
  }

 private:
  std::shared_ptr<base::Writer> first_;
  std::shared_ptr<base::Writer> second_;
};

// "<name>.log": a trailing "log" (and the dot before it) is dropped first, so that "zrk" and
// "zrk.log" name the same file.
std::string logFileName(std::string_view filename) {
  std::string name(filename);
  // "zrk.log" shrinks to "zrk." and then "zrk"; "zrklog" has no dot to drop and also ends as
  // "zrk".
  if (name.ends_with("log")) name.resize(name.size() - 3);
  if (name.ends_with('.')) name.pop_back();
  return name + ".log";
}

}  // namespace

base::Result<LoggerHandle> New(Level level, const std::filesystem::path& folder, std::string_view context,
                               std::string_view filename, int outputKind, std::ostream* stdoutStream,
                               const global::IOHandler* io) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  // The writer keeps only a reference, so a stream passed in must outlive the logger.
  auto stdoutWriter = std::make_shared<StreamWriter>(stdoutStream ? *stdoutStream : std::cout);
  auto logger = Logger::Create(level, std::make_shared<ZrkFormatter>(), nullptr);
  auto entry = logger->entry()->withField("context", std::string(context));
  LoggerHandle handle{entry, {}};

  // The enum has a fixed underlying type, so casting an unlisted number such as 99 is well
  // defined; it matches no kind and is discarded below.
  const auto kind = static_cast<OutputKind>(outputKind);
  if (kind == OutputKind::Stdout) {
    logger->setOutput(stdoutWriter);
    return handle;
  }
  if (kind != OutputKind::File && kind != OutputKind::FileAndStdout) return handle;  // discarded

  Rotator::Options options;
  options.path = dir;
  options.filename = logFileName(filename);
  options.maxSize = 10 * 1024 * 1024;
  options.oldLogsToKeep = 5;
  options.permissions = std::filesystem::perms(0644);
  options.ioHandler = io ? *io : global::DefaultIOHandler();
  auto rotator = Rotator::Create(std::move(options));
  if (!rotator) {
    auto err = base::wrap("could not create rotator", rotator.error());
    if (kind == OutputKind::FileAndStdout && base::is(rotator.error(), base::Kind::PermissionDenied)) {
      // The output has to be set before the warning is logged, or write() would find none and drop
      // it.
      logger->setOutput(stdoutWriter);
      entry->warning(err.text());
      return handle;
    }
    return base::fail(err);
  }
  std::shared_ptr<Rotator> file = std::move(*rotator);
  if (kind == OutputKind::File) {
    logger->setOutput(file);
  } else {
    logger->setOutput(std::make_shared<TeeWriter>(file, stdoutWriter));
  }
  // The lambda holds its own reference to the rotator, so closing works even after the logger is
  // gone. It bypasses the logger's mutex, so it must not overlap with logging.
  handle.close = [file] { return file->Close(); };
  return handle;
}

}  // namespace zrk::logging
