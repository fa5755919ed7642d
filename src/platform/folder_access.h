#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zrk::platform {

// Who may do what in one kind of the suite's folders and files. On Windows each kind is one
// explicit access list, protected (nothing inherited from the folder above); a folder's
// entries reach everything created below it. The host keeps the permission bits its callers
// give and uses the kind only to know whose folder it is.
enum class Access {
  // The configuration folder and everything below it: SYSTEM and Administrators full control,
  // Users read (the suite's programs read their configuration and logs), nobody else anything.
  Configuration,
  // The seed file, its lock and the certificate folder of an installation: SYSTEM and
  // Administrators full control, nobody else anything.
  Secret,
  // The installation folder, below "Program Files" or anywhere else: SYSTEM and Administrators
  // full control, Users read and execute.
  Installation,
  // The extraction and portable folders of test systems: the user who creates them and
  // Administrators full control.
  TestFolder,
};

// The kind's name in log lines.
std::string_view accessName(Access access);

// Whose an existing folder or file is and whether someone else may change it.
struct Ownership {
  // The owner as the system names it (Windows: "DOMAIN\name" or the SID; host: the user name
  // or "uid N").
  std::string owner;
  // The owner is the system, the administrators or the user this process runs as (on Windows
  // an administrator: the installer runs elevated; host: root or this process's user).
  bool ownerTrusted = false;
  // The access list lets someone outside those write, delete or change the rights (Windows;
  // the host never says so: its permission bits stay as its callers set them).
  bool othersCanWrite = false;
  bool trusted() const { return ownerTrusted && !othersCanWrite; }
};

// Creates one folder with the access of `access`: Windows: its protected list, owned by
// Administrators when the process may set that owner (else by its own user); host: `perms`,
// reduced by the umask. An existing path fails with Kind::Exist, a missing parent with
// Kind::NotExist.
base::Result<void> makeDirectory(const std::filesystem::path& path, std::filesystem::perms perms, Access access);

// The owner and the access list of an existing folder or file. A symbolic link (on Windows
// also a junction) is refused with Kind::InvalidInput: what it points to is not the suite's,
// and taking it over would change someone else's rights.
// Errors: Kind::NotExist, Kind::PermissionDenied, Kind::InvalidInput, Kind::Io.
base::Result<Ownership> readOwnership(const std::filesystem::path& path);

// The error for a link where one of the suite's folders or files belongs.
base::Error linkRefused(const std::filesystem::path& path);

// Takes over an existing folder or file: owner Administrators, then the protected list of
// `access` (for a folder it reaches what below it inherits). The host never takes over:
// Kind::PermissionDenied, nothing changed.
base::Result<void> takeOver(const std::filesystem::path& path, Access access);

}  // namespace zrk::platform
