// The child of the process tests, started through the platform's process functions:
//   process_peer args <arguments...>   prints each argument as "<length>:<text>\n" (the C
//                                      runtime's own split of the command line)
//   process_peer streams <code>        writes "out" to standard output, "err" to standard
//                                      error, and ends with <code>
//   process_peer env <name>            prints the variable's value
//   process_peer touch <go> <file>     creates <file> once <go> exists (gives up after 60 s)
//   process_peer sleep                 sleeps 60 s
//   process_peer stdin <file>          reads standard input to its end and writes the number
//                                      of bytes it held into <file>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("%zu:%s\n", std::strlen(argv[i]), argv[i]);
    return 0;
  }
  if (mode == "streams" && argc == 3) {
    std::fputs("out", stdout);
    std::fflush(stdout);
    std::fputs("err", stderr);
    std::fflush(stderr);
    return std::atoi(argv[2]);
  }
  if (mode == "env" && argc == 3) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s", value ? value : "<unset>");
    return 0;
  }
  if (mode == "touch" && argc == 4) {
    for (int i = 0; i < 6000 && !std::ifstream(argv[2]).good(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ofstream(argv[3]) << "done";
    return 0;
  }
  if (mode == "stdin" && argc == 3) {
    std::size_t count = 0;
    while (std::fgetc(stdin) != EOF) ++count;
    std::ofstream(argv[2]) << count;
    return 0;
  }
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  return 64;
}
