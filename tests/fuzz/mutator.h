#pragma once

#include <random>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace zrk::fuzz {

// Deterministic structure-blind mutations (bit flips, special bytes, cuts, insertions,
// repeats and splices of other seeds), bounded to `maxSize` bytes.
class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t maxSize) : random_(seed), maxSize_(maxSize) {}
  Bytes mutate(const std::vector<Bytes>& seeds);

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  void mutateOnce(Bytes& data, const std::vector<Bytes>& seeds);

  std::mt19937_64 random_;
  std::size_t maxSize_;
};

}  // namespace zrk::fuzz
