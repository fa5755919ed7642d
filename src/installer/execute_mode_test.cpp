/*
 * Drives an installer run from option parsing's result to the process exit code, with messages
 * recorded and console input scripted instead of real. Most tests build a fresh Fixture, add steps
 * with fixed outcomes and call ExecuteMode for the choice of mode or Run for the handling of a
 * step list's result. Locking depends on ConfigDir: the plain Fixture leaves it alone, while
 * RunLockTest points it at a temporary folder and uses the default IO handler, so lock files are
 * taken on disk. DispatchTest builds on the shared InstallationTest to go through preparation and
 * the modes' own steps as well.
 */
#include "installer/execute_mode.h"

#include <deque>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "global/io_handler.h"
#include "global/utf8_path.h"
#include "installer/exit_codes.h"
#include "installer/test_installation.h"
#include "platform/file_lock.h"
#include "support/temp_dir.h"

namespace zrk::installer {
namespace {

using testing::Message;
using testing::RecordingMessageHandler;
using testing::ScriptedInput;

// Holds one installation with its doubles. The members are initialised in declaration order, so mh
// and input must stay above inst, whose constructor receives them. The rights check captures this,
// so a Fixture must not be copied or moved once it is built.
struct Fixture {
  std::shared_ptr<RecordingMessageHandler> mh = std::make_shared<RecordingMessageHandler>();
  std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
  Installation inst{false, mh, "2026-4-0108", input, DefaultValues{}};
  int adminChecks = 0;
  bool admin = true;
  std::ostringstream out;

  explicit Fixture(bool silent = false) : inst(silent, mh, "2026-4-0108", input, DefaultValues{}) {
    // Keeps runInstallMode from replacing the recording handler and the step list with ones that
    // write to a log file, and keeps Run from probing and prompting after a success.
    inst.isUnitTest = true;
    // Counts its calls and writes a marker text of its own, so a test can tell what the rights
    // check printed on the stream from what went through the message handler.
    inst.CheckForAdmin = [this](std::ostream& o, bool) {
      ++adminChecks;
      if (!admin) o << "no rights\n";
      return admin;
    };
  }

  // The step returns its fixed outcome and ignores the context it is given, so a cancelled result
  // in a test can only come from the step list, not from the step.
  void addStep(std::string name, int code, std::optional<base::Error> error) {
    inst.steps->Add([code, error](const base::Context&) { return steps::Outcome{code, error}; },
                    std::move(name));
  }

  // The version and the false test flag passed here are the ones kVersionBlock spells out; change
  // them together.
  int execute(Args args) { return ExecuteMode(inst, "1.1.3", false, std::move(args), out); }
};

// Compared character by character, so the uneven number of blanks after the colons is part of the
// expected output. The first line depends on settings::makerName.
const std::string kVersionBlock =
    "ZRK-Installer der QUENZ Rechenzentrum GmbH\n"
    "Version:     1.1.3\n"
    "ZRK-Version:  2026-4-0108\n"
    "Beta-Version: Nein\n";

// Only 101 to 107 become 2 and 0 stays 0; everything else listed becomes 16. The neighbours
// 100/101 and 107/108 pin both ends of the range. A raw 2 is not passed through but becomes 16,
// and so does 1, because Run returns for a cancelled run before it maps the code.
TEST(ProcessExitCodeTest, MapsRawCodes) {
  const std::pair<int, int> cases[] = {{0, 0},     {101, 2},  {104, 2}, {105, 2}, {107, 2},
                                       {100, 16}, {108, 16}, {1, 16},  {-1, 16}, {204, 16},
                                       {16, 16},  {17, 16},   {2, 16},  {706, 16}};
  for (auto [raw, expected] : cases) EXPECT_EQ(processExitCode(raw), expected) << raw;
}

// ExecuteMode answers the version request before it looks at any mode's conditions. The last case
// shows this best: portable with a configuration file and without the test option would otherwise
// be refused with 16 and an error message.
TEST(ExecuteModeTest, VersionInformationWinsOverEveryOtherMode) {
  const std::vector<Args> cases = [] {
    std::vector<Args> v(4);
    for (auto& a : v) a.ShowVersionInfo = true;
    v[1].DoUninstall = true;
    v[2].ExtractPath = "out";
    v[3].Portable = true;
    v[3].ConfigFile = "x.json";
    return v;
  }();
  for (const auto& args : cases) {
    Fixture f;
    f.addStep("must not run", 0, std::nullopt);
    EXPECT_EQ(f.execute(args), 0);
    EXPECT_EQ(f.out.str(), kVersionBlock);
    EXPECT_TRUE(f.mh->messages.empty());
    EXPECT_EQ(f.adminChecks, 0);
  }
}

TEST(ExecuteModeTest, VersionBlockOfATestVersionBuild) {
  Fixture f;
  std::ostringstream out;
  EXPECT_EQ(PrintVersionInformation(f.inst, out, "1.1.3"), 0);
  // Set on the installation directly because PrintVersionInformation reads it there; ExecuteMode
  // would overwrite it with its testVersion argument. Both calls write to the same stream, so the
  // expected text is the two blocks one after the other.
  f.inst.IsTestVersion = true;
  EXPECT_EQ(PrintVersionInformation(f.inst, out, "1.1.3"), 0);
  EXPECT_EQ(out.str(), kVersionBlock +
                           "ZRK-Installer der QUENZ Rechenzentrum GmbH\n"
                           "Version:     1.1.3\n"
                           "ZRK-Version:  2026-4-0108\n"
                           "Beta-Version: Ja\n");
}

// One refused option set with the complete list of messages it must produce, in order; an extra
// message fails the case too.
struct RefusalCase {
  std::string label;
  Args args;
  std::vector<Message> messages;
};

TEST(ExecuteModeTest, ExtractAndPortableAreRefusedWithoutTestOrWithAConfigFile) {
  std::vector<RefusalCase> cases(4);
  cases[0].label = "extract with configFile";
  cases[0].args.ExtractPath = "out";
  cases[0].args.IsTest = true;
  cases[0].args.ConfigFile = "zrk_config.json";
  cases[0].messages = {{"error", "Der Parameter configFile ist nicht mit dem Extract-Modus nutzbar."}};
  cases[1].label = "extract without test";
  cases[1].args.ExtractPath = "out";
  cases[1].messages = {{"error", "Der Extract-Modus darf nur bei Testsystemen verwendet werden."},
                       {"warning", "Mögliche Verwendung: -test=true -extract=..."}};
  // The test option is missing here as well, yet only the configFile error is expected: that
  // condition is checked first and ends the check.
  cases[2].label = "portable with configFile";
  cases[2].args.Portable = true;
  cases[2].args.ConfigFile = "zrk_config.json";
  cases[2].messages = {{"error", "Der Parameter configFile ist nicht mit dem Portable-Modus nutzbar."}};
  // Portable is decided before uninstall, so the refusal comes from the portable conditions and
  // the rights check that uninstall needs is not called.
  cases[3].label = "portable without test, uninstall ignored";
  cases[3].args.Portable = true;
  cases[3].args.DoUninstall = true;
  cases[3].messages = {{"error", "Der Portable-Modus darf nur bei Testsystemen verwendet werden."},
                       {"warning", "Mögliche Verwendung: -test=true -portable=true"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    f.addStep("must not run", 0, std::nullopt);
    EXPECT_EQ(f.execute(c.args), 16);
    EXPECT_EQ(f.mh->messages, c.messages);
    EXPECT_EQ(f.adminChecks, 0);
    EXPECT_EQ(f.out.str(), "");
  }
}

class ExecuteModeFolderTest : public zrk::testing::TempDirTest {};

// The exit code is left unchecked, since only the choice of mode matters here. The run name in the
// messages shows which mode ran: none may mention Portable, and at least one must be the start or
// failure line of the extraction.
TEST_F(ExecuteModeFolderTest, ExtractTakesPrecedenceOverPortable) {
  Fixture f(true);
  Args args;
  args.ExtractPath = (dir / "out").string();
  args.Portable = true;
  args.IsTest = true;
  args.Silent = true;
  f.execute(args);
  ASSERT_FALSE(f.mh->messages.empty());
  bool extractRun = false;
  for (const auto& m : f.mh->messages) {
    EXPECT_EQ(m.text.find("Portable"), std::string::npos) << m;
    if (m.text.starts_with("Starte Extraktion") || m.text.starts_with("Extraktion ist mit")) extractRun = true;
  }
  EXPECT_TRUE(extractRun);
  EXPECT_EQ(f.adminChecks, 0);
}

// Default Args select the install mode, so the loop covers both modes that need rights. The
// refusal reaches the user through the stream alone; hasAdminRights only adds it to the run's
// record, which is why the handler stays empty.
TEST(ExecuteModeTest, ModesThatNeedRightsStopWithoutThem) {
  Args uninstall;
  uninstall.DoUninstall = true;
  for (const Args& args : {Args{}, uninstall}) {
    Fixture f;
    f.admin = false;
    f.addStep("must not run", 0, std::nullopt);
    EXPECT_EQ(f.execute(args), 16);
    EXPECT_EQ(f.adminChecks, 1);
    EXPECT_EQ(f.out.str(), "no rights\n");
    EXPECT_TRUE(f.mh->messages.empty());
  }
}

// A list without steps must not pass for a success. Whatever code the list returns for it is
// mapped to 16, and the message shows that mapped value.
TEST(ExecuteModeTest, AnEmptyStepListEndsWith16) {
  Fixture f(true);
  // finishedInputPrompt looks at this flag; without it the prompt lines would follow the error.
  f.inst.Args.Silent = true;
  EXPECT_EQ(installer::Run(f.inst, "Portable Modus", "fertig"), 16);
  EXPECT_EQ(f.mh->outcome(), (std::vector<Message>{{"error", "Portable Modus ist mit Exit Code 16 fehlgeschlagen"}}));
}

class DispatchTest : public testing::InstallationTest {
 protected:
  // ExecuteMode replaces inst->Args as a whole, so the silent setting already made on the
  // installation is copied into the new arguments or it would be lost.
  int execute(Args args) {
    args.Silent = inst->Args.Silent;
    return ExecuteMode(*inst, "1.1.3", false, std::move(args), out);
  }
  std::ostringstream out;
};

TEST_F(DispatchTest, InstallShowsTheHeaderPreparesAndRunsTheInstallSteps) {
  silent();
  Args args;
  args.IsTest = true;
  args.Given = {"test"};
  // Deliberately the opposite of what is checked below: runInstallMode turns the checks on
  // whatever the caller passed.
  args.ExecuteSuccessChecks = false;
  // This unit's Installation carries no payload, so the run ends at its first step.
  EXPECT_EQ(execute(args), 16);
  EXPECT_TRUE(inst->Args.ExecuteSuccessChecks);
  EXPECT_TRUE(inst->DefaultValues.IsTest);
  EXPECT_TRUE(inst->ShellConfiguration.IstTestsystem);
  // All install steps are added before the first one runs, so the full count is there although the
  // run stops early. Adding or removing an install step changes this number.
  EXPECT_EQ(inst->steps->size(), 11u);
  auto messages = mh->outcome();
  ASSERT_GE(messages.size(), 3u);
  // The header comes first because runInstallMode prints it before it starts the preparation.
  EXPECT_EQ(messages[0], (Message{"header", "QUENZ-Veltrana (Version: 2026-4-0108)"}));
  EXPECT_EQ(messages[1],
            (Message{"unstyledHeader", "Copyright © 2026 QUENZ Rechenzentrum GmbH. Alle Rechte vorbehalten."}));
  EXPECT_TRUE(mh->shown("info", "Installationsmodus: Neuinstallation"));
  EXPECT_EQ(messages.back(), (Message{"error", "Installation ist mit Exit Code 16 fehlgeschlagen"}));
}

// The install steps are only added after preparation and preflight succeed, so an empty step list
// proves that the run stopped before them. The code still goes through processExitCode, which is
// why the missing file ends with 2 and the other two cases with 16.
TEST_F(DispatchTest, APreparationThatFailsEndsBeforeAnyStep) {
  struct Case {
    std::string label;
    std::string configFile;
    std::uint64_t port;
    std::vector<std::string> answers;  // empty: silent
    int exitCode;
  };
  const Case cases[] = {
      {"missing configuration file", "missing.json", 0, {}, 2},
      {"port 65535 on the command line", "", 65535, {}, 16},
      {"declined at the final question", "", 0, {"", "", "", "n", "n"}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    freshMachine();
    if (c.answers.empty()) silent();
    input->lines = {c.answers.begin(), c.answers.end()};
    Args args;
    if (!c.configFile.empty()) {
      args.ConfigFile = (dir / c.configFile).string();
      args.Given.insert("configFile");
    }
    if (c.port != 0) {
      args.FrontendPort = c.port;
      args.Given.insert("port");
    }
    EXPECT_EQ(execute(args), c.exitCode);
    EXPECT_EQ(inst->steps->size(), 0u);
    for (const auto& m : mh->messages) EXPECT_FALSE(m.text.starts_with("Starte ")) << m;
  }
  // Looks at the messages of the last row, so the declined question must stay at the end of the
  // table. Declining there ends with 16 and not with the 1 of a cancelled step list, because a
  // failed preparation returns its mapped code without reaching Run.
  EXPECT_EQ(mh->messages.back(), (Message{"info", "Installationsvorgang vom Benutzer abgebrochen"}));
}

// Comparing the whole list of names also catches an additional step, and the service double shows
// that the step really removed the service rather than just returning 0.
TEST_F(DispatchTest, UninstallRunsItsOneStep) {
  silent();
  earlierInstallation(/*running=*/true);
  Args args;
  args.DoUninstall = true;
  EXPECT_EQ(execute(args), 0);
  EXPECT_EQ(inst->steps->names(), std::vector<std::string>{"ZRK deinstallieren"});
  EXPECT_FALSE(services.serviceExists);
  EXPECT_EQ(mh->messages.back(), (Message{"success", "Das ZRK wurde erfolgreich deinstalliert"}));
}

// stepCode is the raw code of the single step and exitCode what Run makes of it. With warning set,
// the step's error is wrapped as a warning, which must not fail the run.
struct RunCase {
  std::string label;
  int stepCode;
  bool warning;
  int exitCode;
  std::vector<Message> tail;  // the last messages of the run
};

// The warning row is the special one: raw code 17 would map to 16, but as a warning it ends with 0
// and the success text. The failing rows end with three messages, the error with the mapped code
// and then the two lines of finishedInputPrompt.
TEST(RunTest, StepOutcomesBecomeExitCodes) {
  const RunCase cases[] = {
      {"success", 0, false, 0, {{"success", "Das ZRK wurde erfolgreich installiert"}}},
      {"warning only", 17, true, 0, {{"success", "Das ZRK wurde erfolgreich installiert"}}},
      {"configuration code", 105, false, 2,
       {{"error", "Installation ist mit Exit Code 2 fehlgeschlagen"}, {"line", ""},
        {"line", "Drücken Sie <Enter> zum Beenden."}}},
      {"lowest configuration code", 101, false, 2,
       {{"error", "Installation ist mit Exit Code 2 fehlgeschlagen"}, {"line", ""},
        {"line", "Drücken Sie <Enter> zum Beenden."}}},
      {"payload code", 204, false, 16,
       {{"error", "Installation ist mit Exit Code 16 fehlgeschlagen"}, {"line", ""},
        {"line", "Drücken Sie <Enter> zum Beenden."}}},
      {"just above the range", 108, false, 16,
       {{"error", "Installation ist mit Exit Code 16 fehlgeschlagen"}, {"line", ""},
        {"line", "Drücken Sie <Enter> zum Beenden."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    f.input->lines = {"\n"};
    std::optional<base::Error> error;
    if (c.stepCode != 0) error = c.warning ? steps::NewWarning(base::Error("kaputt")) : base::Error("kaputt");
    f.addStep("Schritt", c.stepCode, error);
    EXPECT_EQ(installer::Run(f.inst, "Installation", "Das ZRK wurde erfolgreich installiert"), c.exitCode);
    auto messages = f.mh->messages;
    // Must stop the test before the iterator arithmetic below, which would otherwise reach in
    // front of the first message.
    ASSERT_GE(messages.size(), c.tail.size());
    // Takes only the end of the list, so earlier messages about the step do not matter: with five
    // messages and a tail of three, those at index 2 to 4 are compared.
    std::vector<Message> tail(messages.end() - static_cast<long>(c.tail.size()), messages.end());
    EXPECT_EQ(tail, c.tail);
    // A failed interactive run waits for Enter once; a successful unit-test run does not.
    EXPECT_EQ(f.input->reads, c.exitCode == 0 ? 0 : 1);
  }
}

TEST(RunTest, AFailedSilentRunDoesNotWait) {
  Fixture f(true);
  f.inst.Args.Silent = true;
  f.addStep("Schritt", 204, base::Error("kaputt"));
  EXPECT_EQ(installer::Run(f.inst, "Deinstallation", "fertig"), 16);
  EXPECT_EQ(f.mh->messages.back(), (Message{"error", "Deinstallation ist mit Exit Code 16 fehlgeschlagen"}));
  EXPECT_EQ(f.input->reads, 0);
}

// The context is cancelled before the run starts and the step itself would return 0, so the 1
// comes from the step list noticing the cancellation. Run returns before the prompt in this case,
// even in an interactive run.
TEST(RunTest, ACancelledRunEndsWith1WithoutWaiting) {
  Fixture f;
  f.inst.Context.cancel();
  f.addStep("Schritt", 0, std::nullopt);
  EXPECT_EQ(installer::Run(f.inst, "Extraktion", "fertig"), 1);
  EXPECT_EQ(f.mh->messages.back(), (Message{"info", "Extraktion vom Benutzer abgebrochen"}));
  EXPECT_EQ(f.input->reads, 0);
}

// Telemetry gets the raw code, 105 here and not the mapped 2, so the cause stays distinguishable.
// Two keys differ from their source: HasNext is filled from HasShellInstallation and
// KeepOldConfigurationFiles from KeepOldLogs. IsTestInstallation follows DefaultValues.IsTest, not
// the arguments.
TEST(RunTest, FailureFieldsForTelemetry) {
  Fixture f;
  f.inst.Args.Silent = true;
  f.inst.DefaultValues.IsTest = false;
  f.inst.IsTestVersion = true;
  f.inst.HasShellInstallation = true;
  f.inst.KeepOldLogs = false;
  EXPECT_EQ(installerRunFailureFields(f.inst, 105),
            (std::map<std::string, std::string>{{"Context", "InstallerRun"},
                                                {"ExitCode", "105"},
                                                {"IsSilent", "true"},
                                                {"IsTestInstallation", "false"},
                                                {"IsTestVersion", "true"},
                                                {"HasNext", "true"},
                                                {"KeepOldConfigurationFiles", "false"}}));
  EXPECT_EQ(installerRunFailureFields(f.inst, 204).at("ExitCode"), "204");
}

TEST(FinishedInputPromptTest, WaitsForOneLineOnlyInteractively) {
  for (bool silent : {false, true}) {
    Fixture f(silent);
    f.inst.Args.Silent = silent;
    // Two lines are on offer so that reading more than one would show in the count. The two
    // messages expected interactively are the empty line and the prompt.
    f.input->lines = {"eins\n", "zwei\n"};
    finishedInputPrompt(f.inst);
    EXPECT_EQ(f.input->reads, silent ? 0 : 1);
    EXPECT_EQ(f.mh->messages.size(), silent ? 0u : 2u);
  }
}

class InstallerLogTest : public zrk::testing::TempDirTest {};

TEST_F(InstallerLogTest, WritesTheStartLinesInTheLogLayout) {
  Fixture f(true);
  auto configDir = dir / "ProgramData" / "QUENZ";
  f.inst.ConfigDir = [configDir] { return configDir; };
  f.inst.IOHandler = global::DefaultIOHandler();
  // Creates a file beside the configuration folder but not the folder itself, which the call under
  // test has to create.
  zrk::testing::writeFile(configDir.parent_path() / "keep", "");
  {
    // The handler lives only in this block, so the test has let go of it, and of the log file
    // behind it, before the file is read back.
    auto mh = initMessageHandlerWithLogger(f.inst, "1.1.3", "zrk_installer.log");
    ASSERT_TRUE(mh) << mh.error().text();
    (*mh)->InfoMessage("Nachricht");
  }
  auto log = zrk::testing::readFile(configDir / "zrk_installer.log");
  // Each line: "<date> <time> [ INFO] [ install] <message>".
  std::vector<std::string> messages;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find(" [ INFO] [ install] ");
    ASSERT_NE(at, std::string::npos) << line;
    // The marker must follow the time stamp directly, at index 23. Its blanks come from the
    // formatter's padding: INFO is filled up to 5 characters and install to 8.
    EXPECT_EQ(at, std::string("2026-09-10 07:39:18.123").size()) << line;
    messages.push_back(line.substr(at + std::string(" [ INFO] [ install] ").size()));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Installer-Version: 1.1.3", "ZRK-Version: 2026-4-0108",
                                                "Konfigurationsverzeichnis: " + configDir.string(),
                                                "Nachricht"}));
  // A second run appends.
  ASSERT_TRUE(initMessageHandlerWithLogger(f.inst, "1.1.3", "zrk_installer.log"));
  // The earlier content must still be the beginning of the file; opening it without the append
  // flag could overwrite it.
  EXPECT_EQ(zrk::testing::readFile(configDir / "zrk_installer.log").substr(0, log.size()), log);
}

// Separates the two error paths: a folder that cannot be created returns its error unchanged,
// while a log file that cannot be opened gets the German prefix in front of the cause.
TEST_F(InstallerLogTest, ReportsFoldersAndFilesThatCannotBeOpened) {
  Fixture f(true);
  f.inst.IOHandler = global::DefaultIOHandler();
  zrk::testing::writeFile(dir / "file", "");
  f.inst.ConfigDir = [this] { return dir / "file" / "sub"; };
  auto underFile = initMessageHandlerWithLogger(f.inst, "1.1.3", "zrk_installer.log");
  ASSERT_FALSE(underFile);
  EXPECT_FALSE(underFile.error().text().starts_with("konnte Log-Datei")) << underFile.error().text();

  // A folder occupies the name of the log file, so creating the configuration folder succeeds and
  // only opening the file fails.
  std::filesystem::create_directories(dir / "cfg" / "zrk_installer.log");
  f.inst.ConfigDir = [this] { return dir / "cfg"; };
  auto onFolder = initMessageHandlerWithLogger(f.inst, "1.1.3", "zrk_installer.log");
  ASSERT_FALSE(onFolder);
  EXPECT_TRUE(onFolder.error().text().starts_with("konnte Log-Datei nicht zum Schreiben öffnen: "))
      << onFolder.error().text();
}

// Setting ConfigDir is what makes lockRun take locks at all. The lambda reads configDir through
// this only when it is called, so it does not matter that the member is declared after f.
class RunLockTest : public zrk::testing::TempDirTest {
 protected:
  RunLockTest() {
    f.inst.ConfigDir = [this] { return configDir; };
    f.inst.IOHandler = global::DefaultIOHandler();
    f.addStep("must not run while another installer runs", 0, std::nullopt);
  }
  // Meets the conditions of the extract mode, so a refusal in these tests comes from the locks
  // unless a test adds an option that breaks them.
  Args extractArgs() const {
    Args args;
    args.ExtractPath = global::utf8Of(destination);
    args.IsTest = true;
    args.Silent = true;
    return args;
  }
  std::string busyMessage(const std::filesystem::path& folder) const {
    return "Ein anderer Installer läuft bereits (Sperrdatei " + global::utf8Of(folder / kRunLockFileName) +
           "). Bitte warten Sie, bis er beendet ist, und starten Sie den Installer dann erneut.";
  }

  Fixture f{true};
  std::filesystem::path configDir = dir / "ProgramData" / "QUENZ";
  std::filesystem::path destination = dir / "out";
};

TEST_F(RunLockTest, SecondRunEndsAtOnceWhileTheConfigurationFolderIsLocked) {
  std::filesystem::create_directories(configDir);
  // Stands in for the other installer and holds the lock until the test ends. The result has two
  // levels: an error when the file cannot be locked at all, and a null pointer when someone else
  // holds it.
  auto other = platform::tryLockFile(configDir / kRunLockFileName);
  ASSERT_TRUE(other && *other);
  const std::pair<const char*, Args> modes[] = {{"install", Args{}}, {"extract", extractArgs()}};
  for (const auto& [mode, args] : modes) {
    SCOPED_TRACE(mode);
    // Both modes share one fixture, so the first refusal must be cleared before the second is
    // compared.
    f.mh->messages.clear();
    EXPECT_EQ(f.execute(args), kExitFailure);
    EXPECT_EQ(f.mh->messages, (std::vector<Message>{{"error", busyMessage(configDir)}}));
  }
  EXPECT_FALSE(std::filesystem::exists(destination));
}

// The modes' conditions are checked before lockRun, which would create the configuration folder.
// Missing rights stop only the install case; the extract case is refused for its configuration
// file.
TEST_F(RunLockTest, RefusedRunsCreateAndLockNothing) {
  f.admin = false;
  Args withConfigFile = extractArgs();
  withConfigFile.ConfigFile = "zrk_config.json";
  const std::pair<const char*, Args> refused[] = {{"install without rights", Args{}},
                                                   {"extract with a configuration file", withConfigFile}};
  for (const auto& [mode, args] : refused) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(f.execute(args), kExitFailure);
  }
  EXPECT_FALSE(std::filesystem::exists(configDir));
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(RunLockTest, ExtractionEndsAtOnceWhileItsFolderIsLocked) {
  // The folder must exist beforehand, because lockRun locks an extraction folder only when it
  // finds one. The configuration folder is free and locked first, so the message names this
  // folder.
  std::filesystem::create_directories(destination);
  auto other = platform::tryLockFile(destination / kRunLockFileName);
  ASSERT_TRUE(other && *other);
  EXPECT_EQ(f.execute(extractArgs()), kExitFailure);
  EXPECT_EQ(f.mh->messages, (std::vector<Message>{{"error", busyMessage(destination)}}));
}

TEST_F(RunLockTest, RunHoldsTheLocksWhileItsStepsRunAndLeavesNoLockFileInTheExtraction) {
  std::filesystem::create_directories(destination);
  std::vector<std::string> seenByOtherRuns;
  // ExecuteMode appends the extraction's steps behind those already in the list, so this step runs
  // before them. The constructor's step comes first and returns 0, which lets the list go on to
  // this one.
  f.inst.steps->Add(
      [&](const base::Context&) {
        for (const auto& folder : {configDir, destination}) {
          auto other = platform::tryLockFile(folder / kRunLockFileName);
          // Records the error text, "free" or "held", so a failed comparison shows which of the
          // three happened for each folder.
          seenByOtherRuns.push_back(!other ? other.error().text() : *other ? "free" : "held");
        }
        return steps::Outcome{0, std::nullopt};
      },
      "check the locks");
  // The extraction's own steps follow and fail here without a payload; the locks hold all along.
  f.execute(extractArgs());
  EXPECT_EQ(seenByOtherRuns, (std::vector<std::string>{"held", "held"}));
  // RunLocks removes this file when ExecuteMode returns. For the configuration folder it removes
  // nothing; there the lock only has to be available again.
  EXPECT_FALSE(std::filesystem::exists(destination / kRunLockFileName));
  auto again = platform::tryLockFile(configDir / kRunLockFileName);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, nullptr) << "the lock ends with the run";
}

// The year is the text before the first hyphen. A version without one, such as 2030, is used
// whole, since the search then yields npos and substr takes everything.
TEST(RightsNoticeTest, NamesTheYearOfTheSuiteVersion) {
  EXPECT_EQ(rightsNoticeFor("2026-4-0108"), "Copyright © 2026 QUENZ Rechenzentrum GmbH. Alle Rechte vorbehalten.");
  EXPECT_EQ(rightsNoticeFor("2030"), "Copyright © 2030 QUENZ Rechenzentrum GmbH. Alle Rechte vorbehalten.");
}

}  // namespace
}  // namespace zrk::installer
