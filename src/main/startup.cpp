#include "main/startup.h"

#include <iostream>

#include <zrk/settings.h>

#include "certs/certificate_client.h"
#include "certs/certreader.h"
#include "certs/vrix_reader.h"
#include "certs/zrkcert_reader.h"
#include "config/shell_configuration.h"
#include "console/console.h"
#include "connectivity/public_availability.h"
#include "connectivity/test_port.h"
#include "global/credentials.h"
#include "global/endpoints.h"
#include "global/folder_rights.h"
#include "global/folders.h"
#include "global/test_endpoints.h"
#include "global/utf8_path.h"
#include "global/system.h"
#include "identity/identifier.h"
#include "installer/execute_mode.h"
#include "installer/exit_codes.h"
#include "installer/run_result.h"
#include "logging/logger.h"
#include "net/http.h"
#include "payload/embedded.h"
#include "payload/minisign.h"
#include "platform/self_path.h"
#include "platform/signals.h"
#include "service/apps_and_features.h"
#include "service/service_handler.h"
#include "telemetry/telemetry_client.h"

namespace zrk::startup {
namespace {

constexpr std::string_view kProgramName = "zrk-installer";
// How long queued telemetry may hold up the end of the process.
constexpr std::chrono::seconds kTelemetryFlushBound{3};

// Completes the run's record with `exitCode` and writes it to `folder`, beside the installer
// log. A record that cannot be written is named on standard error and changes nothing else;
// a folder that belongs to someone else (the run refused it) gets nothing written into it.
int recordRun(installer::RunResult& record, const std::filesystem::path& folder, int exitCode) {
  record.ExitCode = exitCode;
  record.End = std::chrono::system_clock::now();
  if (auto ownership = global::DefaultIOHandler().ReadOwnership(folder); ownership && !ownership->trusted()) {
    std::cerr << "Das Ergebnis des Laufs wird nicht gespeichert: der Ordner " << global::utf8Of(folder) << " gehört "
              << ownership->owner << '\n';
    return exitCode;
  }
  if (auto written = installer::WriteRunResult(folder, record); !written) {
    std::cerr << "Das Ergebnis des Laufs konnte nicht gespeichert werden: " << written.error().text() << '\n';
  }
  return exitCode;
}

// The operating system's file operations with the signature helpers bound.
global::IOHandler defaultIOHandler() {
  auto io = global::DefaultIOHandler();
  io.MinisignVerify = [](base::Reader& data, std::string_view signature, const payload::PublicKey& pk) {
    return payload::MinisignVerify(data, signature, pk);
  };
  io.OpenVerified = [](const std::filesystem::path& path,
                       const payload::PublicKey& pk) -> base::Result<std::unique_ptr<base::Reader>> {
    auto reader = payload::OpenVerified(path, pk);
    if (!reader) return base::fail(reader.error());
    return std::unique_ptr<base::Reader>(std::move(*reader));
  };
  return io;
}

installer::DefaultValues defaultValues(const std::filesystem::path& configDir, bool test) {
  installer::DefaultValues defaults;
  defaults.ShellConfigFile = configDir / config::kConfigFileName;
  defaults.InstallPath = global::DefaultZRKInstallDirectory();
  defaults.LogDirectory = configDir;
  defaults.IsTest = test;
  return defaults;
}

std::string instanceIdOrPlaceholder(identity::Identifier& identifier, const std::filesystem::path& configDir,
                                    console::MessageHandler& mh, const std::shared_ptr<logging::Entry>& log) {
  auto id = identifier.InstanceID(configDir);
  if (id) return *id;
  log->withError(id.error())->error("Instance-ID konnte nicht ermittelt werden");
  mh.WarningMessage("Instance-ID konnte nicht ermittelt werden. Nutze Platzhalter-ID 'INSTALLER'.");
  return "INSTALLER";
}

std::string certificateBackendAddress(bool testVersion, console::MessageHandler& mh) {
  auto environment = testVersion ? global::environment::test : global::environment::prod;
  auto address = global::ResolveEndpoint(global::target::vrix, environment, "backend");
  if (!address) {
    mh.ErrorMessage("Failed to resolve VRIX backend URL");
    return {};
  }
  return *address;
}

// The HTTP client of the operator's services: the shared transport with the system's trust
// store, or in a test build pointed at the local stand-in a transport that trusts its CA (and
// the probes' default client and proxy tunnels with it).
std::shared_ptr<net::HttpClient> operatorServicesClient() {
  const auto& standIn = global::TestStandIn();
  if (!standIn) return net::GetTransport();
  connectivity::SetTunnelOptions({.proxyCaPem = standIn->caPem});
  auto transport = net::NewTransport({.caPem = standIn->caPem});
  if (!transport) return net::GetTransport();
  connectivity::SetDefaultClient(*transport);
  return *transport;
}

// The certificate client on `backendAddress` with the subscription key of the build's
// environment (the key stays inside the client's headers).
std::shared_ptr<certs::ZRKCertClient> newCertificateClient(const std::string& backendAddress, bool testVersion,
                                                           std::shared_ptr<certs::vrix::Reader> vrixReader,
                                                           const global::IOHandler& io) {
  auto client = std::make_shared<certs::ZRKCertificateClient>(backendAddress, operatorServicesClient(),
                                                              std::move(vrixReader), io);
  client->SetAdditionalHeader("Ocp-Apim-Subscription-Key",
                              global::GetCredential(testVersion ? global::Credential::CertBackendSubscriptionTest
                                                                : global::Credential::CertBackendSubscriptionProd));
  return client;
}

void applyEnvOption(installer::Installation& installation, const std::string& env) {
  if (env.empty()) return;
  auto parsed = behavior::ParseEnvFlag(env);
  installation.DevSettings = std::move(parsed.settings);
  if (parsed.error) {
    installation.MH->WarningMessage("Fehler bzgl. übergebener Umgebungsvariablen: " + parsed.error->text());
  }
}

// The end date is only checked here; the configuration check rejects a malformed one later.
void checkTelemetryEndDate(installer::Installation& installation, const std::string& raw) {
  if (raw.empty()) return;
  config::ShellConfiguration probe;
  probe.TelemetryEndDate = raw;
  if (auto parsed = probe.GetParsedTelemetryEndDate(); !parsed) {
    installation.MH->WarningMessage("Fehler bzgl. übergebenem Telemetrieenddatum: " + parsed.error().text());
  }
}

void attachEmbeddedPayload(installer::Installation& installation, const std::shared_ptr<logging::Entry>& log) {
  installation.PayloadPath = std::string(payload::kPayloadPath);
  auto self = platform::selfExecutablePath();
  if (!self) {
    log->withError(self.error())->error("eigene Programmdatei nicht gefunden");
    installation.PayloadOpenError = self.error();
    return;
  }
  auto embedded = payload::openEmbeddedPayload(*self);
  if (!embedded) {
    // The steps that read the payload report it with this cause.
    log->withError(embedded.error())->error("keine eingebettete Payload");
    installation.PayloadOpenError = embedded.error();
    return;
  }
  installation.PayloadSignature = std::move(embedded->signature);
  installation.PayloadFileSystem =
      std::make_shared<const payload::PayloadFileSystem>(std::move(embedded->files));
}

}  // namespace

bool isTestVersionBuild() { return payload::isTestVersionFlag(settings::testVersion); }

installer::Args argsFrom(const cli::CommandLine& cl) {
  installer::Args args;
  args.ExtractPath = cl.extract;
  args.Portable = cl.portable;
  args.Silent = cl.silent;
  args.ConfigFile = cl.configFile;
  args.InstallPath = cl.installPath;
  args.FrontendPort = cl.port;
  args.IsTest = cl.test;
  args.DoUninstall = cl.uninstall;
  args.Env = cl.env;
  args.ShowVersionInfo = cl.v;
  args.TelemetryEndDateRaw = cl.telemetryEndDate;
  args.AdditionalIPs = cl.additionalIPs;
  args.AdditionalHostnames = cl.additionalHostnames;
  args.Cert = cl.cert;
  args.LogFile = std::string(settings::installerLogFileName);
  args.Given = cl.given;
  return args;
}

std::unique_ptr<installer::Installation> buildInstallation(const cli::CommandLine& cl,
                                                           const base::Context& ctx) {
  const bool testVersion = isTestVersionBuild();

  // Start-up logger: info level, output discarded.
  auto startupLogger = logging::Logger::Create(logging::Level::Info,
                                               std::make_shared<logging::ZrkFormatter>(), nullptr);
  auto startupEntry = startupLogger->entry();
  auto mh = console::New(cl.silent, std::cout, std::cerr, startupEntry);

  auto startupIdentifier = identity::NewIdentifier(startupEntry, /*seedCreationEnabled=*/true);

  const auto configDir = global::DefaultZRKConfigDirectory();
  auto io = defaultIOHandler();
  // An administrator's run makes the configuration folder with its rights and leaves a foreign
  // one unread until the run has taken it over (after its administrator check). The test
  // modes of other users keep the folder as the system makes it (their lock file must be
  // creatable there) and leave the seed alone: a seed a user made is refused by every later
  // installation. Without the seed this run's telemetry goes without the id.
  const bool admin = global::AmIAdmin();
  auto ready = admin ? global::SecureFolder(io, configDir, std::filesystem::perms(0755),
                                            platform::Access::Configuration, global::OnForeignFolder::Refuse)
                     : global::MkdirAllInherited(io, configDir, std::filesystem::perms(0755));
  if (!ready && !base::is(ready.error(), base::Kind::PermissionDenied)) mh->ErrorMessage(ready.error().text());
  // The instance identifier tags the telemetry of this run.
  const std::string instanceId = ready && admin ? instanceIdOrPlaceholder(*startupIdentifier, configDir, *mh, startupEntry)
                                                : std::string("INSTALLER");

  // The provider kept in the installation serves the certificate components; it logs on a
  // debug logger of its own whose output is discarded.
  auto identifierLog = logging::New(logging::Level::Debug, {}, "ID", {},
                                    static_cast<int>(logging::OutputKind::Discard));
  auto identifier = identity::NewIdentifier(identifierLog ? identifierLog->entry : nullptr,
                                            /*seedCreationEnabled=*/true);

  // The certificate backend of this build: "test" for a test-version build, else "prod".
  const std::string backendAddress = certificateBackendAddress(testVersion, *mh);
  // The process's one key-file reader: its first creation fixes the data centre's keys and the
  // identifier, so the certificate client that is attached later reads with exactly these.
  auto vrixReader = certs::vrix::GetReader(startupEntry, std::string(settings::dataCentreSignaturePublicKey),
                                           std::string(settings::dataCentreEncryptionPublicKey), startupIdentifier);
  auto certClient = newCertificateClient(backendAddress, testVersion, vrixReader, io);
  auto certReader = certs::zrkcert::New(startupEntry, std::string(settings::dataCentreSignaturePublicKey),
                                        std::string(settings::dataCentreEncryptionPublicKey), io,
                                        startupIdentifier);

  auto telemetryClient = telemetry::NewZRKTelemetryClient(
      std::string(settings::zrkVersion), std::string(settings::platformName), instanceId, std::chrono::hours(1),
      std::chrono::minutes(1), testVersion, cl.test, startupEntry, global::DisableSendingMetricsTelemetry,
      std::string(settings::telemetryRoleName), certs::certreader::EmptyReader());

  auto installation = std::make_unique<installer::Installation>(
      cl.silent, mh, std::string(settings::zrkVersion), installer::NewUserInputReader(),
      defaultValues(configDir, cl.test));
  auto& inst = *installation;
  inst.Context = ctx;
  inst.InstallerLogFileName = std::string(settings::installerLogFileName);
  inst.ShellConfiguration = config::ShellConfiguration{};
  inst.IsTestVersion = testVersion;
  inst.KeepOldLogs = cl.keepOldLogs;
  inst.Svc = std::make_shared<service::ServiceHandler>(service::NewServiceHandler());
  inst.AddToAppsAndFeaturesList = [](const service::AppsAndFeaturesConfig& config) {
    return service::AddToAppsAndFeatures(config);
  };
  inst.IsZRKServiceInstalled = [] { return service::IsZRKServiceInstalled(); };
  inst.RemoveFromAppsAndFeaturesList = [] { return service::RemoveFromAppsAndFeatures(); };
  inst.ConfigDir = [] { return global::DefaultZRKConfigDirectory(); };
  inst.IOHandler = std::move(io);
  inst.CheckForAdmin = [ctx](std::ostream& out, bool silent) {
    return installer::CheckForAdmin(out, silent, ctx);
  };
  inst.Identifier = std::move(identifier);
  inst.ZRKCertReader = std::move(certReader);
  inst.ZRKCertClient = std::move(certClient);
  inst.TelemetryClient = std::move(telemetryClient);
  inst.ValidateFileSignature = [](const std::filesystem::path& path, const payload::PublicKey& pk) {
    return payload::ValidateFileSignature(path, pk);
  };

  config::AddDefaultServiceMetaInfos(inst.ShellConfiguration);
  applyEnvOption(inst, cl.env);
  checkTelemetryEndDate(inst, cl.telemetryEndDate);
  attachEmbeddedPayload(inst, startupEntry);
  return installation;
}

int runInstaller(std::span<const std::string> args) {
  // Before the first byte goes out, the usage text included.
  console::PrepareConsole();
  base::Context ctx;
  platform::cancelOnInterrupt(ctx);
  // Ending the context when the run is over stops whatever still waits on it (threads of
  // the steps) before the process tears down at exit.
  struct EndOfRun {
    base::Context ctx;
    ~EndOfRun() { ctx.cancel(); }
  } endOfRun{ctx};

  installer::RunResult record;
  record.InstallerVersion = settings::installerVersion;
  record.SuiteVersion = settings::zrkVersion;
  auto parsed = cli::parseOrExitCode(args, kProgramName, std::cerr);
  if (auto* exitCode = std::get_if<int>(&parsed)) {
    // The help request is no run; a malformed command line is recorded where the log would be.
    if (*exitCode == 0) return *exitCode;
    auto refused = cli::parse(args);
    if (auto* failure = std::get_if<cli::ParseFailure>(&refused)) record.Failure(failure->message);
    return recordRun(record, global::DefaultZRKConfigDirectory(), *exitCode);
  }
  const auto& commandLine = std::get<cli::CommandLine>(parsed);
  auto runArgs = argsFrom(commandLine);
  record.Mode = installer::RunModeOf(runArgs);

  auto installation = buildInstallation(commandLine, ctx);
  installation->RunResult = record;
  // The version block is no run and leaves the record of the last run alone.
  auto finish = [&](int exitCode) {
    return commandLine.v ? exitCode : recordRun(installation->RunResult, installation->ConfigDir(), exitCode);
  };

  auto pk = payload::MinisignPK(installation->IsTestVersion);
  if (!pk) {
    const std::string text = "Der öffentlich Minisign-Schlüssel konnte nicht eingelesen werden: " + pk.error().text();
    installation->MH->ErrorMessage(text);
    installation->RunResult.Failure(text);
    return finish(installer::kExitFailure);
  }
  installation->MinisignPK = *pk;

  const int exitCode = finish(installer::ExecuteMode(*installation, settings::installerVersion,
                                                     installation->IsTestVersion, std::move(runArgs), std::cout));
  // The report of a failed run is still queued: it goes out before the process ends, but a
  // dead or slow endpoint holds the exit up no longer than the bound.
  if (installation->TelemetryClient) (void)installation->TelemetryClient->Flush(kTelemetryFlushBound);
  return exitCode;
}

}  // namespace zrk::startup
