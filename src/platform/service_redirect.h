#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zrk::platform {

// Where the host build reaches one of the operator's services instead of its real host.
//
// On Windows: always nothing; the services are reached at their hosts.
// On the development host: the first line of "<host root>/network/<host>" when that file
// exists and names a loopback address ("http://127.0.0.1:<port>" or "http://[::1]:<port>",
// an optional "https" scheme and no path), else nothing. The host root is the environment
// variable ZRK_HOST_ROOT (default "/var/lib/zrk-host"). This lets end-to-end runs point the
// installer at local stand-ins of the operator's services; it can never send anything to a
// host other than this machine. Thread-safe.
std::optional<std::string> redirectedServiceUrl(std::string_view host);

}  // namespace zrk::platform
