/*
 * Collects secret values under readable names, each in several spellings, and reports which of
 * them occur in a given text. One function starts a list with the built-in credentials, and the
 * seed and certificate functions append to a list the caller owns. They all store their values
 * through the same encoding helper, so the search itself is a plain substring test. It returns
 * names, not values, so a caller can report a hit without repeating the secret.
 */
#include "e2e/secret_list.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "crypto/codec.h"
#include "crypto/pem.h"
#include "global/credentials.h"
#include "global/utf8_path.h"
#include "identity/seed_codec.h"

namespace zrk::e2e {

using global::Credential;

// The bytes must not be empty: an empty value would count as found in every text.
void addEncodings(std::vector<Secret>& secrets, const std::string& name, crypto::ByteView bytes) {
  secrets.push_back({name, std::string(bytes.begin(), bytes.end())});
  secrets.push_back({name + " in base64", crypto::base64Encode(bytes)});
  secrets.push_back({name + " in hexadecimal", crypto::hexEncode(bytes)});
}

std::vector<Secret> builtInSecrets() {
  const std::vector<std::pair<std::string, Credential>> credentials = {
      {"certificate backend subscription key (production)", Credential::CertBackendSubscriptionProd},
      {"certificate backend subscription key (test)", Credential::CertBackendSubscriptionTest},
      {"telemetry instrumentation key (production)", Credential::TelemetryInstrumentationProd},
      {"telemetry instrumentation key (test)", Credential::TelemetryInstrumentationTest},
      {"device-flow client secret", Credential::LumoClientSecret},
      {"suite key 1", Credential::SuiteKey1}, {"suite key 2", Credential::SuiteKey2},
      {"suite key 3", Credential::SuiteKey3}, {"suite key 4", Credential::SuiteKey4},
      {"suite key 5", Credential::SuiteKey5}, {"suite key 6", Credential::SuiteKey6},
      {"suite key 7", Credential::SuiteKey7}, {"suite key 8", Credential::SuiteKey8},
  };
  std::vector<Secret> secrets;
  for (const auto& [name, credential] : credentials) {
    const std::string& text = global::GetCredential(credential);
    // A text of 7 bytes is dropped and one of 8 is kept; this also keeps out empty credentials.
    if (text.size() < 8) continue;  // too short to tell from chance
    addEncodings(secrets, name, crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  return secrets;
}

// Appends only after the file has been read and decoded, so on an error the list is unchanged and
// the message names the file.
base::Result<void> addSeed(std::vector<Secret>& secrets, const std::filesystem::path& seedFile) {
  std::ifstream in(seedFile, std::ios::binary);
  if (!in) return base::failf("cannot read {}", global::utf8Of(seedFile));
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto record = identity::decodeSeed(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!record) return base::fail(base::wrap(global::utf8Of(seedFile), record.error()));
  // Searches for the decoded seed data, not for the file's bytes as a whole.
  addEncodings(secrets, "seed", record->Data);
  return {};
}

void addCertificateKey(std::vector<Secret>& secrets, crypto::ByteView key) {
  addEncodings(secrets, "certificate private key", key);
  const std::string pem = crypto::pemEncode({"PRIVATE KEY", {}, crypto::Bytes(key.begin(), key.end())});
  secrets.push_back({"certificate private key in PEM", pem});
  std::string crlf;
  // The search is exact, so a key with CR LF line ends would not match the LF form: "a\nb" becomes
  // "a\r\nb" here.
  for (char c : pem) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  secrets.push_back({"certificate private key in PEM with CR LF", crlf});
}

// Names come back in list order, one for each spelling found, so a secret present both raw and in
// base64 is reported twice. An empty result means no listed value occurs.
std::vector<std::string> secretsIn(const std::string& text, const std::vector<Secret>& secrets) {
  std::vector<std::string> found;
  for (const auto& secret : secrets) {
    if (text.find(secret.value) != std::string::npos) found.push_back(secret.name);
  }
  return found;
}

}  // namespace zrk::e2e
