#include "identity_tool.h"

#include <fmt/format.h>

#include <zrk/settings.h>

#include "certs/vrix_reader.h"
#include "global/folders.h"
#include "global/io_handler.h"
#include "identity/identifier.h"
#include "identity/seed_file.h"
#include "zorb/hpke.h"

namespace zrk::tools {

namespace {

constexpr std::string_view kUsage =
    "usage: zrk-identity instance-id    [--config <folder>] [--create]\n"
    "       zrk-identity activation-key [--config <folder>] [--create]\n"
    "       zrk-identity seed-info      [--config <folder>]\n"
    "       zrk-identity seal --pkcs12 <archive.p12> --signature-key <ed25519.pem> --encryption-key <x448.pem>\n"
    "                         (--activation-key <text> | --config <folder> [--create]) --out <container.zrkc>\n"
    "       zrk-identity open [--config <folder>] [--reader zrkcert|vrix] [--pem-out <file>] <container>\n";

struct Options {
  std::string command;
  std::filesystem::path folder;
  bool create = false;
};

base::Result<Options> parse(const std::vector<std::string>& args) {
  if (args.empty()) return base::failf("no command given");
  Options options;
  options.command = args[0];
  if (options.command != "instance-id" && options.command != "activation-key" && options.command != "seed-info") {
    return base::failf("unknown command {}", options.command);
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      options.folder = args[++i];
    } else if (args[i] == "--create" && options.command != "seed-info") {
      options.create = true;
    } else {
      return base::failf("unknown argument {}", args[i]);
    }
  }
  if (options.folder.empty()) options.folder = global::DefaultZRKConfigDirectory();
  return options;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

int instanceId(const Options& options, std::ostream& out, std::ostream& err) {
  auto id = identity::NewIdentifier(nullptr, options.create)->InstanceID(options.folder);
  if (!id) {
    err << id.error().text() << "\n";
    return 1;
  }
  out << *id << "\n";
  return 0;
}

int printActivationKey(const Options& options, std::ostream& out, std::ostream& err) {
  // The key-file reader computes the activation key; its data-centre keys are not used here.
  auto reader = certs::vrix::NewReader(nullptr, std::string(settings::dataCentreSignaturePublicKey),
                                       std::string(settings::dataCentreEncryptionPublicKey),
                                       identity::NewIdentifier(nullptr, options.create),
                                       {.configDir = [folder = options.folder] { return folder; }});
  auto key = reader->GetPublicKey();
  if (!key) {
    err << key.error().text() << "\n";
    return 1;
  }
  out << *key << "\n";
  return 0;
}

int seedInfo(const Options& options, std::ostream& out, std::ostream& err) {
  auto path = options.folder / identity::kSeedFileName;
  auto bytes = global::DefaultIOHandler().ReadFile(path);
  if (!bytes) {
    err << bytes.error().text() << "\n";
    return 1;
  }
  auto summary = identity::summarizeSeedFile(*bytes);
  if (!summary) {
    err << path.string() << ": " << summary.error().text() << "\n";
    return 1;
  }
  out << "file:      " << path.string() << " (" << bytes->size() << " bytes)\n";
  out << "record:    " << (summary->recordVersion == 0 ? "seedV0 (previous version)" : "seed") << "\n";
  out << "version:   " << (summary->version.empty() ? "-" : summary->version) << "\n";
  out << "data:      " << summary->dataSize << " bytes (not shown)\n";
  out << "created:   " << (summary->created ? formatTime(*summary->created) : "-") << "\n";
  out << "signature: " << (summary->signatureValid ? "valid" : "INVALID") << "\n";
  crypto::wipe(*bytes);
  return summary->signatureValid ? 0 : 1;
}

}  // namespace

std::string formatTime(const identity::BinaryTime& time) {
  constexpr long long kUnixToYearOne = 62135596800;
  std::int32_t offset = time.utc ? 0 : time.offsetSeconds;
  long long local = time.secondsSinceYearOne - kUnixToYearOne + offset;
  long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long long secondOfDay = local - days * 86400;
  long long year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civilFromDays(days, year, month, day);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}", year, month, day, secondOfDay / 3600,
                                 secondOfDay / 60 % 60, secondOfDay % 60, time.nanoseconds);
  if (time.utc) return text + "Z";
  std::int32_t magnitude = offset < 0 ? -offset : offset;
  text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  if (magnitude % 60 != 0) text += fmt::format(":{:02}", magnitude % 60);
  return text;
}

int runIdentityTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto options = parse(args);
  if (!options) {
    err << "zrk-identity: " << options.error().text() << "\n" << kUsage;
    return 2;
  }
  if (options->command == "instance-id") return instanceId(*options, out, err);
  if (options->command == "activation-key") return printActivationKey(*options, out, err);
  return seedInfo(*options, out, err);
}

}  // namespace zrk::tools
