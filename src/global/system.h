#pragma once

#include "base/result.h"

namespace zrk::global {

// True when the process has administrator rights (Windows: the raw device
// "\\.\PHYSICALDRIVE0" opens read-only; the handle is closed at once). Any failure is false.
bool AmIAdmin();

// The installer's answer to the telemetry client whether sending metric telemetry is
// disabled: never (false, no error).
base::Result<bool> DisableSendingMetricsTelemetry();

}  // namespace zrk::global
