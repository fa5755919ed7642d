#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace zrk::payload {

// The error that replaces the end of a verified stream whose signature does not hold.
inline constexpr std::string_view kSignatureInvalidText =
    "die Validierung der Signatur war nicht erfolgreich";

// A minisign public key: the 8-byte key identifier (as stored, little-endian) and the
// 32-byte Ed25519 key.
struct PublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};

  // The identifier as minisign prints it: 16 upper-case hexadecimal digits.
  std::string keyIdHex() const;
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// Parses the text of a minisign public-key file ("untrusted comment: ..." line, then the
// Base64 line) or a bare Base64 key line. Fails when the Base64 is invalid, the decoded length
// is not 42 or the algorithm tag is not "Ed".
base::Result<PublicKey> parsePublicKey(std::string_view text);

// The text of the public-key file for `key`: "untrusted comment: minisign public key <ID>",
// CR LF, the Base64 line, CR LF.
std::string formatPublicKey(const PublicKey& key);

// True when the build's test-version flag reads "true" without regard to case.
bool isTestVersionFlag(std::string_view flag);

// The built-in public key in force: the test key when `testVersion`, else the production key.
// Fails when the built-in text does not parse.
base::Result<PublicKey> MinisignPK(bool testVersion);

// Verifies a finished BLAKE2b-512 digest against the complete text of a signature file.
// Every malformed part, a foreign key identifier or a failed Ed25519 check answers false.
bool verifyDigest(std::span<const std::uint8_t, 64> digest, std::string_view signatureText,
                  const PublicKey& pk);

// Reads `data` to its end, hashing every byte, and verifies the digest against the signature
// text. A read error is returned as the error; otherwise the answer of the verification. Does
// not take ownership of the stream.
base::Result<bool> MinisignVerify(base::Reader& data, std::string_view signatureText,
                                  const PublicKey& pk);

// A stream over one file that checks the file's signature when the end is reached: reads pass
// the file's bytes on unchanged; at the end of the data, read() closes the file and returns
// either the ordinary end (0) when the signature holds or the error kSignatureInvalidText
// (kind Signature) instead. A consumer must not treat data as verified before it has seen the
// end without error.
class VerifiedReader : public base::Reader {
 public:
  VerifiedReader(std::unique_ptr<base::Reader> rc, std::string sig, PublicKey pk);
  ~VerifiedReader() override;

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  // Closes the file; a second close (also after the automatic close at the end) fails.
  base::Result<void> close();

 private:
  class Digest;
  std::unique_ptr<base::Reader> rc;
  std::unique_ptr<Digest> m;
  std::string sig;
  PublicKey pk;
  bool finished = false;
  bool verified_ = false;
  base::Result<std::size_t> finish();
};

// Opens `path` and reads the whole file `path` + ".minisig"; returns the stream over the
// opened file or the error of the open (tried first) or of the signature-file read.
base::Result<std::unique_ptr<VerifiedReader>> OpenVerified(const std::filesystem::path& path,
                                                           const PublicKey& pk);

// OpenVerified, the whole stream read and discarded, the reader closed. Any error (open,
// signature file, read, failed verification) is returned; otherwise true.
base::Result<bool> ValidateFileSignature(const std::filesystem::path& path,
                                         const PublicKey& pk);

// A read-only stream over a file on disk. Errors carry NotExist or PermissionDenied where
// they apply.
base::Result<std::unique_ptr<base::Reader>> openFileReader(const std::filesystem::path& path);

// A path as UTF-8 text, for messages (never throws, also on Windows).
std::string pathText(const std::filesystem::path& path);

// The whole content of a (small) file, e.g. a signature file.
base::Result<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace zrk::payload
