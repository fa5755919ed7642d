#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace zrk::payload {

// Where a Windows executable's Authenticode certificate table lies. Signing tools append the
// table at the end of the file and record it in the PE security directory; the bytes before
// it are the ones the signature covers.
struct CertificateTable {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// How many of a file's first bytes certificateTable() needs at most.
inline constexpr std::uint64_t kPeHeadSize = 64 * 1024;

// The certificate table of the file whose first bytes are `head` (up to kPeHeadSize) and whose
// size is `fileSize`. std::nullopt for a file that is no PE image (the host's ELF build) or an
// unsigned one. A table that does not end the file, or headers cut short, are an error.
base::Result<std::optional<CertificateTable>> certificateTable(std::string_view head,
                                                               std::uint64_t fileSize);

}  // namespace zrk::payload
