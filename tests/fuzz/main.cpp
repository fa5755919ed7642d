// Runs the parsers of outside input over mutations of well-formed seeds:
//   zrk-fuzz <target|all> [--iterations N] [--seed S] [--max-size BYTES] [--write-seeds DIR] [FILE...]
// Files given are run as they are (to replay a finding). --write-seeds writes each target's
// built-in seeds as DIR/<target>/builtin-<n> (the start of the libFuzzer corpus) and runs nothing. Best built in the asan preset, where a
// fault ends the run with the sanitizer's report; otherwise a crash or hang is the finding.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "fuzz/fuzz_target.h"
#include "fuzz/mutator.h"
#include "global/utf8_path.h"

namespace {

struct Options {
  std::string target;
  std::uint64_t iterations = 20000;
  std::uint64_t seed = 1;
  std::size_t maxSize = 256 * 1024;
  std::string seedDir;
  std::vector<std::string> files;
};

bool parseOptions(int argc, char** argv, Options& options) {
  if (argc < 2) return false;
  options.target = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--iterations") options.iterations = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--seed") options.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--max-size") options.maxSize = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--write-seeds") options.seedDir = value();
    else if (arg.starts_with("--")) return false;
    else options.files.push_back(arg);
  }
  return true;
}

void writeSeeds(const zrk::fuzz::Target& target, const std::string& dir) {
  auto folder = zrk::global::pathOfUtf8(dir) / target.name;
  std::filesystem::create_directories(folder);
  auto seeds = target.seeds();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(folder / fmt::format("builtin-{}", i), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
  }
}

void runTarget(const zrk::fuzz::Target& target, const Options& options) {
  for (const auto& file : options.files) {
    std::ifstream in(zrk::global::pathOfUtf8(file), std::ios::binary);
    zrk::fuzz::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target.run(data);
  }
  auto seeds = target.seeds();
  for (const auto& seed : seeds) target.run(seed);
  zrk::fuzz::Mutator mutator(options.seed, options.maxSize);
  for (std::uint64_t i = 0; i < options.iterations; ++i) target.run(mutator.mutate(seeds));
  fmt::print("{}: {} seeds, {} mutations, no fault\n", target.name, seeds.size(), options.iterations);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::cerr << "usage: zrk-fuzz <target|all> [--iterations N] [--seed S] [--max-size BYTES] [--write-seeds DIR] [FILE...]\ntargets:";
    for (const auto& t : zrk::fuzz::allTargets()) std::cerr << ' ' << t.name;
    std::cerr << '\n';
    return 2;
  }
  bool found = false;
  for (const auto& target : zrk::fuzz::allTargets()) {
    if (options.target == "all" || options.target == target.name) {
      if (options.seedDir.empty()) runTarget(target, options);
      else writeSeeds(target, options.seedDir);
      found = true;
    }
  }
  if (!found) {
    std::cerr << "unknown target: " << options.target << '\n';
    return 2;
  }
  return 0;
}
