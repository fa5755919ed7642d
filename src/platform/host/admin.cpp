#include "platform/admin.h"

#include <unistd.h>

namespace zrk::platform {

bool amIAdmin() { return ::geteuid() == 0; }

}  // namespace zrk::platform
