#pragma once

#include <cstddef>
#include <memory>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

enum class HashAlgorithm { Sha1, Sha256, Sha512, Blake2b512 };

// Digest length in bytes: 20, 32, 64, 64.
std::size_t digestSize(HashAlgorithm algorithm);

// A streaming hash. Construction never fails; a failure of the library (which practically
// cannot happen) is reported by final(). final() may be called once; later calls and updates
// after it fail.
class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  void update(ByteView data);
  base::Result<Bytes> final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One-shot digest of `data`.
base::Result<Bytes> hash(HashAlgorithm algorithm, ByteView data);

}  // namespace zrk::crypto
