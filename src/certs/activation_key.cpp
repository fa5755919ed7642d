#include "certs/activation_key.h"

#include <fmt/format.h>

#include "crypto/codec.h"
#include "zorb/hpke.h"

namespace zrk::certs {

base::Result<std::string> maskPublicKey(crypto::ByteView publicKey, crypto::ByteView pad) {
  if (pad.size() != publicKey.size()) {
    return base::fail(base::Error(fmt::format("Maske hat {} statt {} Bytes", pad.size(), publicKey.size()),
                                  {base::Kind::InvalidInput}));
  }
  crypto::Bytes joined(pad.begin(), pad.end());
  for (std::size_t i = 0; i < publicKey.size(); ++i) joined.push_back(publicKey[i] ^ pad[i]);
  return crypto::base64Encode(joined);
}

base::Result<crypto::Bytes> unmaskActivationKey(std::string_view activationKey) {
  auto joined = crypto::base64Decode(activationKey);
  if (!joined) return base::fail(joined.error());
  constexpr std::size_t expected = 2 * zorb::kX448PublicKeySize;
  if (joined->size() != expected) {
    return base::fail(base::Error(fmt::format("Aktivierungsschlüssel hat {} statt {} Bytes", joined->size(), expected),
                                  {base::Kind::InvalidInput}));
  }
  const std::size_t half = joined->size() / 2;
  crypto::Bytes publicKey(half);
  for (std::size_t i = 0; i < half; ++i) publicKey[i] = (*joined)[i] ^ (*joined)[half + i];
  return publicKey;
}

}  // namespace zrk::certs
