#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "crypto/blake2b.h"
#include "crypto/hash.h"

namespace zrk::payloadtool {

// Writes a file on disk through a large buffer; close() reports a failed write.
class FileWriter : public base::Writer {
 public:
  static base::Result<std::unique_ptr<FileWriter>> create(const std::filesystem::path& path);
  base::Result<void> write(std::span<const std::uint8_t> data) override;
  base::Result<void> close();

 private:
  explicit FileWriter(std::filesystem::path path);
  std::filesystem::path path_;
  std::vector<char> buffer_;
  std::ofstream out_;
};

// Passes everything on to `sink` and feeds it into a BLAKE2b-512 digest (for the minisign
// signature) and a SHA-256 digest (for the build index) on the way.
class HashingWriter : public base::Writer {
 public:
  explicit HashingWriter(base::Writer& sink) : sink_(sink), sha256_(crypto::HashAlgorithm::Sha256) {}
  base::Result<void> write(std::span<const std::uint8_t> data) override;
  base::Result<crypto::Blake2b512Digest> blake2b() { return blake2b_.final(); }
  base::Result<crypto::Bytes> sha256() { return sha256_.final(); }

 private:
  base::Writer& sink_;
  crypto::Blake2b512 blake2b_;
  crypto::Hasher sha256_;
};

// 64 upper-case hexadecimal digits.
std::string upperHex(crypto::ByteView bytes);

}  // namespace zrk::payloadtool
