#include "sc_text.h"

#include <fmt/format.h>

namespace zrk::sc {
namespace {

using platform::scm::State;

std::string_view stateName(State state) {
  switch (state) {
    case State::Stopped: return "STOPPED";
    case State::StartPending: return "START_PENDING";
    case State::StopPending: return "STOP_PENDING";
    case State::Running: return "RUNNING";
    case State::ContinuePending: return "CONTINUE_PENDING";
    case State::PausePending: return "PAUSE_PENDING";
    case State::Paused: return "PAUSED";
  }
  return "UNKNOWN";
}

std::string_view startTypeName(std::uint32_t type) {
  switch (type) {
    case 0: return "BOOT_START";
    case 1: return "SYSTEM_START";
    case 2: return "AUTO_START";
    case 3: return "DEMAND_START";
    case 4: return "DISABLED";
    default: return "";
  }
}

std::string_view errorControlName(std::uint32_t control) {
  switch (control) {
    case 0: return "IGNORE";
    case 1: return "NORMAL";
    case 2: return "SEVERE";
    case 3: return "CRITICAL";
    default: return "";
  }
}

}  // namespace

std::string queryText(std::string_view name, const platform::scm::Status& status) {
  const bool running = status.state == State::Running;
  return fmt::format(
      "\nSERVICE_NAME: {}\n"
      "        TYPE               : 10  WIN32_OWN_PROCESS\n"
      "        STATE              : {}  {}\n"
      "                                ({}, NOT_PAUSABLE, {})\n"
      "        WIN32_EXIT_CODE    : {}  (0x{:x})\n"
      "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
      "        CHECKPOINT         : 0x0\n"
      "        WAIT_HINT          : 0x0\n",
      name, static_cast<std::uint32_t>(status.state), stateName(status.state),
      running ? "STOPPABLE" : "NOT_STOPPABLE", running ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN",
      status.win32ExitCode, status.win32ExitCode);
}

std::string configText(std::string_view name, const platform::scm::Config& config) {
  return fmt::format(
      "[SC] QueryServiceConfig SUCCESS\n\n"
      "SERVICE_NAME: {}\n"
      "        TYPE               : {:x}  WIN32_OWN_PROCESS\n"
      "        START_TYPE         : {}   {}\n"
      "        ERROR_CONTROL      : {}   {}\n"
      "        BINARY_PATH_NAME   : {}\n"
      "        LOAD_ORDER_GROUP   : \n"
      "        TAG                : 0\n"
      "        DISPLAY_NAME       : {}\n"
      "        DEPENDENCIES       : \n"
      "        SERVICE_START_NAME : {}\n",
      name, config.serviceType, config.startType, startTypeName(config.startType), config.errorControl,
      errorControlName(config.errorControl), config.binaryPath, config.displayName, config.account);
}

std::string failureText(std::string_view operation, unsigned long code, std::string_view text) {
  return fmt::format("[SC] {} FAILED {}:\n\n{}.\n\n", operation, code, text);
}

}  // namespace zrk::sc
