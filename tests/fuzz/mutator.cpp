/*
 * Builds one fuzz input by copying a well-formed seed, applying a few random edits in a row and
 * capping the length last. Each edit works on the result of the one before, while the seeds stay
 * unchanged. Adding or reordering a draw shifts the choices after it.
 */
#include "fuzz/mutator.h"

#include <algorithm>
#include <array>

namespace zrk::fuzz {

Bytes Mutator::mutate(const std::vector<Bytes>& seeds) {
  Bytes data = seeds.empty() ? Bytes{} : seeds[below(seeds.size())];
  std::size_t rounds = 1 + below(4);
  for (std::size_t i = 0; i < rounds; ++i) mutateOnce(data, seeds);
  // Capped only after all rounds, so the data may exceed maxSize_ in between; the cut drops the
  // tail.
  if (data.size() > maxSize_) data.resize(maxSize_);
  return data;
}

void Mutator::mutateOnce(Bytes& data, const std::vector<Bytes>& seeds) {
  static constexpr std::array<std::uint8_t, 8> special = {0x00, 0x01, 0x7f, 0x80, 0xff, '0', '7', '/'};
  switch (below(7)) {
    case 0:  // flip one bit
      if (!data.empty()) data[below(data.size())] ^= static_cast<std::uint8_t>(1u << below(8));
      break;
    case 1:  // a special byte
      if (!data.empty()) data[below(data.size())] = special[below(special.size())];
      break;
    case 2:  // cut the end
      data.resize(below(data.size() + 1));
      break;
    case 3: {  // insert random bytes
      Bytes extra(1 + below(16));
      for (auto& b : extra) b = static_cast<std::uint8_t>(below(256));
      // The + 1 admits the end as a position, which also lets empty data grow again.
      data.insert(data.begin() + static_cast<std::ptrdiff_t>(below(data.size() + 1)), extra.begin(), extra.end());
      break;
    }
    case 4: {  // delete a range
      if (data.empty()) break;
      std::size_t from = below(data.size());
      // Keeps the range inside the data: with 100 bytes and from = 90, count is at most 10.
      std::size_t count = 1 + below(std::min<std::size_t>(64, data.size() - from));
      data.erase(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(from + count));
      break;
    }
    case 5: {  // repeat a range
      if (data.empty()) break;
      std::size_t from = below(data.size());
      std::size_t count = 1 + below(std::min<std::size_t>(512, data.size() - from));
      // Copied first, since a vector must not insert a range of its own elements.
      Bytes copy(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(from + count));
      data.insert(data.begin() + static_cast<std::ptrdiff_t>(below(data.size() + 1)), copy.begin(), copy.end());
      break;
    }
    default: {  // splice the tail of another seed
      if (seeds.empty()) break;
      const Bytes& other = seeds[below(seeds.size())];
      data.resize(below(data.size() + 1));
      // May equal other.size(), which appends nothing and covers an empty seed.
      std::size_t from = below(other.size() + 1);
      data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
      break;
    }
  }
}

}  // namespace zrk::fuzz
