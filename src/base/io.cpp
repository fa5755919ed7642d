#include "base/io.h"

#include <algorithm>
#include <vector>

namespace zrk::base {

Result<std::size_t> BytesReader::read(std::span<std::uint8_t> buf) {
  std::size_t n = std::min(buf.size(), data_.size());
  std::copy_n(data_.begin(), n, buf.begin());
  data_ = data_.subspan(n);
  return n;
}

Filled fill(Reader& from, std::span<std::uint8_t> buf) {
  Filled filled;
  while (filled.length < buf.size()) {
    auto n = from.read(buf.subspan(filled.length));
    if (!n) {
      filled.error = n.error();
      break;
    }
    if (*n == 0) {
      filled.atEnd = true;
      break;
    }
    filled.length += *n;
  }
  return filled;
}

Result<std::uint64_t> copy(Reader& from, Writer& to, std::size_t bufferSize) {
  std::vector<std::uint8_t> buf(bufferSize);
  std::uint64_t total = 0;
  while (true) {
    auto n = from.read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return total;
    if (auto w = to.write(std::span(buf).first(*n)); !w) return fail(w.error());
    total += *n;
  }
}

}  // namespace zrk::base
