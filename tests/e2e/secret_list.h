#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::e2e {

// A value that must never appear in anything the installer shows or writes, and what it is.
struct Secret {
  std::string name;
  std::string value;
};

// `bytes` as raw bytes, base64 and hexadecimal, each under `name`.
void addEncodings(std::vector<Secret>& secrets, const std::string& name, crypto::ByteView bytes);

// Every credential of the build, as text and in base64 and hexadecimal.
std::vector<Secret> builtInSecrets();

// The seed of a seed file, in every encoding; an error when the file holds no seed.
base::Result<void> addSeed(std::vector<Secret>& secrets, const std::filesystem::path& seedFile);

// The private key of a certificate, in every encoding and as its PEM block (with LF and with
// CR LF line ends).
void addCertificateKey(std::vector<Secret>& secrets, crypto::ByteView key);

// The names of the secrets found in `text`.
std::vector<std::string> secretsIn(const std::string& text, const std::vector<Secret>& secrets);

}  // namespace zrk::e2e
