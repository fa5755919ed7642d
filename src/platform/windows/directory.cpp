#include "platform/directory.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/windows/file_error.h"
#include "platform/windows/utf16.h"
#include "platform/windows/win32.h"

namespace zrk::platform {
namespace {

namespace fs = std::filesystem;

using win32::fileErrorOf;

// The extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") that the wide file
// functions accept past MAX_PATH whatever the system's long-path setting.
std::wstring extendedLength(const fs::path& path) {
  std::error_code ec;
  std::wstring full = fs::absolute(path, ec).wstring();
  if (ec) full = path.wstring();
  std::replace(full.begin(), full.end(), L'/', L'\\');
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool isLink(DWORD attributes, DWORD reparseTag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Calls `visit(data)` for each entry of the folder named in extended-length form.
template <typename Visit>
base::Result<void> forEachEntry(const fs::path& folder, const std::wstring& extended, Visit visit) {
  std::wstring pattern = extended;
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return base::fail(fileErrorOf("open", folder, ::GetLastError()));
  base::Result<void> result;
  do {
    std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (result = visit(data); !result) break;
  } while (::FindNextFileW(find, &data));
  DWORD code = ::GetLastError();
  ::FindClose(find);
  if (!result) return result;
  if (code != ERROR_NO_MORE_FILES) return base::fail(fileErrorOf("readdir", folder, code));
  return {};
}

base::Result<void> removeExtended(const fs::path& path, const std::wstring& extended) {
  DWORD attributes = ::GetFileAttributesW(extended.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    if (isMissing(code)) return {};
    return base::fail(fileErrorOf("remove", path, code));
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(extended.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A junction or folder link is removed as itself; what it points to stays untouched.
  if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    auto emptied = forEachEntry(path, extended, [&](const WIN32_FIND_DATAW& data) {
      std::wstring child = extended + (extended.ends_with(L'\\') ? L"" : L"\\") + data.cFileName;
      return removeExtended(path / data.cFileName, child);
    });
    if (!emptied) return emptied;
  }
  BOOL removed = directory ? ::RemoveDirectoryW(extended.c_str()) : ::DeleteFileW(extended.c_str());
  if (!removed) {
    DWORD code = ::GetLastError();
    if (!isMissing(code)) return base::fail(fileErrorOf("remove", path, code));
  }
  return {};
}

}  // namespace

base::Result<std::vector<DirectoryEntry>> listDirectory(const fs::path& folder) {
  std::vector<DirectoryEntry> entries;
  auto listed = forEachEntry(folder, extendedLength(folder), [&](const WIN32_FIND_DATAW& data) -> base::Result<void> {
    const bool link = isLink(data.dwFileAttributes, data.dwReserved0);
    entries.push_back({win32::toUtf8(data.cFileName), !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       link});
    return {};
  });
  if (!listed) return base::fail(listed.error());
  return entries;
}

base::Result<void> removeTree(const fs::path& path) { return removeExtended(path, extendedLength(path)); }

}  // namespace zrk::platform
