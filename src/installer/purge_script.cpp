#include "installer/purge_script.h"

#include <array>
#include <charconv>
#include <random>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "global/test_endpoints.h"
#include "global/utf8_path.h"
#include "platform/environment.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;

constexpr char kSubstitute = 0x1A;

// The characters of code page 850 at the bytes 0x80 to 0xFF.
constexpr std::array<char32_t, 128> kCodePage850High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

struct Decoded {
  std::optional<char32_t> character;  // nothing for an ill-formed sequence
  std::size_t length = 1;
};

// One character from the start of `text` (not empty). An ill-formed sequence is reported
// with the length of its maximal part that could begin a well-formed one.
Decoded decodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size() || byte(i) < low || byte(i) > high) return {std::nullopt, i};
    value = (value << 6) | (byte(i) & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {value, length};
}

std::optional<char> codePage850Byte(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  for (std::size_t i = 0; i < kCodePage850High.size(); ++i) {
    if (kCodePage850High[i] == c) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

bool isAbsoluteFor(std::string_view folder, ScriptShell shell) {
  if (shell == ScriptShell::Posix) return folder.starts_with('/');
  const auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  if (folder.size() >= 3 && folder[1] == ':' && isSeparator(folder[2])) {
    const char drive = folder[0];
    return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  }
  return folder.size() > 2 && isSeparator(folder[0]) && isSeparator(folder[1]);
}

std::string folderVariable(std::size_t number) { return fmt::format("ZRK_PURGE_{}", number); }
// The variable of a value that cmd takes in with "%name%".
constexpr std::string_view kPercentSuffix = "_P";

// Clears the script's name for a new file: whatever is at the name is removed (a link itself,
// never its target).
base::Result<void> clearScriptName(const fs::path& script, const global::IOHandler& io) {
  if (auto removed = io.Remove(script); !removed && !base::is(removed.error(), base::Kind::NotExist)) {
    return base::fail(removed.error());
  }
  return {};
}

// Puts `content` into a new file at `script` that only this process's user may use. The script
// runs with administrator rights from a folder others can write to (the shared folder for
// temporary files), and cmd reads a batch file anew while it runs: the file is created
// exclusively, so a link or file planted at the name makes the write fail instead of being
// followed or reused.
base::Result<void> writeNewScript(const fs::path& script, std::string_view content, const global::IOHandler& io) {
  using platform::OpenFlags;
  auto file = io.OpenFile(script, OpenFlags::WriteOnly | OpenFlags::Create | OpenFlags::Exclusive |
                                      OpenFlags::NoFollow | OpenFlags::OwnerOnly,
                          fs::perms(0700));
  if (!file) return base::fail(file.error());
  auto written = (*file)->write(global::bytesOf(content));
  if (auto closed = (*file)->close(); written && !closed) written = base::fail(closed.error());
  if (!written) {
    (void)io.Remove(script);
    return base::fail(written.error());
  }
  return {};
}

// The script at its usual name in `folder`, or, while that name is still held, at one of its
// own: cmd keeps a batch file open while it runs, and Windows keeps a removed file's name until
// its last handle is closed, so the script of an uninstallation moments before (still in its
// pause) blocks the name for a while.
base::Result<fs::path> writeScriptAfresh(const fs::path& folder, std::string_view name, std::string_view content,
                                         const global::IOHandler& io) {
  fs::path script = folder / global::pathOfUtf8(name);
  if (auto cleared = clearScriptName(script, io); !cleared) return base::fail(cleared.error());
  auto written = writeNewScript(script, content, io);
  if (!written && (base::is(written.error(), base::Kind::Exist) ||
                   base::is(written.error(), base::Kind::PermissionDenied))) {
    std::random_device random;
    const fs::path usual = global::pathOfUtf8(name);
    const std::string own = fmt::format("{}-{:08x}{}", global::utf8Of(usual.stem()), static_cast<std::uint32_t>(random()),
                                        global::utf8Of(usual.extension()));
    script = folder / global::pathOfUtf8(own);
    written = writeNewScript(script, content, io);
  }
  if (!written) return base::fail(written.error());
  return script;
}

}  // namespace

std::string FixEncoding(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    auto decoded = decodeUtf8(utf8);
    out += decoded.character ? codePage850Byte(*decoded.character).value_or(kSubstitute) : kSubstitute;
    utf8.remove_prefix(decoded.length);
  }
  return out;
}

std::string ParentDirectory(std::string_view path) {
  if (path.empty()) return {};
  std::string text = trimmed(path);
  if (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  fs::path parent = global::pathOfUtf8(text).parent_path().lexically_normal();
  if (parent.empty()) return ".";
  std::string result = global::utf8Of(parent);
  // Cleaning keeps a separator after a folder name ("C:\a\" from "C:\a\.\b"); only a root
  // ends in one.
  while (result.size() > 1 && (result.back() == '\\' || result.back() == '/') &&
         parent.has_relative_path()) {
    result.pop_back();
    parent = global::pathOfUtf8(result);
  }
  return result;
}

ScriptShell purgeScriptShell() {
  return fs::path::preferred_separator == '\\' ? ScriptShell::Cmd : ScriptShell::Posix;
}

std::string purgeScriptText(ScriptShell shell) {
  std::string text;
  if (shell == ScriptShell::Cmd) {
    // Each value comes in through one of two variables. "!name!" (delayed expansion) puts it in
    // after its line has been parsed; "%name%" puts it in before, inside double quotes, which no
    // Windows name contains, so that nothing in it is read as a command either. Both are safe on
    // Windows; Wine's cmd expands what it put in once more, "%" in the first form and "!" in the
    // second, so purgeEnvironment takes the form a name's characters need.
    const auto removals = [&](std::string_view open, std::string_view close, std::string_view suffix) {
      for (std::size_t n = 1; n <= kMaxPurgeFolders; ++n) {
        const std::string name = folderVariable(n) + std::string(suffix);
        text += fmt::format("if defined {0} rmdir /s /q \"{1}{0}{2}\"\r\n", name, open, close);
      }
    };
    text += "@echo off\r\nsetlocal EnableExtensions DisableDelayedExpansion\r\n";
    text += "set /a ZRK_PURGE_PINGS=ZRK_PURGE_WAIT+1 >nul\r\n";
    text += "\"%SystemRoot%\\System32\\PING.EXE\" -n %ZRK_PURGE_PINGS% 127.0.0.1 >nul\r\n";
    removals("%", "%", kPercentSuffix);
    text += "setlocal EnableDelayedExpansion\r\n";
    removals("!", "!", "");
    text += "if defined ZRK_PURGE_PARENT rmdir \"!ZRK_PURGE_PARENT!\" 2>nul\r\nendlocal\r\n";
    text += fmt::format("if defined ZRK_PURGE_PARENT{0} rmdir \"%ZRK_PURGE_PARENT{0}%\" 2>nul\r\nexit /b 0\r\n",
                        kPercentSuffix);
    return text;
  }
  text += "#!/bin/sh\nsleep \"${ZRK_PURGE_WAIT:-10}\"\n";
  for (std::size_t n = 1; n <= kMaxPurgeFolders; ++n) {
    text += fmt::format("[ -n \"${{{0}:-}}\" ] && rm -rf -- \"${0}\"\n", folderVariable(n));
  }
  text += "[ -n \"${ZRK_PURGE_PARENT:-}\" ] && rmdir -- \"$ZRK_PURGE_PARENT\" 2>/dev/null\nexit 0\n";
  return text;
}

std::vector<platform::process::EnvironmentEntry> purgeEnvironment(const PurgeTargets& targets,
                                                                  std::chrono::seconds delay, ScriptShell shell) {
  std::vector<platform::process::EnvironmentEntry> environment;
  environment.emplace_back("ZRK_PURGE_WAIT", std::to_string(delay.count()));
  // Every variable is set, so that none comes from this process's own environment.
  const auto add = [&](const std::string& name, const std::filesystem::path& path) {
    const std::string value = path.empty() ? std::string() : global::utf8Of(path);
    const bool percent = shell == ScriptShell::Cmd && value.find('!') != std::string::npos &&
                         value.find('%') == std::string::npos;
    environment.emplace_back(name, percent ? std::string() : value);
    if (shell == ScriptShell::Cmd) environment.emplace_back(name + std::string(kPercentSuffix), percent ? value : "");
  };
  for (std::size_t n = 1; n <= kMaxPurgeFolders; ++n) {
    add(folderVariable(n), n <= targets.folders.size() ? targets.folders[n - 1] : std::filesystem::path());
  }
  add("ZRK_PURGE_PARENT", targets.parent);
  return environment;
}

std::chrono::seconds purgeDelay() {
  if (!global::IsTestFlavour()) return kPurgeDelay;
  auto configured = platform::getEnv("ZRK_TEST_PURGE_DELAY");
  if (!configured || configured->empty()) return kPurgeDelay;
  unsigned seconds = 0;
  auto [end, ec] = std::from_chars(configured->data(), configured->data() + configured->size(), seconds);
  if (ec != std::errc() || end != configured->data() + configured->size()) return kPurgeDelay;
  return std::chrono::seconds(seconds);
}

fs::path purgeNameFor(const fs::path& folder) {
  std::random_device random;
  const std::uint32_t tag = random();
  fs::path name = folder.filename();
  name += global::pathOfUtf8(fmt::format("{}{:08x}", kPurgeNameMarker, tag));
  return folder.parent_path() / name;
}

bool isPurgeNameOf(const fs::path& path, const fs::path& folder) {
  const std::string prefix = global::utf8Of(folder.filename()) + std::string(kPurgeNameMarker);
  const std::string name = global::utf8Of(path.filename());
  return name.size() > prefix.size() && name.starts_with(prefix);
}

base::Result<void> CreateAndRunPurgeScript(const PurgeTargets& targets, const fs::path& tempFolder,
                                           const global::IOHandler& io, const StartDetachedFunc& start,
                                           std::chrono::seconds delay) {
  const ScriptShell shell = purgeScriptShell();
  if (targets.folders.size() > kMaxPurgeFolders) {
    return base::fail(base::Error("zu viele Ordner für ein Löschskript", {base::Kind::InvalidInput}));
  }
  for (const auto& target : targets.folders) {
    if (!isAbsoluteFor(global::utf8Of(target), shell)) {
      return base::fail(base::Error(fmt::format("der Ordner '{}' ist kein absoluter Pfad", global::utf8Of(target)),
                                    {base::Kind::InvalidInput}));
    }
  }
  const bool cmd = shell == ScriptShell::Cmd;
  auto script = writeScriptAfresh(tempFolder, cmd ? kWindowsPurgeScriptName : kPosixPurgeScriptName,
                                  purgeScriptText(shell), io);
  if (!script) return base::fail(script.error());
  platform::process::Options options;
  options.workingDirectory = tempFolder;
  options.environment = purgeEnvironment(targets, delay, shell);
  // cmd reads its command line as commands: the script is named relative to the working
  // folder, whose path may hold any character.
  const std::vector<std::string> args =
      cmd ? std::vector<std::string>{"/d", "/c", ".\\" + global::utf8Of(script->filename())}
          : std::vector<std::string>{global::utf8Of(*script)};
  if (auto started = start(platform::process::systemProgram(cmd ? "cmd" : "sh"), args, options); !started) {
    return base::fail(started.error());
  }
  return {};
}

}  // namespace zrk::installer
