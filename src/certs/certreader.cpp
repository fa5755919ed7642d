/*
 * Provides a certificate source with nothing in it; each call makes a new shared instance.
 */
#include "certs/certreader.h"

namespace zrk::certs::certreader {

namespace {

class NoCertificates final : public Reader {
 public:
  std::vector<Certificate> AllFromCache() override { return {}; }
};

}  // namespace

std::shared_ptr<Reader> EmptyReader() { return std::make_shared<NoCertificates>(); }

}  // namespace zrk::certs::certreader
