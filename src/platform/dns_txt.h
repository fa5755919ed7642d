#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zrk::platform {

// A DNS server to ask instead of the system's configured ones (tests: a local server).
struct DnsServer {
  std::string address;  // an IPv4 address, "127.0.0.1"
  std::uint16_t port = 53;
};

// The TXT records of `name` through the system resolver (or `server` when given), one text
// per record with its character strings joined. Errors (Kind::Network): "lookup <name>: no
// such host" for a name that does not exist, "lookup <name>: no TXT record" when it has no TXT
// record, or the resolver's failure. Safe for use from several threads.
base::Result<std::vector<std::string>> lookupTxt(std::string_view name,
                                                 const std::optional<DnsServer>& server = std::nullopt);

}  // namespace zrk::platform
