#include "installer/portable_mode.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "config/shell_configuration.h"
#include "global/utf8_path.h"
#include "installer/archive_steps.h"
#include "installer/certificate_step.h"
#include "installer/exit_codes.h"
#include "installer/installation.h"
#include "installer/signature_steps.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace zrk::installer {
namespace {

using steps::Outcome;

constexpr std::string_view kSuiteName = "QUENZ-Veltrana";
constexpr std::string_view kSkipUpdatePrefix = "ZRK_SkipUpdate";
constexpr std::string_view kSkipUpdateEntry = "ZRK_SkipUpdate=true";
constexpr std::string_view kShellExecutable = "zrk.exe";

std::string upperName(const std::string& entry) {
  std::string name = entry.substr(0, entry.find('='));
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

std::filesystem::path portableFolder(const Installation& inst) { return global::pathOfUtf8(inst.Args.ExtractPath); }

}  // namespace

// Input: the IOHandler's MkdirTemp. Output: Args.ExtractPath is a new folder "zrk-*" in the
// system's temporary folder.
Outcome makeTemporaryFolder(Installation& inst) {
  auto folder = inst.IOHandler.MkdirTemp({}, "zrk-*");
  if (!folder) {
    return steps::failed(kExitFailure, base::wrap("das Extraktionsverzeichnis konnte nicht angelegt werden", folder.error()));
  }
  inst.Args.ExtractPath = global::utf8Of(*folder);
  inst.MH->InfoMessagef("Die ZRK-Dateien befinden sich im Verzeichnis '{}'", inst.Args.ExtractPath);
  return steps::ok();
}

// Inputs: ShellConfiguration, Args.TelemetryEndDateRaw,
// DefaultValues.IsTest, DevSettings, the port probe. Output: "zrk_config.json" in the
// temporary folder with six free ports.
Outcome writeStartConfiguration(Installation& inst, const config::PortProbe& probe) {
  auto ports = config::FindOpenPortSet(config::kPortableBasePorts, config::kPortableTries, config::kPortableStep, probe);
  if (!ports) {
    return steps::failed(kExitFailure,
                         base::wrap("konnte keine passenden Satz freier Ports für den Test-Start finden", ports.error()));
  }
  auto& config = inst.ShellConfiguration;
  config::SetupRunConfig(config, *ports);
  config.TelemetryEndDate = inst.Args.TelemetryEndDateRaw;
  config.IstTestsystem = inst.DefaultValues.IsTest;
  for (const auto& [key, value] : inst.DevSettings) config.DevSettings[key] = value;
  if (auto written = config.ToFile(portableFolder(inst) / config::kConfigFileName); !written) {
    return steps::failed(kExitFailure, base::wrap("konnte Start-Konfiguration nicht anlegen", written.error()));
  }
  return steps::ok();
}

// Inputs: the unpacked suite and its configuration in the temporary folder,
// DevSettings, this process's environment. Runs the shell to its end; the folder is removed
// after an exit status 0 and kept (for its files and logs) otherwise.
Outcome runPortableShell(Installation& inst, const ShellRunner& run) {
  const auto folder = portableFolder(inst);
  const auto own = platform::environmentEntries();
  const auto environment = shellEnvironment(own, inst.DevSettings);
  // Only what differs from this process's environment needs to be set in the child.
  std::vector<std::string> changed;
  for (const auto& entry : environment) {
    if (std::ranges::find(own, entry) == own.end()) changed.push_back(entry);
  }

  const std::vector<std::string> args = {"-config", global::utf8Of(folder / config::kConfigFileName)};
  // The shell writes to this console: the progress line goes first, so no line of the shell
  // is glued to it.
  inst.MH->StopProgressbarPrinter();
  auto status = run(folder / kShellExecutable, args, changed);
  std::optional<base::Error> failure;
  if (!status) {
    failure = status.error();
  } else if (*status != 0) {
    failure = base::errorf("Exit-Status {}", *status);
  }
  if (failure) {
    inst.MH->WarningMessagef("Die ZRK-Dateien bleiben zur Untersuchung im Verzeichnis '{}'", inst.Args.ExtractPath);
    return steps::failed(kExitFailure, base::wrap(fmt::format("das {} konnte nicht gestartet werden", kSuiteName), *failure));
  }
  if (auto removed = inst.IOHandler.RemoveAll(folder); !removed) {
    return steps::failed(kExitFailure, base::wrap("temporärer Ordner konnte nicht gelöscht werden", removed.error()));
  }
  return steps::ok();
}

std::vector<std::string> shellEnvironment(const std::vector<std::string>& own, const behavior::DevSettings& devSettings) {
  std::vector<std::string> entries = own;
  for (const auto& [name, value] : devSettings) entries.push_back(name + "=" + value);
  auto skip = std::ranges::find_if(entries, [](const std::string& e) { return e.starts_with(kSkipUpdatePrefix); });
  if (skip != entries.end()) {
    *skip = kSkipUpdateEntry;
  } else {
    entries.emplace_back(kSkipUpdateEntry);
  }
  // The last occurrence of a name wins, as in a Windows environment block.
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < entries.size(); ++i) last[upperName(entries[i])] = i;
  std::vector<std::string> result;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (last[upperName(entries[i])] == i) result.push_back(entries[i]);
  }
  return result;
}

base::Result<int> runShellAttached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& environment) {
  platform::process::Options options;
  for (const auto& entry : environment) {
    auto eq = entry.find('=');
    options.environment.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  // A context of its own: cancelling the installer's run must not end the shell.
  const base::Context untilTheShellEnds;
  return platform::process::runAttached(global::utf8Of(program), args, untilTheShellEnds, options);
}

void addPortableSteps(Installation& installation, PortableCollaborators collaborators) {
  auto& steps = *installation.steps;
  auto& inst = installation;
  steps.Add(VerifyPayloadSignatureStep(inst), std::string(kVerifyPayloadSignatureStepName));
  steps.Add([&inst](const base::Context&) { return makeTemporaryFolder(inst); },
            "Temporäres Extractionsverzeichnis vorbereiten");
  steps.Add([&inst, probe = collaborators.probe](const base::Context&) { return writeStartConfiguration(inst, probe); },
            "Temporäre Konfiguration vorbereiten");
  steps.Add(ExtractPayloadStep(inst), std::string(kExtractPayloadStepName));
  steps.Add(VerifyIndexSignatureStep(inst), std::string(kVerifyIndexSignatureStepName));
  steps.Add(ExtractAssetsStep(inst), std::string(kExtractAssetsStepName));
  steps.Add(SetExecutePermissionsStep(inst), std::string(kSetExecutePermissionsStepName));
  if (inst.Args.Cert) {
    steps.Add([&inst](const base::Context& ctx) { return installZRKCertificate(inst, ctx); },
              std::string(kInstallCertificateStepName));
  }
  steps.Add([&inst, run = collaborators.runShell](const base::Context&) { return runPortableShell(inst, run); },
            "ZRK ausführen");
}

}  // namespace zrk::installer
