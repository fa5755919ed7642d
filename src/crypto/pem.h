#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

// One PEM block (RFC 7468): "-----BEGIN <type>-----", optional "Name: value" header lines,
// the base64 of the bytes in lines of 64 characters, "-----END <type>-----".
struct PemBlock {
  std::string type;
  std::vector<std::pair<std::string, std::string>> headers;  // in file order
  Bytes bytes;

  bool operator==(const PemBlock&) const = default;
};

// The block as text, ending with a line break; headers are written in their order.
std::string pemEncode(const PemBlock& block);

// Every well-formed block of `text` in order. Text outside blocks is skipped, lines may end
// with "\r\n"; a block whose END line does not match its type or whose base64 does not decode
// is skipped like text, as PEM readers do.
std::vector<PemBlock> pemDecodeAll(std::string_view text);

}  // namespace zrk::crypto
