#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "crypto/blake2b.h"
#include "secret_key.h"

namespace zrk::payloadtool {

// "timestamp:<unix seconds>\tfile:<name>", the trusted comment of every signature we make.
std::string trustedComment(std::int64_t timestamp, std::string_view fileName);

// The text of a minisign signature file in the pre-hashed form ("ED") over `digest`: four
// lines with CR LF ends, the untrusted comment "signature from minisign secret key".
base::Result<std::string> signatureText(const crypto::Blake2b512Digest& digest,
                                        const SecretKey& key, std::string_view comment);

// Reads `file` once and returns its signature text with the trusted comment for
// `timestamp` and the file's name.
base::Result<std::string> signFile(const std::filesystem::path& file, const SecretKey& key,
                                   std::int64_t timestamp);

// Writes `text` to `path` (replacing it).
base::Result<void> writeTextFile(const std::filesystem::path& path, std::string_view text);

}  // namespace zrk::payloadtool
