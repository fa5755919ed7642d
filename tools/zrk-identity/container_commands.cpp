#include "container_commands.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <zrk/settings.h>

#include "certs/activation_key.h"
#include "certs/open_container.h"
#include "certs/seal.h"
#include "certs/vrix_reader.h"
#include "certs/zrkcert_reader.h"
#include "crypto/pem.h"
#include "crypto/pkcs12.h"
#include "global/folders.h"
#include "global/io_handler.h"
#include "global/utf8_path.h"
#include "identity/identifier.h"

namespace zrk::tools {

namespace {

namespace fs = std::filesystem;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kContainerUsage =
    "usage: zrk-identity seal --pkcs12 <archive.p12> --signature-key <pem> --encryption-key <pem>\n"
    "                         (--activation-key <text> | --config <folder> [--create])\n"
    "                         --out <container.zrkc> [--version <n>]\n"
    "       zrk-identity open [--config <folder>] [--reader zrkcert|vrix]\n"
    "                         [--signature-public-key <base64>] [--encryption-public-key <base64>]\n"
    "                         [--pem-out <file>] <container>\n";

// "--name value" options, "--flag" flags and positional words of one command.
struct CommandLine {
  std::map<std::string, std::string, std::less<>> options;
  std::set<std::string, std::less<>> flags;
  std::vector<std::string> positional;

  std::optional<std::string> get(std::string_view name) const {
    auto found = options.find(name);
    return found == options.end() ? std::nullopt : std::optional(found->second);
  }
};

base::Result<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::set<std::string_view> valued,
                                           std::set<std::string_view> flags) {
  CommandLine line;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      line.positional.push_back(arg);
      continue;
    }
    std::string_view name = std::string_view(arg).substr(2);
    if (flags.contains(name)) {
      line.flags.emplace(name);
    } else if (valued.contains(name)) {
      if (i + 1 >= args.size()) return base::failf("option {} needs a value", arg);
      line.options[std::string(name)] = args[++i];
    } else {
      return base::failf("unknown argument {}", arg);
    }
  }
  return line;
}

base::Result<std::string> readText(const fs::path& path) {
  auto bytes = global::DefaultIOHandler().ReadFile(path);
  if (!bytes) return base::fail(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  crypto::wipe(*bytes);
  return text;
}

std::string utcText(std::chrono::system_clock::time_point time) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(time)));
}

// The installation's HPKE public key from its activation key or its configuration folder.
base::Result<crypto::Bytes> receiverKey(const CommandLine& line) {
  if (auto activation = line.get("activation-key")) return certs::unmaskActivationKey(*activation);
  auto identifier = identity::NewIdentifier(nullptr, line.flags.contains("create"));
  auto cryptoId = identifier->CryptoID(global::pathOfUtf8(*line.get("config")));
  if (!cryptoId) return base::fail(cryptoId.error());
  auto pair = certs::installationKeyPair(*cryptoId);
  crypto::wipe(*cryptoId);
  if (!pair) return base::fail(pair.error());
  return pair->PublicKey;
}

int seal(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto line = parseCommandLine(
      args, {"pkcs12", "signature-key", "encryption-key", "activation-key", "config", "out", "version"}, {"create"});
  if (!line) {
    err << "zrk-identity: " << line.error().text() << "\n" << kContainerUsage;
    return kExitUsage;
  }
  for (std::string_view required : {"pkcs12", "signature-key", "encryption-key", "out"}) {
    if (!line->get(required)) {
      err << "zrk-identity: seal needs --" << required << "\n" << kContainerUsage;
      return kExitUsage;
    }
  }
  if (line->get("activation-key").has_value() == line->get("config").has_value() || !line->positional.empty()) {
    err << "zrk-identity: seal needs either --activation-key or --config\n" << kContainerUsage;
    return kExitUsage;
  }
  certs::SealOptions options;
  if (auto version = line->get("version")) {
    auto [end, ec] = std::from_chars(version->data(), version->data() + version->size(), options.version);
    if (ec != std::errc() || end != version->data() + version->size()) {
      err << "zrk-identity: --version needs a number from 0 to 4294967295\n" << kContainerUsage;
      return kExitUsage;
    }
  }

  auto fail = [&err](std::string_view what, const base::Error& error) {
    err << what << ": " << error.text() << "\n";
    return kExitFailure;
  };
  auto signaturePem = readText(global::pathOfUtf8(*line->get("signature-key")));
  if (!signaturePem) return fail("Signaturschlüssel", signaturePem.error());
  auto encryptionPem = readText(global::pathOfUtf8(*line->get("encryption-key")));
  if (!encryptionPem) return fail("Verschlüsselungsschlüssel", encryptionPem.error());
  auto keys = certs::loadDataCentreKeys(*signaturePem, *encryptionPem);
  if (!keys) return fail("Rechenzentrumsschlüssel", keys.error());

  auto archive = global::DefaultIOHandler().ReadFile(global::pathOfUtf8(*line->get("pkcs12")));
  if (!archive) return fail("PKCS#12-Archiv", archive.error());
  // The readers open the archive with the empty password; refuse what they could not open.
  if (auto bags = crypto::parsePkcs12(*archive, ""); !bags) {
    return fail("PKCS#12-Archiv lässt sich nicht mit leerem Passwort öffnen", bags.error());
  }
  auto receiver = receiverKey(*line);
  if (!receiver) return fail("Schlüssel der Installation", receiver.error());

  auto container = certs::sealContainer(*keys, *receiver, *archive, options);
  crypto::wipe(*archive);
  if (!container) return fail("Container", container.error());
  const fs::path target = global::pathOfUtf8(*line->get("out"));
  if (auto written = global::DefaultIOHandler().WriteFile(target, *container, fs::perms(0644)); !written) {
    return fail("Container", written.error());
  }
  out << global::utf8Of(target) << " (" << container->size() << " bytes)\n";
  return 0;
}

int open(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto line = parseCommandLine(args, {"config", "reader", "signature-public-key", "encryption-public-key", "pem-out"}, {});
  if (!line) {
    err << "zrk-identity: " << line.error().text() << "\n" << kContainerUsage;
    return kExitUsage;
  }
  const std::string reader = line->get("reader").value_or("zrkcert");
  if (line->positional.size() != 1 || (reader != "zrkcert" && reader != "vrix")) {
    err << "zrk-identity: open needs one container and --reader zrkcert or vrix\n" << kContainerUsage;
    return kExitUsage;
  }
  const fs::path containerPath = global::pathOfUtf8(line->positional.front());
  const fs::path folder =
      line->get("config") ? global::pathOfUtf8(*line->get("config")) : global::DefaultZRKConfigDirectory();
  certs::DataCentreKeys keys{
      line->get("signature-public-key").value_or(std::string(settings::dataCentreSignaturePublicKey)),
      line->get("encryption-public-key").value_or(std::string(settings::dataCentreEncryptionPublicKey))};

  auto bytes = global::DefaultIOHandler().ReadFile(containerPath);
  if (!bytes) {
    err << bytes.error().text() << "\n";
    return kExitFailure;
  }
  auto identifier = identity::NewIdentifier(nullptr, false);
  const std::string name = global::utf8Of(containerPath.filename());
  base::Result<certs::TLSCertificate> cert =
      reader == "zrkcert"
          ? certs::zrkcert::OpenZRKCertificate(*bytes, name, keys, *identifier, folder)
          : certs::vrix::NewReader(nullptr, keys.signaturePublicKey, keys.encryptionPublicKey, identifier,
                                   {.configDir = [folder] { return folder; }})
                ->ReadVRIX(*bytes, name);
  if (!cert) {
    err << cert.error().text() << "\n";
    return kExitFailure;
  }

  out << "subject:    " << cert->Leaf.subject << "\n";
  out << "issuer:     " << cert->Leaf.issuer << "\n";
  out << "serial:     " << cert->Leaf.serialHex << "\n";
  out << "not before: " << utcText(cert->Leaf.notBefore) << "\n";
  out << "not after:  " << utcText(cert->Leaf.notAfter) << "\n";
  out << "chain:      " << cert->Certificate.size() << " certificate(s)\n";
  out << "key:        " << crypto::keyTypeName(cert->PrivateKey.type) << " (not shown)\n";

  if (auto pemOut = line->get("pem-out")) {
    std::string text;
    for (const auto& der : cert->Certificate) text += crypto::pemEncode({"CERTIFICATE", {}, der});
    text += crypto::pemEncode({"PRIVATE KEY", {}, cert->PrivateKey.pkcs8});
    // The file holds the private key: a new file is made, readable by its owner only.
    const fs::path target = global::pathOfUtf8(*pemOut);
    global::IOHandler io = global::DefaultIOHandler();
    (void)io.Remove(target);
    auto written = io.WriteFile(target, global::bytesOf(text), fs::perms(0600));
    crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    if (written) written = io.Chmod(target, fs::perms(0600));
    if (!written) {
      err << written.error().text() << "\n";
      return kExitFailure;
    }
  }
  return 0;
}

}  // namespace

bool isContainerCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args.front() == "seal" || args.front() == "open");
}

int runContainerCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!isContainerCommand(args)) {
    err << "zrk-identity: unknown command\n" << kContainerUsage;
    return kExitUsage;
  }
  return args.front() == "seal" ? seal(args, out, err) : open(args, out, err);
}

}  // namespace zrk::tools
