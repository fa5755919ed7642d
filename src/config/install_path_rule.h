#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zrk::config {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` for a message: every byte that is not part of well-formed UTF-8 and every control
// character shown as "\xNN", so that outside text can always be printed, logged and sent.
std::string PrintableText(std::string_view text);

// The one rule for installation folders, however they are given (prompt, option,
// configuration file): valid UTF-8 without control characters; absolute (on Windows with a
// drive letter, "C:\...", or a network share, "\\server\share\..."); normalised (no empty,
// "." or ".." segments, no trailing separator) and with at least one folder below the volume
// root; each folder name without the characters that Windows forbids in file names
// (< > : " | ? * and the separators), not ending in "." or a blank, and no reserved device
// name (CON, NUL, COM1 ...). The error (Kind::InvalidInput) names the path and what is wrong.
base::Result<void> CheckInstallPathForm(std::string_view path);

}  // namespace zrk::config
