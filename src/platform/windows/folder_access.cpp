#include "platform/folder_access.h"

#include <aclapi.h>
#include <sddl.h>

#include <system_error>

#include "platform/file.h"
#include "platform/windows/file_error.h"
#include "platform/windows/security_descriptor.h"
#include "platform/windows/utf16.h"

namespace zrk::platform {
namespace {

using win32::SecurityDescriptor;

using win32::fileErrorOf;

// Rights that let their holder change a folder or file, its content or its access list.
constexpr DWORD kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                  GENERIC_ALL;

// SYSTEM, Administrators, the system's installer service and the user of this process (the
// installer runs elevated, so that user is an administrator).
class TrustedAccounts {
 public:
  TrustedAccounts() {
    sids_.push_back(win32::wellKnownSid(WinLocalSystemSid));
    sids_.push_back(win32::wellKnownSid(WinBuiltinAdministratorsSid));
    PSID installer = nullptr;
    if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1850436711-4021709468", &installer)) {
      auto* bytes = static_cast<unsigned char*>(installer);
      sids_.emplace_back(bytes, bytes + GetLengthSid(installer));
      LocalFree(installer);
    }
    if (auto user = win32::processUserSid()) sids_.push_back(std::move(*user));
  }

  bool contains(PSID sid) const {
    if (sid == nullptr) return false;
    for (const auto& trusted : sids_) {
      if (!trusted.empty() && EqualSid(const_cast<unsigned char*>(trusted.data()), sid)) return true;
    }
    return false;
  }

 private:
  std::vector<std::vector<unsigned char>> sids_;
};

std::string accountName(PSID sid) {
  if (sid == nullptr) return "(kein Besitzer)";
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    std::wstring full = domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    return win32::toUtf8(full);
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "(unbekannt)";
  std::string result = win32::toUtf8(text);
  LocalFree(text);
  return result;
}

bool othersCanWrite(const ACL* acl, const TrustedAccounts& trusted) {
  if (acl == nullptr) return true;  // no list at all grants everyone everything
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(acl), i, &entry)) continue;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    // Entries only handed down to what is created below do not apply to the object itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kChangingRights) != 0 && !trusted.contains(&allowed->SidStart)) return true;
  }
  return false;
}

// Lets the process set an owner on objects whose list does not grant it that right, as an
// administrator may; without the privilege the call below fails with access denied.
void enableTakeOwnership() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege", &privileges.Privileges[0].Luid)) {
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

}  // namespace

base::Result<void> makeDirectory(const std::filesystem::path& path, std::filesystem::perms, Access access) {
  auto descriptor = win32::securityDescriptorFor(access, /*folder=*/true);
  if (!descriptor) return base::fail(descriptor.error());
  BOOL made = win32::createWithDescriptor(
      descriptor->get(), [&](SECURITY_ATTRIBUTES* security) { return CreateDirectoryW(path.c_str(), security); },
      [](BOOL ok) { return !ok; });
  if (!made) return base::fail(fileErrorOf("mkdir", path, GetLastError()));
  return {};
}

base::Result<Ownership> readOwnership(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return base::fail(fileErrorOf("read access rights", path, GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return base::fail(linkRefused(path));
  PSID owner = nullptr;
  ACL* acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD code = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &acl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return base::fail(fileErrorOf("read access rights", path, code));
  const TrustedAccounts trusted;
  Ownership result{accountName(owner), trusted.contains(owner), othersCanWrite(acl, trusted)};
  LocalFree(descriptor);
  return result;
}

base::Result<void> takeOver(const std::filesystem::path& path, Access access) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return base::fail(fileErrorOf("take over", path, GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return base::fail(linkRefused(path));
  auto descriptor = win32::securityDescriptorFor(access, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  if (!descriptor) return base::fail(descriptor.error());
  SecurityDescriptor& sd = **descriptor;
  std::wstring name = path.wstring();
  // The owner first: as the owner the administrators may then always replace the list.
  if (PSID owner = sd.owner()) {
    enableTakeOwnership();
    DWORD code = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                                       nullptr, nullptr);
    if (code != ERROR_SUCCESS) return base::fail(fileErrorOf("set owner", path, code));
  }
  DWORD code = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, sd.accessList(), nullptr);
  if (code != ERROR_SUCCESS) return base::fail(fileErrorOf("set access rights", path, code));
  return {};
}

}  // namespace zrk::platform
