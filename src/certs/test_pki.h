#pragma once

// Test helpers: certificates and PKCS#12 archives made by the openssl command, identifiers on
// temporary configuration folders, a log recorder and the development data-centre keys.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zrk/settings.h>

#include "certs/seal.h"
#include "crypto/pem.h"
#include "global/io_handler.h"
#include "identity/id_provider.h"
#include "logging/logger.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::certs::testing {

namespace fs = std::filesystem;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::TempDir;

inline crypto::Bytes readBytes(const fs::path& path) {
  std::string text = zrk::testing::readFile(path);
  return crypto::Bytes(text.begin(), text.end());
}

inline void writeBytes(const fs::path& path, crypto::ByteView bytes) {
  zrk::testing::writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Runs an openssl command line (arguments already quoted); fails the test on a non-zero exit.
inline void openssl(const std::string& arguments) {
  auto result = runCommand("openssl " + arguments + " 2>&1");
  ASSERT_EQ(result.exitCode, 0) << "openssl " << arguments << "\n" << result.output;
}

enum class KeyKind { RSA, EC };
enum class Encryption { AES, Legacy };

// A small PKI made once per test program: a root CA, and server certificates it signs.
class Pki {
 public:
  static Pki& instance() {
    static Pki pki;
    return pki;
  }

  // A server certificate with `days` of validity; its files are <name>.crt/.key, signed by
  // the CA, with basic constraints CA:FALSE.
  fs::path server(const std::string& name, KeyKind kind, int days) {
    std::lock_guard lock(mu_);
    fs::path crt = dir_ / (name + ".crt");
    if (fs::exists(crt)) return crt;
    fs::path key = dir_ / (name + ".key");
    fs::path csr = dir_ / (name + ".csr");
    std::string newKey = kind == KeyKind::RSA ? "-newkey rsa:2048" : "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
    openssl("req -new " + newKey + " -nodes -subj " + shellQuote("/CN=" + name) + " -keyout " + q(key) + " -out " + q(csr));
    openssl("x509 -req -in " + q(csr) + " -CA " + q(caCrt()) + " -CAkey " + q(caKey()) + " -set_serial " +
            std::to_string(++serial_) + " -days " + std::to_string(days) + " -extfile " + q(serverExt_) + " -out " + q(crt));
    return crt;
  }

  // A PKCS#12 archive with the empty password of server `name`, its key and the CA.
  crypto::Bytes pkcs12(const std::string& name, KeyKind kind, int days, Encryption encryption) {
    fs::path crt = server(name, kind, days);
    std::lock_guard lock(mu_);
    fs::path out = dir_ / (name + (encryption == Encryption::Legacy ? "-legacy" : "-aes") + ".p12");
    if (!fs::exists(out)) {
      fs::path key = dir_ / (name + ".key");
      openssl("pkcs12 -export -passout pass: " + std::string(encryption == Encryption::Legacy ? "-legacy " : "") +
              "-inkey " + q(key) + " -in " + q(crt) + " -certfile " + q(caCrt()) + " -out " + q(out));
    }
    return readBytes(out);
  }

  // The first PEM block of a file of this PKI.
  crypto::PemBlock block(const std::string& file) {
    auto blocks = crypto::pemDecodeAll(zrk::testing::readFile(dir_ / file));
    EXPECT_FALSE(blocks.empty()) << file;
    return blocks.empty() ? crypto::PemBlock{} : blocks.front();
  }

  // A key file in another form: openssl <command> -in <file> <options>.
  crypto::PemBlock converted(const std::string& file, const std::string& command, const std::string& options) {
    std::lock_guard lock(mu_);
    fs::path out = dir_ / (file + "." + command + ".pem");
    if (!fs::exists(out)) openssl(command + " -in " + q(dir_ / file) + " " + options + " -out " + q(out));
    auto blocks = crypto::pemDecodeAll(zrk::testing::readFile(out));
    EXPECT_FALSE(blocks.empty());
    return blocks.empty() ? crypto::PemBlock{} : blocks.front();
  }

  fs::path caCrt() const { return dir_ / "ca.crt"; }
  fs::path caKey() const { return dir_ / "ca.key"; }

 private:
  Pki() {
    serverExt_ = dir_ / "server.ext";
    zrk::testing::writeFile(serverExt_, "basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost\n");
    openssl("req -x509 -newkey rsa:2048 -nodes -subj " + shellQuote("/CN=ZRK Test CA") + " -days 3650 -addext " +
            shellQuote("basicConstraints=critical,CA:TRUE") + " -keyout " + q(caKey()) + " -out " + q(caCrt()));
  }
  static std::string q(const fs::path& path) { return shellQuote(path.string()); }

  std::mutex mu_;
  TempDir dir_holder_;
  fs::path dir_ = dir_holder_.path();
  fs::path serverExt_;
  int serial_ = 100;
};

// An identifier on a fixed machine GUID; each configuration folder is one installation.
inline std::shared_ptr<identity::Identifier> testIdentifier(bool seedCreationEnabled = true) {
  identity::ProviderDeps deps;
  deps.machineGuid = [] { return base::Result<std::string>("3b0c6f0e-2d1a-4c55-8d3e-9a7b6c5d4e3f"); };
  return identity::NewIdentifierWith(nullptr, seedCreationEnabled, std::move(deps));
}

// The development data-centre keys (copies in testdata).
inline DataCentrePrivateKeys devKeys() {
  auto keys = loadDataCentreKeys(zrk::testing::readFile(fs::path(ZRK_TEST_DATA_DIR) / "datacentre-signature-dev.pem"),
                                 zrk::testing::readFile(fs::path(ZRK_TEST_DATA_DIR) / "datacentre-encryption-dev.pem"));
  EXPECT_TRUE(keys.has_value()) << keys.error().text();
  return keys ? *keys : DataCentrePrivateKeys{};
}

inline DataCentreKeys settingsKeys() {
  return {std::string(settings::dataCentreSignaturePublicKey), std::string(settings::dataCentreEncryptionPublicKey)};
}

// One recorded log line.
struct LogLine {
  logging::Level level;
  std::string message;
  logging::Fields fields;
};

// Records every line logged through entry().
class LogRecorder {
 public:
  LogRecorder()
      : logger_(logging::Logger::Create(logging::Level::Trace, std::make_shared<logging::ZrkFormatter>(), nullptr)) {
    logger_->addHook([this](const logging::Record& record) {
      std::lock_guard lock(mu_);
      lines_.push_back({record.level, record.message, record.fields});
    });
  }
  std::shared_ptr<logging::Entry> entry() { return logger_->entry(); }
  std::vector<LogLine> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(line.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::shared_ptr<logging::Logger> logger_;
  std::mutex mu_;
  std::vector<LogLine> lines_;
};

}  // namespace zrk::certs::testing
