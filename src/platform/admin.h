#pragma once

namespace zrk::platform {

// True when the process runs with administrator rights. Windows: the raw device
// "\\.\PHYSICALDRIVE0" opens; host: the effective user is the superuser.
bool amIAdmin();

}  // namespace zrk::platform
