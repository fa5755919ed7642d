// The host stand-in's "sc": "zrk-sc query <name>" and "zrk-sc qc <name>", printing what the
// Windows command prints and ending with its exit codes (0, 1060 for a missing service, the
// Win32 code of another failure, 1639 for a bad command line).
#include <iostream>
#include <string>
#include <string_view>

#include "platform/service_manager.h"
#include "sc_text.h"

namespace {

constexpr int kInvalidCommandLine = 1639;
constexpr int kServiceDoesNotExist = 1060;
constexpr int kGeneralFailure = 1;

int fail(std::string_view operation, const zrk::base::Error& err) {
  const bool missing = zrk::base::is(err, zrk::base::Kind::NotExist);
  const int code = missing ? kServiceDoesNotExist : kGeneralFailure;
  std::string_view text = err.text();
  if (auto colon = text.rfind(": "); colon != std::string_view::npos) text = text.substr(colon + 2);
  std::cout << zrk::sc::failureText(operation, static_cast<unsigned long>(code), text);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "query" && std::string_view(argv[1]) != "qc")) {
    std::cout << "DESCRIPTION:\n        zrk-sc is the host stand-in of the service control program.\n"
                 "USAGE:\n        zrk-sc query <service>\n        zrk-sc qc <service>\n";
    return kInvalidCommandLine;
  }
  const std::string_view command = argv[1];
  const std::string name = argv[2];
  auto manager = zrk::platform::scm::connect();
  if (!manager) return fail("OpenSCManager", manager.error());
  auto service = (*manager)->open(name);
  if (!service) return fail(command == "query" ? "EnumQueryServicesStatus:OpenService" : "OpenService", service.error());
  if (command == "query") {
    auto status = (*service)->queryStatus();
    if (!status) return fail("QueryServiceStatus", status.error());
    std::cout << zrk::sc::queryText(name, *status);
  } else {
    auto config = (*service)->queryConfig();
    if (!config) return fail("QueryServiceConfig", config.error());
    std::cout << zrk::sc::configText(name, *config);
  }
  return 0;
}
