#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "behavior/dev_settings.h"
#include "behavior/retry.h"
#include "config/shell_configuration.h"
#include "console/message_handler.h"
#include "global/io_handler.h"
#include "identity/identifier.h"
#include "installer/input_reader.h"
#include "installer/purge_script.h"
#include "installer/run_result.h"
#include "payload/embedded.h"
#include "payload/minisign.h"
#include "platform/self_path.h"
#include "steps/steps.h"

// Collaborators that Installation owns but whose modules are declared elsewhere. A field of
// such a type is a shared pointer, so that this header does not depend on their definitions;
// a null pointer means the collaborator is not attached in this build.
namespace zrk::service {
struct ServiceHandler;
struct AppsAndFeaturesConfig;
}
namespace zrk::certs {
class ZRKCertClient;
class ZRKCertReader;
}
namespace zrk::telemetry {
class ZRKTelemetryClient;
}

namespace zrk::installer {

struct PostInstallProbes;
class PayloadPass;

// The state of the suite's service found by preparation.
enum class ServiceStatus : std::uint8_t {
  Unknown = 0,
  InstalledStopped = 1,
  Running = 2,
};

// The parsed command line, in the shape the modes consume it.
struct Args {
  std::string ExtractPath;
  bool Portable = false;
  bool Silent = false;
  std::string ConfigFile;
  std::string InstallPath;
  // As given on the command line; the range 1..65534 is checked by preparation.
  std::uint64_t FrontendPort = 0;
  bool IsTest = false;
  bool DoUninstall = false;
  std::string Env;
  bool ShowVersionInfo = false;
  std::string TelemetryEndDateRaw;
  // Set by mode dispatch for installations only: the checks after success run.
  bool ExecuteSuccessChecks = false;
  std::string AdditionalIPs;
  std::string AdditionalHostnames;
  bool Cert = false;
  std::string LogFile = "zrk_installer.log";
  // The names of the options given on the command line, for config::IsFlagUsed: options
  // given there win over a configuration file.
  config::GivenOptions Given;
};

// The defaults for prompts and silent runs.
struct DefaultValues {
  // The configuration folder joined with "zrk_config.json".
  std::filesystem::path ShellConfigFile;
  // DefaultZRKInstallDirectory.
  std::filesystem::path InstallPath;
  // DefaultZRKConfigDirectory.
  std::filesystem::path LogDirectory;
  std::uint16_t FrontendPort = 22220;
  // The `test` option; mode dispatch copies Args.IsTest here again.
  bool IsTest = false;
};

// True when the process has administrator rights. Otherwise it has printed the notice to
// `out` (and in an interactive run waited for a key); the caller then ends the run with exit
// code 16 without doing anything else.
using CheckForAdminFunc = std::function<bool(std::ostream& out, bool silent)>;
// Verifies the minisign signature of `path` (signature in `path` + ".minisig"): true when it
// holds, an error for every failure to open, read or verify.
using ValidateFileSignatureFunc =
    std::function<base::Result<bool>(const std::filesystem::path& path, const payload::PublicKey& pk)>;
// Writes the entry in the list of installed programs.
using AddToAppsAndFeaturesFunc = std::function<base::Result<void>(const service::AppsAndFeaturesConfig&)>;
// Whether the entry in the list of installed programs exists, the sign of an earlier
// installation.
using IsZRKServiceInstalledFunc = std::function<bool()>;
// Deletes the entry in the list of installed programs.
using RemoveFromAppsAndFeaturesFunc = std::function<base::Result<void>()>;
// The configuration folder.
using ConfigDirFunc = std::function<std::filesystem::path()>;

// The installer's single state object. Start-up fills it with every collaborator; mode
// dispatch, preparation and the steps read and change it; it lives until the process ends.
class Installation {
 public:
  // The state start-up begins with: `silent` and the handler `mh` for console output, the
  // suite version, the reader of the user's answers and the defaults. Creates an empty step
  // list on `mh` and an Args with Silent and ExecuteSuccessChecks set.
  Installation(bool silent, std::shared_ptr<console::MessageHandler> mh, std::string zrkVersion,
               std::shared_ptr<InputReader> inputReader, installer::DefaultValues defaults);

  installer::Args Args;
  bool KeepOldLogs = false;
  bool IsSilent = false;
  std::string ZRKVersion;
  bool IsTestVersion = false;
  // Preparation: an earlier installation exists.
  bool HasShellInstallation = false;
  installer::ServiceStatus ShellStatus = installer::ServiceStatus::Unknown;
  // The built-in public key that payload, index and component signatures are checked with.
  payload::PublicKey MinisignPK;
  // The built-in defaults plus the default module services; preparation replaces or completes it.
  config::ShellConfiguration ShellConfiguration;
  std::string InstallerLogFileName = "zrk_installer.log";
  installer::DefaultValues DefaultValues;
  // From `env`; never missing, at worst empty.
  behavior::DevSettings DevSettings;
  // The embedded payload tree; null when the executable carries none, and then
  // PayloadOpenError says why (missing, damaged, own file unreadable).
  std::shared_ptr<const payload::PayloadFileSystem> PayloadFileSystem;
  std::optional<base::Error> PayloadOpenError;
  std::string PayloadSignature;
  std::string PayloadPath = "files/payload.tar.gz";
  // Preparation: the installation folder shown to the user.
  std::string ShellDisplayInstallationPath;
  std::unique_ptr<steps::Steps> steps;
  base::Context Context;
  std::shared_ptr<telemetry::ZRKTelemetryClient> TelemetryClient;
  std::shared_ptr<console::MessageHandler> MH;
  std::shared_ptr<service::ServiceHandler> Svc;
  std::shared_ptr<certs::ZRKCertClient> ZRKCertClient;
  std::shared_ptr<certs::ZRKCertReader> ZRKCertReader;
  std::shared_ptr<InputReader> inputReader;
  global::IOHandler IOHandler;
  ValidateFileSignatureFunc ValidateFileSignature;
  // Set by CopyUpdateFilesStep when the step list holds "Update-Dateien kopieren": the
  // payload step then also writes the payload's members into a staging folder, recorded in
  // StagedUpdateFiles, from which the updater step moves them into place.
  bool StageUpdateFiles = false;
  std::optional<std::filesystem::path> StagedUpdateFiles;
  // Set by ExtractPayloadStep: the payload's signature step then starts the one pass over the
  // payload that the unpacking steps take their files from (staged in the configuration
  // folder), kept here until the run ends.
  bool StreamPayload = false;
  std::shared_ptr<PayloadPass> Pass;
  ConfigDirFunc ConfigDir;
  CheckForAdminFunc CheckForAdmin;
  AddToAppsAndFeaturesFunc AddToAppsAndFeaturesList;
  IsZRKServiceInstalledFunc IsZRKServiceInstalled;
  RemoveFromAppsAndFeaturesFunc RemoveFromAppsAndFeaturesList;
  // The pause between the attempts of the steps that wait for files to be released; empty:
  // a real sleep.
  behavior::SleepFunction RetrySleep;
  // Starts the purge script at the end of an uninstallation.
  StartDetachedFunc StartDetached = platform::process::startDetached;
  // The path of the running program's own file (the uninstallation moves it out of the
  // folder it purges).
  std::function<base::Result<std::filesystem::path>()> SelfExecutablePath = platform::selfExecutablePath;
  std::shared_ptr<identity::Identifier> Identifier;
  // The network operations of the checks after an installation; null: the real ones.
  std::shared_ptr<installer::PostInstallProbes> PostInstallProbes;
  // Set by a mode whose steps can be undone: runs after a failed or cancelled run, before the
  // run's end is shown.
  std::function<void()> RestoreAfterFailedRun;
  // When set, no console handler is opened and the post-install checks are skipped.
  bool isUnitTest = false;
  // The record of this run that start-up writes when the run ends.
  installer::RunResult RunResult;
};

}  // namespace zrk::installer
