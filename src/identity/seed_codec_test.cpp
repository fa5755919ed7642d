/*
 * Holds the seed record codec and the binary time form to bytes written out by hand as hex. One
 * fixed record and its golden file anchor the suite: the writer must produce those bytes and the
 * reader must return that record. Several broken inputs are cut from the same golden text at fixed
 * offsets, so a change to its layout moves those offsets too. Foreign, truncated, mutated, random
 * and deeply nested files then show what the reader accepts and how it refuses the rest. The last
 * tests call BinaryTime directly, without the codec around it.
 */
#include "identity/seed_codec.h"

#include <string>

#include <gtest/gtest.h>

#include "crypto/codec.h"
#include "crypto/random.h"

namespace zrk::identity {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hexOf(std::string_view text) { return crypto::hexEncode(Bytes(text.begin(), text.end())); }
// The result is taken without a check, so the text must consist of whole pairs of hex digits.
Bytes fromHex(const std::string& text) { return crypto::hexDecode(text).value(); }

// Gives bytes that rise by one from first; the cast wraps past 0xff. counting(0x40, 64) runs from
// 40 to 7f, so a lost or shifted byte shows in a comparison.
Bytes counting(std::uint8_t first, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// 2026-09-10 07:39:18.123456789 +02:00.
BinaryTime fixedTime() {
  BinaryTime t;
  // Seconds count from the start of year 1 in UTC: 62135596800 up to 1970 plus 1789018758 give
  // this value. The offset is not added in.
  t.secondsSinceYearOne = 63924615558;
  t.nanoseconds = 123456789;
  t.offsetSeconds = 7200;
  return t;
}
// Version byte, eight bytes of seconds, four of nanoseconds and two of zone offset in minutes,
// big-endian: 7200 seconds are 120 minutes, hence 0078. These 15 bytes are what the 0f before them
// counts in the value messages.
const std::string kFixedTimeHex = "01" "0000000ee2343986" "075bcd15" "0078";

// Data runs from 00 to 3f and Signature from 40 to 7f, so a codec that swaps the two fields cannot
// pass.
SeedRecord fixedRecord() { return SeedRecord{"1", counting(0x00, 64), fixedTime(), counting(0x40, 64)}; }

// The seed file layout, row by row.
std::string goldenSeedFile() {
  // Counts below 128 take one byte; a larger one is led by the negated number of its bytes, so 155
  // is ff9b. Signed numbers are shifted left by one, and a negative one is complemented first and
  // gets the lowest bit set: 64 becomes 128 (ff80), -64 becomes 127 (7f). Inside a record each
  // field is preceded by its distance from the field before, and 00 closes the record.
  std::string message1 = "41" "7f" "03"
                         "0101" "04" + hexOf("seed") + "01" "ff80" "00"
                         "0104"
                         "0107" + hexOf("Version") + "01" "0c" "00"
                         "0104" + hexOf("Data") + "01" "0a" "00"
                         "0107" + hexOf("Created") + "01" "ff82" "00"
                         "0109" + hexOf("Signature") + "01" "0a" "00"
                         "0000";
  // Number -65 defines type 65, which Created refers to as ff82. The leading 10 counts the 16
  // bytes after it, not itself.
  std::string message2 = "10" "ff81" "05"
                         "0101" "04" + hexOf("Time") + "01" "ff82" "00"
                         "0000";
  // 155 bytes follow the count: 2 for the type number, 3 for Version, 66 each for Data and
  // Signature, 17 for Created and 1 for the end. With the messages of 66 and 17 bytes before it,
  // the file comes to 240.
  std::string message3 = "ff9b" "ff80"
                         "01" "01" + hexOf("1") +
                         "01" "40" + crypto::hexEncode(counting(0x00, 64)) +
                         "01" "0f" + kFixedTimeHex +
                         "01" "40" + crypto::hexEncode(counting(0x40, 64)) +
                         "00";
  return message1 + message2 + message3;
}

TEST(SeedCodecTest, WriterProducesTheSeedFileLayout) {
  auto encoded = encodeSeed(fixedRecord());
  ASSERT_TRUE(encoded.has_value()) << encoded.error().text();
  EXPECT_EQ(encoded->size(), 240u);
  EXPECT_EQ(crypto::hexEncode(*encoded), goldenSeedFile());
}

TEST(SeedCodecTest, ReaderReadsTheLayoutBack) {
  auto decoded = decodeSeed(fromHex(goldenSeedFile()));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(*decoded, fixedRecord());
}

// Another writer: its own type numbers (100 and 101), fields in another order, fields the
// record does not know (a number and a list of records), the record under another name.
TEST(SeedCodecTest, ReaderTakesTypeNumbersFromTheStreamAndMatchesFieldsByName) {
  // Created refers to type 101 and Items to 103 before either is defined, so the reader cannot
  // insist on known numbers while it reads this definition.
  std::string record = "ffc7" "03"                                      // -100: a record
                       "0101" "06" + hexOf("Record") + "01" "ffc8" "00"  // name, number 100
                       "0106"                                            // six fields
                       "0109" + hexOf("Signature") + "01" "0a" "00"
                       "0105" + hexOf("Extra") + "01" "04" "00"           // int
                       "0107" + hexOf("Created") + "01" "ffca" "00"
                       "0104" + hexOf("Data") + "01" "0a" "00"
                       "0105" + hexOf("Items") + "01" "ffce" "00"         // list type 103
                       "0107" + hexOf("Version") + "01" "0c" "00"
                       "0000";
  // The kind of this type is 06, where the golden file has 05; a reader that knew just one of them
  // would fail on the other file.
  std::string time = "ffc9" "06" "0101" "04" + hexOf("Zeit") + "01" "ffca" "00" "0000";  // -101: binary-marshaled
  std::string item = "ffcb" "03" "0101" "04" + hexOf("Item") + "01" "ffcc" "00"          // -102: record
                     "0101" "0101" + hexOf("N") + "01" "06" "00" "0000";                // one field N, type uint
  std::string items = "ffcd" "02" "0101" "05" + hexOf("Items") + "01" "ffce" "00" "01" "ffcc" "00" "00";  // -103: list of 102
  // Values follow the order of the definition above, not that of SeedRecord. Unknown fields carry
  // no length, so the reader must walk through them by type: Extra is 42 halved to 21, in the
  // longer form although 42 fits one byte, and Items nests two records. A wrong step there would
  // misplace the fields that follow.
  std::string value = "ffc8"
                      "01" "40" + crypto::hexEncode(counting(0x40, 64)) +  // Signature
                      "01" "ff2a" +                                         // Extra = 21
                      "01" "0f" + kFixedTimeHex +                           // Created
                      "01" "40" + crypto::hexEncode(counting(0x00, 64)) +  // Data
                      "01" "02" "0107" "00" "0109" "00" +                   // Items: two records {N: 7}, {N: 9}
                      "01" "01" + hexOf("1") +                              // Version
                      "00";
  // Puts the byte count before a body given in hex, two digits to a byte. The value message has
  // 166 bytes and gets ffa6; the definitions stay below 128 and get a single byte.
  auto message = [](const std::string& body) {
    std::size_t n = body.size() / 2;
    std::string prefix = n < 128 ? crypto::hexEncode(Bytes{static_cast<std::uint8_t>(n)})
                         : n < 256 ? "ff" + crypto::hexEncode(Bytes{static_cast<std::uint8_t>(n)})
                                   : "fe" + crypto::hexEncode(Bytes{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    return prefix + body;
  };
  std::string file = message(record) + message(time) + message(item) + message(items) + message(value);
  auto decoded = decodeSeed(fromHex(file));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(*decoded, fixedRecord());
}

TEST(SeedCodecTest, PreviousVersionAndCurrentVersionReadAsEachOther) {
  // Data has 48 bytes here against 64 in the golden record: the codec demands no fixed size.
  SeedRecordV0 old{counting(0x10, 48), counting(0x80, 64)};
  Bytes file = encodeSeedV0(old);
  auto asCurrent = decodeSeed(file);
  ASSERT_TRUE(asCurrent.has_value()) << asCurrent.error().text();
  EXPECT_EQ(asCurrent->Version, "");
  EXPECT_EQ(asCurrent->Data, old.Data);
  EXPECT_FALSE(asCurrent->Created.has_value());
  EXPECT_EQ(asCurrent->Signature, old.Signature);
  EXPECT_EQ(decodeSeedV0(file).value(), old);

  auto asOld = decodeSeedV0(fromHex(goldenSeedFile()));
  ASSERT_TRUE(asOld.has_value());
  EXPECT_EQ(asOld->Data, counting(0x00, 64));
}

TEST(SeedCodecTest, EmptyFieldsAreLeftOut) {
  SeedRecord record{"", counting(0, 3), std::nullopt, {}};
  auto encoded = encodeSeed(record);
  ASSERT_TRUE(encoded.has_value());
  // The value message: type 64, then Data as field 1 (delta 2 from the start), end.
  std::string hex = crypto::hexEncode(*encoded);
  // The type definitions come first, so just the end is compared. 08 counts two bytes of type
  // number, one of delta, one of length, three of data and the end.
  EXPECT_TRUE(hex.ends_with("08" "ff80" "02" "03" "000102" "00")) << hex;
  EXPECT_EQ(decodeSeed(*encoded).value(), record);
}

// Errors of the time form are known by their prefix alone; the others must carry the kind as well.
bool isCodecError(const base::Error& error) {
  if (error.text().starts_with("Time.UnmarshalBinary: ")) return true;
  return base::is(error, base::Kind::InvalidInput) && error.text().starts_with("seed codec: ");
}

// Both readers give a codec error or a record whose encoding reads back as the same record
// and encodes to the same bytes again.
void expectCleanErrorOrStableRecord(std::span<const std::uint8_t> data) {
  // The input is not compared with the new encoding, since a foreign layout or unknown fields can
  // decode to the same record. From the first encoding on, record and bytes must stay the same.
  if (auto record = decodeSeed(data); !record) {
    EXPECT_TRUE(isCodecError(record.error())) << record.error().text();
  } else {
    auto encoded = encodeSeed(*record);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().text();
    auto again = decodeSeed(*encoded);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(*again, *record);
    EXPECT_EQ(encodeSeed(*again).value(), *encoded);
  }
  if (auto old = decodeSeedV0(data); !old) {
    EXPECT_TRUE(isCodecError(old.error())) << old.error().text();
  } else {
    Bytes encoded = encodeSeedV0(*old);
    auto again = decodeSeedV0(encoded);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(*again, *old);
    EXPECT_EQ(encodeSeedV0(*again), encoded);
  }
}

TEST(SeedCodecTest, HostileInputIsAnErrorNotACrash) {
  std::string golden = goldenSeedFile();
  struct Case {
    const char* name;
    std::string hex;
    std::string error;
  };
  // f7 announces a nine-byte integer, fe0fff announces 4095 fields with one byte left, and 09 is
  // -5, a definition of type 5. The cuts into the golden text count two digits to a byte: 132
  // digits are the whole first message, byte 35 is the type number of Data, and the 82nd byte from
  // the end is the version byte of Created.
  const Case cases[] = {
      {"empty", "", "seed codec: no record in the data"},
      {"message longer than the data", "ff9b" "ff80", "seed codec: message length 155 exceeds the 2 bytes left"},
      {"empty message", "00", "seed codec: empty message"},
      {"integer of nine bytes", "02" "f7" "00", "seed codec: unsigned integer out of range"},
      {"value of an undefined type", "03" "ff80" "00", "seed codec: value of type 64 is no record"},
      {"huge field list", "12" "7f" "03" "01" "0104" + hexOf("seed") + "01ff8000" "01" "fe0fff" "00",
       "seed codec: field count 4095 exceeds the 1 bytes left"},
      {"definition of a built-in type", "02" "09" "00", "seed codec: definition of the built-in type 5"},
      {"duplicate definition", golden.substr(0, 132) + golden.substr(0, 132), "seed codec: duplicate type 64"},
      {"Data declared as text", golden.substr(0, 2 * 35) + "0c" + golden.substr(2 * 36), "seed codec: field Data is no byte string"},
      {"bad time", golden.substr(0, golden.size() - 2 * 82) + "03" + golden.substr(golden.size() - 2 * 81),
       "Time.UnmarshalBinary: unsupported version"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeSeed(fromHex(c.hex));
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().text(), c.error) << c.name;
  }

  Bytes file = fromHex(golden);
  // Prefixes of 66 and 83 bytes end exactly between messages; they must fail too, as they hold
  // definitions but no value.
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    EXPECT_FALSE(decodeSeed(std::span(file).first(cut)).has_value()) << cut;
  }
  // Mutated and random files: a clean error or a record that survives its own encoding.
  for (int round = 0; round < 3000; ++round) {
    Bytes mutated = file;
    // Two bytes pick the position, the third is the new value and the fourth the length of the
    // random file, 0 to 255. They differ from run to run, so the traces print the input that
    // failed.
    Bytes noise = crypto::randomBytes(4).value();
    mutated[(noise[0] << 8 | noise[1]) % mutated.size()] = noise[2];
    SCOPED_TRACE(crypto::hexEncode(mutated));
    expectCleanErrorOrStableRecord(mutated);
    Bytes random = crypto::randomBytes(noise[3]).value();
    SCOPED_TRACE(crypto::hexEncode(random));
    expectCleanErrorOrStableRecord(random);
  }
}

// A record type that contains itself, with a value nested far deeper than any seed record.
TEST(SeedCodecTest, DeeplyNestedValuesAreRefused) {
  std::string def = "ffc7" "03" "0101" "01" + hexOf("R") + "01" "ffc8" "00"
                    "0102" "0101" + hexOf("X") + "01" "ffc8" "00" "0104" + hexOf("Data") + "01" "0a" "00" "0000";
  std::string value = "ffc8";
  // Each 01 steps into field X, again a record of type 100; the 101 ends close these 100 records
  // and the outer one. The value is complete, so its depth is what must stop the reader.
  for (int i = 0; i < 100; ++i) value += "01";
  for (int i = 0; i < 101; ++i) value += "00";
  Bytes body = fromHex(def);
  Bytes file{static_cast<std::uint8_t>(body.size())};
  file.insert(file.end(), body.begin(), body.end());
  Bytes valueBody = fromHex(value);
  // The body has 203 bytes, which needs the longer count; the 31 bytes of the definition fit the
  // single byte above.
  file.push_back(0xFF);
  file.push_back(static_cast<std::uint8_t>(valueBody.size()));
  file.insert(file.end(), valueBody.begin(), valueBody.end());
  auto decoded = decodeSeed(file);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().text(), "seed codec: values nested too deeply");
}

TEST(BinaryTimeTest, FormsOfTheZoneOffset) {
  struct Case {
    const char* name;
    BinaryTime time;
    std::string hex;
  };
  BinaryTime utc = fixedTime();
  // The flag wins over the offset left at 7200: the form ends in ffff, not in 0078.
  utc.utc = true;
  BinaryTime west = fixedTime();
  west.offsetSeconds = -5 * 3600;
  BinaryTime odd = fixedTime();
  // 5445 seconds are 90 minutes (005a) and 45 seconds (2d). Whole minutes cannot hold the rest, so
  // the form becomes version 02 with one more byte.
  odd.offsetSeconds = 3600 + 30 * 60 + 45;
  const Case cases[] = {
      {"east", fixedTime(), kFixedTimeHex},
      {"utc", utc, "01" "0000000ee2343986" "075bcd15" "ffff"},
      {"west", west, "01" "0000000ee2343986" "075bcd15" "fed4"},
      {"seconds in the offset", odd, "02" "0000000ee2343986" "075bcd15" "005a" "2d"},
  };
  for (const auto& c : cases) {
    auto bytes = c.time.marshalBinary();
    ASSERT_TRUE(bytes.has_value()) << c.name;
    EXPECT_EQ(crypto::hexEncode(*bytes), c.hex) << c.name;
    EXPECT_EQ(BinaryTime::unmarshalBinary(*bytes).value(), c.time) << c.name;
  }
  BinaryTime minusOneMinute = fixedTime();
  // This would be -1 minute, written ffff, which already marks UTC; the writer has to refuse it.
  minusOneMinute.offsetSeconds = -60;
  EXPECT_EQ(minusOneMinute.marshalBinary().error().text(), "Time.MarshalBinary: unexpected zone offset");
  EXPECT_EQ(fixedTime().timePoint(), std::chrono::system_clock::time_point(std::chrono::seconds(1789018758)) +
                                         std::chrono::nanoseconds(123456789));
}

TEST(BinaryTimeTest, RefusesMalformedForms) {
  EXPECT_EQ(BinaryTime::unmarshalBinary({}).error().text(), "Time.UnmarshalBinary: no data");
  EXPECT_EQ(BinaryTime::unmarshalBinary(fromHex("03" + kFixedTimeHex.substr(2))).error().text(),
            "Time.UnmarshalBinary: unsupported version");
  // Version 01 has exactly 15 bytes and version 02 has 16, so one byte more here and the changed
  // version byte below both break the length.
  EXPECT_EQ(BinaryTime::unmarshalBinary(fromHex(kFixedTimeHex + "00")).error().text(), "Time.UnmarshalBinary: invalid length");
  EXPECT_EQ(BinaryTime::unmarshalBinary(fromHex("02" + kFixedTimeHex.substr(2))).error().text(),
            "Time.UnmarshalBinary: invalid length");
}

}  // namespace
}  // namespace zrk::identity
