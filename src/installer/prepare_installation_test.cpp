/*
 * Checks how a run settles the folder, ports, test flag, certificate options and service status
 * before installing, and which code it returns when it cannot. A test sets up the machine first
 * (service and entry in `services`, configuration files on disk, typed answers in `input->lines`),
 * then calls the fixture's prepare(), which stores the options in `inst` and runs
 * PrepareInstallation. Results are read back from `inst`, from the messages recorded in `mh` and
 * from the number of console reads. Tables that run prepare() several times call freshMachine()
 * first in each pass, before any other setup. AreConfigFlagsApplied, DetectSystemServices,
 * diskSpaceWarning and preparationFailureFields are also called directly, with hand-made input.
 */
#include "installer/prepare_installation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "global/utf8_path.h"
#include "installer/prompts.h"
#include "installer/test_installation.h"

namespace zrk::installer {
namespace {

using testing::Message;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

using testing::text;

class PrepareInstallationTest : public testing::InstallationTest {
 protected:
  // Stores the options twice, as Args fields and as names in Args.Given, because an option is
  // applied only when its name is in Given. An empty string or port 0 counts as not given, so an
  // explicitly given port 0 cannot be expressed here. The `test` option is not covered either; a
  // test that needs it inserts the name itself.
  int prepare(std::string configFile = "", std::string installPath = "", std::uint64_t port = 0) {
    inst->Args.ConfigFile = configFile;
    inst->Args.InstallPath = installPath;
    inst->Args.FrontendPort = port;
    if (!configFile.empty()) inst->Args.Given.insert("configFile");
    if (!installPath.empty()) inst->Args.Given.insert("installPath");
    if (port != 0) inst->Args.Given.insert("port");
    return PrepareInstallation(*inst, configFile, installPath, port);
  }
  // The messages without the disk-space warning, which depends on the machine.
  std::vector<Message> shown() const {
    std::vector<Message> result;
    for (const auto& m : mh->messages) {
      // Both warning texts are taken from diskSpaceWarning itself: 0 yields the "unknown" text and
      // 1 the "too little space" text. Only these two are dropped, since the final question of an
      // interactive run is also recorded as a warning and has to stay in the list.
      if (m.kind == "warning" && diskSpaceWarning(1) && (m.text == *diskSpaceWarning(0) || m.text == *diskSpaceWarning(1))) {
        continue;
      }
      result.push_back(m);
    }
    return result;
  }
  const config::ShellConfiguration& config() const { return inst->ShellConfiguration; }
};

// With no options, no earlier installation and no console, the values can come only from the
// defaults. The message list is compared as a whole, so an added, missing or reordered message
// fails the test, and zero reads show that a silent run puts no question.
TEST_F(PrepareInstallationTest, ASilentFreshInstallationTakesTheDefaults) {
  silent();
  EXPECT_EQ(prepare(), kPrepared);
  EXPECT_FALSE(inst->HasShellInstallation);
  EXPECT_EQ(inst->ShellStatus, ServiceStatus::Unknown);
  EXPECT_EQ(config().InstallPath, text(installDir));
  EXPECT_EQ(config().FrontendPort, 22220);
  EXPECT_EQ(config().LogDirectory, text(configDir));
  EXPECT_FALSE(config().IstTestsystem);
  EXPECT_EQ(input->reads, 0);
  EXPECT_EQ(shown(), (std::vector<Message>{
                         {"info", "Hilfestellung bei Problemen mit der Installation: https://www.quenz.invalid/zrk/anleitung"},
                         {"info", "Die Installation ist eine Produktivversion."},
                         {"info", "Installationsmodus: Neuinstallation"},
                         {"info", "Das QUENZ-Veltrana (Version: 2026-4-0108) wird in das Verzeichnis " + text(installDir) +
                                      " installiert."},
                     }));
}

// The ports 23330 and 23340 differ from the defaults 22220 and 22230, so finding them proves that
// the earlier configuration was loaded and not overwritten by the defaults of a silent fresh run.
TEST_F(PrepareInstallationTest, ASilentRunOverAnEarlierInstallationUsesItsConfigurationAndAsksNothing) {
  const fs::path folder = dir / "Praxis" / "ZRK";
  earlierInstallation(/*running=*/true, folder);
  silent();
  // Selects the "Testversion" message and is separate from the test flag of the configuration,
  // IstTestsystem, which describes the installed system.
  inst->IsTestVersion = true;
  EXPECT_EQ(prepare(), kPrepared);
  EXPECT_TRUE(inst->HasShellInstallation);
  EXPECT_EQ(inst->ShellStatus, ServiceStatus::Running);
  EXPECT_EQ(inst->ShellDisplayInstallationPath, text(folder));
  EXPECT_EQ(config().InstallPath, text(folder));
  EXPECT_EQ(config().FrontendPort, 23330);
  EXPECT_EQ(config().BackendPort, 23340);
  EXPECT_EQ(input->reads, 0);
  EXPECT_EQ(shown(), (std::vector<Message>{
                         {"info", "Folgende Installationen wurden gefunden:\n- eine ZRK-Installation im Verzeichnis " +
                                      text(folder) +
                                      "\nAltdateien einer ZRK-Installation werden während des Installationsprozesses\n"
                                      "ersetzt. Konfigurations- und Log-Dateien werden NICHT gelöscht und\nbleiben bestehen."},
                         {"info", "Installationsverzeichnis: " + text(folder)},
                         {"info", "Hilfestellung bei Problemen mit der Installation: https://www.quenz.invalid/zrk/anleitung"},
                         {"info", "Die Installation ist eine Testversion."},
                         {"info", "Installationsmodus: Überschreiben der bestehenden Installation"},
                     }));
}

TEST_F(PrepareInstallationTest, OptionsWinOverTheEarlierConfiguration) {
  earlierInstallation(/*running=*/false, dir / "alt");
  silent();
  inst->DefaultValues.IsTest = true;
  // Both lines are needed: DefaultValues.IsTest carries the value of the option, and the name in
  // Given allows it to override the configuration that was read from the file.
  inst->Args.Given.insert("test");
  const fs::path chosen = dir / "neu" / "ZRK";
  EXPECT_EQ(prepare("", text(chosen), 24440), kPrepared);
  EXPECT_EQ(inst->ShellStatus, ServiceStatus::InstalledStopped);
  EXPECT_EQ(config().InstallPath, text(chosen));
  // The chosen folder did not exist before the call; applying `installPath` creates it, including
  // the missing parent "neu".
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(config().FrontendPort, 24440);
  EXPECT_TRUE(config().IstTestsystem);
  EXPECT_EQ(inst->ShellDisplayInstallationPath, text(dir / "alt"));
}

TEST_F(PrepareInstallationTest, AnEarlierInstallationWithoutConfigurationFileHasTheDefaults) {
  // The entry alone makes this an earlier installation. There is no service, so the status stays
  // Unknown, and there is no configuration file to name a folder, so the message below says "eine
  // ZRK-Installation" without "im Verzeichnis".
  services.entry = service::AppsAndFeaturesConfig{};
  silent();
  EXPECT_EQ(prepare(), kPrepared);
  EXPECT_EQ(config().InstallPath, text(installDir));
  EXPECT_EQ(config().FrontendPort, 22220);
  EXPECT_EQ(inst->ShellStatus, ServiceStatus::Unknown);
  EXPECT_TRUE(mh->shown("info", "Folgende Installationen wurden gefunden:\n- eine ZRK-Installation\nAltdateien einer "
                                "ZRK-Installation werden während des Installationsprozesses\nersetzt. Konfigurations- "
                                "und Log-Dateien werden NICHT gelöscht und\nbleiben bestehen."));
  EXPECT_TRUE(mh->shown("info", "Installationsverzeichnis: " + text(installDir)));
}

// Tells the two sources apart by code: 101 for the existing installation's file and 104 for the
// file given as an option. The last case gives the existing file the readable content "{}", so
// that reading gets past it and fails at "mine.json" with 104.
TEST_F(PrepareInstallationTest, ConfigurationFilesThatCannotBeReadEndThePreparation) {
  struct Case {
    std::string label;
    bool earlier;
    std::string existingContent;  // empty: no existing configuration file
    std::string configFile;       // relative to dir; empty: none given
    std::string configContent;    // written when not empty
    int code;
    fs::path failingFile;
  };
  const Case cases[] = {
      {"damaged existing configuration", true, "{\"AppInstallPath\": ", "", "", kExistingConfigUnreadable,
       configDir / "zrk_config.json"},
      {"invalid value in the existing configuration", true, "{\"LogLevel\": 7}", "", "", kExistingConfigUnreadable,
       configDir / "zrk_config.json"},
      {"missing configuration file", false, "", "missing.json", "", kConfigFileUnreadable, dir / "missing.json"},
      {"damaged configuration file", true, "{}", "mine.json", "[1,2", kConfigFileUnreadable, dir / "mine.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    freshMachine();
    if (c.earlier) services.entry = service::AppsAndFeaturesConfig{};
    // Removing a file that is not there is no error for fs::remove, so this works in any order of
    // the cases. It ensures that a case with empty `existingContent` really runs without an
    // existing configuration.
    fs::remove(configDir / "zrk_config.json");
    if (!c.existingContent.empty()) writeFile(configDir / "zrk_config.json", c.existingContent);
    std::string configFile;
    if (!c.configFile.empty()) {
      configFile = text(dir / c.configFile);
      if (!c.configContent.empty()) writeFile(dir / c.configFile, c.configContent);
    }
    silent();
    EXPECT_EQ(prepare(configFile), c.code);
    auto errors = mh->texts("error");
    ASSERT_EQ(errors.size(), 1u);
    const std::string prefix = "ein Fehler beim Auslesen der Konfigurationsdatei '" + text(c.failingFile) +
                               "' ist aufgetreten: ";
    EXPECT_TRUE(errors[0].starts_with(prefix)) << errors[0];
    // The text after the prefix is the cause, whose wording comes from the parser or the system;
    // the test therefore demands only that one is present.
    EXPECT_GT(errors[0].size(), prefix.size());
  }
}

// Three folders are in play: the default one, "alt" from the earlier configuration and "mine" from
// the given file. The given file is read last and wins for the folder and the port.
TEST_F(PrepareInstallationTest, AConfigurationFileReplacesTheEarlierConfiguration) {
  earlierInstallation(/*running=*/true, dir / "alt");
  writeFile(dir / "mine.json", nlohmann::json{{"AppInstallPath", text(dir / "mine")}, {"FrontendPort", 25550}}.dump());
  silent();
  EXPECT_EQ(prepare(text(dir / "mine.json")), kPrepared);
  EXPECT_EQ(config().InstallPath, text(dir / "mine"));
  EXPECT_EQ(config().FrontendPort, 25550);
  // The folder shown is the earlier installation's.
  EXPECT_EQ(inst->ShellDisplayInstallationPath, text(dir / "alt"));
}

// The file sets a port but no folder. The folder must still be filled in, because preparation
// never hands on an empty one, while the port 25550 from the file must survive that step.
TEST_F(PrepareInstallationTest, ASilentConfigurationFileWithoutFolderInstallsIntoTheDefaultFolder) {
  writeFile(dir / "mine.json", "{\"FrontendPort\": 25550}");
  silent();
  EXPECT_EQ(prepare(text(dir / "mine.json")), kPrepared);
  EXPECT_EQ(config().InstallPath, text(installDir));
  EXPECT_EQ(config().FrontendPort, 25550);
  // The folder announced is the one installed into.
  EXPECT_TRUE(mh->shown("info", "Das QUENZ-Veltrana (Version: 2026-4-0108) wird in das Verzeichnis " + text(installDir) +
                                    " installiert."));
}

// Calls AreConfigFlagsApplied directly, so no files or questions influence the result. The
// accepted range on the command line is 1 to 65534, tested at both ends and just above the upper
// one.
TEST_F(PrepareInstallationTest, CommandLineValuesOutOfRangeEndWith16) {
  struct Case {
    // Wider than a port on purpose: 70000 cut to 16 bits would be 70000 - 65536 = 4464, a valid
    // port, so the range has to be checked before the value is narrowed.
    std::uint64_t port;
    int code;
  };
  for (auto [port, code] : {Case{1, kPrepared}, Case{65534, kPrepared}, Case{65535, kInvalidOption},
                            Case{70000, kInvalidOption}}) {
    SCOPED_TRACE(port);
    mh->messages.clear();
    inst->Args.Given = {"port"};
    EXPECT_EQ(AreConfigFlagsApplied(*inst, "", port, false), code);
    if (code == kPrepared) {
      EXPECT_EQ(config().FrontendPort, port);
    } else {
      EXPECT_EQ(mh->texts("error"), std::vector<std::string>{"Der eingegebene Wert für den Port ist ungültig"});
    }
  }
  // An option that was not given is not applied, whatever its value.
  inst->Args.Given.clear();
  EXPECT_EQ(AreConfigFlagsApplied(*inst, "", 0, true), kPrepared);
  EXPECT_FALSE(config().IstTestsystem);

  // A regular file in the place of a parent folder makes it impossible to create "file/sub", which
  // gives a path failure that does not depend on access rights.
  writeFile(dir / "file", "");
  mh->messages.clear();
  inst->Args.Given = {"installPath"};
  EXPECT_EQ(AreConfigFlagsApplied(*inst, text(dir / "file" / "sub"), 0, false), kInvalidOption);
  ASSERT_EQ(mh->texts("error").size(), 1u);
  EXPECT_TRUE(mh->texts("error")[0].starts_with("Der eingegebene Wert für den Installationspfad ist ungültig: "));
}

// Absent and Unreadable both end as Unknown, so ShellStatus alone cannot tell them apart;
// PrepareInstallation reports the unreadable case separately with 708. The two pending states
// count as Running, because a service that is starting or stopping may still hold its files.
TEST_F(PrepareInstallationTest, ServiceStateFromTheMachinesSnapshot) {
  using platform::scm::State;
  struct Case {
    ServiceState service;
    ServiceStatus status;
  };
  for (auto c : {Case{ServiceState::Absent, ServiceStatus::Unknown}, Case{ServiceState::Unreadable, ServiceStatus::Unknown},
                 Case{ServiceState::Stopped, ServiceStatus::InstalledStopped},
                 Case{ServiceState::Running, ServiceStatus::Running},
                 Case{ServiceState::StartPending, ServiceStatus::Running},
                 Case{ServiceState::StopPending, ServiceStatus::Running}}) {
    MachineState machine;
    machine.service = c.service;
    DetectSystemServices(*inst, machine);
    EXPECT_EQ(inst->ShellStatus, c.status);
  }
}

// A service whose entry was never written (a run that ended inside "ZRK-Dienst installieren")
// or was deleted by hand is the earlier installation when it starts this installation's
// zrk.exe; a service of the name that starts another program is left alone, and one whose
// state cannot be read stops the preparation before anything is changed.
TEST_F(PrepareInstallationTest, AServiceWithoutItsEntryIsTheEarlierInstallationOnlyWhenItIsOurs) {
  struct Case {
    std::string name;
    std::string executable;  // "ours": zrk.exe in the folder the configuration names
    bool queryFails;
    int code;
  };
  const fs::path folder = dir / "Praxis" / "ZRK";
  // The configuration names dir/Praxis/ZRK in all four cases. In the second one the service starts
  // from the default folder instead, which still makes it ours, and the folder to install into
  // remains the configured one. In the last one the executable would match, but the failing query
  // decides first.
  const Case cases[] = {
      {"ours", "ours", false, kPrepared},
      {"in the default folder", (installDir / "zrk.exe").string(), false, kPrepared},
      {"another program", (dir / "other" / "zrk.exe").string(), false, kServiceOfAnotherProgram},
      {"unreadable", "ours", true, kServiceStateUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshMachine();
    silent();
    earlierInstallation(/*running=*/true, folder);
    // Has to follow earlierInstallation(), whose setup it partly takes back: the service and the
    // configuration remain, and only the entry is gone. The executable is replaced afterwards for
    // the same reason.
    services.entry.reset();
    services.serviceExecutable = c.executable == "ours" ? (folder / "zrk.exe").string() : c.executable;
    services.queryFails = c.queryFails;
    EXPECT_EQ(prepare(), c.code);
    // The single query is the whole contact with the service, also when it is ours: preparation
    // only looks at it, and stopping or replacing it is left to the later steps.
    EXPECT_EQ(services.calls, std::vector<std::string>{"query QuenzVeltrana"});
    if (c.code == kPrepared) {
      EXPECT_TRUE(inst->HasShellInstallation);
      EXPECT_EQ(inst->ShellStatus, ServiceStatus::Running);
      EXPECT_EQ(config().InstallPath, text(folder));
      EXPECT_TRUE(mh->shown("info", "Installationsmodus: Überschreiben der bestehenden Installation"));
    } else if (c.code == kServiceOfAnotherProgram) {
      EXPECT_TRUE(mh->shown("error", "Der Dienst QuenzVeltrana gehört nicht zu dieser ZRK-Installation: er startet '" +
                                         c.executable + "'. Er wird nicht verändert. Entfernen Sie ihn, wenn er nicht "
                                         "mehr gebraucht wird (sc delete QuenzVeltrana), und starten Sie den Vorgang "
                                         "erneut."));
    } else {
      ASSERT_EQ(mh->texts("error").size(), 1u);
      EXPECT_EQ(mh->texts("error")[0],
                "Der Zustand des Dienstes QuenzVeltrana konnte nicht festgestellt werden: sc query: exit status 5: "
                "Access is denied.. Damit ein laufendes ZRK nicht beschädigt wird, wird nichts verändert. Prüfen Sie "
                "den Dienst (sc query QuenzVeltrana) und starten Sie den Vorgang erneut.");
      EXPECT_EQ(mh->messages.size(), 1u) << "nothing else was done";
    }
  }
}

// A service of this run's folder counts too, when the configuration names none.
TEST_F(PrepareInstallationTest, AServiceOfTheChosenFolderIsTheEarlierInstallation) {
  // No configuration file exists here and the default folder differs from "neu", so the match can
  // come only from the `installPath` of this run. The service exists without running, hence
  // InstalledStopped.
  silent();
  const fs::path chosen = dir / "neu";
  services.serviceExists = true;
  services.serviceExecutable = (chosen / "zrk.exe").string();
  EXPECT_EQ(prepare("", text(chosen)), kPrepared);
  EXPECT_TRUE(inst->HasShellInstallation);
  EXPECT_EQ(inst->ShellStatus, ServiceStatus::InstalledStopped);
}

// The limit is 2 GiB = 2147483648 bytes: one byte less still warns, the exact value does not. 0 is
// reserved for "unknown" and has its own text, which is why 1 is the smallest amount that counts
// as too little.
TEST(DiskSpaceWarningTest, WarnsBelowTwoGibibytes) {
  EXPECT_EQ(diskSpaceWarning(0), "Der freie Speicherplatz konnte nicht festgestellt werden.");
  EXPECT_EQ(diskSpaceWarning(1), "Es sollten wenigstens 2 GB freier Speicherplatz vorhanden sein.");
  EXPECT_EQ(diskSpaceWarning(2147483647), "Es sollten wenigstens 2 GB freier Speicherplatz vorhanden sein.");
  EXPECT_EQ(diskSpaceWarning(2147483648), std::nullopt);
}

TEST_F(PrepareInstallationTest, FailureFieldsForTelemetry) {
  // The fields are built from `inst` and the code alone, so no preparation has to run first.
  // Numbers and flags are sent as text, "104" and "true".
  inst->Args.Silent = true;
  inst->DefaultValues.IsTest = true;
  EXPECT_EQ(preparationFailureFields(*inst, 104),
            (std::map<std::string, std::string>{{"Context", "PrepareInstallation"},
                                                {"Exit Code", "104"},
                                                {"IsSilent", "true"},
                                                {"IsTestInstallation", "true"},
                                                {"HasNext", "false"}}));
}

// ---- The questions of an interactive installation.

TEST_F(PrepareInstallationTest, EmptyAnswersInstallIntoTheDefaultFolderOnTheDefaultPortWithACertificate) {
  // One empty answer for each question, in this order: folder, port, test mode, certificate, IP
  // addresses, hostnames, final question. An empty answer takes the default, which is "j" for the
  // certificate and for the final question.
  input->lines = {"", "", "", "", "", "", ""};
  EXPECT_EQ(prepare(), kPrepared);
  EXPECT_EQ(input->reads, 7);
  EXPECT_EQ(config().InstallPath, text(installDir));
  EXPECT_TRUE(fs::is_directory(installDir));
  EXPECT_EQ(config().FrontendPort, 22220);
  // Derived, not asked: the frontend port plus 10, here 22220 + 10 = 22230.
  // PrepareInteractiveFresh assigns it only after the final question was answered with consent.
  EXPECT_EQ(config().BackendPort, 22230);
  EXPECT_FALSE(config().IstTestsystem);
  EXPECT_TRUE(inst->Args.Cert);
  EXPECT_EQ(inst->Args.AdditionalIPs, "");
  EXPECT_EQ(inst->Args.AdditionalHostnames, "");
  const std::string d = text(installDir);
  // The recorded texts show colours as "<yellow:...>", and a "userValue" entry joins the format,
  // the default and the chosen value with "|". The test mode message passes two empty strings,
  // hence its trailing "||".
  EXPECT_EQ(shown(), (std::vector<Message>{
      {"info", "Hilfestellung bei Problemen mit der Installation: https://www.quenz.invalid/zrk/anleitung"},
      {"info", "Die Installation ist eine Produktivversion."},
      {"info", "Installationsmodus: Neuinstallation"},
      {"line", "Drücken Sie <Enter>, um den angezeigten Standardwert zu übernehmen."},
      {"info", "vollständiger Pfad zum Installationsverzeichnis: " + d},
      {"line", "\n"},
      {"input", "Der vollständige Pfad zum Installationsordner (Standard: <yellow:" + d + ">):"},
      {"userValue", "Das ZRK wird in das Verzeichnis %s installiert.|" + d + "|" + d},
      {"line", "\n"},
      {"input", "Der Frontend-Port zwischen 1 und 65535 (Standard: <yellow:22220>):"},
      {"userValue", "Das ZRK wird den Frontend-Port %s verwenden.|22220|22220"},
      {"line", "\n"},
      {"input", "Geben Sie an, ob der Test-Modus verwendet werden soll (j/n) (Standard: <yellow:n>):"},
      {"userValue", "Es wird eine <cyan:Echtinstallation> vom QUENZ-Veltrana eingerichtet.%s||"},
      {"input", "Möchten Sie ein ZRK-Zertifikat zur lokalen HTTPS-Nutzung des ZRKs bestellen (ab Q2/2027 "
                "verpflichtend)? (j/n) (Standard: <yellow:j>):"},
      {"input", "Geben Sie die zusätzlichen IP-Adressen für das ZRK-Zertifikat an. Beispiel: "
                "192.168.0.1,2001:db8:0:8d3:0:8a2e (optional, nur lokale Netzwerkadressen, durch Kommata getrennt, "
                "IPv6-Adressen dürfen in eckigen Klammern stehen):"},
      {"input", "Geben Sie die zusätzlichen Hostnamen für das ZRK-Zertifikat an. Beispiel: "
                "zrk.local,praxisserver,srv.internal (optional, durch Kommata getrennt):"},
      {"line", "\n"},
      {"warning", "Möchten Sie das QUENZ-Veltrana (Version: 2026-4-0108) jetzt installieren? (j/n)"},
  }));
}

TEST_F(PrepareInstallationTest, EmptyAnswersKeepTheTestOptionAsTheTestModeDefault) {
  inst->DefaultValues.IsTest = true;
  // The third answer is the test mode question: being empty, it takes DefaultValues.IsTest, which
  // is true here. The "n" after it declines the certificate, and the last empty answer is the
  // consent.
  input->lines = {"", "", "", "n", ""};
  EXPECT_EQ(prepare(), kPrepared);
  EXPECT_TRUE(config().IstTestsystem);
  EXPECT_FALSE(inst->Args.Cert);
  EXPECT_EQ(input->reads, 5);  // no address questions without a certificate
  EXPECT_TRUE(mh->shown("userValue", "Es wird eine <magenta:Testinstallation> vom QUENZ-Veltrana eingerichtet.%s||"));
}

TEST_F(PrepareInstallationTest, InvalidAnswersAreRefusedAndAskedAgain) {
  writeFile(dir / "file", "");
  const fs::path chosen = dir / "Meine Praxis" / "ZRK";
  // Seventeen answers, ten refused and seven accepted. The quotes around the second folder are
  // stripped. "abc" and "0" fail while the port is read, whereas 65526 is a valid number and is
  // refused afterwards by askForFrontendPort. An empty element between two commas spoils a whole
  // list. "J" fails at the end because a fresh installation takes only the lower-case letter.
  input->lines = {text(dir / "file" / "sub"),
                  "\"" + text(chosen) + "\"",
                  "abc",
                  "0",
                  "65526",  // its backend port would be 65536, beyond the last port
                  "65525",
                  "ja",
                  "j",
                  "vielleicht",
                  "j",
                  "1.2.3.4,,5.6.7.8",
                  "192.168.0.1, [2001:db8::1]",
                  "a,,b",
                  "zrk.local, praxisserver",
                  "J",
                  "ja",
                  "j"};
  EXPECT_EQ(prepare(), kPrepared);
  EXPECT_TRUE(input->lines.empty());
  EXPECT_EQ(config().InstallPath, text(chosen));
  EXPECT_EQ(config().FrontendPort, 65525);
  EXPECT_EQ(config().BackendPort, 65535);
  EXPECT_TRUE(config().IstTestsystem);
  // Both lists are stored as typed, including the blank after the comma and the square brackets;
  // reading them validates but does not rewrite them.
  EXPECT_EQ(inst->Args.AdditionalIPs, "192.168.0.1, [2001:db8::1]");
  EXPECT_EQ(inst->Args.AdditionalHostnames, "zrk.local, praxisserver");
  auto errors = mh->texts("error");
  ASSERT_EQ(errors.size(), 10u);
  EXPECT_TRUE(errors[0].starts_with("Der eingegebene Wert für den Installationspfad ist ungültig: ")) << errors[0];
  EXPECT_EQ(std::vector<std::string>(errors.begin() + 1, errors.end()),
            (std::vector<std::string>{
                "Der eingegebene Wert für den Frontend-Port ist ungültig: ungültige Eingabe",
                "Der eingegebene Wert für den Frontend-Port ist ungültig: die Portangabe liegt nicht im gültigen "
                "Bereich, legitimer Bereich 1-65535",
                "Der eingegebene Wert für den Frontend-Port ist ungültig: die Portangabe liegt nicht im gültigen "
                "Bereich, legitimer Bereich 1-65525",
                "Der Wert für den Test-Modus ist ungültig: ungültige Eingabe",
                "Der eingegebene Wert für die Bestellung des ZRK-Zertifikats ist ungültig.",
                "Die eingegebenen Werte für die zusätzlichen IP-Adressen sind ungültig.",
                "Die eingegebenen Werte für die zusätzlichen Hostnamen sind ungültig.",
                "'J' ist eine ungültige Eingabe.",
                "'ja' ist eine ungültige Eingabe.",
            }));
  // The folder question is asked again, the certificate question is not.
  auto inputs = mh->texts("input");
  // The counts differ because askForInstallPath prints its question inside the loop, while
  // readUntilValid repeats only the error message and then reads again. The final question is
  // printed inside its loop too, once each for "J", "ja" and "j".
  EXPECT_EQ(std::count_if(inputs.begin(), inputs.end(), [](auto& t) { return t.starts_with("Der vollständige Pfad"); }), 2);
  EXPECT_EQ(std::count_if(inputs.begin(), inputs.end(), [](auto& t) { return t.starts_with("Möchten Sie ein ZRK-Zertifikat"); }), 1);
  EXPECT_EQ(mh->texts("warning").size(), 3u);
}

TEST_F(PrepareInstallationTest, AFolderFromAnOptionOrAConfigurationFileIsNotAsked) {
  // Six answers instead of seven: the option has already filled InstallPath, so the loop in
  // askForInstallPath does not run. The message about the folder is still shown, with the default
  // beside the chosen one.
  input->lines = {"", "", "", "", "", ""};
  EXPECT_EQ(prepare("", text(dir / "opt")), kPrepared);
  EXPECT_EQ(config().InstallPath, text(dir / "opt"));
  EXPECT_EQ(input->reads, 6);
  EXPECT_TRUE(mh->shown("userValue", "Das ZRK wird in das Verzeichnis %s installiert.|" + text(installDir) + "|" +
                                         text(dir / "opt")));
}

// PrepareInteractiveFresh sets the frontend port to 0 before asking, so the 24440 given as an
// option is replaced by the typed 23456, and the backend port becomes 23466. A test version skips
// the test mode question, which leaves four reads and only two "userValue" messages, for the
// folder and the port.
TEST_F(PrepareInstallationTest, ThePortIsAskedEvenWhenGivenAndATestVersionAsksNoTestMode) {
  inst->IsTestVersion = true;
  input->lines = {"", "23456", "n", ""};
  EXPECT_EQ(prepare("", "", 24440), kPrepared);
  EXPECT_EQ(config().FrontendPort, 23456);
  EXPECT_EQ(config().BackendPort, 23466);
  EXPECT_EQ(input->reads, 4);
  EXPECT_TRUE(mh->texts("userValue").size() == 2u);
}

TEST_F(PrepareInstallationTest, DecliningEndsWithTheCancelMessage) {
  input->lines = {"", "", "", "n", "n"};
  EXPECT_EQ(prepare(), kPreparationDeclined);
  EXPECT_EQ(mh->messages.back(), (Message{"info", "Installationsvorgang vom Benutzer abgebrochen"}));
  EXPECT_EQ(config().BackendPort, 22230);  // unchanged
}

// The first answer, "n", declines the certificate, so the second one reaches the final question
// directly. Replacing an installation lower-cases that answer, so "J" and "N" count here although
// a fresh installation refuses "J". Folder and port are not asked, which is why the earlier port
// 23330 stays.
TEST_F(PrepareInstallationTest, ReplacingAnInstallationTakesTheFinalAnswerInAnyCase) {
  struct Case {
    std::vector<std::string> answers;
    int code;
    int invalid;
  };
  for (const auto& c : {Case{{"n", "J"}, kPrepared, 0}, Case{{"n", ""}, kPrepared, 0}, Case{{"n", "N"}, kPreparationDeclined, 0},
                        Case{{"n", "x", "j"}, kPrepared, 1}}) {
    freshMachine();
    earlierInstallation(/*running=*/true);
    input->lines = {c.answers.begin(), c.answers.end()};
    EXPECT_EQ(prepare(), c.code);
    EXPECT_EQ(mh->texts("error").size(), static_cast<std::size_t>(c.invalid));
    EXPECT_TRUE(input->lines.empty());
    // The earlier configuration's ports stay.
    EXPECT_EQ(config().FrontendPort, 23330);
  }
  // Looks at the messages left by the last pass of the loop, so the case with "x" has to remain
  // the last one in the list.
  EXPECT_TRUE(mh->shown("error", "'x' ist eine ungültige Eingabe."));
}

TEST_F(PrepareInstallationTest, CtrlCAtAQuestionEndsThePreparation) {
  struct Case {
    std::string label;
    bool earlier;
    int cancelAtRead;
    int code;
    int reads;  // the certificate's address questions are still read (and answered empty)
  };
  // Cancelling is noticed between the questions, not inside askForZRKCertInfo. Cancelled at the
  // certificate question (read 4), a fresh run still reads the two address lists, which makes 6
  // reads, and then stops before the final question. When replacing, the certificate question is
  // read 1, so the same path ends after 3.
  const Case cases[] = {
      {"folder question", false, 1, kPreparationDeclined, 1},
      {"port question", false, 2, kPreparationDeclined, 2},
      {"certificate question", false, 4, kPreparationDeclined, 6},
      // A cancelled final question is no consent.
      {"final question", false, 7, kPreparationDeclined, 7},
      {"replacing: certificate question", true, 1, kPreparationDeclined, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    freshMachine();
    if (c.earlier) earlierInstallation(/*running=*/false);
    // More answers than any case reads, so that a run ends through the cancellation and not
    // because the input ran out. At the final question an empty answer would mean "j"; the
    // cancellation has to outweigh it.
    input->lines = {"", "", "", "", "", "", "", ""};
    // Cancels the context during the chosen read, counted from 1, as Ctrl+C would while the
    // question is waiting for its answer.
    input->onRead = [&](int read) {
      if (read == c.cancelAtRead) inst->Context.cancel();
    };
    EXPECT_EQ(prepare(), c.code);
    EXPECT_EQ(input->reads, c.reads);
  }
}

// No answers are queued, so the first read reports the end of the input and the default folder is
// tried. It lies below a regular file and cannot be created. askForInstallPath then gives up,
// since another round would meet the same end and the same folder; a single read proves that it
// did not loop.
TEST_F(PrepareInstallationTest, AnUnusableDefaultFolderDoesNotAskForeverWhenTheInputHasEnded) {
  writeFile(dir / "file", "");
  inst->DefaultValues.InstallPath = dir / "file" / "ZRK";
  EXPECT_EQ(prepare(), kPreparationDeclined);
  EXPECT_EQ(input->reads, 1);
  EXPECT_EQ(mh->messages.back(), (Message{"info", "Installationsvorgang vom Benutzer abgebrochen"}));
}

}  // namespace
}  // namespace zrk::installer
