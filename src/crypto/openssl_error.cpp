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
  ERR_clear_error();
  return base::Error(std::move(text));
}

}  // namespace zrk::crypto::detail
