#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace zrk::logging {
class Entry;
}  // namespace zrk::logging

namespace zrk::identity {

// The instance-identifier provider. Every operation takes the configuration folder, reads the
// seed file "seed.file" in it anew and serialises with every other provider of the process on
// one lock. With seed creation enabled a missing or unusable seed file is replaced by a new
// one (which changes both identifiers); otherwise its error is returned.
class Identifier {
 public:
  virtual ~Identifier() = default;

  // The 64-byte crypto identifier from which the installation's key pair is derived. Errors:
  // "konnte machine ID nicht erzeugen: ...", "konnte machine ID nicht dekodieren: ...",
  // "konnte machine ID nicht mit Seed schützen: ...".
  virtual base::Result<std::vector<std::uint8_t>> CryptoID(const std::filesystem::path& folder) = 0;
  // The instance identifier: 16 characters of "A"-"Z" and "2"-"7"; same errors as CryptoID.
  virtual base::Result<std::string> InstanceID(const std::filesystem::path& folder) = 0;
  // True when the seed file exists and verifies; never creates or replaces it.
  virtual base::Result<bool> IsSeedValid(const std::filesystem::path& folder) = 0;
  // When the seed record was created (or converted from the previous version).
  virtual base::Result<std::chrono::system_clock::time_point> SeedCreated(const std::filesystem::path& folder) = 0;
  // The seed file's last modification time.
  virtual base::Result<std::chrono::system_clock::time_point> SeedLastMod(const std::filesystem::path& folder) = 0;
};

// A provider logging through `logger` with the field "context" = "ID", on the operating
// system's file operations and the machine GUID of the platform registry. `logger` may be null
// (nothing is logged).
std::shared_ptr<Identifier> NewIdentifier(std::shared_ptr<logging::Entry> logger, bool seedCreationEnabled);

}  // namespace zrk::identity
