#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zrk::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A parser of outside input under test: `run` must accept any bytes without crashing,
// hanging or allocating without bound, and aborts (through `require`) when a property that
// must hold for every input is broken; `seeds` are well-formed inputs to mutate.
struct Target {
  std::string name;
  std::function<std::vector<Bytes>()> seeds;
  std::function<void(std::span<const std::uint8_t>)> run;
};

// Every target of the project, defined in targets.cpp.
const std::vector<Target>& allTargets();

// The target named `name`, or nullptr.
const Target* findTarget(std::string_view name);

// Ends the process with a message when `holds` is false, so that the fuzzer saves the input.
void require(bool holds, std::string_view property);

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string_view textOf(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace zrk::fuzz
