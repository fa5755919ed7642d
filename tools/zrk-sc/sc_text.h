#pragma once

#include <string>
#include <string_view>

#include "platform/service_manager.h"

// The texts of the Windows "sc" command for the answers the stand-in gives.
namespace zrk::sc {

// The block of "sc query <name>".
std::string queryText(std::string_view name, const platform::scm::Status& status);

// The block of "sc qc <name>".
std::string configText(std::string_view name, const platform::scm::Config& config);

// The failure of an operation on the service: "[SC] <operation> FAILED <code>:\n\n<text>.\n".
std::string failureText(std::string_view operation, unsigned long code, std::string_view text);

}  // namespace zrk::sc
