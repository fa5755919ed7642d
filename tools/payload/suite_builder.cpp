#include "suite_builder.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "archive/gzip.h"
#include "archive/tar.h"
#include "crypto/hash.h"
#include "file_writer.h"
#include "payload/minisign.h"
#include "signer.h"
#include "global/utf8_path.h"

namespace zrk::payloadtool {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFolderMode = 0777;
constexpr std::uint32_t kExecutableMode = 0777;
constexpr std::uint32_t kFileMode = 0666;
constexpr std::uint64_t kFileSizeLimit = 1'000'000'000;  // the installer refuses files this big

using NamedHashes = std::vector<std::pair<std::string, std::string>>;

// Hashes every byte it reads with SHA-256.
class HashingReader : public base::Reader {
 public:
  explicit HashingReader(base::Reader& source) : source_(source), sha256_(crypto::HashAlgorithm::Sha256) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto got = source_.read(buf);
    if (got && *got > 0) sha256_.update(crypto::ByteView(buf.data(), *got));
    return got;
  }
  base::Result<crypto::Bytes> sha256() { return sha256_.final(); }

 private:
  base::Reader& source_;
  crypto::Hasher sha256_;
};

bool isExecutableName(std::string_view name) {
  return name.size() >= 4 && name.substr(name.size() - 4) == ".exe";
}

std::string toUtf8(const fs::path& path) {
  auto text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// Writes one file entry and records its SHA-256 under its backslash-separated path.
base::Result<void> addFileEntry(archive::TarWriter& tar, const fs::path& source,
                                const std::string& entryName, NamedHashes& fileHashes) {
  std::error_code ec;
  std::uint64_t size = fs::file_size(source, ec);
  if (ec) return base::failf("{}: {}", source.string(), ec.message());
  if (size >= kFileSizeLimit) {
    return base::failf("{} ist mit {} Bytes zu groß für das Installationsprogramm", source.string(), size);
  }
  auto reader = payload::openFileReader(source);
  if (!reader) return base::fail(reader.error());
  HashingReader hashing(**reader);
  std::uint32_t mode = isExecutableName(entryName) ? kExecutableMode : kFileMode;
  if (auto added = tar.addFile(entryName, mode, size, hashing); !added) return added;
  auto sum = hashing.sha256();
  if (!sum) return base::fail(sum.error());
  std::string integrityPath = entryName;
  std::replace(integrityPath.begin(), integrityPath.end(), '/', '\\');
  fileHashes.emplace_back(std::move(integrityPath), upperHex(*sum));
  return {};
}

// A folder entry, then its children sorted by name, folders recursively.
base::Result<void> addFolderTree(archive::TarWriter& tar, const fs::path& folder,
                                 const std::string& entryName, NamedHashes& fileHashes) {
  if (auto added = tar.addDirectory(entryName + "/", kFolderMode); !added) return added;
  std::error_code ec;
  std::vector<fs::directory_entry> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) children.push_back(*it);
  if (ec) return base::failf("{}: {}", folder.string(), ec.message());
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& child : children) {
    std::string childName = entryName + "/" + toUtf8(child.path().filename());
    auto status = child.symlink_status(ec);
    if (ec) return base::failf("{}: {}", child.path().string(), ec.message());
    if (fs::is_symlink(status)) {
      return base::failf("{} ist ein Link; die Payload enthält nur Ordner und Dateien", child.path().string());
    }
    base::Result<void> added;
    if (fs::is_directory(status)) {
      added = addFolderTree(tar, child.path(), childName, fileHashes);
    } else if (fs::is_regular_file(status)) {
      added = addFileEntry(tar, child.path(), childName, fileHashes);
    } else {
      return base::failf("{} ist weder Ordner noch Datei", child.path().string());
    }
    if (!added) return added;
  }
  return {};
}

struct ArchiveResult {
  crypto::Blake2b512Digest blake2b;
  std::string sha256;
};

// Writes a file through a HashingWriter, filled by `fill`, and returns its digests.
template <typename Fill>
base::Result<ArchiveResult> writeHashed(const fs::path& path, Fill&& fill) {
  auto file = FileWriter::create(path);
  if (!file) return base::fail(file.error());
  HashingWriter hashing(**file);
  if (auto filled = fill(static_cast<base::Writer&>(hashing)); !filled) return base::fail(filled.error());
  if (auto closed = (*file)->close(); !closed) return base::fail(closed.error());
  auto blake = hashing.blake2b();
  auto sha = hashing.sha256();
  if (!blake) return base::fail(blake.error());
  if (!sha) return base::fail(sha.error());
  return ArchiveResult{*blake, upperHex(*sha)};
}

base::Result<void> writeSignature(const fs::path& file, const crypto::Blake2b512Digest& digest,
                                  const BuildOptions& options) {
  auto text = signatureText(digest, options.key,
                            trustedComment(options.timestamp, toUtf8(file.filename())));
  if (!text) return base::fail(text.error());
  return writeTextFile(fs::path(file).concat(".minisig"), *text);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + "\r\n";
}

base::Result<void> checkSuiteLayout(const fs::path& suiteDir) {
  std::error_code ec;
  for (const Component& component : suiteComponents()) {
    fs::path source = suiteDir / global::pathOfUtf8(component.sourceName);
    bool shell = component.indexKey == "Shell";
    if (shell ? !fs::is_regular_file(source, ec) : !fs::is_directory(source, ec)) {
      return base::failf("im Suite-Ordner fehlt {} {}", shell ? "die Datei" : "der Ordner", source.string());
    }
  }
  for (const std::string& executable : suiteExecutables()) {
    if (!fs::is_regular_file(suiteDir / global::pathOfUtf8(executable), ec)) {
      return base::failf("im Suite-Ordner fehlt das Programm {}", global::utf8Of(suiteDir / global::pathOfUtf8(executable)));
    }
  }
  return {};
}

}  // namespace

const std::vector<Component>& suiteComponents() {
  static const std::vector<Component> components = {
      {"DRX", "DRX.tar", "DRX"},     {"Database", "Database.tar", "Database"},
      {"WOT", "WOT.tar", "WOT"},     {"GUI", "GUI.tar", "GUI"},
      {"Shell", "zrk.exe.tar", "zrk.exe"}, {"KTS", "KTS.tar", "KTS"},
  };
  return components;
}

const std::vector<std::string>& suiteExecutables() {
  static const std::vector<std::string> executables = {
      "zrk.exe", "DRX/QuenzRZ.ZRK.DRX.Service.exe", "WOT/QuenzRZ.ZRK.WOT.Service.exe",
      "KTS/QuenzRZ.ZRK.KTS.Service.exe", "GUI/QuenzRZ.ZRK.GUI.Service.exe"};
  return executables;
}

std::string formatBuildTime(std::int64_t unixSeconds) {
  auto time = std::chrono::sys_seconds(std::chrono::seconds(unixSeconds));
  auto day = std::chrono::floor<std::chrono::days>(time);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string indexJsonText(const BuildOptions& options, const NamedHashes& tarHashes) {
  nlohmann::ordered_json index;
  index["version"] = options.version;
  index["platform"] = options.platform;
  index["buildTime"] = options.buildTime.empty() ? formatBuildTime(options.timestamp) : options.buildTime;
  index["serviceCommitID"] = options.serviceCommitID;
  index["shellCommitID"] = options.shellCommitID;
  nlohmann::ordered_json hashes = nlohmann::ordered_json::object();
  nlohmann::ordered_json diff = nlohmann::ordered_json::object();
  for (const auto& [name, hash] : tarHashes) {
    hashes[name] = hash;
    diff[name] = "NODIFFUPDATEAVAILABLE";
  }
  index["tarHashes"] = hashes;
  index["diffSrcTarHashes"] = diff;
  return withCrLf(index.dump(2));
}

std::string integrityJsonText(const NamedHashes& fileHashes) {
  nlohmann::ordered_json integrity = nlohmann::ordered_json::object();
  for (const auto& [path, hash] : fileHashes) integrity[path] = nlohmann::ordered_json::array({hash});
  return withCrLf(integrity.dump(2));
}

base::Result<void> buildPayload(const BuildOptions& options) {
  if (auto layout = checkSuiteLayout(options.suiteDir); !layout) return layout;
  auto say = [&](std::string_view line) {
    if (options.progress) options.progress(line);
  };
  fs::path work = options.workDir.empty() ? fs::path(options.output) += ".parts" : options.workDir;
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return base::failf("konnte {} nicht anlegen: {}", work.string(), ec.message());

  NamedHashes tarHashes;
  std::vector<NamedHashes> filesPerComponent;
  for (const Component& component : suiteComponents()) {
    NamedHashes fileHashes;
    fs::path archivePath = work / global::pathOfUtf8(component.archiveName);
    auto written = writeHashed(archivePath, [&](base::Writer& sink) -> base::Result<void> {
      archive::TarWriter tar(sink, static_cast<std::uint64_t>(options.timestamp));
      fs::path source = options.suiteDir / global::pathOfUtf8(component.sourceName);
      auto added = component.indexKey == "Shell"
                       ? addFileEntry(tar, source, component.sourceName, fileHashes)
                       : addFolderTree(tar, source, component.sourceName, fileHashes);
      if (!added) return added;
      return tar.finish();
    });
    if (!written) return base::fail(base::wrap(component.archiveName, written.error()));
    if (auto signedOk = writeSignature(archivePath, written->blake2b, options); !signedOk) return signedOk;
    tarHashes.emplace_back(component.indexKey, written->sha256);
    filesPerComponent.push_back(std::move(fileHashes));
    say(fmt::format("{}: {} Bytes", component.archiveName, fs::file_size(archivePath, ec)));
  }

  // The shell executable first, then the components in the payload's order.
  NamedHashes allFiles;
  for (std::size_t i = 0; i < suiteComponents().size(); ++i) {
    if (suiteComponents()[i].indexKey == "Shell") allFiles = filesPerComponent[i];
  }
  for (std::size_t i = 0; i < suiteComponents().size(); ++i) {
    if (suiteComponents()[i].indexKey != "Shell") {
      allFiles.insert(allFiles.end(), filesPerComponent[i].begin(), filesPerComponent[i].end());
    }
  }
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"index.json", indexJsonText(options, tarHashes)},
                                   std::pair<std::string, std::string>{"integrity.json", integrityJsonText(allFiles)}}) {
    if (auto wrote = writeTextFile(work / global::pathOfUtf8(name), text); !wrote) return wrote;
    auto digest = crypto::blake2b512(bytesOf(text));
    if (!digest) return base::fail(digest.error());
    if (auto signedOk = writeSignature(work / global::pathOfUtf8(name), *digest, options); !signedOk) return signedOk;
  }

  std::vector<std::string> members;
  for (const Component& component : suiteComponents()) {
    members.push_back(component.archiveName);
    members.push_back(component.archiveName + ".minisig");
  }
  for (std::string name : {"index.json", "integrity.json"}) {
    members.push_back(name);
    members.push_back(name + ".minisig");
  }
  auto payload = writeHashed(options.output, [&](base::Writer& sink) -> base::Result<void> {
    auto gzip = archive::GzipWriter::open(sink, options.gzipLevel);
    if (!gzip) return base::fail(gzip.error());
    archive::TarWriter tar(**gzip, static_cast<std::uint64_t>(options.timestamp));
    for (const std::string& member : members) {
      fs::path path = work / global::pathOfUtf8(member);
      auto reader = payload::openFileReader(path);
      if (!reader) return base::fail(reader.error());
      if (auto added = tar.addFile(member, kFileMode, fs::file_size(path), **reader); !added) return added;
    }
    if (auto finished = tar.finish(); !finished) return finished;
    return (*gzip)->finish();
  });
  if (!payload) return base::fail(base::wrap(options.output.string(), payload.error()));
  if (auto signedOk = writeSignature(options.output, payload->blake2b, options); !signedOk) return signedOk;
  say(fmt::format("{}: {} Bytes", toUtf8(options.output.filename()), fs::file_size(options.output, ec)));

  if (options.workDir.empty()) fs::remove_all(work, ec);
  return {};
}

}  // namespace zrk::payloadtool
