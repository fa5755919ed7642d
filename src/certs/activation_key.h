#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::certs {

// The activation key, the credential with which an installation orders a certificate: the
// standard base64 text (with padding) of a random pad followed by the public key XORed with
// that pad. For the 56-byte installation key: 112 bytes, 152 characters.
inline constexpr std::size_t kActivationKeyTextSize = 152;

// The activation key of `publicKey` masked with `pad`; `pad` must be as long as the key
// (Kind::InvalidInput otherwise).
base::Result<std::string> maskPublicKey(crypto::ByteView publicKey, crypto::ByteView pad);

// The public key inside an activation key: the XOR of its two halves. Errors
// (Kind::InvalidInput): the base64 decoder's error, or "Aktivierungsschlüssel hat 113 statt
// 112 Bytes" for anything but two halves of 56 bytes.
base::Result<crypto::Bytes> unmaskActivationKey(std::string_view activationKey);

}  // namespace zrk::certs
