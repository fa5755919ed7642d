#pragma once

#include <memory>
#include <vector>

#include "base/result.h"
#include "platform/folder_access.h"
#include "platform/windows/win32.h"

// The security descriptors of the suite's folders and files. Every advapi32 security call of
// the platform layer lives here and in folder_access.cpp.
namespace zrk::platform::win32 {

// A security descriptor in absolute form that owns its SIDs and its access list, so the
// pointers inside stay valid as long as the object lives.
class SecurityDescriptor {
 public:
  using Sid = std::vector<unsigned char>;
  // The owner (empty: the creating process's default) and the entries of the list, each an
  // account and its rights with the same inheritance flags.
  static base::Result<std::unique_ptr<SecurityDescriptor>> build(Sid owner,
                                                                 const std::vector<std::pair<Sid, DWORD>>& grants,
                                                                 BYTE aceFlags);

  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;

  SECURITY_DESCRIPTOR* get() { return &descriptor_; }
  // For CreateDirectoryW and CreateFileW; not inheritable by child processes.
  SECURITY_ATTRIBUTES* attributes();
  // Null when the descriptor leaves the owner to the creating process.
  PSID owner() const;
  ACL* accessList();
  // Leaves the owner to the creating process from now on (a process that may not name
  // Administrators as the owner of what it creates).
  void dropOwner();

 private:
  SecurityDescriptor() = default;

  Sid owner_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The one descriptor of each kind: the owner (Administrators, except for test folders, which
// belong to their creator) and the protected list of the kind. For a folder every entry is
// inherited by the files and folders below it; for a file the entries are its own.
base::Result<std::unique_ptr<SecurityDescriptor>> securityDescriptorFor(Access access, bool folder);

// A protected list that grants this process's user full access and nobody anything else
// (files that only this run reads, such as the uninstaller's purge script).
base::Result<std::unique_ptr<SecurityDescriptor>> ownerOnlyDescriptor();

// The SID of this process's user, as bytes.
base::Result<std::vector<unsigned char>> processUserSid();

// The bytes of a well-known SID (SYSTEM, Administrators, Users, ...).
std::vector<unsigned char> wellKnownSid(WELL_KNOWN_SID_TYPE type);

// Calls `create` (CreateDirectoryW, CreateFileW) with the attributes of `sd` (may be null).
// A process that may not name Administrators as the owner (a user's test run) is refused
// with ERROR_INVALID_OWNER; it tries once more with itself as the owner and the same list.
// `failed` tells a failed result; GetLastError() stays that of the last call.
template <typename Create, typename Failed>
auto createWithDescriptor(SecurityDescriptor* sd, Create create, Failed failed) {
  auto result = create(sd ? sd->attributes() : nullptr);
  if (failed(result) && sd && sd->owner() && GetLastError() == ERROR_INVALID_OWNER) {
    sd->dropOwner();
    result = create(sd->attributes());
  }
  return result;
}

}  // namespace zrk::platform::win32
