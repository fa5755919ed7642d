#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

// Base32 of RFC 4648 with the standard alphabet "A-Z2-7" and "=" padding to a multiple of 8.
std::string base32Encode(ByteView data);
// Strict inverse of base32Encode: upper-case alphabet, complete padding, no other characters.
// Errors (Kind::InvalidInput): "illegal base32 data at input byte N".
base::Result<Bytes> base32Decode(std::string_view text);

// Standard base64 of RFC 4648 ("A-Za-z0-9+/") with "=" padding.
std::string base64Encode(ByteView data);
// Strict inverse of base64Encode: length a multiple of 4, padding only at the end, no line
// breaks or blanks. Errors (Kind::InvalidInput): "illegal base64 data at input byte N".
base::Result<Bytes> base64Decode(std::string_view text);

// Lower-case hexadecimal, two digits per byte.
std::string hexEncode(ByteView data);
// Accepts upper- and lower-case digits. Errors (Kind::InvalidInput): "encoding/hex: invalid
// byte: U+0067 'g'" for a character that is no digit, then "encoding/hex: odd length hex string".
base::Result<Bytes> hexDecode(std::string_view text);

}  // namespace zrk::crypto
