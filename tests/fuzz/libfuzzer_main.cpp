// The libFuzzer entry of one target, chosen at build time by ZRK_FUZZ_TARGET.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zrk::fuzz::Target* target = [] {
    const auto* found = zrk::fuzz::findTarget(ZRK_FUZZ_TARGET);
    zrk::fuzz::require(found != nullptr, "the target is known");
    return found;
  }();
  target->run({data, size});
  return 0;
}
