#include "platform/windows/security_descriptor.h"

#include <utility>

#include "platform/windows/utf16.h"

namespace zrk::platform::win32 {
namespace {

using Sid = SecurityDescriptor::Sid;

// Read and execute: what a user needs to start the suite's programs from their folder.
constexpr DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

std::unexpected<base::Error> failed(std::string_view what) { return base::fail(lastError(what)); }

}  // namespace

SECURITY_ATTRIBUTES* SecurityDescriptor::attributes() {
  attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
  return &attributes_;
}

PSID SecurityDescriptor::owner() const {
  return owner_.empty() ? nullptr : const_cast<unsigned char*>(owner_.data());
}

ACL* SecurityDescriptor::accessList() { return reinterpret_cast<ACL*>(acl_.data()); }

void SecurityDescriptor::dropOwner() {
  SetSecurityDescriptorOwner(&descriptor_, nullptr, FALSE);
  owner_.clear();
}

std::vector<unsigned char> wellKnownSid(WELL_KNOWN_SID_TYPE type) {
  Sid sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

base::Result<std::vector<unsigned char>> processUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return failed("user of the process");
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  bool queried = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  DWORD code = GetLastError();
  CloseHandle(token);
  if (!queried) return base::fail(systemError("user of the process", code));
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  auto* bytes = static_cast<unsigned char*>(sid);
  return Sid(bytes, bytes + GetLengthSid(sid));
}

base::Result<std::unique_ptr<SecurityDescriptor>> SecurityDescriptor::build(
    Sid owner, const std::vector<std::pair<Sid, DWORD>>& grants, BYTE aceFlags) {
  std::unique_ptr<SecurityDescriptor> sd(new SecurityDescriptor());
  std::size_t size = sizeof(ACL);
  for (const auto& [sid, rights] : grants) size += sizeof(ACCESS_ALLOWED_ACE) + sid.size();
  sd->acl_.assign(size, 0);
  sd->owner_ = std::move(owner);
  auto* acl = sd->accessList();
  if (!InitializeAcl(acl, static_cast<DWORD>(size), ACL_REVISION)) return failed("access list");
  for (const auto& [sid, rights] : grants) {
    if (sid.empty()) return base::fail(base::Error("access list: unknown account", {base::Kind::Io}));
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, aceFlags, rights, const_cast<unsigned char*>(sid.data()))) {
      return failed("access list entry");
    }
  }
  auto* descriptor = sd->get();
  if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      (sd->owner() && !SetSecurityDescriptorOwner(descriptor, sd->owner(), FALSE)) ||
      !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return failed("security descriptor");
  }
  return sd;
}

base::Result<std::unique_ptr<SecurityDescriptor>> securityDescriptorFor(Access access, bool folder) {
  const Sid system = wellKnownSid(WinLocalSystemSid);
  const Sid administrators = wellKnownSid(WinBuiltinAdministratorsSid);
  const Sid users = wellKnownSid(WinBuiltinUsersSid);
  const BYTE inherited = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  const std::pair<Sid, DWORD> systemFull{system, FILE_ALL_ACCESS};
  const std::pair<Sid, DWORD> administratorsFull{administrators, FILE_ALL_ACCESS};
  switch (access) {
    case Access::Configuration:
      return SecurityDescriptor::build(administrators, {systemFull, administratorsFull, {users, FILE_GENERIC_READ}},
                                       inherited);
    case Access::Secret:
      return SecurityDescriptor::build(administrators, {systemFull, administratorsFull}, inherited);
    case Access::Installation:
      return SecurityDescriptor::build(administrators, {systemFull, administratorsFull, {users, kReadAndExecute}},
                                       inherited);
    case Access::TestFolder: {
      auto user = processUserSid();
      if (!user) return base::fail(user.error());
      return SecurityDescriptor::build({}, {{*user, FILE_ALL_ACCESS}, administratorsFull}, inherited);
    }
  }
  return base::fail(base::Error("access list: unknown kind", {base::Kind::InvalidInput}));
}

base::Result<std::unique_ptr<SecurityDescriptor>> ownerOnlyDescriptor() {
  auto user = processUserSid();
  if (!user) return base::fail(user.error());
  return SecurityDescriptor::build({}, {{*user, FILE_ALL_ACCESS}}, 0);
}

}  // namespace zrk::platform::win32
