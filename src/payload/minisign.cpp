#include "payload/minisign.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <zrk/settings.h>

#include "crypto/blake2b.h"
#include "crypto/codec.h"
#include "crypto/ed25519.h"

namespace zrk::payload {
namespace {

using base::Error;
using base::Kind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kPublicKeySize = 42;    // tag, key id, Ed25519 key
constexpr std::size_t kSignatureSize = 74;    // tag, key id, Ed25519 signature
constexpr std::size_t kGlobalSignatureSize = 64;
// Data passes through one fixed buffer into the digest; memory stays constant.
constexpr std::size_t kReadBufferSize = std::size_t{1} << 20;

std::string_view trimTrailingCR(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Standard Base64 with padding; line-break characters are skipped.
std::optional<Bytes> decodeBase64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  auto decoded = crypto::base64Decode(compact);
  if (!decoded) return std::nullopt;
  return Bytes(decoded->begin(), decoded->end());
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view tag) {
  return bytes.size() >= tag.size() && std::equal(tag.begin(), tag.end(), bytes.begin(),
                                                  [](char a, std::uint8_t b) {
                                                    return static_cast<std::uint8_t>(a) == b;
                                                  });
}

Error signatureInvalid() { return Error(std::string(kSignatureInvalidText), {Kind::Signature}); }

}  // namespace

// The running BLAKE2b-512 digest of every byte a VerifiedReader passes on.
class VerifiedReader::Digest {
 public:
  crypto::Blake2b512 state;
};

std::string PublicKey::keyIdHex() const {
  std::string hex;
  for (std::size_t i = keyId.size(); i-- > 0;) hex += fmt::format("{:02X}", keyId[i]);
  return hex;
}

base::Result<PublicKey> parsePublicKey(std::string_view text) {
  // The key line is the line after the untrusted comment, or the text itself.
  std::string_view rest = text;
  if (rest.starts_with("untrusted comment:")) {
    auto lineEnd = rest.find('\n');
    if (lineEnd == std::string_view::npos) return base::failf("invalid public key: no key line");
    rest.remove_prefix(lineEnd + 1);
  }
  auto lineEnd = rest.find('\n');
  std::string_view keyLine = trimTrailingCR(rest.substr(0, lineEnd));
  auto decoded = decodeBase64(keyLine);
  if (!decoded) return base::failf("invalid public key: illegal base64 data");
  if (decoded->size() != kPublicKeySize) {
    return base::failf("invalid public key: length {} instead of {}", decoded->size(), kPublicKeySize);
  }
  if (!startsWith(*decoded, "Ed")) return base::failf("invalid public key: unknown algorithm");
  PublicKey pk;
  std::copy_n(decoded->begin() + 2, pk.keyId.size(), pk.keyId.begin());
  std::copy_n(decoded->begin() + 10, pk.key.size(), pk.key.begin());
  return pk;
}

std::string formatPublicKey(const PublicKey& key) {
  Bytes raw = {'E', 'd'};
  raw.insert(raw.end(), key.keyId.begin(), key.keyId.end());
  raw.insert(raw.end(), key.key.begin(), key.key.end());
  return fmt::format("untrusted comment: minisign public key {}\r\n{}\r\n", key.keyIdHex(),
                     crypto::base64Encode(raw));
}

bool isTestVersionFlag(std::string_view flag) {
  return flag.size() == 4 && std::equal(flag.begin(), flag.end(), "true", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

base::Result<PublicKey> MinisignPK(bool testVersion) {
  return parsePublicKey(testVersion ? settings::minisignPublicKeyTest
                                    : settings::minisignPublicKeyProd);
}

bool verifyDigest(std::span<const std::uint8_t, 64> digest, std::string_view signatureText,
                  const PublicKey& pk) {
  // Four parts split at line feeds; the fourth takes the rest of the text.
  std::array<std::string_view, 4> parts;
  std::string_view rest = signatureText;
  for (std::size_t i = 0; i < 3; ++i) {
    auto lineEnd = rest.find('\n');
    if (lineEnd == std::string_view::npos) return false;
    parts[i] = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + 1);
  }
  parts[3] = rest;

  if (!trimTrailingCR(parts[0]).starts_with(kUntrustedPrefix)) return false;
  std::string_view trustedLine = trimTrailingCR(parts[2]);
  if (!trustedLine.starts_with(kTrustedPrefix)) return false;
  std::string_view trustedComment = trustedLine.substr(kTrustedPrefix.size());

  auto signature = decodeBase64(parts[1]);
  auto globalSignature = decodeBase64(parts[3]);
  if (!signature || signature->size() != kSignatureSize) return false;
  if (!globalSignature || globalSignature->size() != kGlobalSignatureSize) return false;
  if (!startsWith(*signature, "Ed") && !startsWith(*signature, "ED")) return false;

  // The key identifier decides before any cryptography is done.
  if (!std::equal(pk.keyId.begin(), pk.keyId.end(), signature->begin() + 2)) return false;

  // Both tags are checked against the digest: only the pre-hashed form verifies.
  std::span<const std::uint8_t> sigBytes(signature->data() + 10, 64);
  if (!crypto::ed25519Verify(pk.key, digest, sigBytes)) return false;

  Bytes globalMessage(sigBytes.begin(), sigBytes.end());
  auto comment = bytesOf(trustedComment);
  globalMessage.insert(globalMessage.end(), comment.begin(), comment.end());
  return crypto::ed25519Verify(pk.key, globalMessage, *globalSignature);
}

base::Result<bool> MinisignVerify(base::Reader& data, std::string_view signatureText,
                                  const PublicKey& pk) {
  crypto::Blake2b512 digest;
  std::vector<std::uint8_t> buf(kReadBufferSize);
  for (;;) {
    auto got = data.read(buf);
    if (!got) return base::fail(got.error());
    if (*got == 0) break;
    digest.update(std::span<const std::uint8_t>(buf.data(), *got));
  }
  auto sum = digest.final();
  if (!sum) return base::fail(sum.error());
  return verifyDigest(*sum, signatureText, pk);
}

VerifiedReader::VerifiedReader(std::unique_ptr<base::Reader> rc, std::string sig, PublicKey pk)
    : rc(std::move(rc)), m(std::make_unique<Digest>()), sig(std::move(sig)), pk(pk) {}

VerifiedReader::~VerifiedReader() = default;

base::Result<std::size_t> VerifiedReader::read(std::span<std::uint8_t> buf) {
  if (finished) return finish();
  if (!rc) return base::failf("read: file already closed");
  auto got = rc->read(buf);
  if (!got) return got;
  if (*got > 0 || buf.empty()) {
    m->state.update(std::span<const std::uint8_t>(buf.data(), *got));
    return got;
  }
  // The end of the data: close the file and let the signature decide.
  rc.reset();
  finished = true;
  auto sum = m->state.final();
  verified_ = sum && verifyDigest(*sum, sig, pk);
  return finish();
}

base::Result<std::size_t> VerifiedReader::finish() {
  if (!verified_) return base::fail(signatureInvalid());
  return 0;
}

base::Result<void> VerifiedReader::close() {
  if (!rc) return base::failf("close: file already closed");
  rc.reset();
  return {};
}

base::Result<std::unique_ptr<VerifiedReader>> OpenVerified(const std::filesystem::path& path,
                                                           const PublicKey& pk) {
  auto file = openFileReader(path);
  if (!file) return base::fail(file.error());
  auto signature = readWholeFile(std::filesystem::path(path).concat(".minisig"));
  if (!signature) return base::fail(signature.error());
  return std::make_unique<VerifiedReader>(std::move(*file), std::move(*signature), pk);
}

base::Result<bool> ValidateFileSignature(const std::filesystem::path& path, const PublicKey& pk) {
  auto reader = OpenVerified(path, pk);
  if (!reader) return base::fail(reader.error());
  std::vector<std::uint8_t> buf(kReadBufferSize);
  for (;;) {
    auto got = (*reader)->read(buf);
    if (!got) {
      (void)(*reader)->close();
      return base::fail(got.error());
    }
    if (*got == 0) break;
  }
  (void)(*reader)->close();  // already closed at the end; the second close's error is ignored
  return true;
}

}  // namespace zrk::payload
