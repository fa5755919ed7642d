/*
 * Checks the gzip reader and writer against external gzip and igzip commands and against hand-made
 * byte strings. compressWith() produces a stream through files in the test's directory, and
 * decompress() runs one through GzipReader with a chosen source piece size and read size, so that
 * the same data crosses buffer borders in different places. The error cases compare the full
 * message, which ties both inflater back-ends to the same texts. Tests that need a command name it
 * with ZRK_NEEDS_TOOL first.
 */
#include "archive/gzip.h"

#include <gtest/gtest.h>

#include "archive/test_streams.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::archive {
namespace {

using testing::readAll;
using testing::StringReader;
using testing::StringWriter;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;

class GzipTest : public zrk::testing::TempDirTest {
 protected:
  // Compresses `data` with an external command reading stdin ("gzip -6", "igzip -c").
  std::string compressWith(const std::string& command, const std::string& data) {
    // Each call overwrites the same two files, so the result is returned as a string and can be
    // joined with others.
    auto in = dir / "in";
    zrk::testing::writeFile(in, data);
    auto out = dir / "out.gz";
    auto result = runCommand(command + " < " + shellQuote(in.string()) + " > " + shellQuote(out.string()));
    // EXPECT and not ASSERT, because ASSERT_* cannot be used in a function that returns a value.
    EXPECT_EQ(result.exitCode, 0) << command;
    return testing::slurp(out);
  }

  static base::Result<std::string> decompress(std::string compressed, std::size_t chunk = SIZE_MAX,
                                              std::size_t readSize = 1 << 16) {
    StringReader source(std::move(compressed), chunk);
    auto gz = GzipReader::open(source);
    // An error of open() and one of read() come back the same way, so callers cannot tell which of
    // them failed.
    if (!gz) return base::fail(gz.error());
    return readAll(**gz, readSize);
  }
};

TEST_F(GzipTest, ReadsWhatRealCompressorsWrite) {
  ZRK_NEEDS_TOOL("gzip");
  ZRK_NEEDS_TOOL("igzip");
  const std::string data = testing::sampleData(3'000'000);
  struct Case {
    std::string command;
    std::size_t sourceChunk;
    std::size_t readSize;
  };
  const Case cases[] = {
      {"gzip -6 -c", SIZE_MAX, 1 << 20},
      {"gzip -1 -c", 777, 4096},
      {"gzip -9 -c", SIZE_MAX, 1},  // one byte at a time for the first part, see below
      {"igzip -c", SIZE_MAX, 1 << 20},
      {"igzip -3 -c", 1000, 100'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Reading byte by byte makes one read() call per byte, so that case gets only the first 20,000
    // bytes.
    std::string input = c.readSize == 1 ? data.substr(0, 20'000) : data;
    auto out = decompress(compressWith(c.command, input), c.sourceChunk, c.readSize);
    ASSERT_TRUE(out) << out.error().text();
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of data.
    EXPECT_TRUE(*out == input);
  }
}

TEST_F(GzipTest, SkipsTheOptionalHeaderFields) {
  ZRK_NEEDS_TOOL("gzip");
  // gzip on a named file stores its name and time stamp (FNAME, MTIME) in the header.
  const std::string data = testing::sampleData(100'000, 4);
  auto named = dir / "component.tar";
  zrk::testing::writeFile(named, data);
  ASSERT_EQ(runCommand("gzip -N -k " + shellQuote(named.string())).exitCode, 0);
  std::string stream = testing::slurp(dir / "component.tar.gz");
  ASSERT_EQ(static_cast<int>(stream[3]) & 0x08, 0x08);  // FNAME is set
  // In pieces of 3 bytes even the fixed 10-byte header takes four source reads, and the name is
  // spread over several more.
  for (std::size_t chunk : {std::size_t{SIZE_MAX}, std::size_t{3}}) {
    SCOPED_TRACE(chunk);
    auto out = decompress(stream, chunk);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(*out == data);
  }
}

TEST_F(GzipTest, ReadsEveryMemberOfAMultiMemberStream) {
  ZRK_NEEDS_TOOL("gzip");
  ZRK_NEEDS_TOOL("igzip");
  const std::string a = testing::sampleData(200'000, 7);
  const std::string b = testing::sampleData(50'000, 8);
  // The middle member holds no data, so the decoder has to pass it without returning 0, which
  // readers take for the end. A member has at least 18 bytes of header and trailer, so with pieces
  // of 13 none arrives in a single read.
  std::string joined = compressWith("gzip -c", a) + compressWith("igzip -c", "") + compressWith("igzip -c", b);
  for (std::size_t chunk : {std::size_t{SIZE_MAX}, std::size_t{13}}) {
    auto out = decompress(joined, chunk);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(*out == a + b);
  }
}

TEST_F(GzipTest, DamagedStreamsAreErrors) {
  ZRK_NEEDS_TOOL("gzip");
  const std::string good = compressWith("gzip -6 -c", testing::sampleData(300'000));
  auto flip = [&](std::size_t at) {
    std::string bad = good;
    // XOR with a non-zero value is sure to change the byte.
    bad[at] = static_cast<char>(bad[at] ^ 0x55);
    return bad;
  };
  struct Case {
    std::string name;
    std::string stream;
    std::string error;
  };
  // The last 8 bytes are the trailer, CRC-32 first and then the size, 4 bytes each: size() - 6
  // falls into the CRC and size() - 2 into the size. "garbage" is shorter than a header, yet it
  // counts as invalid because the magic is tested before the length. The 40 bytes of a second
  // member hold a good header and then stop.
  const Case cases[] = {
      {"cut inside the header", good.substr(0, 5), "gzip: unexpected end of data"},
      {"cut in the middle", good.substr(0, good.size() / 2), "gzip: unexpected end of data"},
      {"cut before the last trailer byte", good.substr(0, good.size() - 1), "gzip: unexpected end of data"},
      {"cut after the compressed data", good.substr(0, good.size() - 8), "gzip: unexpected end of data"},
      {"wrong CRC", flip(good.size() - 6), "gzip: checksum error"},
      {"wrong size", flip(good.size() - 2), "gzip: checksum error"},
      {"garbage after the member", good + "garbage", "gzip: invalid header"},
      {"damaged second member", good + good.substr(0, 40), "gzip: unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decompress(c.stream);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.error);
  }
  // A flipped byte in the middle may break the deflate data or only change the output and so the
  // checksum; which one depends on the data, so no message is compared.
  auto corrupted = decompress(flip(good.size() / 2));
  EXPECT_FALSE(corrupted);
}

TEST_F(GzipTest, OpenRejectsABadHeaderAtOnce) {
  struct Case {
    std::string stream;
    std::string error;
  };
  // The lengths are given because the literals contain zero bytes, and "abc" stands apart because
  // the hex escape before it would otherwise swallow the letters. The flag byte picks the check:
  // 08 promises a name that never ends, 04 an extra field of 255 bytes of which 3 are there, 02 a
  // header CRC that does not match.
  const Case cases[] = {
      {"", "gzip: empty stream"},
      {"hello world, no gzip", "gzip: invalid header"},
      {std::string("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\xff", 10), "gzip: unsupported compression method"},
      {std::string("\x1f\x8b\x08\xe0\x00\x00\x00\x00\x00\xff", 10), "gzip: invalid header"},
      {std::string("\x1f\x8b\x08", 3), "gzip: unexpected end of data"},
      {std::string("\x1f\x8b\x08\x08\x00\x00\x00\x00\x00\xff" "abc", 13), "gzip: unexpected end of data"},
      {std::string("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\xff\x00" "abc", 15), "gzip: unexpected end of data"},
      {std::string("\x1f\x8b\x08\x02\x00\x00\x00\x00\x00\xff\x00\x00", 12), "gzip: header checksum error"},
  };
  for (const auto& c : cases) {
    StringReader source(c.stream);
    auto gz = GzipReader::open(source);
    ASSERT_FALSE(gz) << c.error;
    EXPECT_EQ(gz.error().text(), c.error);
  }
}

TEST_F(GzipTest, WriterOutputIsPlainGzipThatGzipAccepts) {
  ZRK_NEEDS_TOOL("gzip");
  const std::string data = testing::sampleData(2'500'000, 3);
  StringWriter sink;
  {
    auto gz = GzipWriter::open(sink, 6);
    ASSERT_TRUE(gz);
    // Four writes: three of 700,000 bytes and one of 400,000.
    for (std::size_t at = 0; at < data.size(); at += 700'000) {
      ASSERT_TRUE((*gz)->write(testing::bytes(std::string_view(data).substr(at, 700'000))));
    }
    ASSERT_TRUE((*gz)->finish());
    EXPECT_FALSE((*gz)->write(testing::bytes("x")));
  }
  // No optional fields, no time stamp.
  ASSERT_GE(sink.text.size(), 18u);
  // The ninth byte depends on the level: zlib writes 0 for level 6, but other values for 1 and 9.
  EXPECT_EQ(sink.text.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

  auto gzFile = dir / "ours.gz";
  zrk::testing::writeFile(gzFile, sink.text);
  auto out = dir / "back";
  auto result = runCommand("gzip -dc " + shellQuote(gzFile.string()) + " > " + shellQuote(out.string()));
  ASSERT_EQ(result.exitCode, 0);
  EXPECT_TRUE(testing::slurp(out) == data);

  auto ours = decompress(sink.text);
  ASSERT_TRUE(ours);
  EXPECT_TRUE(*ours == data);
}

}  // namespace
}  // namespace zrk::archive
