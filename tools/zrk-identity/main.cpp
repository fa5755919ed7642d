#include <iostream>
#include <string>
#include <vector>

#include "identity_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zrk::tools::runIdentityTool(args, std::cout, std::cerr);
}
