// The package-manager manifests of `zrk-payload manifest`, read back by PyYAML and checked by
// ajv against the published schemas of format 1.10.0.
#ifdef ZRK_PAYLOAD_MANIFEST

#include "manifest.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zrk/settings.h>

#include "service/apps_and_features.h"
#include "support/command.h"
#include "support/schema_validator.h"
#include "support/temp_dir.h"

namespace zrk::payloadtool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::readFile;
using testing::runCommand;
using testing::shellQuote;
using testing::writeFile;

// The schemas are read from the test data folder, so validation needs no network.
const fs::path kSchemas = fs::path(ZRK_TEST_DATA_DIR) / "winget-manifest-1.10.0";

// Runs the tool as a process and reads its files with a separate YAML parser, so the checks apply
// to what another program sees and not to the emitter's own view.
class ManifestTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // Both helpers return the reason as text, empty when the program is present. Without either of
    // them the tests are skipped.
    for (const auto& missing : {testing::draft07ValidatorMissing(), testing::yamlReaderMissing()}) {
      if (!missing.empty()) GTEST_SKIP() << missing;
    }
    // No real program is needed, because the tool does nothing with the installer but hash it.
    writeFile(dir / "zrk-installer.exe", "MZ an installer's bytes");
  }

  testing::CommandResult tool(const std::string& arguments) {
    return runCommand(shellQuote(ZRK_PAYLOAD_TOOL) + " manifest " + arguments + " 2>&1");
  }

  // The manifest `name` written into `out`, as PyYAML reads it.
  json read(const std::string& name) {
    // Placed beside `out` and not inside it, so that the folder holds nothing but what the tool
    // wrote.
    const auto converted = dir / (name + ".json");
    auto result = testing::yamlToJson(out / name, converted);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns json.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return json::parse(readFile(converted));
  }

  // The validator's report for `documents` (name, content) against the schema of `type`.
  std::string validate(const std::string& type, const std::vector<std::pair<std::string, json>>& documents) {
    std::vector<fs::path> files;
    for (const auto& [name, document] : documents) {
      files.push_back(dir / name);
      // Saved under the given name because the validator's report starts each line with it; the
      // expected texts depend on that.
      writeFile(files.back(), document.dump());
    }
    return testing::validateDraft07(kSchemas / ("manifest." + type + ".1.10.0.json"), files);
  }

  // Initialised from `dir`, so the base class must have set `dir` before this member is built. The
  // fixture does not create the folder: the tool has to do so, and the refusal test checks that it
  // is absent.
  const fs::path out = dir / "manifests";
  const std::string id = std::string(settings::packageManager::identifier);
};

TEST_F(ManifestTest, TheThreeManifestsHoldTheInstallersFactsAndMatchTheirSchemas) {
  auto written = tool("--installer " + shellQuote((dir / "zrk-installer.exe").string()) +
                      " --url https://download.quenz.invalid/zrk/zrk-installer.exe --out " + shellQuote(out.string()));
  ASSERT_EQ(written.exitCode, 0) << written.output;
  // Compares the complete set of names, so a surplus file fails as well as a missing one.
  EXPECT_EQ(testing::fileNames(out), (std::set<std::string>{id + ".yaml", id + ".installer.yaml",
                                                           id + ".locale.de-DE.yaml"}));
  // Not const: a field the manifest lacks reads as null instead of stopping the test.
  json version = read(id + ".yaml");
  json installer = read(id + ".installer.yaml");
  json locale = read(id + ".locale.de-DE.yaml");

  // Compares the whole document, so an additional key fails too; the larger installer manifest is
  // checked field by field instead.
  EXPECT_EQ(version, json::parse(R"({"PackageIdentifier":")" + id + R"(","PackageVersion":")" +
                                 std::string(settings::zrkVersion) +
                                 R"(","DefaultLocale":"de-DE","ManifestType":"version","ManifestVersion":"1.10.0"})"));
  EXPECT_EQ(installer["PackageVersion"], settings::zrkVersion);
  EXPECT_EQ(installer["InstallerType"], "exe");
  EXPECT_EQ(installer["Scope"], "machine");
  EXPECT_EQ(installer["ElevationRequirement"], "elevationRequired");
  EXPECT_EQ(installer["UpgradeBehavior"], "install");
  EXPECT_EQ(installer["InstallModes"], json({"interactive", "silent"}));
  // In the raw string \" is an escape for the JSON parser, so the expected switch contains plain
  // quotes around the placeholder.
  EXPECT_EQ(installer["InstallerSwitches"], json::parse(R"({"Silent":"-silent","SilentWithProgress":"-silent",)"
                                                        R"("InstallLocation":"-installPath=\"<INSTALLPATH>\""})"));
  // The codes are written out as numbers instead of taken from the installer's constants, so a
  // change to those constants shows up here.
  EXPECT_EQ(installer["ExpectedReturnCodes"],
            json::parse(R"([{"InstallerReturnCode":1,"ReturnResponse":"cancelledByUser"},)"
                        R"({"InstallerReturnCode":2,"ReturnResponse":"invalidParameter"}])"));
  EXPECT_FALSE(installer.contains("InstallerSuccessCodes")) << "0 is the installer's only success";
  EXPECT_EQ(installer["InstallationMetadata"]["DefaultInstallLocation"],
            "%ProgramFiles%\\QUENZ Rechenzentrum AG\\QUENZ-Veltrana");
  // The entry is the one the installer writes.
  const auto entry = service::NewConfig(settings::publisherUrl, settings::supportEmail, "zrk.exe", "-uninstall");
  // json::array makes the outer level a sequence explicitly, and the list of name and value pairs
  // inside becomes one object. From nested braces alone the library would have to infer the kind.
  EXPECT_EQ(installer["AppsAndFeaturesEntries"],
            json::array({{{"DisplayName", entry.DisplayName}, {"Publisher", entry.Publisher},
                          {"DisplayVersion", entry.DisplayVersion}, {"InstallerType", "exe"}}}));
  // The digest as sha256sum computes it.
  const auto sum = runCommand("sha256sum " + shellQuote((dir / "zrk-installer.exe").string()));
  // An ASSERT, since the checks below index the first element.
  ASSERT_EQ(installer["Installers"].size(), 1u);
  // sha256sum prints the digest first and the file name after it; 64 hexadecimal digits are the
  // 256 bits. value() with an empty default turns a missing key into a mismatch.
  EXPECT_EQ(installer["Installers"][0].value("InstallerSha256", ""), sum.output.substr(0, 64));
  EXPECT_EQ(installer["Installers"][0].value("InstallerUrl", ""), "https://download.quenz.invalid/zrk/zrk-installer.exe");
  EXPECT_EQ(installer["Installers"][0].value("Architecture", ""), "x64");
  EXPECT_EQ(locale["PackageLocale"], "de-DE");
  EXPECT_EQ(locale["Publisher"], entry.Publisher);
  EXPECT_EQ(locale["PackageName"], entry.DisplayName);

  EXPECT_EQ(validate("version", {{"version.json", version}}), "schema: ok\nversion.json: valid\n");
  EXPECT_EQ(validate("defaultLocale", {{"locale.json", locale}}), "schema: ok\nlocale.json: valid\n");

  // The schema refuses a manifest with a wrong switch, mode or scope, or without a field it needs.
  json emptySwitch = installer;
  emptySwitch["InstallerSwitches"]["Silent"] = "";
  json unknownMode = installer;
  // The braces make a one-element array, hence the path /InstallModes/0 in the expected report.
  unknownMode["InstallModes"] = {"quiet"};
  json userScope = installer;
  userScope["Scope"] = "everyone";
  json withoutDigest = installer;
  withoutDigest["Installers"][0].erase("InstallerSha256");
  json successZero = installer;
  // The schema does not allow 0 in this list, which is why the generated manifest leaves the key
  // out altogether.
  successZero["InstallerSuccessCodes"] = {0};
  // The unchanged manifest goes first: its "valid" shows that the later refusals come from the
  // changes and not from the base document.
  EXPECT_EQ(validate("installer", {{"installer.json", installer},
                                   {"empty-switch.json", emptySwitch},
                                   {"unknown-mode.json", unknownMode},
                                   {"scope.json", userScope},
                                   {"without-digest.json", withoutDigest},
                                   {"success-zero.json", successZero}}),
            "schema: ok\n"
            "installer.json: valid\n"
            "empty-switch.json: invalid /InstallerSwitches/Silent must NOT have fewer than 1 characters\n"
            "unknown-mode.json: invalid /InstallModes/0 must be equal to one of the allowed values\n"
            "scope.json: invalid /Scope must be equal to one of the allowed values\n"
            "without-digest.json: invalid /Installers/0 must have required property 'InstallerSha256'\n"
            "success-zero.json: invalid /InstallerSuccessCodes/0 must NOT be valid\n");
}

TEST_F(ManifestTest, BadInputIsRefusedAndWritesNothing) {
  const std::string installer = shellQuote((dir / "zrk-installer.exe").string());
  // An empty `output` means that the text is not compared, as for the missing installer, where the
  // exit status alone is checked.
  const struct {
    std::string arguments;
    int exitCode;
    std::string output;
  } cases[] = {
      {"--installer " + installer + " --url ftp://host/zrk.exe --out " + shellQuote(out.string()), 1,
       "zrk-payload: die Download-Adresse muss mit http:// oder https:// beginnen und darf keine Leerzeichen "
       "enthalten: ftp://host/zrk.exe\n"},
      {"--installer " + installer + " --url 'https://host/a b.exe' --out " + shellQuote(out.string()), 1,
       "zrk-payload: die Download-Adresse muss mit http:// oder https:// beginnen und darf keine Leerzeichen "
       "enthalten: https://host/a b.exe\n"},
      {"--installer " + shellQuote((dir / "missing.exe").string()) + " --url https://host/zrk.exe --out " +
           shellQuote(out.string()),
       1, ""},
      {"--url https://host/zrk.exe --out " + shellQuote(out.string()), 2, "zrk-payload: die Option --installer fehlt\n"},
  };
  // The cases share one output folder, so a folder created by one of them would also fail those
  // after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto result = tool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    if (!c.output.empty()) {
      // Compares the beginning only, because after a usage error, the case with status 2, the
      // usage text follows the message.
      EXPECT_TRUE(result.output.starts_with(c.output)) << result.output;
    }
    // Holds because the options, the URL and the installer are checked before the folder is
    // created.
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace zrk::payloadtool

#endif
