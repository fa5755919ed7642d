#pragma once

#include <memory>
#include <vector>

#include "certs/certificate.h"

namespace zrk::certs::certreader {

// A source of the practice certificates the suite's service manages. The installer has none
// and hands on an empty source (EmptyReader).
class Reader {
 public:
  virtual ~Reader() = default;
  // The certificates known so far, without reading anything anew.
  virtual std::vector<Certificate> AllFromCache() = 0;
};

// A source that never yields a certificate.
std::shared_ptr<Reader> EmptyReader();

}  // namespace zrk::certs::certreader
