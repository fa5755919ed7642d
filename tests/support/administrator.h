#pragma once

#include <gtest/gtest.h>

#include "platform/admin.h"

// Skips the current test where the process lacks administrator rights (on the host: is not
// root): the installer refuses to install, replace or uninstall without them ("Bitte starten
// Sie den Installer mit Administratorrechten."), so such a test could only fail. For a test
// body or a fixture's SetUp.
#define ZRK_SKIP_UNLESS_ADMINISTRATOR()                                                    \
  do {                                                                                     \
    if (!::zrk::platform::amIAdmin())                                                      \
      GTEST_SKIP() << "needs administrator rights (root on this host), as the installer "  \
                      "installs only with them; run the tests as root to include it";      \
  } while (false)
