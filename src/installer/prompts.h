#pragma once

#include "installer/installation.h"

namespace zrk::installer {

// The questions of an interactive installation. Each returns 0 when the installation may go
// on and 1 when the user declined it or pressed Ctrl+C (noticed between the questions).
// Invalid answers are reported and the question is asked again.

// A fresh installation: the installation folder (unless an option or a configuration file
// named one; created and checked by SetupInstallPath), the frontend port (1 to 65525, so that
// the backend port, 10 above it, stays a port), in a production build the test mode, the
// certificate questions and the final "j"/"n" (exactly these letters). Empty answers take
// the defaults shown. On "j" the backend port becomes the frontend port plus 10.
// Outputs: ShellConfiguration.InstallPath, FrontendPort, BackendPort, IstTestsystem, a
// LogDirectory (the default when empty) and the certificate answers.
int PrepareInteractiveFresh(Installation& inst);

// Replacing an earlier installation: the certificate questions and the final question, whose
// answer counts in any letter case.
int PrepareInteractiveDirty(Installation& inst);

// Whether to order a certificate (default yes) into Args.Cert and, if so, the additional IP
// addresses and host names for it into Args.AdditionalIPs and Args.AdditionalHostnames. Each
// question is shown once and its answer read again until it is valid.
void askForZRKCertInfo(Installation& inst);

}  // namespace zrk::installer
