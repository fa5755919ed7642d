/*
 * Builds a certificate chain and its matching private key from two PEM texts. The certificate text
 * is sorted into chain blocks first, then the first private key block of the other text is chosen.
 * After that the leaf and the key are parsed and checked against each other. Other block types met
 * on the way are remembered just to give a more precise error, for instance when the two inputs
 * were swapped.
 */
#include "crypto/tls_key_pair.h"

#include <string>

#include <fmt/format.h>

#include "crypto/pem.h"

namespace zrk::crypto {

namespace {

base::Error tlsError(std::string text) { return base::Error(std::move(text), {base::Kind::InvalidInput}); }

// The leading space matters: "EC PRIVATE KEY" matches, "MYPRIVATE KEY" does not.
bool isPrivateKeyType(std::string_view type) { return type == "PRIVATE KEY" || type.ends_with(" PRIVATE KEY"); }

// The key of one PEM block in whichever of the three DER forms it is written.
base::Result<PrivateKey> parseAnyPrivateKey(ByteView der) {
  // The block's type is not consulted: the first parser that accepts the DER wins, and the errors
  // of the others are dropped.
  if (auto key = parsePkcs1PrivateKey(der)) return key;
  if (auto key = parsePkcs8PrivateKey(der)) return key;
  if (auto key = parseEcPrivateKey(der)) return key;
  return base::fail(tlsError("tls: failed to parse private key"));
}

}  // namespace

base::Result<TlsKeyPair> loadX509KeyPair(std::string_view certPem, std::string_view keyPem) {
  TlsKeyPair pair;
  bool sawKeyInCertInput = false;
  std::vector<PemBlock> certBlocks = pemDecodeAll(certPem);
  for (auto& block : certBlocks) {
    if (block.type == "CERTIFICATE") {
      pair.chain.push_back(std::move(block.bytes));
    } else if (isPrivateKeyType(block.type)) {
      sawKeyInCertInput = true;
    }
  }
  if (pair.chain.empty()) {
    if (certBlocks.empty()) return base::fail(tlsError("tls: failed to find any PEM data in certificate input"));
    if (sawKeyInCertInput) {
      return base::fail(tlsError(
          "tls: failed to find certificate PEM data in certificate input, but did find a private key; PEM inputs may "
          "have been switched"));
    }
    return base::fail(tlsError("tls: failed to find any PEM data in certificate input"));
  }

  std::vector<PemBlock> keyBlocks = pemDecodeAll(keyPem);
  const PemBlock* keyBlock = nullptr;
  bool sawCertInKeyInput = false;
  for (const auto& block : keyBlocks) {
    if (isPrivateKeyType(block.type)) {
      // Points into keyBlocks, which must stay alive and unchanged until the key is parsed below.
      keyBlock = &block;
      break;
    }
    if (block.type == "CERTIFICATE") sawCertInKeyInput = true;
  }
  if (keyBlock == nullptr) {
    if (keyBlocks.empty()) return base::fail(tlsError("tls: failed to find any PEM data in key input"));
    if (sawCertInKeyInput) {
      return base::fail(tlsError("tls: found a certificate rather than a key in the PEM for the private key"));
    }
    return base::fail(tlsError("tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input"));
  }

  // Just the first certificate is parsed here; the rest of the chain is passed on as raw DER.
  auto leaf = parseCertificate(pair.chain.front());
  if (!leaf) return base::fail(leaf.error());
  auto key = parseAnyPrivateKey(keyBlock->bytes);
  if (!key) return base::fail(key.error());
  if (!key->canSign()) {
    return base::fail(tlsError(fmt::format("tls: unsupported private key type {}", keyTypeName(key->type))));
  }
  auto matches = keyMatchesCertificate(*key, pair.chain.front());
  // A comparison that itself fails is reported as a mismatch too.
  if (!matches || !*matches) return base::fail(tlsError("tls: private key does not match public key"));
  pair.key = std::move(*key);
  return pair;
}

}  // namespace zrk::crypto
