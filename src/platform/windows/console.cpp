#include "platform/console.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "platform/windows/utf16.h"
#include "platform/windows/win32.h"

namespace zrk::platform {
namespace {

constexpr auto pollInterval = std::chrono::milliseconds(50);

HANDLE handleOf(StdStream stream) {
  switch (stream) {
    case StdStream::In: return ::GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::Out: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::Err: return ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

// A console handle answers GetConsoleMode; the NUL device is a character device too but
// does not.
bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle, &mode) != 0;
}

base::Error endOfInput() { return base::Error("EOF", {base::Kind::Io}); }

// Control events (Ctrl+C) end a pending console read; the signal layer cancels the context
// on its own thread, so the read gives it a moment to arrive.
base::Error interruptedRead(const base::Context& ctx) {
  ctx.waitFor(std::chrono::milliseconds(500));
  if (auto err = ctx.err()) return *err;
  return base::Error("Eingabe abgebrochen", {base::Kind::Cancelled});
}

// Waits until the console has a key press waiting. Other input events (focus, mouse, window
// size) are taken out of the queue so that a following read does not block on them.
base::Result<void> waitForKeyEvent(HANDLE in, const base::Context& ctx) {
  while (true) {
    if (auto err = ctx.err()) return base::fail(*err);
    DWORD wait = ::WaitForSingleObject(in, static_cast<DWORD>(pollInterval.count()));
    if (wait == WAIT_FAILED) return base::fail(win32::lastError("WaitForSingleObject"));
    if (wait != WAIT_OBJECT_0) continue;
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!::PeekConsoleInputW(in, &record, 1, &count)) return base::fail(win32::lastError("PeekConsoleInput"));
    if (count == 0) continue;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return {};
    ::ReadConsoleInputW(in, &record, 1, &count);
  }
}

// Pipe input: waits until bytes are there or the writer closed the pipe, watching `ctx`.
// Returns false at the end of input.
base::Result<bool> waitForPipeData(HANDLE in, const base::Context& ctx) {
  while (true) {
    if (auto err = ctx.err()) return base::fail(*err);
    DWORD available = 0;
    if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return false;
      // Some pipes cannot be peeked (Wine's view of a host pipe): read blocking then.
      if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) return true;
      return base::fail(win32::systemError("PeekNamedPipe", code));
    }
    if (available > 0) return true;
    ctx.waitFor(pollInterval);
  }
}

// Reads one byte of non-console input (pipe or file); returns false at the end of input.
base::Result<bool> readByte(HANDLE in, const base::Context& ctx, char& c) {
  if (::GetFileType(in) == FILE_TYPE_PIPE) {
    auto ready = waitForPipeData(in, ctx);
    if (!ready || !*ready) return ready;
  } else if (auto err = ctx.err()) {
    return base::fail(*err);
  }
  DWORD n = 0;
  if (!::ReadFile(in, &c, 1, &n, nullptr)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return false;
    return base::fail(win32::systemError("ReadFile", code));
  }
  return n == 1;
}

base::Result<std::string> readConsoleLine(HANDLE in, const base::Context& ctx) {
  std::wstring line;
  while (true) {
    if (auto waited = waitForKeyEvent(in, ctx); !waited) return base::fail(waited.error());
    wchar_t buffer[512];
    DWORD n = 0;
    if (!::ReadConsoleW(in, buffer, static_cast<DWORD>(std::size(buffer)), &n, nullptr)) {
      if (::GetLastError() == ERROR_OPERATION_ABORTED) return base::fail(interruptedRead(ctx));
      return base::fail(win32::lastError("ReadConsole"));
    }
    if (n == 0) return base::fail(interruptedRead(ctx));
    line.append(buffer, n);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  line.erase(line.find(L'\n'));
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  // Ctrl+Z at the start of a line is the console's end of input.
  if (!line.empty() && line.front() == L'\x1a') return base::fail(endOfInput());
  return win32::toUtf8(line);
}

base::Result<std::string> readStreamLine(HANDLE in, const base::Context& ctx) {
  std::string line;
  char c = 0;
  while (true) {
    auto got = readByte(in, ctx, c);
    if (!got) return base::fail(got.error());
    if (!*got) {
      if (line.empty()) return base::fail(endOfInput());
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Shift, Ctrl, Alt and the lock keys alone are no key press for "press any key".
bool isModifierOnly(const KEY_EVENT_RECORD& key) {
  switch (key.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

base::Result<void> readConsoleKey(HANDLE in, const base::Context& ctx) {
  DWORD saved = 0;
  ::GetConsoleMode(in, &saved);
  // Without line input each key arrives at once; processed input keeps Ctrl+C an event.
  ::SetConsoleMode(in, (saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);
  base::Result<void> result;
  while (true) {
    if (auto waited = waitForKeyEvent(in, ctx); !waited) {
      result = base::fail(waited.error());
      break;
    }
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &count)) {
      result = base::fail(win32::lastError("ReadConsoleInput"));
      break;
    }
    if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !isModifierOnly(record.Event.KeyEvent)) {
      break;
    }
  }
  ::SetConsoleMode(in, saved);
  return result;
}

// Writes UTF-8 text to a console as UTF-16 (WriteConsoleW), so that umlauts show whatever
// the C runtime's locale and the console's code page are. A character split across two
// writes is held back until it is complete.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

 protected:
  // The console's spinner is redrawn from a thread of its own: every entry point locks.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    std::streamsize done = 0;
    while (done < count) {
      if (pptr() == epptr() && !flushComplete()) break;
      std::streamsize room = std::min<std::streamsize>(epptr() - pptr(), count - done);
      std::copy(data + done, data + done + room, pptr());
      pbump(static_cast<int>(room));
      done += room;
    }
    return done;
  }

  int_type overflow(int_type c) override {
    std::lock_guard lock(mutex_);
    if (pptr() == epptr() && !flushComplete()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    std::lock_guard lock(mutex_);
    return flushComplete() ? 0 : -1;
  }

 private:
  // Length of the longest prefix of [begin, end) that holds no incomplete UTF-8 sequence.
  static std::size_t completeLength(const char* begin, const char* end) {
    std::size_t size = static_cast<std::size_t>(end - begin);
    std::size_t back = 0;
    while (back < size && back < 4) {
      auto byte = static_cast<unsigned char>(begin[size - 1 - back]);
      if ((byte & 0xC0) != 0x80) {
        std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return need > back + 1 ? size - 1 - back : size;
      }
      ++back;
    }
    return size;
  }

  // Writes out the complete characters and keeps the rest at the buffer's start.
  bool flushComplete() {
    char* begin = pbase();
    std::size_t used = static_cast<std::size_t>(pptr() - begin);
    std::size_t complete = completeLength(begin, pptr());
    // A full buffer without a complete character is no text: write it as it is.
    if (complete == 0 && used == buffer_.size()) complete = used;
    std::wstring wide = win32::toWide(std::string_view(begin, complete));
    const wchar_t* data = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      if (!::WriteConsoleW(console_, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return false;
      data += written;
      left -= written;
    }
    std::copy(begin + complete, begin + used, begin);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(used - complete));
    return true;
  }

  HANDLE console_;
  std::mutex mutex_;
  std::array<char, 1024> buffer_{};
};

// Sends `stream` through a ConsoleBuffer when `handle` is a console. The buffers live until
// the process ends: the C++ runtime flushes std::cout after static objects are gone.
void writeAsUtf16(std::ostream& stream, HANDLE handle) {
  if (!isConsole(handle)) return;
  stream.flush();
  stream.rdbuf(new ConsoleBuffer(handle));
}

// The console belongs to whoever started us (a cmd window keeps its code page after we exit),
// so the code pages found at start are put back on every way out: the end of main and exit()
// (atexit) and std::terminate. A closed console window needs nothing back.
struct CodePages {
  UINT output = 0;
  UINT input = 0;
};
CodePages foundAtStart;
std::atomic<bool> codePagesChanged{false};
std::terminate_handler previousTerminate = nullptr;

void restoreCodePages() {
  if (!codePagesChanged.exchange(false)) return;
  if (foundAtStart.output != 0) ::SetConsoleOutputCP(foundAtStart.output);
  if (foundAtStart.input != 0) ::SetConsoleCP(foundAtStart.input);
}

[[noreturn]] void restoreCodePagesAndTerminate() {
  restoreCodePages();
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

void switchToUtf8CodePages() {
  static const bool restoreRegistered = [] {
    foundAtStart = {::GetConsoleOutputCP(), ::GetConsoleCP()};
    std::atexit(restoreCodePages);
    previousTerminate = std::set_terminate(restoreCodePagesAndTerminate);
    return true;
  }();
  (void)restoreRegistered;
  codePagesChanged = true;
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

void enableVirtualTerminal(HANDLE out) {
  DWORD mode = 0;
  if (!isConsole(out) || !::GetConsoleMode(out, &mode)) return;
  ::SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool hasVirtualTerminal(HANDLE out) {
  DWORD mode = 0;
  return isConsole(out) && ::GetConsoleMode(out, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

bool isTerminal(StdStream stream) { return isConsole(handleOf(stream)); }

bool prepareConsole() {
  switchToUtf8CodePages();
  HANDLE out = handleOf(StdStream::Out);
  enableVirtualTerminal(out);
  enableVirtualTerminal(handleOf(StdStream::Err));
  static const bool buffersSet = [out] {
    writeAsUtf16(std::cout, out);
    writeAsUtf16(std::cerr, handleOf(StdStream::Err));
    return true;
  }();
  (void)buffersSet;
  // Consoles before Windows 10 refuse the mode: no colours there.
  return hasVirtualTerminal(out);
}

base::Result<std::string> readLine(const base::Context& ctx) {
  if (auto err = ctx.err()) return base::fail(*err);
  HANDLE in = handleOf(StdStream::In);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return base::fail(endOfInput());
  if (isConsole(in)) return readConsoleLine(in, ctx);
  return readStreamLine(in, ctx);
}

base::Result<void> readKey(const base::Context& ctx) {
  if (auto err = ctx.err()) return base::fail(*err);
  HANDLE in = handleOf(StdStream::In);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return {};
  if (isConsole(in)) return readConsoleKey(in, ctx);
  char c = 0;
  auto got = readByte(in, ctx, c);
  if (!got) return base::fail(got.error());
  return {};
}

}  // namespace zrk::platform
