/*
 * Checks the run record at three levels: the JSON text made from a RunResult, the mode chosen from
 * the arguments, and the file on disk, including what the JSON Schema accepts.
 * failedInstallation() supplies the filled record that most of the tests start from, while a
 * default RunResult stands for a run that set almost nothing.
 */
#include "installer/run_result.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer/installation.h"
#include "support/schema_validator.h"
#include "support/temp_dir.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;
using zrk::testing::readFile;
using zrk::testing::writeFile;

// The schema lies one level above the test data. The macro must not end in a slash, since
// parent_path() would then remove only that slash.
const fs::path kSchema = fs::path(ZRK_TEST_DATA_DIR).parent_path() / "zrk_installer_result.schema.json";

RunResult failedInstallation() {
  RunResult result;
  result.Mode = std::string(kModeInstall);
  result.ExitCode = 16;
  // The step keeps its own code 402 beside the exit code 16, so a mix-up of the two would show.
  result.Failure("Schritt 7: Assets entpacken und validieren war nicht erfolgreich: Signatur ungültig",
                 StepFailure{"Assets entpacken und validieren", 402});
  result.InstallerVersion = "1.1.3";
  result.SuiteVersion = "2026-4-0108";
  // Gives 07:39:18.6, with a fraction on purpose: the record must cut it to 07:39:18Z. The end, 42
  // seconds later at 07:40:00.6, becomes 07:40:00Z.
  result.Start = std::chrono::sys_days{std::chrono::year{2026} / 9 / 10} + std::chrono::hours(7) +
                 std::chrono::minutes(39) + std::chrono::milliseconds(18'600);
  result.End = result.Start + std::chrono::seconds(42);
  result.InstallPath = "C:\\Program Files\\Praxis Ü";
  return result;
}

TEST(RunResultTest, TheRecordNamesEveryFieldInItsForm) {
  // Both sides are parsed, so the order of the fields and the spacing are not compared. In the raw
  // strings the doubled backslash is a JSON escape and stands for one in the path.
  EXPECT_EQ(nlohmann::json::parse(RunResultJson(failedInstallation())),
            nlohmann::json::parse(R"({"mode":"install","exitCode":16,)"
                                  R"("failedStep":{"name":"Assets entpacken und validieren","code":402},)"
                                  R"("error":"Schritt 7: Assets entpacken und validieren war nicht erfolgreich: Signatur ungültig",)"
                                  R"("installerVersion":"1.1.3","suiteVersion":"2026-4-0108",)"
                                  R"("startTime":"2026-09-10T07:39:18Z","endTime":"2026-09-10T07:40:00Z",)"
                                  R"("installPath":"C:\\Program Files\\Praxis Ü","restoredEarlierInstallation":false})"));
  // With nothing else set, the mode stays "unknown" and the optional fields must appear as null
  // instead of being left out.
  RunResult success;
  success.SetRestoredEarlierInstallation();
  const auto json = nlohmann::json::parse(RunResultJson(success));
  EXPECT_EQ(json["mode"], "unknown");
  EXPECT_TRUE(json["failedStep"].is_null());
  EXPECT_TRUE(json["error"].is_null());
  EXPECT_TRUE(json["installPath"].is_null());
  EXPECT_EQ(json["restoredEarlierInstallation"], true);
}

// Options are added and none is taken back, so each check shows that the newest one outranks those
// already set.
TEST(RunResultTest, TheModeFollowsTheDispatchOrder) {
  Args args;
  EXPECT_EQ(RunModeOf(args), kModeInstall);
  args.DoUninstall = true;
  EXPECT_EQ(RunModeOf(args), kModeUninstall);
  args.Portable = true;
  EXPECT_EQ(RunModeOf(args), kModePortable);
  args.ExtractPath = "out";
  EXPECT_EQ(RunModeOf(args), kModeExtract);
}

class RunResultFileTest : public zrk::testing::TempDirTest {};

TEST_F(RunResultFileTest, WritingReplacesTheEarlierRecordAndCreatesTheFolder) {
  const fs::path folder = dir / "ProgramData" / "Konfiguration";
  // Neither "ProgramData" nor the folder below it exists yet, so the call has to create both
  // levels.
  ASSERT_TRUE(WriteRunResult(folder, failedInstallation()));
  RunResult next;
  next.Mode = std::string(kModeUninstall);
  ASSERT_TRUE(WriteRunResult(folder, next));
  EXPECT_EQ(readFile(folder / std::string(kRunResultFileName)), RunResultJson(next));
  // The result file must be alone in the folder: replacing it may leave no temporary file behind.
  EXPECT_EQ(zrk::testing::fileNames(folder), std::set<std::string>{std::string(kRunResultFileName)});
  // A file in the way of the folder: the error, nothing else.
  writeFile(dir / "blocked", "");
  EXPECT_FALSE(WriteRunResult(dir / "blocked", next));
}

TEST_F(RunResultFileTest, TheSchemaAcceptsWrittenRecordsAndRefusesFaultyOnes) {
  // The schema check depends on an external validator; where that is missing the test is skipped
  // with the reason, not failed.
  if (auto missing = zrk::testing::draft07ValidatorMissing(); !missing.empty()) GTEST_SKIP() << missing;
  RunResult success;
  success.Mode = std::string(kModeInstall);
  success.InstallerVersion = "1.1.3";
  success.SuiteVersion = "2026-4-0108";
  const auto failed = nlohmann::json::parse(RunResultJson(failedInstallation()));
  auto documents = std::vector<std::pair<std::string, std::string>>{
      {"success.json", RunResultJson(success)},
      {"failed.json", failed.dump()},
  };
  // Changes a copy of the valid failed record in one place, so that each document breaks the
  // schema through that change alone.
  auto changed = [&](const std::string& name, auto change) {
    auto document = failed;
    change(document);
    documents.emplace_back(name, document.dump());
  };
  changed("exit-code.json", [](auto& d) { d["exitCode"] = 3; });
  // An exit code other than 0 demands an error text, which is the "else" branch of the schema.
  changed("without-error.json", [](auto& d) { d["error"] = nullptr; });
  // An exit code of 0 demands that step and error are both null. This record still has both, hence
  // two messages besides that of the "then" branch.
  changed("success-with-step.json", [](auto& d) { d["exitCode"] = 0; });
  changed("local-time.json", [](auto& d) { d["endTime"] = "2026-09-10 07:40:00"; });
  // Unknown fields are refused, so nothing beyond the agreed fields can slip into a record
  // unnoticed.
  changed("extra.json", [](auto& d) { d["password"] = "x"; });
  changed("missing.json", [](auto& d) { d.erase("restoredEarlierInstallation"); });
  std::vector<fs::path> files;
  for (const auto& [name, content] : documents) {
    files.push_back(dir / name);
    writeFile(files.back(), content);
  }
  // Compares the validator's full output, one line for each file in the order of `documents`. A
  // new case therefore needs its line at the same position here.
  EXPECT_EQ(zrk::testing::validateDraft07(kSchema, files),
            "schema: ok\n"
            "success.json: valid\n"
            "failed.json: valid\n"
            "exit-code.json: invalid /exitCode must be equal to one of the allowed values\n"
            "without-error.json: invalid /error must be string; / must match \"else\" schema\n"
            "success-with-step.json: invalid /failedStep must be null; /error must be null; / must match \"then\" schema\n"
            "local-time.json: invalid /endTime must match pattern \"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$\"\n"
            "extra.json: invalid / must NOT have additional properties\n"
            "missing.json: invalid / must have required property 'restoredEarlierInstallation'\n");
}

}  // namespace
}  // namespace zrk::installer
