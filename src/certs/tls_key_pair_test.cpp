#include "crypto/tls_key_pair.h"

#include <gtest/gtest.h>

#include "certs/test_pki.h"

namespace zrk::certs {
namespace {

using namespace testing;

// Certificate and key given as two texts, the way a certificate file and a key file are.
TEST(TlsKeyPairTest, CertificateAndKeyTextsAreReadApart) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl command";
#endif
  auto& pki = Pki::instance();
  fs::path crt = pki.server("pair-ec", KeyKind::EC, 30);
  const std::string cert = zrk::testing::readFile(crt);
  const std::string chain = cert + zrk::testing::readFile(pki.caCrt());
  const std::string key = zrk::testing::readFile(crt.parent_path() / "pair-ec.key");
  const std::string otherKey = zrk::testing::readFile(pki.caKey());

  auto pair = crypto::loadX509KeyPair(chain, key);
  ASSERT_TRUE(pair.has_value()) << pair.error().text();
  EXPECT_EQ(pair->chain.size(), 2u);
  EXPECT_EQ(pair->key.type, crypto::KeyType::EC);
  EXPECT_TRUE(crypto::keyMatchesCertificate(pair->key, pair->chain.front()).value());

  struct Case {
    const char* what;
    std::string certPem;
    std::string keyPem;
    std::string error;
  };
  const Case cases[] = {
      {"inputs switched", key, cert,
       "tls: failed to find certificate PEM data in certificate input, but did find a private key; PEM inputs may "
       "have been switched"},
      {"empty key input", cert, "", "tls: failed to find any PEM data in key input"},
      {"no PEM at all", "certificate", key, "tls: failed to find any PEM data in certificate input"},
      {"key of another certificate", cert, otherKey, "tls: private key does not match public key"},
      {"parameters instead of a key", cert, "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n",
       "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input"},
  };
  for (const auto& c : cases) {
    auto failed = crypto::loadX509KeyPair(c.certPem, c.keyPem);
    ASSERT_FALSE(failed.has_value()) << c.what;
    EXPECT_EQ(failed.error().text(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace zrk::certs
