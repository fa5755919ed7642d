#include "platform/service_redirect.h"

namespace zrk::platform {

std::optional<std::string> redirectedServiceUrl(std::string_view) { return std::nullopt; }

}  // namespace zrk::platform
