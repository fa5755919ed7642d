// No built-in secret reaches the console or any file the installer writes, in any mode.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/codec.h"
#include "global/credentials.h"
#include "identity/seed_codec.h"
#include "e2e/install_run.h"
#include "identity/seed_file.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using global::Credential;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;


std::string q(const fs::path& path) { return shellQuote(path.string()); }

struct Secret {
  std::string name;
  std::string value;
};

// `name` as raw bytes, base64 and hexadecimal.
void addEncodings(std::vector<Secret>& secrets, const std::string& name, crypto::ByteView bytes) {
  secrets.push_back({name, std::string(bytes.begin(), bytes.end())});
  secrets.push_back({name + " in base64", crypto::base64Encode(bytes)});
  secrets.push_back({name + " in hexadecimal", crypto::hexEncode(bytes)});
}

// Every credential of the build, as text and in base64 and hexadecimal.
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
    if (text.size() < 8) continue;  // too short to tell from chance
    addEncodings(secrets, name, crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  return secrets;
}

class SecretsTest : public InstallRunTest {
 protected:
  void SetUp() override {
    if (!installable()) GTEST_SKIP() << "runs the host build's installer with administrator rights";
    fs::create_directories(dir / "work");
    zrk::testing::writeFile(dir / "stop", "");
  }

  // Runs the installer with `options` (the machine's folders are the test's own); standard
  // output and errors together.
  std::string run(const std::string& options, const std::string& environment) {
    return runCommand("cd " + q(dir / "work") + " && env " + environment + " " + q(kInstaller) + " " +
                      options + " </dev/null 2>&1")
        .output;
  }

  // The names of the secrets found in `text`.
  static std::vector<std::string> secretsIn(const std::string& text, const std::vector<Secret>& secrets) {
    std::vector<std::string> found;
    for (const auto& secret : secrets) {
      if (text.find(secret.value) != std::string::npos) found.push_back(secret.name);
    }
    return found;
  }
};

TEST_F(SecretsTest, NoModeShowsOrWritesABuiltInSecret) {
  auto secrets = builtInSecrets();
  ASSERT_FALSE(secrets.empty());
  const std::string out = q(dir / "work" / "out");
  struct Case {
    std::string name;
    std::string options;
    std::string done = "";         // shown when the run did its work
    std::string environment = "";  // variables for this run
  };
  const Case cases[] = {
      {"version", "-v"},
      {"help", "-h"},
      {"malformed command line", "-nosuchoption"},
      {"extract", "-silent -test -extract=" + out, "Das ZRK wurde erfolgreich extrahiert"},
      {"extract with the most detailed logging and developer settings",
       "-silent -test -env='ZRK_LogLevel=5;ZRK_UseVRIXDevBackend=true' -extract=" + out + "-2"},
      // The demo shell ends as soon as it has started when its stop file exists.
      {"portable", "-silent -test -portable", "Portable Modus wurde erfolgreich ausgeführt",
       "ZRK_SHELL_STOP_FILE=" + q(dir / "stop")},
      {"installation", "-silent -configFile=" + q(configFileWithFreePorts()), "Das ZRK wurde erfolgreich installiert"},
      {"uninstallation", "-silent -uninstall", "Das ZRK wurde erfolgreich deinstalliert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string console = run(c.options, c.environment);
    if (!c.done.empty()) {
      EXPECT_NE(console.find(c.done), std::string::npos) << console;
    }
    EXPECT_EQ(secretsIn(console, secrets), std::vector<std::string>{}) << console;
  }
  // The seed the runs created belongs in its own file only.
  std::set<fs::path> seedFiles;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.path().filename() != identity::kSeedFileName) continue;
    std::string bytes = readFile(entry.path());
    auto record = identity::decodeSeed(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(record) << entry.path() << ": " << record.error().text();
    addEncodings(secrets, "seed", record->Data);
    seedFiles.insert(entry.path());
  }
  EXPECT_FALSE(seedFiles.empty()) << "no run created a seed";
  // Everything any run left behind: logs, configuration and the unpacked files.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file() || seedFiles.contains(entry.path())) continue;
    EXPECT_EQ(secretsIn(readFile(entry.path()), secrets), std::vector<std::string>{}) << entry.path();
  }
}

}  // namespace
}  // namespace zrk::e2e
