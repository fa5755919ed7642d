/*
 * Builds the three package-manager manifests for a finished installer and writes them into a
 * folder. writeWingetManifests leads the way: it checks the URL, hashes the installer with
 * fileSha256, creates the folder and then writes the texts from wingetManifests, so a refused URL
 * or an unreadable installer leaves nothing on disk. Each text is made with its own YAML emitter,
 * whose map beginManifest opens and endManifest closes; the keys particular to one manifest must
 * go between these two calls. Identifier and version come from the build settings in all three,
 * which keeps the files consistent with one another.
 */
#include "manifest.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>
#include <zrk/settings.h>

#include "crypto/codec.h"
#include "crypto/hash.h"
#include "global/folders.h"
#include "global/io_handler.h"
#include "global/utf8_path.h"
#include "installer/exit_codes.h"
#include "payload/minisign.h"
#include "service/apps_and_features.h"
#include "signer.h"

namespace zrk::payloadtool {
namespace {

// The installer's switches: -silent runs without prompts, -installPath chooses the folder.
constexpr std::string_view kSilentSwitch = "-silent";
// The package manager replaces <INSTALLPATH> with the folder the user chose. The quotes keep a
// path with spaces together as one argument.
constexpr std::string_view kInstallLocationSwitch = "-installPath=\"<INSTALLPATH>\"";

// The default installation folder in the form the package manager expands.
std::string defaultInstallLocation() {
  // %ProgramFiles% stays in the text unexpanded. fmt treats braces as special, not percent signs,
  // so these need no escaping.
  return fmt::format("%ProgramFiles%\\{}\\{}", global::kMakerFolderName, global::kSuiteFolderName);
}

// The text that names the format and its schema on a manifest's first line.
std::string schemaComment(std::string_view type) {
  // Type "installer" with version 1.10.0 names winget-manifest.installer.1.10.0.schema.json. It is
  // a YAML comment, so it helps editors find the schema and does not change the data.
  return fmt::format("# yaml-language-server: $schema=https://aka.ms/winget-manifest.{}.{}.schema.json\n", type,
                     kManifestVersion);
}

// Opens a manifest's map with the keys every manifest starts with.
void beginManifest(YAML::Emitter& out) {
  out << YAML::BeginMap;
  out << YAML::Key << "PackageIdentifier" << YAML::Value << std::string(settings::packageManager::identifier);
  // The quotes keep the version a string: a YAML reader would otherwise take something like 1.10
  // for a number and lose the final zero.
  out << YAML::Key << "PackageVersion" << YAML::Value << YAML::DoubleQuoted << std::string(settings::zrkVersion);
}

// Closes the map with the keys every manifest ends with; returns the document.
std::string endManifest(YAML::Emitter& out, std::string_view type) {
  // `type` is used twice, as ManifestType and in the schema line, so the two cannot disagree. The
  // schema line is put in front after the map is closed, because the emitter holds just the map.
  out << YAML::Key << "ManifestType" << YAML::Value << std::string(type);
  out << YAML::Key << "ManifestVersion" << YAML::Value << std::string(kManifestVersion);
  out << YAML::EndMap;
  return schemaComment(type) + out.c_str() + "\n";
}

std::string versionManifest() {
  YAML::Emitter out;
  beginManifest(out);
  // Must equal PackageLocale in the locale manifest; both take it from kManifestLocale.
  out << YAML::Key << "DefaultLocale" << YAML::Value << std::string(kManifestLocale);
  return endManifest(out, "version");
}

std::string installerManifest(const ManifestInput& input) {
  // The installed-programs entry as the installer writes it; its path-dependent values are
  // not part of what the package manager matches.
  const auto entry = service::NewConfig(settings::publisherUrl, settings::supportEmail, "zrk.exe", "-uninstall");
  YAML::Emitter out;
  beginManifest(out);
  out << YAML::Key << "InstallerType" << YAML::Value << "exe";
  out << YAML::Key << "Scope" << YAML::Value << "machine";
  out << YAML::Key << "InstallModes" << YAML::Value << YAML::BeginSeq << "interactive" << "silent" << YAML::EndSeq;
  out << YAML::Key << "InstallerSwitches" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "Silent" << YAML::Value << std::string(kSilentSwitch);
  out << YAML::Key << "SilentWithProgress" << YAML::Value << std::string(kSilentSwitch);
  out << YAML::Key << "InstallLocation" << YAML::Value << std::string(kInstallLocationSwitch);
  out << YAML::EndMap;
  // 0 is the only success; 16, every other failure, is left to the generic handling.
  out << YAML::Key << "ExpectedReturnCodes" << YAML::Value << YAML::BeginSeq;
  // Gives one map per code; as the test spells out, 1 maps to cancelledByUser and 2 to
  // invalidParameter. Both pairs must have the same type, or the braced list does not compile.
  for (const auto& [code, response] : {std::pair{installer::kExitCancelled, "cancelledByUser"},
                                       std::pair{installer::kExitConfiguration, "invalidParameter"}}) {
    out << YAML::BeginMap << YAML::Key << "InstallerReturnCode" << YAML::Value << code;
    out << YAML::Key << "ReturnResponse" << YAML::Value << response << YAML::EndMap;
  }
  out << YAML::EndSeq;
  // The installer replaces an earlier installation in place.
  out << YAML::Key << "UpgradeBehavior" << YAML::Value << "install";
  out << YAML::Key << "ElevationRequirement" << YAML::Value << "elevationRequired";
  // Opens a sequence and its single map together; they are closed in reverse order below. The
  // values come from the entry built above, so the manifest follows changes made to NewConfig.
  out << YAML::Key << "AppsAndFeaturesEntries" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
  out << YAML::Key << "DisplayName" << YAML::Value << entry.DisplayName;
  out << YAML::Key << "Publisher" << YAML::Value << entry.Publisher;
  // Quoted for the same reason as PackageVersion: a version must not be read as a number.
  out << YAML::Key << "DisplayVersion" << YAML::Value << YAML::DoubleQuoted << entry.DisplayVersion;
  out << YAML::Key << "InstallerType" << YAML::Value << "exe";
  out << YAML::EndMap << YAML::EndSeq;
  out << YAML::Key << "InstallationMetadata" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "DefaultInstallLocation" << YAML::Value << defaultInstallLocation();
  out << YAML::EndMap;
  out << YAML::Key << "Installers" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
  out << YAML::Key << "Architecture" << YAML::Value << "x64";
  out << YAML::Key << "InstallerUrl" << YAML::Value << input.installerUrl;
  // The package manager compares this digest with the file it downloads, so the URL has to serve
  // the very bytes that were hashed locally.
  out << YAML::Key << "InstallerSha256" << YAML::Value << input.installerSha256;
  out << YAML::EndMap << YAML::EndSeq;
  return endManifest(out, "installer");
}

std::string defaultLocaleManifest() {
  YAML::Emitter out;
  beginManifest(out);
  out << YAML::Key << "PackageLocale" << YAML::Value << std::string(kManifestLocale);
  // Publisher and PackageName have to agree with the installed-programs entry in the installer
  // manifest; the test compares them.
  out << YAML::Key << "Publisher" << YAML::Value << std::string(service::kPublisher);
  out << YAML::Key << "PublisherUrl" << YAML::Value << std::string(settings::publisherUrl);
  out << YAML::Key << "PackageName" << YAML::Value << std::string(service::kDisplayName);
  out << YAML::Key << "License" << YAML::Value << std::string(settings::packageManager::license);
  out << YAML::Key << "ShortDescription" << YAML::Value << std::string(settings::packageManager::shortDescription);
  return endManifest(out, "defaultLocale");
}

bool isHttpUrl(std::string_view url) {
  auto lower = std::string(url.substr(0, 8));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool http = lower.starts_with("http://") && url.size() > 7;
  const bool https = lower.starts_with("https://") && url.size() > 8;
  return http || https;
}

}  // namespace

// Touches no files, so the texts can be produced without an installer at hand; the digest in
// `input` is taken as given.
std::vector<ManifestFile> wingetManifests(const ManifestInput& input) {
  const std::string id(settings::packageManager::identifier);
  return {
      {id + ".yaml", versionManifest()},
      {id + ".installer.yaml", installerManifest(input)},
      {fmt::format("{}.locale.{}.yaml", id, kManifestLocale), defaultLocaleManifest()},
  };
}

base::Result<std::string> fileSha256(const std::filesystem::path& file) {
  auto reader = payload::openFileReader(file);
  if (!reader) return base::fail(reader.error());
  crypto::Hasher hasher(crypto::HashAlgorithm::Sha256);
  // Reads in pieces of up to 1 MiB (1 << 20 = 1048576 bytes), so memory use does not grow with the
  // installer.
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    auto got = (*reader)->read(buffer);
    if (!got) return base::fail(got.error());
    // A read of 0 bytes marks the end of the file; an empty file thus yields the digest of no
    // data.
    if (*got == 0) break;
    // Passes on just the bytes of this read. The rest of the buffer may still hold data from the
    // previous round, which would falsify the digest.
    hasher.update(crypto::ByteView(buffer.data(), *got));
  }
  auto digest = hasher.final();
  if (!digest) return base::fail(digest.error());
  return crypto::hexEncode(*digest);
}

base::Result<std::vector<std::filesystem::path>> writeWingetManifests(const std::filesystem::path& installer,
                                                                      std::string_view url,
                                                                      const std::filesystem::path& outDir) {
  // The whitespace test covers the whole URL, whereas isHttpUrl looks at its beginning and length.
  if (!isHttpUrl(url) || url.find_first_of(" \t\r\n") != std::string_view::npos) {
    return base::failf("die Download-Adresse muss mit http:// oder https:// beginnen und darf keine Leerzeichen "
                       "enthalten: {}", url);
  }
  // Comes before the folder is created, so a missing installer does not leave an empty folder
  // behind.
  auto sha256 = fileSha256(installer);
  if (!sha256) return base::fail(sha256.error());
  if (auto made = global::DefaultIOHandler().MkdirAll(outDir, std::filesystem::perms(0755)); !made) {
    return base::fail(made.error());
  }
  std::vector<std::filesystem::path> written;
  // The braces fill ManifestInput by position, URL first and digest second; both are strings, so
  // swapping them would still compile.
  for (const auto& file : wingetManifests({std::string(url), *sha256})) {
    const auto path = outDir / global::pathOfUtf8(file.name);
    // The first failed write ends the loop with its error; manifests written before it stay in the
    // folder.
    if (auto done = writeTextFile(path, file.yaml); !done) return base::fail(done.error());
    written.push_back(path);
  }
  return written;
}

}  // namespace zrk::payloadtool
