/*
 * Creates a fresh directory with a random name below the user's temporary folder. makeTempDir
 * takes the parent from tempRoot and tries random suffixes until CreateDirectoryW accepts one. The
 * create call itself decides whether a name is free, so two processes cannot both be given the
 * same directory.
 */
#include "platform/temp_dir.h"

#include <random>
#include <string>

#include "platform/windows/utf16.h"
#include "platform/windows/win32.h"

namespace zrk::platform {
namespace {

std::string randomSuffix() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string suffix(8, ' ');
  for (char& c : suffix) c = alphabet[pick(device)];
  return suffix;
}

}  // namespace

std::filesystem::path tempRoot() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // A result above the buffer size is the length needed, terminator included, so the call is
  // repeated with that much room.
  if (n > buffer.size()) {
    buffer.assign(n, L'\0');
    n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n > buffer.size()) return std::filesystem::path(L"C:\\Windows\\Temp");
  // Drops the zero padding so that back() sees the path's last character. The loop below then
  // turns "C:\Temp\" into "C:\Temp" but leaves the three characters of "C:\" whole.
  buffer.resize(n);
  // GetTempPathW ends with a separator; the host layer's root has none.
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return std::filesystem::path(buffer);
}

base::Result<std::filesystem::path> makeTempDir(std::string_view prefix) {
  std::filesystem::path root = tempRoot();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = root / win32::toWide(std::string(prefix) + randomSuffix());
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    // Just a taken name is worth another suffix; a different error ends the search at once.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return base::fail(win32::lastError(fmt::format("mkdtemp {}", win32::toUtf8(candidate.wstring()))));
    }
  }
  return base::failf("mkdtemp {}: kein freier Name gefunden", win32::toUtf8(root.wstring()));
}

}  // namespace zrk::platform
