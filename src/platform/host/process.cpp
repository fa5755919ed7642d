// Child processes on the host with fork and execvpe. Everything the child needs is prepared
// before fork, so that between fork and exec it only makes async-signal-safe calls.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include <thread>

extern char** environ;

namespace zrk::platform::process {
namespace {

// The file that starting `program` executes: `program` itself when it names a path, else the
// first executable file of that name in a folder of this process's PATH (the C library's
// default without it; an empty entry is the current folder), else the first such file that is
// not executable (starting it fails with EACCES). Empty when no folder holds one. execvpe
// searches the same way, but once a folder on the way cannot be searched (another user's,
// left in PATH by `su`) it reports a missing program as EACCES instead of ENOENT; here such a
// folder simply does not hold the program.
std::string fileToExecute(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const char* searchPath = std::getenv("PATH");
  std::string_view folders = searchPath != nullptr ? searchPath : "/bin:/usr/bin";
  std::string notExecutable;
  while (true) {
    const std::size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(program);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      if (notExecutable.empty()) notExecutable = std::move(candidate);
    }
    if (end == std::string_view::npos) return notExecutable;
    folders.remove_prefix(end + 1);
  }
}

// argv and envp as the exec call wants them, owning their strings.
struct ExecImage {
  // What is executed (fileToExecute); empty when the program was not found.
  std::string file;
  std::vector<std::string> strings;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string workingDirectory;

  ExecImage(std::string_view program, std::span<const std::string> args, const Options& options)
      : file(fileToExecute(program)) {
    strings.emplace_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> overrides(options.environment.begin(), options.environment.end());
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text = *entry;
      if (overrides.contains(std::string(text.substr(0, text.find('='))))) continue;
      environment.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);
    for (auto& s : environment) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (!options.workingDirectory.empty()) workingDirectory = options.workingDirectory.string();
  }
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

base::Error spawnError(std::string_view program, int code) {
  base::Error err = base::errorf("start {}: {}", program, std::strerror(code));
  if (code == ENOENT) err.tag(base::Kind::NotExist);
  if (code == EACCES || code == EPERM) err.tag(base::Kind::PermissionDenied);
  return err;
}

[[noreturn]] void execChild(const ExecImage& image, int errorFd) {
  if (!image.workingDirectory.empty() && ::chdir(image.workingDirectory.c_str()) != 0) {
    int code = errno;
    (void)!::write(errorFd, &code, sizeof(code));
    ::_exit(127);
  }
  // Signals ignored or blocked here would be inherited; the child starts with the defaults.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // `file` holds a slash: execvpe runs it without a search, and a script without a "#!" line
  // through the shell.
  ::execvpe(image.file.c_str(), image.argv.data(), image.envp.data());
  int code = errno;
  (void)!::write(errorFd, &code, sizeof(code));
  ::_exit(127);
}

// Waits for the exec report of a child: 0 once the exec succeeded (the pipe closed), else
// the child's errno.
int awaitExec(int errorFd) {
  int code = 0;
  ssize_t n;
  do {
    n = ::read(errorFd, &code, sizeof(code));
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof(code)) ? code : 0;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exitCodeOf(status);
}

base::Error cancelled(std::string_view program, const base::Context& ctx) {
  base::Error cause = ctx.err().value_or(base::Error("cancelled", {base::Kind::Cancelled}));
  return base::wrap(fmt::format("run {}", program), cause);
}

// Forks a child whose standard handles are `in`, `out` and `err` (-1: keep this process's).
base::Result<pid_t> spawn(const ExecImage& image, std::string_view program, int in, int out, int err) {
  if (image.file.empty()) return base::fail(spawnError(program, ENOENT));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return base::fail(spawnError(program, errno));
  Fd reportRead(report[0]);
  Fd reportWrite(report[1]);
  pid_t pid = ::fork();
  if (pid < 0) return base::fail(spawnError(program, errno));
  if (pid == 0) {
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    execChild(image, reportWrite.get());
  }
  reportWrite.reset();
  if (int code = awaitExec(reportRead.get()); code != 0) {
    reap(pid);
    return base::fail(spawnError(program, code));
  }
  return pid;
}

}  // namespace

base::Result<Output> runAndCollect(std::string_view program, std::span<const std::string> args,
                                   const base::Context& ctx, const Options& options) {
  ExecImage image(program, args, options);
  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return base::fail(spawnError(program, errno));
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);
  auto pid = spawn(image, program, devNull.get(), writeEnd.get(), writeEnd.get());
  if (!pid) return base::fail(pid.error());
  writeEnd.reset();

  Output result;
  char buffer[4096];
  for (;;) {
    if (ctx.done()) {
      ::kill(*pid, SIGKILL);
      reap(*pid);
      return base::fail(cancelled(program, ctx));
    }
    pollfd waitFor{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&waitFor, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(readEnd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.text.append(buffer, static_cast<std::size_t>(n));
  }
  result.exitCode = reap(*pid);
  return result;
}

std::string systemProgram(std::string_view name) { return "/bin/" + std::string(name); }

base::Result<std::uint32_t> startDetached(std::string_view program, std::span<const std::string> args,
                                          const Options& options) {
  ExecImage image(program, args, options);
  if (image.file.empty()) return base::fail(spawnError(program, ENOENT));
  Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return base::fail(spawnError(program, errno));
  Fd reportRead(report[0]);
  Fd reportWrite(report[1]);
  // An intermediate child starts a session of its own and forks the program, then ends at
  // once: the program is adopted by init and never becomes this process's zombie.
  pid_t middle = ::fork();
  if (middle < 0) return base::fail(spawnError(program, errno));
  if (middle == 0) {
    ::setsid();
    pid_t pid = ::fork();
    if (pid < 0) {
      int code = errno;
      (void)!::write(reportWrite.get(), &code, sizeof(code));
      ::_exit(127);
    }
    if (pid == 0) {
      ::dup2(devNull.get(), 0);
      ::dup2(devNull.get(), 1);
      ::dup2(devNull.get(), 2);
      execChild(image, reportWrite.get());
    }
    // The program's id goes first, as a negative number, so it cannot be read as an errno.
    int encoded = -pid;
    (void)!::write(reportWrite.get(), &encoded, sizeof(encoded));
    ::_exit(0);
  }
  reportWrite.reset();
  int first = 0;
  ssize_t n;
  do {
    n = ::read(reportRead.get(), &first, sizeof(first));
  } while (n < 0 && errno == EINTR);
  reap(middle);
  if (n != static_cast<ssize_t>(sizeof(first))) return base::fail(spawnError(program, EIO));
  if (first > 0) return base::fail(spawnError(program, first));
  pid_t pid = -first;
  if (int code = awaitExec(reportRead.get()); code != 0) return base::fail(spawnError(program, code));
  return static_cast<std::uint32_t>(pid);
}

base::Result<int> runAttached(std::string_view program, std::span<const std::string> args, const base::Context& ctx,
                              const Options& options) {
  ExecImage image(program, args, options);
  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto pid = spawn(image, program, devNull.get(), -1, -1);
  if (!pid) return base::fail(pid.error());
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) return exitCodeOf(status);
    if (done < 0 && errno != EINTR) return base::fail(spawnError(program, errno));
    if (!ctx.waitFor(std::chrono::milliseconds(20))) {
      // The child shares the terminal and may have the interrupt already; it gets the grace
      // period to end on its own before it is killed.
      ::kill(*pid, SIGTERM);
      const auto end = std::chrono::steady_clock::now() + options.attachedGrace;
      bool ended = false;
      while (!ended && std::chrono::steady_clock::now() < end) {
        pid_t r = ::waitpid(*pid, &status, WNOHANG);
        ended = r == *pid || (r < 0 && errno != EINTR);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!ended) {
        ::kill(*pid, SIGKILL);
        reap(*pid);
      }
      return base::fail(cancelled(program, ctx));
    }
  }
}

}  // namespace zrk::platform::process
