#include "archive/read_ahead.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/fan_out.h"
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

// Every reader of a fan-out gets the whole source, each on its own thread, with a ring much
// smaller than the data; a reader that stops early and detaches holds nobody up.
TEST(FanOutReader, GivesEveryReaderTheWholeSourceThenItsEndOrError) {
  const std::string data = testing::sampleData(300'001);
  struct Case {
    std::size_t sourceChunk, bufferSize, depth, readers;
  };
  const Case cases[] = {{SIZE_MAX, 1 << 16, 4, 2}, {1000, 4096, 2, 3}, {7, 333, 3, 1}};
  for (const auto& c : cases) {
    for (bool failure : {false, true}) {
      SCOPED_TRACE(fmt::format("chunk {} buffer {} readers {} failure {}", c.sourceChunk, c.bufferSize, c.readers, failure));
      PiecewiseReader source(data, c.sourceChunk, failure);
      FanOutReader fan(source, c.readers + 1, c.bufferSize, c.depth);
      std::vector<base::Result<std::string>> got(c.readers, std::string());
      {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < c.readers; ++i) {
          threads.emplace_back([&, i] { got[i] = testing::readAll(fan.reader(i), 1000 + i); });
        }
        // The last reader takes a little and leaves.
        std::array<std::uint8_t, 10> few{};
        ASSERT_TRUE(fan.reader(c.readers).read(few));
        fan.detach(c.readers);
      }
      for (const auto& result : got) {
        if (failure) {
          ASSERT_FALSE(result);
          EXPECT_EQ(result.error().text(), "disk on fire");
        } else {
          ASSERT_TRUE(result) << result.error().text();
          EXPECT_TRUE(*result == data);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zrk::archive
