#include <iostream>
#include <string>
#include <vector>

#include "container_commands.h"
#include "identity_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (zrk::tools::isContainerCommand(args)) return zrk::tools::runContainerCommand(args, std::cout, std::cerr);
  return zrk::tools::runIdentityTool(args, std::cout, std::cerr);
}
