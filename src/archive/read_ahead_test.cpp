#include "archive/read_ahead.h"

#include <gtest/gtest.h>

#include "archive/test_streams.h"

namespace zrk::archive {
namespace {

// Gives `data` in pieces of `chunk` bytes, then fails when `failure` is set.
class PiecewiseReader : public base::Reader {
 public:
  PiecewiseReader(std::string data, std::size_t chunk, bool failure)
      : inner_(std::move(data), chunk), failure_(failure) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = inner_.read(buf);
    if (n && *n == 0 && failure_) return base::fail(base::Error("disk on fire"));
    return n;
  }

 private:
  testing::StringReader inner_;
  bool failure_;
};

TEST(ReadAheadReader, PassesTheSourceOnInOrderThenItsEndOrError) {
  const std::string data = testing::sampleData(1'000'003);
  struct Case {
    std::size_t sourceChunk, bufferSize, count, readSize;
  };
  const Case cases[] = {{SIZE_MAX, 1 << 20, 4, 1 << 20}, {1000, 4096, 2, 777}, {1, 64, 3, 1 << 16}, {4096, 100'000, 8, 1}};
  for (const auto& c : cases) {
    for (bool failure : {false, true}) {
      SCOPED_TRACE(fmt::format("chunk {} buffer {} failure {}", c.sourceChunk, c.bufferSize, failure));
      // Byte-wise reads of a megabyte are slow in a debug build; a prefix shows the same.
      std::string input = c.readSize == 1 ? data.substr(0, 50'000) : data;
      PiecewiseReader source(input, c.sourceChunk, failure);
      ReadAheadReader ahead(source, c.bufferSize, c.count);
      std::string got;
      std::string buf(c.readSize, '\0');
      base::Result<std::size_t> n;
      while ((n = ahead.read(std::span(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()))) && *n > 0) {
        got.append(buf.data(), *n);
      }
      EXPECT_TRUE(got == input);
      if (failure) {
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().text(), "disk on fire");
      } else {
        ASSERT_TRUE(n);
      }
    }
  }
}

TEST(ReadAheadReader, StopsCleanlyWhenLeftEarly) {
  PiecewiseReader source(testing::sampleData(10'000'000), 1 << 16, false);
  ReadAheadReader ahead(source, 1 << 16, 2);
  std::uint8_t byte;
  ASSERT_TRUE(ahead.read(std::span(&byte, 1)));
}

}  // namespace
}  // namespace zrk::archive
