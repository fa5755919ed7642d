/*
 * Tests both container readers from the sealed bytes to the finished certificate. A fixture plays
 * an installation and the data centre at once: it derives the installation's public key, seals
 * archives for it and hands the result to the readers. Further tests pass PEM blocks straight to
 * each reader's conversion rule, or fill a folder and let the ZRK reader pick the newest
 * certificate. Expected certificates come from the PKI helper or from stored test data, and the
 * log recorder shows which files were looked at and in what order.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "certs/activation_key.h"
#include "certs/container.h"
#include "certs/open_container.h"
#include "certs/seal.h"
#include "certs/test_pki.h"
#include "certs/vrix_reader.h"
#include "certs/zrkcert_reader.h"
#include "crypto/codec.h"
#include "crypto/random.h"
#include "crypto/x448.h"
#include "global/utf8_path.h"
#include "zorb/encryption_result.h"

namespace zrk::certs {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Bytes = crypto::Bytes;
using Clock = std::chrono::system_clock;

#ifdef _WIN32
// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test body
// or in SetUp. In a helper it would leave only the helper.
#define SKIP_WITHOUT_OPENSSL() GTEST_SKIP() << "needs the openssl command"
#else
#define SKIP_WITHOUT_OPENSSL() (void)0
#endif

// Expects a file with exactly one PEM block. A different count is reported with the path, and
// at(0) then throws on an empty list instead of reading past its end.
crypto::Certificate certificateFile(const fs::path& path) {
  auto blocks = crypto::pemDecodeAll(zrk::testing::readFile(path));
  EXPECT_EQ(blocks.size(), 1u) << path;
  return crypto::parseCertificate(blocks.at(0).bytes).value();
}

// Signs arbitrary inner bytes with the real data centre key. Damaged or unusual inner documents
// thus get past the signature check and reach the step a test is aimed at.
Bytes signedContainer(const DataCentrePrivateKeys& keys, const Bytes& inner) {
  ZRKCertificate outer;
  outer.VrixData = inner;
  auto signature = crypto::ed25519Sign(keys.signature, inner).value();
  outer.Signature.assign(signature.begin(), signature.end());
  return outer.MarshalBinary();
}

// One installation (a configuration folder with its seed) and the data centre sealing for it.
class ContainerTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The folder has to exist before the next lines ask the identifier for its crypto identifier.
    fs::create_directories(configDir);
    keys = devKeys();
    publicKey = installationPublicKey(configDir);
  }

  // Uses the same derivation as openContainer, so a container sealed for this key opens with the
  // same folder and identifier.
  Bytes installationPublicKey(const fs::path& folder) {
    auto id = identifier->CryptoID(folder);
    EXPECT_TRUE(id.has_value()) << id.error().text();
    return installationKeyPair(*id).value().PublicKey;
  }

  Bytes seal(const Bytes& pkcs12, SealOptions options = {}) {
    auto container = sealContainer(keys, publicKey, pkcs12, options);
    EXPECT_TRUE(container.has_value()) << container.error().text();
    // A sealing failure has already been recorded above. The empty fallback lets the test go on to
    // its own checks instead of reading a missing value.
    return container.value_or(Bytes{});
  }

  // The name carries the validity, for example "srv-rsa-30", so that certificates with different
  // end dates stay apart in the shared PKI instance.
  Bytes rsaArchive(int days = 30) { return Pki::instance().pkcs12("srv-rsa-" + std::to_string(days), KeyKind::RSA, days, Encryption::AES); }

  std::shared_ptr<vrix::Reader> vrixReader(vrix::ReaderOptions options = {}) {
    // Only a missing folder callback is filled in, so a test can pass its own. The path is
    // captured by value and does not depend on the fixture afterwards.
    if (!options.configDir) options.configDir = [dir = configDir] { return dir; };
    return vrix::NewReader(log.entry(), public_.signaturePublicKey, public_.encryptionPublicKey, identifier, options);
  }

  std::shared_ptr<zrkcert::Reader> zrkReader() {
    zrkcert::ReaderOptions options;
    options.configDir = [dir = configDir] { return dir; };
    // The callback reads the fixture's `now` at each call. A test can therefore move the clock of
    // a reader it has already created, which the cache tests rely on.
    options.now = [this] { return now; };
    return zrkcert::New(log.entry(), public_.signaturePublicKey, public_.encryptionPublicKey,
                        global::DefaultIOHandler(), identifier, options);
  }

  fs::path configDir = dir / "config";
  std::shared_ptr<identity::Identifier> identifier = testIdentifier();
  DataCentrePrivateKeys keys;
  DataCentreKeys public_ = settingsKeys();
  Bytes publicKey;
  LogRecorder log;
  Clock::time_point now = Clock::now();
};

TEST_F(ContainerTest, DevelopmentKeysAreTheKeysOfTheBuildSettings) {
  auto halves = keys.publicKeys().value();
  // Ties the private keys used for sealing to the public keys in the settings. If the two drifted
  // apart, the other tests here would fail with signature or decryption errors that hide the
  // cause.
  EXPECT_EQ(halves.signaturePublicKey, public_.signaturePublicKey);
  EXPECT_EQ(halves.encryptionPublicKey, public_.encryptionPublicKey);
  // Padded base64 writes four characters for each started group of three bytes: 32 bytes make 11
  // groups and 44 characters, 56 bytes make 19 groups and 76 characters.
  EXPECT_EQ(public_.signaturePublicKey.size(), 44u);
  EXPECT_EQ(public_.encryptionPublicKey.size(), 76u);
}

TEST_F(ContainerTest, DataCentreKeysMustBeAnEd25519AndAnX448Key) {
  std::string signature = zrk::testing::readFile(fs::path(ZRK_TEST_DATA_DIR) / "datacentre-signature-dev.pem");
  std::string encryption = zrk::testing::readFile(fs::path(ZRK_TEST_DATA_DIR) / "datacentre-encryption-dev.pem");
  // The arguments are swapped, and the signature key is the one reported. The next call gives a
  // correct signature key so that the check of the encryption key is reached.
  EXPECT_EQ(loadDataCentreKeys(encryption, signature).error().text(), "Signaturschlüssel ist kein Ed25519-Schlüssel");
  EXPECT_EQ(loadDataCentreKeys(signature, signature).error().text(), "Verschlüsselungsschlüssel ist kein X448-Schlüssel");
  EXPECT_EQ(loadDataCentreKeys("", encryption).error().text(), "keine PRIVATE KEY im Signaturschlüssel gefunden");
}

// Archives of the openssl command: RSA and EC keys, AES-based and legacy encryption.
struct ArchiveCase {
  KeyKind kind;
  Encryption encryption;
  // Becomes part of the test's name, so it must be unique and limited to letters and digits.
  const char* name;
};

// WithParamInterface adds GetParam() without bringing in a second test base class next to the one
// from ContainerTest.
class ArchiveTest : public ContainerTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ArchiveTest, BothReadersOpenTheArchiveAsTheirRulesSay) {
  SKIP_WITHOUT_OPENSSL();
  const auto& c = GetParam();
  const std::string server = c.kind == KeyKind::RSA ? "srv-rsa-30" : "srv-ec-30";
  // The archive and the expected leaf below must be requested with the same name, key kind and
  // days, otherwise they would describe different certificates.
  Bytes container = seal(Pki::instance().pkcs12(server, c.kind, 30, c.encryption));
  const crypto::Certificate leaf = certificateFile(Pki::instance().server(server, c.kind, 30));
  const crypto::Certificate ca = certificateFile(Pki::instance().caCrt());

  auto viaVrix = vrixReader()->ReadVRIX(container, "zrk_certificate_data");
  ASSERT_TRUE(viaVrix.has_value()) << viaVrix.error().text();
  // The server certificate has to come first and its CA second, as in a TLS chain.
  EXPECT_EQ(viaVrix->Certificate, (std::vector<Bytes>{leaf.der, ca.der}));
  EXPECT_EQ(viaVrix->Leaf.der, leaf.der);
  EXPECT_EQ(viaVrix->Leaf.notAfter, leaf.notAfter);
  EXPECT_EQ(viaVrix->PrivateKey.type, c.kind == KeyKind::RSA ? crypto::KeyType::RSA : crypto::KeyType::EC);
  EXPECT_TRUE(crypto::keyMatchesCertificate(viaVrix->PrivateKey, leaf.der).value());

  auto viaZrk = zrkcert::OpenZRKCertificate(container, "a.zrkc", public_, *identifier, configDir);
  if (c.kind == KeyKind::EC) {
    // This reader reads every "PRIVATE KEY" block as a PKCS#1 RSA key.
    ASSERT_FALSE(viaZrk.has_value());
    // Only the start is compared, because the rest is the parser's own wording.
    EXPECT_TRUE(viaZrk.error().text().starts_with("konnte PKCS1 Private Key in a.zrkc nicht parsen: x509: "))
        << viaZrk.error().text();
    // The checks below hold for RSA archives only.
    return;
  }
  ASSERT_TRUE(viaZrk.has_value()) << viaZrk.error().text();
  EXPECT_EQ(viaZrk->Certificate, (std::vector<Bytes>{leaf.der, ca.der}));
  EXPECT_EQ(viaZrk->Leaf.subject, "CN=" + server);
  EXPECT_FALSE(viaZrk->Leaf.isCA);
  EXPECT_EQ(viaZrk->PrivateKey.type, crypto::KeyType::RSA);
  EXPECT_TRUE(crypto::keyMatchesCertificate(viaZrk->PrivateKey, leaf.der).value());
}

INSTANTIATE_TEST_SUITE_P(OpensslArchives, ArchiveTest,
                         ::testing::Values(ArchiveCase{KeyKind::RSA, Encryption::AES, "RsaAes"},
                                           ArchiveCase{KeyKind::RSA, Encryption::Legacy, "RsaLegacy"},
                                           ArchiveCase{KeyKind::EC, Encryption::AES, "EcAes"},
                                           ArchiveCase{KeyKind::EC, Encryption::Legacy, "EcLegacy"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each case damages one thing and leaves the earlier stages intact, so the error shows which stage
// refused the container. The cases follow the order in which openContainer works, and both readers
// receive the same bytes.
TEST_F(ContainerTest, DamagedForeignAndWrongVersionContainersFailWithTheirMessages) {
  SKIP_WITHOUT_OPENSSL();
  const Bytes archive = rsaArchive();
  fs::path otherInstallation = dir / "other";
  fs::create_directories(otherInstallation);
  const Bytes otherKey = installationPublicKey(otherInstallation);
  auto otherSignature = crypto::ed25519GenerateKeyPair().value();
  auto otherSender = crypto::x448GenerateKeyPair().value();

  struct Case {
    const char* what;
    // A function, so that the container is built inside the loop, where a failure is reported
    // under the name of its case.
    std::function<Bytes()> container;
    std::string zrkError;   // the ZRK certificate reader's text
    std::string vrixError;  // the vRIX reader's, when it differs
    bool prefixOnly = false;
    // Replaced only by the two cases with malformed key text, which need a sound container and bad
    // settings.
    DataCentreKeys readerKeys = settingsKeys();
  };
  // The offsets in the base64 messages count from zero: in "nicht base64" the blank at offset 5 is
  // the first foreign character, and "*" fails at offset 0.
  std::vector<Case> cases = {
      {"random bytes", [] { return crypto::randomBytes(64).value(); },
       "konnte c.zrkc Datei nicht deserialisieren (äußere Schicht): bson: document length", "", true},
      {"truncated container", [&] {
         // Ten bytes keep the length header, which still declares the whole container, so the
         // mismatch is found before any element is read.
         Bytes whole = seal(archive);
         return Bytes(whole.begin(), whole.begin() + 10);
       },
       "konnte c.zrkc Datei nicht deserialisieren (äußere Schicht): bson: document length", "", true},
      {"signature key text", [&] { return seal(archive); },
       "konnte für c.zrkc rz public Key nicht von base64 dekodieren: illegal base64 data at input byte 5", "", false,
       {"nicht base64", public_.encryptionPublicKey}},
      {"signed by another key",
       [&] {
         // Only the signature key is exchanged. The recipient and the encryption key stay right,
         // so nothing but the signature can be at fault.
         auto other = keys;
         other.signature = otherSignature;
         return sealContainer(other, publicKey, archive).value();
       },
       "signatur von c.zrkc ist nicht korrekt"},
      {"signature cut short",
       [&] {
         // The container is decoded and encoded again, which keeps the BSON well formed. The
         // 63-byte signature therefore gets through the decoder and fails in the verification.
         auto outer = UnmarshalZRKCertificate(seal(archive)).value();
         outer.Signature.resize(63);
         return outer.MarshalBinary();
       },
       "signatur von c.zrkc ist nicht korrekt"},
      {"inner document damaged", [&] { return signedContainer(keys, {1, 2, 3}); },
       "konnte c.zrkc Datei nicht deserialisieren (innere Schicht): bson: document too short: 3 bytes"},
      {"version 2", [&] { return seal(archive, {.version = 2}); }, "ZRKCert Container Version '2' stimmt bei c.zrkc nicht",
       "vRIX Version stimmt bei c.zrkc nicht"},
      {"version missing",
       [&] { return signedContainer(keys, ZRKCertificateData{seal(archive), 0}.MarshalBinary()); },
       "ZRKCert Container Version '0' stimmt bei c.zrkc nicht", "vRIX Version stimmt bei c.zrkc nicht"},
      {"encryption record damaged",
       [&] { return signedContainer(keys, ZRKCertificateData{{'z', 'o', 'r', 'b', 2}, 1}.MarshalBinary()); },
       "konnte Encryption Result für c.zrkc nicht deserialisieren: library name and version prefixes do not match"},
      {"encryption key text", [&] { return seal(archive); },
       "konnte für c.zrkc rz public Key nicht von base64 dekodieren: illegal base64 data at input byte 0", "", false,
       {public_.signaturePublicKey, "*"}},
      {"sealed for another installation", [&] { return sealContainer(keys, otherKey, archive).value(); },
       "konnte c.zrkc nicht entschlüsseln: message authentication failed"},
      {"sealed by another sender",
       [&] {
         // The record names the other sender's own key; only the data centre's key counts.
         auto other = keys;
         // The signature key stays the data centre's, so the container passes verification and
         // fails only when it is decrypted.
         other.encryption.assign(otherSender.privateKey.begin(), otherSender.privateKey.end());
         return sealContainer(other, publicKey, archive).value();
       },
       "konnte c.zrkc nicht entschlüsseln: message authentication failed"},
      {"plaintext no archive", [&] { return seal(Bytes{0x30, 0x00}); }, "konnte bei c.zrkc PEM Daten nicht lesen: pkcs12: ",
       "", true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes container = c.container();
    auto zrk = zrkcert::OpenZRKCertificate(container, "c.zrkc", c.readerKeys, *identifier, configDir);
    auto vrix = vrix::NewReader(nullptr, c.readerKeys.signaturePublicKey, c.readerKeys.encryptionPublicKey, identifier,
                                {.configDir = [this] { return configDir; }})
                    ->ReadVRIX(container, "c.zrkc");
    ASSERT_FALSE(zrk.has_value());
    ASSERT_FALSE(vrix.has_value());
    // An empty `vrixError` means that both readers must give the same text. Only the version cases
    // fill it in.
    const std::string& vrixError = c.vrixError.empty() ? c.zrkError : c.vrixError;
    if (c.prefixOnly) {
      EXPECT_TRUE(zrk.error().text().starts_with(c.zrkError)) << zrk.error().text();
      EXPECT_TRUE(vrix.error().text().starts_with(vrixError)) << vrix.error().text();
    } else {
      EXPECT_EQ(zrk.error().text(), c.zrkError);
      EXPECT_EQ(vrix.error().text(), vrixError);
    }
  }
}

TEST_F(ContainerTest, EveryChangedByteOfASealedContainerIsRefused) {
  SKIP_WITHOUT_OPENSSL();
  const Bytes container = seal(rsaArchive());
  auto reader = vrixReader();
  // Shows that the unchanged container opens, as otherwise each refusal below could have some
  // other cause.
  ASSERT_TRUE(reader->ReadVRIX(container, "x").has_value());
  // Every byte of the document framing, keys and signature; a sample of the sealed body.
  for (std::size_t i = 0; i < container.size(); i += (i < 160 || i + 16 > container.size()) ? 1 : 13) {
    Bytes changed = container;
    // Flipping one bit is certain to change the byte. In a key name it makes the key unknown, so
    // its field stays empty and the signature check fails.
    changed[i] ^= 0x01;
    EXPECT_FALSE(reader->ReadVRIX(changed, "x").has_value()) << "byte " << i;
    EXPECT_FALSE(zrkcert::OpenZRKCertificate(changed, "x", public_, *identifier, configDir).has_value()) << "byte " << i;
  }
}

TEST_F(ContainerTest, TheRecordsOwnSenderKeyIsNotUsed) {
  SKIP_WITHOUT_OPENSSL();
  auto outer = UnmarshalZRKCertificate(seal(rsaArchive())).value();
  auto inner = UnmarshalZRKCertificateData(outer.VrixData).value();
  auto record = zorb::UnmarshalBinaryEncryptionResult(inner.EncryptionResult).value();
  // Any 56 bytes will do here, since the test expects the value to have no influence.
  record.SenderPK = crypto::randomBytes(56).value();
  inner.EncryptionResult = record.MarshalBinary();
  // The changed record alters the bytes under the signature, so the inner document has to be
  // signed again. Without that the test would stop at the signature and say nothing about the
  // sender key.
  auto cert = vrixReader()->ReadVRIX(signedContainer(keys, inner.MarshalBinary()), "x");
  EXPECT_TRUE(cert.has_value()) << cert.error().text();
}

TEST_F(ContainerTest, AnIdentifierFailureComesBackAsItIs) {
  SKIP_WITHOUT_OPENSSL();
  fs::path noSeed = dir / "no-seed";
  fs::create_directories(noSeed);
  auto strict = testIdentifier(false);
  // The expected text is taken from the identifier itself, so the test checks that it is passed on
  // unchanged and does not fix its wording.
  auto expected = strict->CryptoID(noSeed);
  ASSERT_FALSE(expected.has_value());
  // Sealed correctly for the usual folder, so that signature and version pass and the readers get
  // as far as the identifier.
  Bytes container = seal(rsaArchive());

  auto zrk = zrkcert::OpenZRKCertificate(container, "c.zrkc", public_, *strict, noSeed);
  ASSERT_FALSE(zrk.has_value());
  EXPECT_EQ(zrk.error().text(), expected.error().text());

  auto reader = vrix::NewReader(nullptr, public_.signaturePublicKey, public_.encryptionPublicKey, strict,
                                {.configDir = [noSeed] { return noSeed; }});
  EXPECT_EQ(reader->ReadVRIX(container, "c.zrkc").error().text(), expected.error().text());
  EXPECT_EQ(reader->GetPublicKey().error().text(), expected.error().text());
  // A failed lookup must not leave a new seed behind, because that would give the folder an
  // identity by accident.
  EXPECT_FALSE(fs::exists(noSeed / "seed.file"));
}

// PEM blocks as the archives of other writers may hold them.
class PemBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests of this fixture need no
    // skip of their own.
    SKIP_WITHOUT_OPENSSL();
    auto& pki = Pki::instance();
    // These calls come first, as the certificates and keys they stand for are fetched by file name
    // below.
    pki.server("pem-rsa", KeyKind::RSA, 30);
    pki.server("pem-rsa-60", KeyKind::RSA, 60);
    pki.server("pem-ec", KeyKind::EC, 30);
    leaf = pki.block("pem-rsa.crt");
    leaf60 = pki.block("pem-rsa-60.crt");
    ecLeaf = pki.block("pem-ec.crt");
    ca = pki.block("ca.crt");
    pkcs8 = pki.block("pem-rsa.key");
    // The same RSA key as `pkcs8` in its older encoding. Having both forms lets the tests tell a
    // reader's rule about the encoding from a problem with the key.
    pkcs1 = pki.converted("pem-rsa.key", "rsa", "-traditional");
    sec1 = pki.converted("pem-ec.key", "ec", "");
    caKey = pki.block("ca.key");
    // The cases below depend on these labels. If the conversion wrote another form, they would
    // test something else than their names say, so the setup stops here.
    ASSERT_EQ(pkcs1.type, "RSA PRIVATE KEY");
    ASSERT_EQ(sec1.type, "EC PRIVATE KEY");
  }

  // Changes the label and keeps the bytes, which yields blocks whose label and content disagree.
  // The block is taken by value, so the fixture's own copy stays as it was.
  static crypto::PemBlock as(std::string type, crypto::PemBlock block) {
    block.type = std::move(type);
    return block;
  }

  crypto::PemBlock leaf, leaf60, ecLeaf, ca, pkcs8, pkcs1, sec1, caKey;
};

TEST_F(PemBlocksTest, ZrkCertReaderWalksTheBlocksByType) {
  struct Case {
    const char* what;
    std::vector<crypto::PemBlock> blocks;
    std::string error;  // empty: success; a prefix when it ends with ": "
    // The server certificate leads this list wherever it stood among the blocks, and a CA
    // certificate follows it.
    std::vector<Bytes> chain = {};
    crypto::KeyType keyType = crypto::KeyType::RSA;
  };
  // Well-formed DER, a sequence holding the integer 1, but no certificate. The failure thus comes
  // from the certificate's structure and not from broken lengths.
  const crypto::PemBlock garbage{"CERTIFICATE", {}, {0x30, 0x03, 0x02, 0x01, 0x01}};
  // The label alone selects the parser, so a sound key under the wrong label is an error. When
  // both a key and a server certificate are missing, the missing key is reported, which fixes the
  // order of the two final checks.
  const std::vector<Case> cases = {
      {"CA first, PKCS#1 under PRIVATE KEY", {ca, leaf, as("PRIVATE KEY", pkcs1)}, "", {leaf.bytes, ca.bytes}},
      {"RSA PRIVATE KEY", {leaf, pkcs1}, "", {leaf.bytes}},
      {"EC PRIVATE KEY", {ecLeaf, ca, sec1}, "", {ecLeaf.bytes, ca.bytes}, crypto::KeyType::EC},
      {"later server certificate and key replace earlier ones, other blocks skipped",
       {leaf, sec1, {"DH PARAMETERS", {}, {1, 2}}, leaf60, pkcs1},
       "",
       {leaf60.bytes}},
      {"PKCS#8 under PRIVATE KEY", {leaf, pkcs8}, "konnte PKCS1 Private Key in n nicht parsen: "},
      {"SEC 1 under PRIVATE KEY", {ecLeaf, as("PRIVATE KEY", sec1)}, "konnte PKCS1 Private Key in n nicht parsen: "},
      {"RSA key under EC PRIVATE KEY", {leaf, as("EC PRIVATE KEY", pkcs1)}, "konnte EC Private Key in n nicht parsen: "},
      {"EC key under RSA PRIVATE KEY", {ecLeaf, as("RSA PRIVATE KEY", sec1)}, "konnte RSA Private Key in n nicht parsen: "},
      {"damaged certificate", {garbage, pkcs1}, "konnte bei n kein x509 Zertifikat erstellen: "},
      {"no key", {leaf, ca}, "kein Private Key in n gefunden"},
      {"only a CA", {ca, as("RSA PRIVATE KEY", pkcs1)}, "kein Server-Zertifikat (non-CA) in n gefunden"},
      {"nothing", {}, "kein Private Key in n gefunden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cert = zrkcert::tlsCertificateFromPemBlocks(c.blocks, "n");
    if (c.error.empty()) {
      ASSERT_TRUE(cert.has_value()) << cert.error().text();
      EXPECT_EQ(cert->Certificate, c.chain);
      EXPECT_EQ(cert->Leaf.der, c.chain.front());
      EXPECT_EQ(cert->PrivateKey.type, c.keyType);
    } else if (c.error.ends_with(": ")) {
      ASSERT_FALSE(cert.has_value());
      EXPECT_TRUE(cert.error().text().starts_with(c.error)) << cert.error().text();
      // A cause has to follow the prefix, so a message that ends at the colon fails the test.
      EXPECT_GT(cert.error().text().size(), c.error.size());
    } else {
      ASSERT_FALSE(cert.has_value());
      EXPECT_EQ(cert.error().text(), c.error);
    }
  }
}

TEST_F(PemBlocksTest, VrixReaderLoadsTheBlocksAsOneKeyPair) {
  struct Case {
    const char* what;
    std::vector<crypto::PemBlock> blocks;
    std::string error;  // empty: success
    std::vector<Bytes> chain = {};
  };
  // Here the certificates keep the order of the blocks, and the key has to belong to the first
  // one. That is why the CA before the server certificate is an error, although the matching
  // certificate is present. The last case passes the key comparison and is refused only because
  // its leaf is a CA.
  const std::vector<Case> cases = {
      {"server, CA, key", {leaf, ca, pkcs1}, "", {leaf.bytes, ca.bytes}},
      {"key first, PKCS#8", {pkcs8, leaf, ca}, "", {leaf.bytes, ca.bytes}},
      {"EC key in SEC 1 form", {ecLeaf, sec1}, "", {ecLeaf.bytes}},
      {"key of the second certificate", {ca, leaf, pkcs1},
       "konnte bei n kein TLS Zertifikat erstellen: tls: private key does not match public key"},
      {"no key", {leaf, ca},
       "konnte bei n kein TLS Zertifikat erstellen: tls: found a certificate rather than a key in the PEM for the "
       "private key"},
      {"no certificate", {pkcs1},
       "konnte bei n kein TLS Zertifikat erstellen: tls: failed to find certificate PEM data in certificate input, "
       "but did find a private key; PEM inputs may have been switched"},
      {"nothing", {}, "konnte bei n kein TLS Zertifikat erstellen: tls: failed to find any PEM data in certificate input"},
      {"key that is no key", {leaf, {"PRIVATE KEY", {}, {1, 2, 3}}},
       "konnte bei n kein TLS Zertifikat erstellen: tls: failed to parse private key"},
      {"a CA with its own key", {ca, caKey}, "kein Server-Zertifikat (non-CA) in n gefunden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cert = vrix::tlsCertificateFromPemBlocks(c.blocks, "n");
    if (c.error.empty()) {
      ASSERT_TRUE(cert.has_value()) << cert.error().text();
      EXPECT_EQ(cert->Certificate, c.chain);
      EXPECT_EQ(cert->Leaf.der, c.chain.front());
      EXPECT_TRUE(crypto::keyMatchesCertificate(cert->PrivateKey, cert->Leaf.der).value());
    } else {
      ASSERT_FALSE(cert.has_value());
      // The whole text is compared, since none of these messages ends in variable parser output.
      EXPECT_EQ(cert.error().text(), c.error);
    }
  }
}

// The ZRK certificate reader over a "zrkcerts" folder.
class NewestTest : public ContainerTest {
 protected:
  fs::path certs() const { return configDir / "zrkcerts"; }
  // Creates the folder on demand, so a test that puts nothing there sees it missing.
  void put(const std::string& name, const Bytes& container) {
    fs::create_directories(certs());
    writeBytes(certs() / name, container);
  }
  // The file's path as UTF-8 text, the form in which the log messages are expected to show it.
  std::string path(const std::string& name) const { return global::utf8Of(certs() / name); }
  // Builds the same name as rsaArchive, so notAfter(30) is the end date of the certificate inside
  // rsaArchive(30).
  Clock::time_point notAfter(int days) {
    return certificateFile(Pki::instance().server("srv-rsa-" + std::to_string(days), KeyKind::RSA, days)).notAfter;
  }
};

TEST_F(NewestTest, AnEmptyOrMissingFolderIsNotFoundWithoutALogLine) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"missing folder", [] {}},
      {"empty folder", [this] { fs::create_directories(certs()); }},
      {"other files only", [this] {
         put("cert.pem", {1});
         // The name contains ".zrkc" without ending in it, so a search for the text anywhere in
         // the name would wrongly pick it up.
         fs::create_directories(certs() / "sub.zrkc.d");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one configuration folder, so each starts by removing what the previous one
    // left.
    fs::remove_all(certs());
    c.prepare();
    log.clear();
    EXPECT_FALSE(zrkReader()->GetNewest().has_value());
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(NewestTest, AContainerOfAStoredArchiveIsFoundInTheFolder) {
  // An archive of the openssl command kept in testdata, so this also runs without it.
  put("stored.zrkc", seal(readBytes(fs::path(ZRK_TEST_DATA_DIR) / "server-rsa.p12")));
  auto newest = zrkReader()->GetNewest();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->Leaf.subject, "CN=zrk-testdata");
  // The server certificate and one more from the archive.
  EXPECT_EQ(newest->Certificate.size(), 2u);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Prüfung der ZRK-zertifikatsdatei: " + path("stored.zrkc"),
                                                      "Setze " + path("stored.zrkc") + " als ZRK-Zertifikat"}));
}

TEST_F(NewestTest, TheLaterEndOfValidityWinsRegardlessOfTheName) {
  SKIP_WITHOUT_OPENSSL();
  struct Case {
    const char* what;
    int daysOfA;
    int daysOfB;
    std::vector<std::string> messages;
  };
  // A "Setze" line appears whenever a file beats the best one so far. With 30 days before 60 that
  // happens twice; with 60 before 30 the second file is checked but not taken.
  const Case cases[] = {
      {"later one named last", 30, 60,
       {"Prüfung der ZRK-zertifikatsdatei: " + path("a.zrkc"), "Setze " + path("a.zrkc") + " als ZRK-Zertifikat",
        "Prüfung der ZRK-zertifikatsdatei: " + path("b.zrkc"), "Setze " + path("b.zrkc") + " als ZRK-Zertifikat"}},
      {"later one named first", 60, 30,
       {"Prüfung der ZRK-zertifikatsdatei: " + path("a.zrkc"), "Setze " + path("a.zrkc") + " als ZRK-Zertifikat",
        "Prüfung der ZRK-zertifikatsdatei: " + path("b.zrkc")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(certs());
    // Written in reverse order, so that a scan in order of creation would not produce the expected
    // messages by chance.
    put("b.zrkc", seal(rsaArchive(c.daysOfB)));
    put("a.zrkc", seal(rsaArchive(c.daysOfA)));
    log.clear();
    auto newest = zrkReader()->GetNewest();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->Leaf.notAfter, notAfter(60));
    EXPECT_EQ(log.messages(), c.messages);
    for (const auto& line : log.lines()) EXPECT_EQ(line.level, logging::Level::Debug) << line.message;
  }
}

TEST_F(NewestTest, WithEqualEndDatesTheFirstInLexicalOrderWins) {
  SKIP_WITHOUT_OPENSSL();
  const Bytes archive = rsaArchive();
  // One archive in three containers gives three identical end dates. In byte order "a.zrkc" comes
  // before "a0.zrkc", because the full stop sorts before the digit.
  put("b.zrkc", seal(archive));
  put("a.zrkc", seal(archive));
  put("a0.zrkc", seal(archive));
  ASSERT_TRUE(zrkReader()->GetNewest().has_value());
  std::vector<std::string> taken;
  for (const auto& message : log.messages()) {
    if (message.starts_with("Setze ")) taken.push_back(message);
  }
  // One line only: a later file with an equal date must not replace the earlier one, so the
  // comparison has to be strict.
  EXPECT_EQ(taken, (std::vector<std::string>{"Setze " + path("a.zrkc") + " als ZRK-Zertifikat"}));
}

TEST_F(NewestTest, BadFilesAreLoggedAndSkipped) {
  SKIP_WITHOUT_OPENSSL();
  auto other = keys;
  // A fresh signature key makes a.zrkc a well-formed container with a foreign signature.
  other.signature = crypto::ed25519GenerateKeyPair().value();
  put("a.zrkc", sealContainer(other, publicKey, rsaArchive()).value());
  put("b.zrkc", crypto::randomBytes(40).value());
  fs::create_directories(certs() / "c.zrkc");  // a folder cannot be read as a file
  put("d.zrkc", seal(rsaArchive()));
  put("e.zrkc", seal(rsaArchive(), {.version = 2}));
  // The reason is worded by the platform, so the expected text comes from the same kind of read
  // instead of a literal.
  const std::string readError = global::DefaultIOHandler().ReadFile(certs() / "c.zrkc").error().text();

  auto newest = zrkReader()->GetNewest();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->Leaf.notAfter, notAfter(30));

  std::vector<std::string> errors;
  for (const auto& line : log.lines()) {
    if (line.level == logging::Level::Error) errors.push_back(line.message);
  }
  // One error for each bad file, in the order of the names. The good d.zrkc adds none, and e.zrkc
  // after it shows that the scan goes on once a certificate has been found.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "ZRK-Zertifikatsdatei " + path("a.zrkc") + " Fehler: signatur von a.zrkc ist nicht korrekt");
  EXPECT_TRUE(errors[1].starts_with("ZRK-Zertifikatsdatei " + path("b.zrkc") +
                                    " Fehler: konnte b.zrkc Datei nicht deserialisieren (äußere Schicht): bson: "))
      << errors[1];
  EXPECT_EQ(errors[2], "ZRK-Zertifikatsdatei " + path("c.zrkc") + " konnte nicht gelesen werden: " + readError);
  EXPECT_EQ(errors[3],
            "ZRK-Zertifikatsdatei " + path("e.zrkc") + " Fehler: ZRKCert Container Version '2' stimmt bei e.zrkc nicht");

  // Without its only good file the folder yields no certificate, and the bad ones do not turn into
  // one.
  fs::remove(certs() / "d.zrkc");
  EXPECT_FALSE(zrkReader()->GetNewest().has_value());
}

TEST_F(NewestTest, TheCacheServesOnlyWhileItsLeafIsValid) {
  SKIP_WITHOUT_OPENSSL();
  // One reader serves the whole test, because the cache belongs to the reader and a new one would
  // start empty.
  auto reader = zrkReader();
  put("a.zrkc", seal(rsaArchive(30)));
  ASSERT_EQ(reader->GetNewest().value().Leaf.notAfter, notAfter(30));

  // Still valid: the folder is not looked at again.
  fs::remove_all(certs());
  log.clear();
  ASSERT_EQ(reader->GetNewest().value().Leaf.notAfter, notAfter(30));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"ZRK-Zertifikat aus Cache verwendet"});
  EXPECT_EQ(log.lines().at(0).level, logging::Level::Debug);

  // Expired: the folder is scanned again; nothing there is not found.
  now = notAfter(30) + 1s;
  log.clear();
  EXPECT_FALSE(reader->GetNewest().has_value());
  EXPECT_TRUE(log.lines().empty());

  // The failed scan must not stick: the same reader looks again, finds the new file and takes it,
  // as its 60 days have not run out yet.
  put("b.zrkc", seal(rsaArchive(60)));
  EXPECT_EQ(reader->GetNewest().value().Leaf.notAfter, notAfter(60));
}

TEST_F(NewestTest, AnExpiredCertificateInTheFolderIsReturnedButNotServedFromTheCache) {
  SKIP_WITHOUT_OPENSSL();
  auto reader = zrkReader();
  put("a.zrkc", seal(rsaArchive(30)));
  // The clock is moved before the first call, so the certificate has already expired when it is
  // read.
  now = notAfter(30) + 24h;
  // The scan compares end dates with each other and not with the clock, so an expired certificate
  // is still the newest one.
  ASSERT_EQ(reader->GetNewest().value().Leaf.notAfter, notAfter(30));
  log.clear();
  ASSERT_TRUE(reader->GetNewest().has_value());
  // The first message shows a file being checked and not a cache hit, so the second call has
  // scanned the folder again.
  EXPECT_EQ(log.messages().at(0), "Prüfung der ZRK-zertifikatsdatei: " + path("a.zrkc"));
}

TEST_F(ContainerTest, ActivationKeysDifferAndUnmaskToTheInstallationKey) {
  SKIP_WITHOUT_OPENSSL();
  auto reader = vrixReader();
  auto first = reader->GetPublicKey();
  auto second = reader->GetPublicKey();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(second.has_value()) << second.error().text();
  // The installation's key is the same both times. The texts differ because each one is masked
  // with new random bytes, and both must unmask to that one key.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->size(), kActivationKeyTextSize);
  EXPECT_EQ(unmaskActivationKey(*first).value(), publicKey);
  EXPECT_EQ(unmaskActivationKey(*second).value(), publicKey);
  EXPECT_EQ(publicKey.size(), 56u);

  // The operator seals for the key the activation key carries.
  auto container = sealContainer(keys, unmaskActivationKey(*first).value(), rsaArchive()).value();
  EXPECT_TRUE(reader->ReadVRIX(container, "x").has_value());
}

TEST_F(ContainerTest, AFailingRandomSourceIsLoggedAndReported) {
  // Replaces only the random source. The installation's key is still derived normally, so the
  // failure can come only from making the mask.
  auto reader = vrixReader({.fillRandom = [](std::span<std::uint8_t>) -> base::Result<void> {
    return base::fail(base::Error("entropy gone"));
  }});
  // The caller gets a general message, while the cause appears in the log entry's "error" field
  // checked below.
  EXPECT_EQ(reader->GetPublicKey().error().text(), "konnte keinen Schlüssel erstellen");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logging::Level::Error);
  EXPECT_EQ(lines[0].fields.at("context"), "vRIX");
  EXPECT_EQ(lines[0].fields.at("error"), "entropy gone");
}

TEST(VrixReaderTest, TheProcessHasOneReader) {
  auto first = vrix::GetReader(nullptr, "a", "b", testIdentifier());
  // Other keys and no identifier are passed on purpose: the call must still return the reader made
  // first. That reader stays for the rest of the process, so the other tests create their own with
  // NewReader.
  auto second = vrix::GetReader(nullptr, "c", "d", nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace zrk::certs
