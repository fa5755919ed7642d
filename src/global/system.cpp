#include "global/system.h"

#include "platform/admin.h"

namespace zrk::global {

bool AmIAdmin() { return platform::amIAdmin(); }

base::Result<bool> DisableSendingMetricsTelemetry() { return false; }

}  // namespace zrk::global
