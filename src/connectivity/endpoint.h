#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "global/endpoints.h"

namespace zrk::connectivity {

using global::PortNumber;

// One probed local endpoint of the suite with its result. The JSON keys are those of the
// suite's own status interface.
struct EndPoint {
  std::string Name;        // "Endpunkt", for example "Frontend-Reverseproxy"
  PortNumber Port = 0;     // "Port", left out when 0
  bool IsTLS = false;      // "IstTLS", left out when false: probed with HTTPS
  bool IsRunning = false;  // "Verfügbar": set once a probe succeeded
  // "Nachricht", left out when empty: the message format shown when the endpoint stays
  // unreachable; it receives the name and the port ("{}" places).
  std::string ErrorMsg;

  bool operator==(const EndPoint&) const = default;
};

std::string EncodeJSON(const EndPoint& endPoint);
// The record of a JSON object; missing keys keep their defaults. Errors (Kind::InvalidInput):
// not JSON, not an object, a value of the wrong type or a port outside 0..65535.
base::Result<EndPoint> DecodeEndPoint(std::string_view json);

// The endpoint's ErrorMsg filled with its name and port.
std::string UnreachableMessage(const EndPoint& endPoint);

}  // namespace zrk::connectivity
