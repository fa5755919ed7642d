/*
 * Turns the oldest entry of OpenSSL's per-thread error queue into an error with the caller's text
 * in front.
 */
#include "crypto/openssl_error.h"

#include <string>

#include <openssl/err.h>

namespace zrk::crypto::detail {

base::Error opensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  // Drops the remaining entries too, so that the next failure does not report a stale cause.
  ERR_clear_error();
  return base::Error(std::move(text));
}

base::Error opensslInvalid(std::string_view what) {
  base::Error err = opensslError(what);
  err.tag(base::Kind::InvalidInput);
  return err;
}

}  // namespace zrk::crypto::detail
