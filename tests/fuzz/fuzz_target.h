#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zrk::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A parser of outside input under test: `run` must accept any bytes without crashing,
// hanging or allocating without bound; `seeds` are well-formed inputs to mutate.
struct Target {
  std::string name;
  std::function<std::vector<Bytes>()> seeds;
  std::function<void(std::span<const std::uint8_t>)> run;
};

// Every target of the project, defined in targets.cpp.
const std::vector<Target>& allTargets();

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace zrk::fuzz
