#include "installer/prompts.h"

#include <string>

#include <fmt/format.h>

#include "config/install_path_rule.h"
#include "global/utf8_path.h"
#include "installer/installation_folder.h"
#include "installer/preflight.h"
#include "installer/prepare_installation.h"
#include "installer/user_input.h"

namespace zrk::installer {
namespace {

// The largest frontend port whose backend port (10 above it) is still a port.
constexpr config::PortNumber kHighestFrontendPort = 65525;
constexpr config::PortNumber kBackendPortDistance = 10;

bool cancelled(const Installation& inst) { return inst.Context.done(); }

std::string lowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string finalQuestion(const Installation& inst) {
  return fmt::format("Möchten Sie das {} (Version: {}) jetzt installieren? (j/n)", kSuiteDisplayName, inst.ZRKVersion);
}

// Asks the final question until the answer (lower-cased first when `anyCase`) is "j" or "n";
// an empty answer is "j". True for "j". The end of the input (or Ctrl+C) is no consent: false.
bool confirmInstallation(Installation& inst, bool anyCase) {
  for (;;) {
    inst.MH->WarningMessage(finalQuestion(inst));
    auto read = readAnswer(inst);
    if (!read && !base::is(read.error(), base::Kind::InvalidInput)) return false;
    std::string answer = read ? *read : read.error().text();
    if (anyCase) answer = lowerCased(std::move(answer));
    if (answer.empty() || answer == "j") return true;
    if (answer == "n") return false;
    inst.MH->ErrorMessagef("'{}' ist eine ungültige Eingabe.", answer);
  }
}

// The folder as an installation folder: its form, created when missing, and free of anything
// that is not ours.
base::Result<std::filesystem::path> usableInstallFolder(const Installation& inst, std::string_view chosen) {
  auto made = config::SetupInstallPath(global::pathOfUtf8(chosen));
  if (!made) return made;
  if (auto ours = checkFolderHoldsOnlyTheSuite(*made, {&inst.MinisignPK, 1}); !ours) return base::fail(ours.error());
  return made;
}

// Asks for the installation folder until SetupInstallPath accepts it. False when the input
// has ended while the folder is still unusable, so that the question is not repeated forever.
bool askForInstallPath(Installation& inst) {
  const std::string defaultFolder = global::utf8Of(inst.DefaultValues.InstallPath);
  auto& folder = inst.ShellConfiguration.InstallPath;
  while (folder.empty()) {
    inst.MH->InfoMessagef("vollständiger Pfad zum Installationsverzeichnis: {}", defaultFolder);
    inst.MH->UnstyledConsoleLine("\n");
    inst.MH->InputMessagef("Der vollständige Pfad zum Installationsordner (Standard: {}):",
                           inst.MH->ColorYellow(defaultFolder));
    if (cancelled(inst)) return false;
    auto answer = readAnswer(inst);
    if (!answer && base::is(answer.error(), base::Kind::InvalidInput)) {
      inst.MH->ErrorMessagef("Der eingegebene Wert für den Installationspfad ist ungültig: {}",
                             answer.error().text());
      continue;
    }
    std::string chosen = parseInstallPathAnswer(answer.value_or(""));
    if (chosen.empty()) chosen = defaultFolder;
    auto made = usableInstallFolder(inst, chosen);
    if (!made) {
      inst.MH->ErrorMessagef("Der eingegebene Wert für den Installationspfad ist ungültig: {}", made.error().text());
      if (!answer && !base::is(answer.error(), base::Kind::Cancelled)) return false;
      continue;
    }
    folder = global::utf8Of(*made);
  }
  return true;
}

// The configuration as it will be written with `frontend` as the frontend port.
config::ShellConfiguration portsWithFrontend(const Installation& inst, config::PortNumber frontend) {
  config::ShellConfiguration trial = inst.ShellConfiguration;
  trial.FrontendPort = frontend;
  trial.BackendPort = static_cast<config::PortNumber>(frontend + kBackendPortDistance);
  return completedForWriting(inst, std::move(trial));
}

void askForFrontendPort(Installation& inst) {
  const config::PortNumber defaultPort = inst.DefaultValues.FrontendPort;
  auto& port = inst.ShellConfiguration.FrontendPort;
  while (port == 0) {
    inst.MH->UnstyledConsoleLine("\n");
    inst.MH->InputMessage("Der Frontend-Port zwischen 1 und 65535 (Standard: " +
                          inst.MH->ColorYellow(std::to_string(defaultPort)) + "):");
    auto answer = ReadFrontendPortFromUser(inst);
    if (answer && *answer > kHighestFrontendPort) {
      answer = base::fail(base::Error(
          fmt::format("die Portangabe liegt nicht im gültigen Bereich, legitimer Bereich 1-{}", kHighestFrontendPort)));
    }
    // A typed port whose backend port meets another port of the suite is asked again; the
    // default is left to the check before the steps, so that the end of the input cannot
    // make the question repeat for ever.
    if (answer && *answer != 0) {
      auto distinct = portsWithFrontend(inst, *answer).CheckPortsDistinct();
      if (!distinct) answer = base::fail(distinct.error());
    }
    if (!answer) {
      inst.MH->ErrorMessage("Der eingegebene Wert für den Frontend-Port ist ungültig: " + answer.error().text());
      continue;
    }
    port = *answer == 0 ? defaultPort : *answer;
  }
}

void askForTestMode(Installation& inst) {
  for (;;) {
    inst.MH->UnstyledConsoleLine("\n");
    inst.MH->InputMessage("Geben Sie an, ob der Test-Modus verwendet werden soll (j/n) (Standard: " +
                          inst.MH->ColorYellow("n") + "):");
    auto test = ReadBoolFromUser(inst, inst.DefaultValues.IsTest);
    if (!test) {
      inst.MH->ErrorMessagef("Der Wert für den Test-Modus ist ungültig: {}", test.error().text());
      continue;
    }
    inst.ShellConfiguration.IstTestsystem = *test;
    const std::string kind = *test ? inst.MH->ColorMagenta("Testinstallation") : inst.MH->ColorCyan("Echtinstallation");
    inst.MH->UserValueMessage("Es wird eine " + kind + " vom " + std::string(kSuiteDisplayName) + " eingerichtet.%s",
                              "", "");
    return;
  }
}

// Reads answers with `read` until one is valid, showing `invalid` after each other one.
template <typename Read>
auto readUntilValid(Installation& inst, Read read, std::string_view invalid) {
  for (;;) {
    auto answer = read(inst);
    if (answer) return *answer;
    inst.MH->ErrorMessage(invalid);
  }
}

}  // namespace

int PrepareInteractiveFresh(Installation& inst) {
  auto& config = inst.ShellConfiguration;
  config.FrontendPort = 0;
  if (config.LogDirectory.empty()) config.LogDirectory = global::utf8Of(inst.DefaultValues.LogDirectory);

  inst.MH->UnstyledConsoleLine("Drücken Sie <Enter>, um den angezeigten Standardwert zu übernehmen.");
  if (cancelled(inst)) return kPreparationDeclined;
  if (!askForInstallPath(inst)) return kPreparationDeclined;
  inst.MH->UserValueMessage("Das ZRK wird in das Verzeichnis %s installiert.",
                            global::utf8Of(inst.DefaultValues.InstallPath), config.InstallPath);
  if (cancelled(inst)) return kPreparationDeclined;

  askForFrontendPort(inst);
  inst.MH->UserValueMessage("Das ZRK wird den Frontend-Port %s verwenden.",
                            std::to_string(inst.DefaultValues.FrontendPort), std::to_string(config.FrontendPort));
  if (cancelled(inst)) return kPreparationDeclined;

  if (!inst.IsTestVersion) askForTestMode(inst);
  if (cancelled(inst)) return kPreparationDeclined;
  askForZRKCertInfo(inst);
  if (cancelled(inst)) return kPreparationDeclined;

  inst.MH->UnstyledConsoleLine("\n");
  if (!confirmInstallation(inst, /*anyCase=*/false)) return kPreparationDeclined;
  config.BackendPort = static_cast<config::PortNumber>(config.FrontendPort + kBackendPortDistance);
  return kPrepared;
}

int PrepareInteractiveDirty(Installation& inst) {
  if (cancelled(inst)) return kPreparationDeclined;
  askForZRKCertInfo(inst);
  if (cancelled(inst)) return kPreparationDeclined;
  return confirmInstallation(inst, /*anyCase=*/true) ? kPrepared : kPreparationDeclined;
}

void askForZRKCertInfo(Installation& inst) {
  auto& args = inst.Args;
  inst.MH->InputMessage(
      "Möchten Sie ein ZRK-Zertifikat zur lokalen HTTPS-Nutzung des ZRKs bestellen (ab Q2/2027 verpflichtend)? (j/n) "
      "(Standard: " +
      inst.MH->ColorYellow("j") + "):");
  args.Cert = readUntilValid(
      inst, [](Installation& i) { return ReadBoolFromUser(i, true); },
      "Der eingegebene Wert für die Bestellung des ZRK-Zertifikats ist ungültig.");
  if (!args.Cert) return;

  inst.MH->InputMessage(
      "Geben Sie die zusätzlichen IP-Adressen für das ZRK-Zertifikat an. Beispiel: 192.168.0.1,2001:db8:0:8d3:0:8a2e "
      "(optional, nur lokale Netzwerkadressen, durch Kommata getrennt, IPv6-Adressen dürfen in eckigen Klammern "
      "stehen):");
  args.AdditionalIPs = readUntilValid(inst, ReadAdditionalIPsFromUser,
                                      "Die eingegebenen Werte für die zusätzlichen IP-Adressen sind ungültig.");
  inst.MH->InputMessage(
      "Geben Sie die zusätzlichen Hostnamen für das ZRK-Zertifikat an. Beispiel: zrk.local,praxisserver,srv.internal "
      "(optional, durch Kommata getrennt):");
  args.AdditionalHostnames = readUntilValid(inst, ReadAdditionalHostnamesFromUser,
                                            "Die eingegebenen Werte für die zusätzlichen Hostnamen sind ungültig.");
}

}  // namespace zrk::installer
