#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// The boundary between the program's UTF-8 text and the UTF-16 of the Win32 API. Every
// Win32 file of the platform layer converts here and nowhere else.
namespace zrk::platform::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view wide);

// The system's message text for a Win32 error code, without the trailing line end
// ("Zugriff verweigert" style texts come in the system's language).
std::string errorText(unsigned long code);

// An error "<what>: <system text>" for the calling thread's last Win32 error, tagged with
// NotExist or PermissionDenied where the code says so.
base::Error lastError(std::string_view what);

// The same for a given Win32 error code.
base::Error systemError(std::string_view what, unsigned long code);

}  // namespace zrk::platform::win32
