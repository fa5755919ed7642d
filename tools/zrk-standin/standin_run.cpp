#include "standin_run.h"

#include <chrono>
#include <ostream>

#include <zrk/settings.h>

#include "global/credentials.h"
#include "global/io_handler.h"
#include "global/utf8_path.h"
#include "roles.h"

namespace zrk::standin {
namespace {

constexpr const char* kUsage =
    "usage: zrk-standin --state-dir DIR [--dev-keys DIR] [--fail ROLE=FAILURE]... [--leaf-days N]\n"
    "                   [--slow-ms N]\n";

base::Result<std::string> readText(const std::filesystem::path& path) {
  auto bytes = global::DefaultIOHandler().ReadFile(path);
  if (!bytes) return base::fail(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// Belongs between Create, which writes the PEM files the TLS roles load, and start(), which binds
// the roles added so far.
void registerAllRoles(StandIn& standIn) {
  registerCertificateBackend(standIn);
  registerPortAvailability(standIn);
  registerDnsOverHttps(standIn);
  registerConnectProxy(standIn);
  registerIngestion(standIn);
  registerControl(standIn);
}

base::Result<Options> parseOptions(const std::vector<std::string>& args,
                                   std::vector<std::pair<std::string, std::string>>& failures) {
  Options options;
  std::filesystem::path devKeys = global::pathOfUtf8(ZRK_STANDIN_DEV_KEYS);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Every option takes a value, and this is checked before the name: a lone "--help" is reported
    // as needing a value.
    if (i + 1 >= args.size()) return base::failf("{} needs a value", arg);
    const std::string& value = args[++i];
    if (arg == "--state-dir") {
      options.stateDir = global::pathOfUtf8(value);
    } else if (arg == "--dev-keys") {
      devKeys = global::pathOfUtf8(value);
    } else if (arg == "--fail") {
      // Splits at the first '=', so a later one stays in the failure: "proxy=a=b" gives "proxy"
      // and "a=b".
      auto eq = value.find('=');
      if (eq == std::string::npos) return base::failf("--fail expects ROLE=FAILURE, got \"{}\"", value);
      failures.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (arg == "--leaf-days") {
      options.leafValidity = std::chrono::hours(24 * std::stoll(value));
    } else if (arg == "--slow-ms") {
      options.slowAnswer = std::chrono::milliseconds(std::stoll(value));
    } else {
      return base::failf("unknown option {}", arg);
    }
  }
  if (options.stateDir.empty()) return base::failf("--state-dir is required");
  auto signature = readText(devKeys / "datacentre-signature-dev.pem");
  if (!signature) return base::fail(signature.error());
  auto encryption = readText(devKeys / "datacentre-encryption-dev.pem");
  if (!encryption) return base::fail(encryption.error());
  auto keys = certs::loadDataCentreKeys(*signature, *encryption);
  if (!keys) return base::fail(keys.error());
  options.dataCentreKeys = std::move(*keys);
  // The key this build's installer sends.
  options.subscriptionKey = global::GetCredential(zrk::settings::testVersion == "true"
                                                      ? global::Credential::CertBackendSubscriptionTest
                                                      : global::Credential::CertBackendSubscriptionProd);
  return options;
}

int runStandIn(const std::vector<std::string>& args, const base::Context& ctx, std::ostream& out, std::ostream& err) {
  std::vector<std::pair<std::string, std::string>> failures;
  auto options = parseOptions(args, failures);
  if (!options) {
    err << "zrk-standin: " << options.error().text() << "\n" << kUsage;
    return 2;
  }
  auto standIn = StandIn::Create(std::move(*options));
  if (!standIn) {
    err << "zrk-standin: " << standIn.error().text() << "\n";
    return 1;
  }
  registerAllRoles(**standIn);
  // Set before start(), so the first request already meets the failure. For a role named twice the
  // later entry wins, as setFailure overwrites.
  for (const auto& [role, failure] : failures) (*standIn)->setFailure(role, failure);
  if (auto started = (*standIn)->start(); !started) {
    err << "zrk-standin: " << started.error().text() << "\n";
    return 1;
  }
  auto endpoints = readText((*standIn)->endpointsFile());
  // The flush matters because the loop below blocks: a test reading this through a pipe could
  // otherwise wait for the endpoints.
  out << (endpoints ? *endpoints : std::string()) << std::flush;
  // An hour is only the length of one wait; the loop repeats while waitFor returns true.
  while (ctx.waitFor(std::chrono::hours(1))) {
  }
  (*standIn)->stop();
  return 0;
}

}  // namespace zrk::standin
