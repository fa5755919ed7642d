#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/ed25519.h"
#include "payload/minisign.h"

namespace zrk::payloadtool {

// A minisign signing key: the key identifier and the Ed25519 key pair.
struct SecretKey {
  std::array<std::uint8_t, 8> keyId{};
  crypto::Ed25519KeyPair pair;

  payload::PublicKey publicKey() const;
};

// A new key with a random identifier and key pair.
base::Result<SecretKey> generateSecretKey();

// Parses the text of an unencrypted minisign secret-key file (as `minisign -G -W` writes it).
// Encrypted keys are refused with a message that says so; a key whose stored public half does
// not belong to its seed is refused as damaged.
base::Result<SecretKey> parseSecretKey(std::string_view text);

// The text of the unencrypted secret-key file for `key`, byte for byte as minisign writes one.
std::string formatSecretKey(const SecretKey& key);

base::Result<SecretKey> readSecretKeyFile(const std::filesystem::path& path);

}  // namespace zrk::payloadtool
