/*
 * Settles what will be installed, where and in which mode, and stores it in `inst`, which the
 * functions here share. PrepareInstallation fixes the order: machine state, configuration files,
 * command-line flags, then the defaults or questions of the chosen mode. Later sources override
 * earlier ones, so the calls cannot be swapped. A result other than kPrepared ends the preparation
 * at once and is handed to the caller.
 */
#include "installer/prepare_installation.h"

#include <vector>

#include <fmt/format.h>
#include <zrk/settings.h>

#include "config/free_disk_space.h"
#include "global/utf8_path.h"
#include "installer/prompts.h"
#include "service/service_handler.h"

namespace zrk::installer {
namespace {

// 2 * 1024^3 bytes, the 2 GB named in the warning. Falling short of it only warns.
constexpr std::uint64_t kWantedFreeBytes = 2147483648ull;

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Reads `path` into the installation's configuration. On failure shows the error and returns
// `deniedCode` when access was denied, else `otherCode`.
int readConfiguration(Installation& inst, const std::filesystem::path& path, int otherCode, int deniedCode) {
  // Read into a separate object, so a failed read leaves the installation's configuration as it
  // was. A successful one replaces it entirely, including values set beforehand.
  config::ShellConfiguration read;
  if (auto loaded = config::ReadConfigFromFile(path, read); !loaded) {
    inst.MH->ErrorMessagef("ein Fehler beim Auslesen der Konfigurationsdatei '{}' ist aufgetreten: {}",
                           global::utf8Of(path), loaded.error().text());
    return base::is(loaded.error(), base::Kind::PermissionDenied) ? deniedCode : otherCode;
  }
  inst.ShellConfiguration = std::move(read);
  return kPrepared;
}

// True only when the file is known not to exist. Another failure, such as denied access, counts as
// present, so that reading it reports the error instead of the installation silently going on with
// defaults.
bool reportedMissing(const Installation& inst, const std::filesystem::path& path) {
  auto info = inst.IOHandler.Stat(path);
  return !info && base::is(info.error(), base::Kind::NotExist);
}

void showExistingInstallation(Installation& inst) {
  std::string found = "Folgende Installationen wurden gefunden:";
  found += inst.ShellDisplayInstallationPath.empty()
               ? "\n- eine ZRK-Installation"
               : fmt::format("\n- eine ZRK-Installation im Verzeichnis {}", inst.ShellDisplayInstallationPath);
  found +=
      "\nAltdateien einer ZRK-Installation werden während des Installationsprozesses\nersetzt. Konfigurations- und "
      "Log-Dateien werden NICHT gelöscht und\nbleiben bestehen.";
  inst.MH->InfoMessage(found);
  inst.MH->InfoMessagef("Installationsverzeichnis: {}", inst.ShellConfiguration.InstallPath);
}

// The folders an earlier installation may be in: the one its configuration file names, and
// the default folder.
std::vector<std::filesystem::path> earlierInstallFolders(const Installation& inst) {
  std::vector<std::filesystem::path> folders = {inst.DefaultValues.InstallPath};
  if (auto recorded = RecordedInstallFolder(inst.DefaultValues.ShellConfigFile)) {
    folders.push_back(global::pathOfUtf8(*recorded));
  }
  return folders;
}

// Runs the preparation of the installation mode that fits the existing installation and the
// silent option.
int prepareMode(Installation& inst, std::string_view configFile, std::string_view installPath, std::uint64_t port) {
  const bool silent = inst.Args.Silent;
  inst.MH->InfoMessage(inst.HasShellInstallation ? "Installationsmodus: Überschreiben der bestehenden Installation"
                                                 : "Installationsmodus: Neuinstallation");
  // A silent run over an existing installation needs no further preparation: its configuration has
  // already been read and the flags applied.
  if (inst.HasShellInstallation) return silent ? kPrepared : PrepareInteractiveDirty(inst);
  return silent ? PrepareSilentFresh(inst, configFile, installPath, port) : PrepareInteractiveFresh(inst);
}

}  // namespace

int PrepareInstallation(Installation& inst, std::string_view configFile, std::string_view installPath,
                        std::uint64_t port) {
  // Read once and used for all decisions below, so they rest on the same state.
  const MachineState machine = ReadMachineState(inst);
  if (machine.service == ServiceState::Unreadable) {
    inst.MH->ErrorMessage(UnreadableServiceMessage(machine));
    return kServiceStateUnknown;
  }
  std::vector<std::filesystem::path> folders = earlierInstallFolders(inst);
  // Has to be known before PrepareConfig, which reads the existing configuration file only when
  // there is an earlier installation.
  inst.HasShellInstallation = machine.entryPresent || machine.serviceIsOurs(folders);
  if (int code = PrepareConfig(inst, configFile); code != kPrepared) return code;
  // Comes after the files, so a flag given on the command line wins over them.
  if (int code = AreConfigFlagsApplied(inst, installPath, port, inst.DefaultValues.IsTest); code != kPrepared) {
    return code;
  }
  // The folder chosen by file or flag becomes a candidate too. Example: a service runs from
  // D:\ZRK, which no recorded configuration names; it is unknown above, but `installPath` D:\ZRK
  // makes it recognisable here. A service that still matches no folder belongs to another program
  // and ends the run.
  folders.push_back(global::pathOfUtf8(inst.ShellConfiguration.InstallPath));
  if (machine.serviceExists() && !machine.serviceIsOurs(folders)) {
    inst.MH->ErrorMessage(ForeignServiceMessage(machine));
    return kServiceOfAnotherProgram;
  }
  // A service that gets this far is the suite's own, so its presence alone is enough to count as
  // an earlier installation.
  inst.HasShellInstallation = inst.HasShellInstallation || machine.serviceExists();
  if (inst.HasShellInstallation) {
    // Without a configuration file of its own the earlier installation counts as one in the
    // default folder.
    auto& folder = inst.ShellConfiguration.InstallPath;
    if (folder.empty()) folder = global::utf8Of(inst.DefaultValues.InstallPath);
    config::CorrectLegacyDefaultInstallPath(inst.ShellConfiguration);
    showExistingInstallation(inst);
  }
  DetectSystemServices(inst, machine);
  inst.MH->InfoMessagef("Hilfestellung bei Problemen mit der Installation: {}", settings::guideUrl);
  inst.MH->InfoMessage(inst.IsTestVersion ? "Die Installation ist eine Testversion."
                                          : "Die Installation ist eine Produktivversion.");
  const int code = prepareMode(inst, configFile, installPath, port);
  // Declining is the user's choice, so it is shown as information, not as an error, but it still
  // has its own code.
  if (code == kPreparationDeclined) {
    inst.MH->InfoMessage("Installationsvorgang vom Benutzer abgebrochen");
    return kPreparationDeclined;
  }
  if (code != kPrepared) return code;
  // A configuration file without a folder must not leave the steps working in the current
  // folder: its installation goes into the default folder.
  if (inst.ShellConfiguration.InstallPath.empty()) {
    inst.ShellConfiguration.InstallPath = global::utf8Of(inst.DefaultValues.InstallPath);
  }
  // Last, because only now is the folder, and with it the drive, final.
  checkDiskSpace(inst);
  return kPrepared;
}

// Layers the configuration: defaults first, then the existing installation's file, then the file
// given for this run. Each file that is read replaces the whole configuration, so the two defaults
// set here last only when no file is read.
int PrepareConfig(Installation& inst, std::string_view configFile) {
  inst.ShellConfiguration.LogDirectory = global::utf8Of(inst.DefaultValues.LogDirectory);
  inst.ShellConfiguration.IstTestsystem = inst.DefaultValues.IsTest;
  const auto& existing = inst.DefaultValues.ShellConfigFile;
  // An earlier installation without its configuration file is no error; the defaults stay in
  // force.
  if (inst.HasShellInstallation && !reportedMissing(inst, existing)) {
    if (int code = readConfiguration(inst, existing, kExistingConfigUnreadable, kExistingConfigAccessDenied);
        code != kPrepared) {
      return code;
    }
    auto& folder = inst.ShellConfiguration.InstallPath;
    if (folder.empty()) folder = global::utf8Of(inst.DefaultValues.InstallPath);
    else inst.ShellDisplayInstallationPath = folder;
  }
  if (!configFile.empty()) {
    return readConfiguration(inst, global::pathOfUtf8(configFile), kConfigFileUnreadable, kConfigFileAccessDenied);
  }
  return kPrepared;
}

// Looks at which flags were given, not at their values, so an omitted flag leaves what the
// configuration files said.
int AreConfigFlagsApplied(Installation& inst, std::string_view installPath, std::uint64_t port, bool isTest) {
  const auto& given = inst.Args.Given;
  auto& config = inst.ShellConfiguration;
  if (config::IsFlagUsed(given, "installPath")) {
    auto folder = config::SetupInstallPath(global::pathOfUtf8(installPath));
    if (!folder) {
      inst.MH->ErrorMessagef("Der eingegebene Wert für den Installationspfad ist ungültig: {}", folder.error().text());
      return kInvalidOption;
    }
    config.InstallPath = global::utf8Of(*folder);
  }
  if (config::IsFlagUsed(given, "port")) {
    // 65535 is refused here: the backend port derived from it would not fit.
    if (port < 1 || port > 65534) {
      inst.MH->ErrorMessage("Der eingegebene Wert für den Port ist ungültig");
      return kInvalidOption;
    }
    // The value arrives with 64 bits, so the range check has to come before this cast.
    config.FrontendPort = static_cast<config::PortNumber>(port);
  }
  if (config::IsFlagUsed(given, "test")) config.IstTestsystem = isTest;
  return kPrepared;
}

// Any state other than absent, unreadable or stopped counts as running. PrepareInstallation has
// already returned for an unreadable service, so from there that case does not occur.
void DetectSystemServices(Installation& inst, const MachineState& machine) {
  switch (machine.service) {
    case ServiceState::Absent:
    case ServiceState::Unreadable: inst.ShellStatus = ServiceStatus::Unknown; break;
    case ServiceState::Stopped: inst.ShellStatus = ServiceStatus::InstalledStopped; break;
    default: inst.ShellStatus = ServiceStatus::Running; break;
  }
}

int PrepareSilentFresh(Installation& inst, std::string_view configFile, std::string_view installPath,
                       std::uint64_t port) {
  auto& config = inst.ShellConfiguration;
  // A configuration file without a folder installs into the default folder too.
  if (config.InstallPath.empty() || (configFile.empty() && installPath.empty())) {
    config.InstallPath = global::utf8Of(inst.DefaultValues.InstallPath);
  }
  // Port 0 means that none was given. With a configuration file its port is kept; without one the
  // default port applies.
  if (configFile.empty() && port == 0) config.FrontendPort = inst.DefaultValues.FrontendPort;
  inst.MH->InfoMessagef("Das {} (Version: {}) wird in das Verzeichnis {} installiert.", kSuiteDisplayName,
                        inst.ZRKVersion, config.InstallPath);
  return kPrepared;
}

std::optional<std::string> diskSpaceWarning(std::uint64_t freeBytes) {
  // 0 stands for an unknown amount and has to be tested first, as it would also pass for too
  // little. Exactly 2147483648 bytes give no warning.
  if (freeBytes == 0) return "Der freie Speicherplatz konnte nicht festgestellt werden.";
  if (freeBytes < kWantedFreeBytes) return "Es sollten wenigstens 2 GB freier Speicherplatz vorhanden sein.";
  return std::nullopt;
}

// Never stops the installation; the preflight refuses when the payload itself does not fit.
void checkDiskSpace(Installation& inst) {
  const auto folder = global::pathOfUtf8(inst.ShellConfiguration.InstallPath);
  if (auto warning = diskSpaceWarning(config::CheckFreeDiskSpace(folder))) inst.MH->WarningMessage(*warning);
}

// Describes a failed preparation as text fields. IsTestInstallation comes from the default values,
// not from a configuration file that may have been unreadable. HasNext carries
// HasShellInstallation as it stood at the failure; with kServiceStateUnknown it had not yet been
// determined.
std::map<std::string, std::string> preparationFailureFields(const Installation& inst, int code) {
  return {
      {"Context", "PrepareInstallation"},
      {"Exit Code", std::to_string(code)},
      {"IsSilent", std::string(flag(inst.Args.Silent))},
      {"IsTestInstallation", std::string(flag(inst.DefaultValues.IsTest))},
      {"HasNext", std::string(flag(inst.HasShellInstallation))},
  };
}

}  // namespace zrk::installer
