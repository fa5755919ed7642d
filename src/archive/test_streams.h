#pragma once

// Streams over memory and files for the tests of this folder.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/io.h"
#include "support/command.h"

namespace zrk::archive::testing {

inline std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads a string; each read returns at most `chunk` bytes, to exercise buffer boundaries.
class StringReader : public base::Reader {
 public:
  explicit StringReader(std::string data, std::size_t chunk = SIZE_MAX) : data_(std::move(data)), chunk_(chunk) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t n = std::min({buf.size(), data_.size() - at_, chunk_});
    std::memcpy(buf.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::size_t consumed() const { return at_; }

 private:
  std::string data_;
  std::size_t at_ = 0;
  std::size_t chunk_;
};

class StringWriter : public base::Writer {
 public:
  base::Result<void> write(std::span<const std::uint8_t> data) override {
    text.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  std::string text;
};

struct HeaderOptions {
  std::string_view mode = "0000644";
  bool base256 = false;  // the size in base-256 instead of 11 octal digits
};

// A ustar header block with a correct checksum.
inline std::string header(const std::string& name, char type, std::uint64_t size, HeaderOptions options = {}) {
  std::string h(512, '\0');
  h.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
  h.replace(100, 7, options.mode);
  h.replace(108, 7, "0000000");
  h.replace(116, 7, "0000000");
  if (options.base256) {
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
  } else {
    h.replace(124, 11, fmt::format("{:011o}", size));
  }
  h.replace(136, 11, "00000000000");
  h[156] = type;
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  h.replace(148, 7, fmt::format("{:06o}", sum) + std::string(1, '\0'));
  return h;
}

// Reads everything from `reader` with buffers of `chunk` bytes.
inline base::Result<std::string> readAll(base::Reader& reader, std::size_t chunk = 1 << 16) {
  std::string out;
  std::string buf(chunk, '\0');
  while (true) {
    auto n = reader.read(std::span(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
    if (!n) return base::fail(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Deterministic data: text-like runs mixed with pseudo-random bytes.
inline std::string sampleData(std::size_t size, std::uint32_t seed = 1) {
  std::string out;
  out.reserve(size);
  std::uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    if ((x >> 28) < 6) {
      out += "record " + std::to_string(x % 977) + " value=" + std::to_string(x % 31) + "\n";
    } else {
      for (int i = 0; i < 64; ++i) {
        x = x * 1664525u + 1013904223u;
        out += static_cast<char>(x >> 24);
      }
    }
  }
  out.resize(size);
  return out;
}

// True when `tool` answers "--version" successfully: the real peers (GNU tar, gzip, igzip)
// are missing where the tests run under Wine.
inline bool hasTool(const std::string& tool) { return zrk::testing::runCommand(tool + " --version").exitCode == 0; }

}  // namespace zrk::archive::testing

// Skips the current test when the peer tool is missing on this machine.
#define ZRK_NEEDS_TOOL(tool) \
  if (!::zrk::archive::testing::hasTool(tool)) GTEST_SKIP() << (tool) << " is missing on this machine"
