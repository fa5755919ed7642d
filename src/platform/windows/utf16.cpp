/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into tagged errors. Both
 * conversions call the API twice, first to measure and then to fill a string of that size.
 * lastError reads the calling thread's code and hands it to systemError, which joins the caller's
 * words with errorText and tags the kinds that callers test for.
 */
#include "platform/windows/utf16.h"

#include "platform/windows/win32.h"

namespace zrk::platform::win32 {

std::wstring toWide(std::string_view utf8) {
  // The API rejects an input length of 0, so empty text returns before the call.
  if (utf8.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // With an explicit input length no terminator is counted: the two bytes of "ä" give a size of 1.
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
  return utf8;
}

std::string errorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast of a pointer to
  // a pointer; the memory goes back through LocalFree once it is copied. IGNORE_INSERTS leaves
  // placeholders such as %1 in place, since no arguments are passed for them.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  // A code for which the system has no text still gives a message that carries its number.
  if (text.empty()) return "Win32-Fehler " + std::to_string(code);
  return toUtf8(text);
}

base::Error systemError(std::string_view what, unsigned long code) {
  base::Error err = base::errorf("{}: {}", what, errorText(code));
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ENVVAR_NOT_FOUND:
      err.tag(base::Kind::NotExist);
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      err.tag(base::Kind::PermissionDenied);
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      err.tag(base::Kind::Exist);
      break;
    default:
      break;
  }
  return err;
}

base::Error lastError(std::string_view what) { return systemError(what, ::GetLastError()); }

}  // namespace zrk::platform::win32
