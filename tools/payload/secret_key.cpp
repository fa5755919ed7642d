#include "secret_key.h"

#include <algorithm>

#include "crypto/codec.h"
#include "crypto/random.h"

namespace zrk::payloadtool {
namespace {

// Layout of the decoded secret-key line: signature algorithm "Ed", key derivation algorithm
// (two zero bytes when the key is not encrypted), checksum algorithm "B2", 32 bytes of salt,
// 8 bytes of ops limit, 8 bytes of memory limit, then the key identifier, the 64-byte Ed25519
// secret key (seed and public key) and a 32-byte checksum. Unencrypted keys carry zeros for
// salt, limits and checksum.
constexpr std::size_t kKeyIdOffset = 2 + 2 + 2 + 32 + 8 + 8;
constexpr std::size_t kSeedOffset = kKeyIdOffset + 8;
constexpr std::size_t kPublicOffset = kSeedOffset + 32;
constexpr std::size_t kSecretKeySize = kPublicOffset + 32 + 32;
constexpr std::string_view kComment = "untrusted comment: minisign encrypted secret key";

}  // namespace

payload::PublicKey SecretKey::publicKey() const {
  payload::PublicKey pk;
  pk.keyId = keyId;
  pk.key = pair.publicKey;
  return pk;
}

base::Result<SecretKey> generateSecretKey() {
  SecretKey key;
  if (auto filled = crypto::fillRandom(key.keyId); !filled) return base::fail(filled.error());
  auto pair = crypto::ed25519GenerateKeyPair();
  if (!pair) return base::fail(pair.error());
  key.pair = *pair;
  return key;
}

base::Result<SecretKey> parseSecretKey(std::string_view text) {
  auto lineEnd = text.find('\n');
  if (!text.starts_with("untrusted comment:") || lineEnd == std::string_view::npos) {
    return base::failf("invalid secret key: the comment line is missing");
  }
  std::string_view line = text.substr(lineEnd + 1);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  auto raw = crypto::base64Decode(line);
  if (!raw) return base::fail(base::wrap("invalid secret key", raw.error()));
  if (raw->size() != kSecretKeySize) {
    return base::failf("invalid secret key: length {} instead of {}", raw->size(), kSecretKeySize);
  }
  const auto& bytes = *raw;
  if (bytes[0] != 'E' || bytes[1] != 'd' || bytes[4] != 'B' || bytes[5] != '2') {
    return base::failf("invalid secret key: unknown algorithm");
  }
  if (bytes[2] != 0 || bytes[3] != 0) {
    return base::failf("encrypted secret keys are not supported; create the key with `minisign -G -W`");
  }
  SecretKey key;
  std::copy_n(bytes.begin() + kKeyIdOffset, 8, key.keyId.begin());
  auto pair = crypto::ed25519KeyPairFromSeed(crypto::ByteView(bytes.data() + kSeedOffset, 32));
  if (!pair) return base::fail(pair.error());
  if (!std::equal(pair->publicKey.begin(), pair->publicKey.end(), bytes.begin() + kPublicOffset)) {
    return base::failf("invalid secret key: the public half does not belong to the key");
  }
  key.pair = *pair;
  return key;
}

std::string formatSecretKey(const SecretKey& key) {
  crypto::Bytes bytes(kSecretKeySize, 0);
  bytes[0] = 'E';
  bytes[1] = 'd';
  bytes[4] = 'B';
  bytes[5] = '2';
  std::copy(key.keyId.begin(), key.keyId.end(), bytes.begin() + kKeyIdOffset);
  std::copy(key.pair.seed.begin(), key.pair.seed.end(), bytes.begin() + kSeedOffset);
  std::copy(key.pair.publicKey.begin(), key.pair.publicKey.end(), bytes.begin() + kPublicOffset);
  std::string text = std::string(kComment) + "\n" + crypto::base64Encode(bytes) + "\n";
  crypto::wipe(bytes);
  return text;
}

base::Result<SecretKey> readSecretKeyFile(const std::filesystem::path& path) {
  auto text = payload::readWholeFile(path);
  if (!text) return base::fail(text.error());
  auto key = parseSecretKey(*text);
  crypto::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text->data()), text->size()));
  if (!key) return base::fail(base::wrap(path.string(), key.error()));
  return key;
}

}  // namespace zrk::payloadtool
