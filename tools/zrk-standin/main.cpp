// zrk-standin: plays the operator's services on loopback for tests and demonstrations.
// See README.md.

#include <iostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "platform/signals.h"
#include "standin_run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zrk::base::Context ctx;
  zrk::platform::cancelOnInterrupt(ctx);
  return zrk::standin::runStandIn(args, ctx, std::cout, std::cerr);
}
