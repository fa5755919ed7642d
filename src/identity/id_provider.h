#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "global/io_handler.h"
#include "identity/binary_time.h"
#include "identity/identifier.h"

namespace zrk::identity {

// The collaborators of the identifier provider, each replaceable for tests and tools.
struct ProviderDeps {
  global::IOHandler ioHandler = global::DefaultIOHandler();
  // The machine GUID text; the platform registry's by default.
  std::function<base::Result<std::string>()> machineGuid;
  // The creation time of new and converted seed records; the local time by default.
  std::function<BinaryTime()> now;
};

// Application salt of the instance identifier.
inline constexpr std::string_view kInstanceIdSalt = "Wiesel_Tor_493";

// NewIdentifier with its collaborators given; empty functions take the defaults.
std::shared_ptr<Identifier> NewIdentifierWith(std::shared_ptr<logging::Entry> logger, bool seedCreationEnabled,
                                              ProviderDeps deps);

}  // namespace zrk::identity
