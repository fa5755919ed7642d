// PEM, X.509 and PKCS#12 against files written by the openssl command (see testdata).
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "crypto/codec.h"
#include "crypto/pem.h"
#include "crypto/pkcs12.h"
#include "crypto/x509.h"
#include "support/test_names.h"

namespace zrk::crypto {
namespace {

// Reads in binary mode so that DER bytes arrive unchanged. A missing file does not stop the test
// here: the check records a failure with the file's name, and the caller goes on with empty bytes.
Bytes readTestFile(const std::string& name) {
  std::ifstream in(std::string(ZRK_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string s = content.str();
  EXPECT_FALSE(s.empty()) << name;
  return Bytes(s.begin(), s.end());
}

std::string readTestText(const std::string& name) {
  Bytes b = readTestFile(name);
  return std::string(b.begin(), b.end());
}

// Counts from the days of the system clock's calendar, which is UTC, so the expected times do not
// depend on the time zone of the machine.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

TEST(PemTest, RoundTripsAndReadsTheOpensslFiles) {
  PemBlock block{"TEST", {{"Proc-Type", "4,ENCRYPTED"}}, Bytes(100, 0xAB)};
  std::string encoded = pemEncode(block);
  // A header needs the blank line after it to separate it from the data. Three bytes 0xAB encode
  // to "q6ur", so the check also covers the first base64 group.
  EXPECT_TRUE(encoded.starts_with("-----BEGIN TEST-----\nProc-Type: 4,ENCRYPTED\n\nq6ur"));
  EXPECT_TRUE(encoded.ends_with("\n-----END TEST-----\n"));
  // Text outside the blocks, with either line ending, must be ignored, and the blocks must come
  // back in the order of the input.
  auto decoded = pemDecodeAll("junk before\r\n" + encoded + "between\n" + pemEncode({"OTHER", {}, Bytes{1, 2, 3}}));
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0], block);
  EXPECT_EQ(decoded[1].type, "OTHER");

  auto certs = pemDecodeAll(readTestText("server-rsa.pem"));
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(certs[0].type, "CERTIFICATE");
  // The PEM and DER files hold the same certificate, so the decoded block must equal the DER file
  // byte for byte.
  EXPECT_EQ(certs[0].bytes, readTestFile("server-rsa.der"));
}

TEST(PemTest, SkipsBrokenBlocks) {
  // The three inputs fail for different reasons: an END label that does not match, a character
  // outside the base64 alphabet, and a missing END line. In each case the block is dropped without
  // an error.
  EXPECT_TRUE(pemDecodeAll("-----BEGIN A-----\nAAAA\n-----END B-----\n").empty());
  EXPECT_TRUE(pemDecodeAll("-----BEGIN A-----\nA*AA\n-----END A-----\n").empty());
  EXPECT_TRUE(pemDecodeAll("-----BEGIN A-----\nAAAA\n").empty());
}

TEST(X509Test, ReadsTheFieldsOfTheServerCertificate) {
  auto cert = parseCertificate(readTestFile("server-rsa.der"));
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  EXPECT_EQ(cert->subject, "CN=localhost");
  // The parts of a name are joined by commas without blanks, in the order organisation, then
  // common name.
  EXPECT_EQ(cert->issuer, "O=ZRK Test,CN=Test CA");
  EXPECT_EQ(cert->serialHex, "362BADAD0BD34EF186CD2D0BE0947D97750CB675");
  EXPECT_EQ(cert->notBefore, utc(2026, 12, 31, 5, 50, 6));
  EXPECT_EQ(cert->notAfter, utc(2126, 12, 7, 5, 50, 6));
  EXPECT_FALSE(cert->isCA);
  EXPECT_EQ(cert->dnsNames, (std::vector<std::string>{"localhost", "zrk.local"}));

  // The server certificate above covers the false case of isCA; the CA's own certificate covers
  // the true one.
  auto ca = parseCertificate(pemDecodeAll(readTestText("ca.pem")).at(0).bytes);
  ASSERT_TRUE(ca.has_value());
  EXPECT_TRUE(ca->isCA);
}

// far-future.pem: openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 400000
// (valid until the year 3122, beyond the system clock's range on the host).
TEST(X509Test, AValidityBeyondTheClockReadsAsItsEnd) {
  auto cert = parseCertificate(pemDecodeAll(readTestText("far-future.pem")).at(0).bytes);
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  // An end date the clock cannot represent is clamped to its maximum. A wrapped value could lie in
  // the past and make a valid certificate look expired. The start date is within range and must
  // still be read normally.
  EXPECT_EQ(cert->notAfter, std::chrono::system_clock::time_point::max());
  EXPECT_LT(cert->notBefore, std::chrono::system_clock::now());
}

TEST(PemTest, AHeaderValueKeepsNoStrayLineEnd) {
  // The header line ends with one carriage return more than a normal CRLF, so removing just one
  // would leave the other in the value.
  auto blocks = pemDecodeAll("-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\r\r\n\nAAAA\n-----END A-----\n");
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].headers.size(), 1u);
  EXPECT_EQ(blocks[0].headers[0].second, "4,ENCRYPTED");
  // Encoding the block and decoding it again must change nothing, which a carriage return left in
  // the value could break.
  EXPECT_EQ(pemDecodeAll(pemEncode(blocks[0])), blocks);
}

TEST(X509Test, RefusesDamagedCertificates) {
  Bytes der = readTestFile("server-rsa.der");
  // Covers both wrong lengths: one byte too few, and one zero byte after a complete certificate.
  // The latter has its own message, because the certificate in front of it parses.
  Bytes truncated(der.begin(), der.end() - 1);
  Bytes trailing = der;
  trailing.push_back(0);
  EXPECT_FALSE(parseCertificate(truncated).has_value());
  EXPECT_EQ(parseCertificate(trailing).error().text(), "x509: trailing data after the certificate");
  EXPECT_FALSE(parseCertificate({}).has_value());
}

// Uses the same RSA key in PKCS#1 and PKCS#8 form and an EC key in SEC1 form. Each key goes
// through its matching parser first, where writing the PKCS#1 and SEC1 keys out again must
// reproduce the file exactly; then the forms are swapped and must be refused.
TEST(PrivateKeyTest, EachParserTakesOnlyItsOwnForm) {
  Bytes pkcs1 = readTestFile("server-rsa.pkcs1.der");
  Bytes sec1 = readTestFile("server-ec.sec1.der");
  Bytes pkcs8 = readTestFile("server-rsa.pkcs8.der");
  auto rsa = parsePkcs1PrivateKey(pkcs1);
  ASSERT_TRUE(rsa.has_value()) << rsa.error().text();
  EXPECT_EQ(rsa->type, KeyType::RSA);
  EXPECT_EQ(marshalPkcs1PrivateKey(*rsa).value(), pkcs1);
  auto ec = parseEcPrivateKey(sec1);
  ASSERT_TRUE(ec.has_value()) << ec.error().text();
  EXPECT_EQ(ec->type, KeyType::EC);
  EXPECT_EQ(marshalEcPrivateKey(*ec).value(), sec1);
  auto any = parsePkcs8PrivateKey(pkcs8);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->type, KeyType::RSA);
  // PKCS#8 names the algorithm inside the structure, so this one parser serves RSA and Ed25519
  // alike.
  EXPECT_EQ(parsePkcs8PrivateKey(readTestFile("ed25519.pkcs8.der")).value().type, KeyType::Ed25519);

  EXPECT_FALSE(parsePkcs1PrivateKey(sec1).has_value());
  EXPECT_FALSE(parsePkcs1PrivateKey(pkcs8).has_value());
  EXPECT_FALSE(parseEcPrivateKey(pkcs1).has_value());
  EXPECT_FALSE(parsePkcs8PrivateKey(pkcs1).has_value());
  // PKCS#1 describes RSA keys only, so an EC key cannot be written in that form.
  EXPECT_FALSE(marshalPkcs1PrivateKey(*ec).has_value());

  EXPECT_TRUE(keyMatchesCertificate(*rsa, readTestFile("server-rsa.der")).value());
  // A key of another type is a plain "no" and not an error: value() needs a result here.
  EXPECT_FALSE(keyMatchesCertificate(*ec, readTestFile("server-rsa.der")).value());
}

// One archive with the password that opens it and the type of key expected inside.
struct ArchiveCase {
  const char* file;
  const char* password;
  KeyType keyType;
};

class Pkcs12Test : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(Pkcs12Test, ReadsArchivesOfTheOpensslCommand) {
  const auto& c = GetParam();
  auto bags = parsePkcs12(readTestFile(c.file), c.password);
  ASSERT_TRUE(bags.has_value()) << bags.error().text();
  // openssl pkcs12 -export writes the certificates (leaf, then CA) before the key.
  ASSERT_EQ(bags->size(), 3u);
  // The size check above stops the test before these indexes could run past the end.
  EXPECT_EQ((*bags)[0].kind, Pkcs12Bag::Kind::Certificate);
  EXPECT_EQ((*bags)[1].kind, Pkcs12Bag::Kind::Certificate);
  EXPECT_EQ((*bags)[2].kind, Pkcs12Bag::Kind::PrivateKey);
  EXPECT_EQ((*bags)[2].key.type, c.keyType);
  // The order is checked by content as well: the second certificate is the CA, and the key belongs
  // to the first.
  EXPECT_TRUE(parseCertificate((*bags)[1].certificate).value().isCA);
  EXPECT_TRUE(keyMatchesCertificate((*bags)[2].key, (*bags)[0].certificate).value());

  auto blocks = pkcs12ToPem(readTestFile(c.file), c.password);
  ASSERT_TRUE(blocks.has_value()) << blocks.error().text();
  ASSERT_EQ(blocks->size(), 3u);
  EXPECT_EQ((*blocks)[0].type, "CERTIFICATE");
  EXPECT_EQ((*blocks)[2].type, "PRIVATE KEY");
  EXPECT_TRUE((*blocks)[2].headers.empty());
  std::string kind = c.keyType == KeyType::RSA ? "rsa" : "ec";
  // The block is labelled "PRIVATE KEY", yet its bytes are PKCS#1 for RSA and SEC1 for EC, not
  // PKCS#8. Code that picks a parser by the label alone would choose the wrong one.
  Bytes expectedKey = readTestFile(c.keyType == KeyType::RSA ? "server-rsa.pkcs1.der" : "server-ec.sec1.der");
  EXPECT_EQ((*blocks)[2].bytes, expectedKey);
  EXPECT_EQ((*blocks)[0].bytes, pemDecodeAll(readTestText("server-" + kind + ".pem")).at(0).bytes);
}

// Each key type comes with three archives, two opened by an empty password and one by a real one.
// The file name becomes part of the test name, so a failure shows which archive it concerns.
INSTANTIATE_TEST_SUITE_P(Archives, Pkcs12Test,
                         ::testing::Values(ArchiveCase{"server-rsa-aes.p12", "", KeyType::RSA},
                                           ArchiveCase{"server-rsa-legacy.p12", "", KeyType::RSA},
                                           ArchiveCase{"server-rsa-password.p12", "geheim", KeyType::RSA},
                                           ArchiveCase{"server-ec-aes.p12", "", KeyType::EC},
                                           ArchiveCase{"server-ec-legacy.p12", "", KeyType::EC},
                                           ArchiveCase{"server-ec-password.p12", "geheim", KeyType::EC}),
                         [](const auto& info) { return zrk::testing::testNameOf(info.param.file); });

TEST(Pkcs12ErrorsTest, WrongPasswordAndDamagedArchives) {
  // Tested in both directions: an empty password for a protected archive, and a password for an
  // archive made with an empty one. Both must give the same message.
  EXPECT_EQ(parsePkcs12(readTestFile("server-rsa-password.p12"), "").error().text(),
            "pkcs12: decryption password incorrect");
  EXPECT_EQ(parsePkcs12(readTestFile("server-rsa-aes.p12"), "x").error().text(), "pkcs12: decryption password incorrect");
  Bytes archive = readTestFile("server-ec-aes.p12");
  // The cuts are an empty input, a single byte, half the archive and all but the last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, archive.size() / 2, archive.size() - 1}) {
    EXPECT_FALSE(parsePkcs12(std::span(archive).first(cut), "").has_value()) << cut;
  }
  Bytes flipped = archive;
  // Only one bit changes and the length stays the same, so the size alone cannot give the damage
  // away.
  flipped[archive.size() / 2] ^= 0x01;
  EXPECT_FALSE(parsePkcs12(flipped, "").has_value());
}

// Takes a key and its two certificates from an existing archive, writes a new one and reads that
// back. The indexes rely on the order in the file: leaf, CA, key.
TEST(Pkcs12ErrorsTest, ArchivesWeCreateReadBack) {
  auto bags = parsePkcs12(readTestFile("server-ec-aes.p12"), "").value();
  auto created = createPkcs12(bags[2].key, {bags[0].certificate, bags[1].certificate}, "");
  ASSERT_TRUE(created.has_value()) << created.error().text();
  auto reread = parsePkcs12(*created, "");
  ASSERT_TRUE(reread.has_value()) << reread.error().text();
  ASSERT_EQ(reread->size(), 3u);
  // The key is searched for by kind, so the test does not depend on the order in which
  // createPkcs12 writes the bags.
  auto keyBag = std::find_if(reread->begin(), reread->end(), [](const Pkcs12Bag& b) { return b.kind == Pkcs12Bag::Kind::PrivateKey; });
  ASSERT_NE(keyBag, reread->end());
  EXPECT_EQ(keyBag->key.pkcs8, bags[2].key.pkcs8);
}

}  // namespace
}  // namespace zrk::crypto
