#include "installer/archive_steps.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "archive/read_ahead.h"
#include "archive/untar.h"
#include "config/shell_configuration.h"
#include "global/folders.h"
#include "installer/signature_steps.h"
#include "payload/embedded.h"

namespace zrk::installer {
namespace {

using base::Error;
using base::wrap;
using steps::Outcome;

constexpr auto kFolderPerms = std::filesystem::perms(0755);
constexpr auto kExecutablePerms = std::filesystem::perms(0755);

// Paths in messages as UTF-8 with the platform's separators.
std::string text(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return {u8.begin(), u8.end()};
}

std::string lower(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value;
}

base::Result<std::unique_ptr<base::Reader>> openPayload(const Installation& inst) {
  if (!inst.PayloadFileSystem) {
    return base::fail(Error("das Installationsprogramm enthält keine Payload", {base::Kind::NotExist}));
  }
  return inst.PayloadFileSystem->open(inst.PayloadPath);
}

// Unpacks the embedded payload into `folder`; `extractMessage` prefixes an unpacking error.
Outcome unpackPayload(const Installation& inst, const std::filesystem::path& folder, std::string_view extractMessage) {
  auto payload = openPayload(inst);
  if (!payload) return steps::failed(kExitPayloadOpen, wrap("konnte die Payload-Datei nicht öffnen", payload.error()));
  if (auto done = archive::extractCargoPackage(**payload, folder, inst.IOHandler); !done) {
    return steps::failed(kExitPayloadExtract, wrap(extractMessage, done.error()));
  }
  return steps::ok();
}

Outcome warningOutcome(const std::optional<Error>& warning) {
  if (!warning) return steps::ok();
  return steps::failed(kExitStepWarning, *warning);
}

void addWarning(std::optional<Error>& warning, const Error& next) {
  if (!warning) warning = steps::NewWarning();
  steps::AppendError(*warning, next);
}

ValidateFileSignatureFunc validatorOf(const Installation& inst) {
  if (inst.ValidateFileSignature) return inst.ValidateFileSignature;
  return [](const std::filesystem::path& path, const payload::PublicKey& pk) {
    return payload::ValidateFileSignature(path, pk);
  };
}

}  // namespace

std::filesystem::path targetFolder(const Installation& inst) {
  if (!inst.Args.ExtractPath.empty()) return std::filesystem::path(inst.Args.ExtractPath);
  return std::filesystem::path(inst.ShellConfiguration.InstallPath);
}

std::filesystem::path updaterFolder(const Installation& inst) {
  std::filesystem::path base =
      inst.Args.ExtractPath.empty() ? global::DefaultZRKConfigDirectory() : std::filesystem::path(inst.Args.ExtractPath);
  return base / "Update";
}

namespace {

// The outcome of one component's signature check: 402 on an error, 403 when it does not hold.
Outcome verdictOutcome(const std::filesystem::path& path, const base::Result<bool>& valid) {
  if (!valid) {
    return steps::failed(kExitAssetSignatureError,
                         wrap(fmt::format("konnte die Signatur der Datei '{}' nicht prüfen", text(path)), valid.error()));
  }
  if (!*valid) {
    return steps::failed(kExitAssetSignatureInvalid,
                         Error(fmt::format("die Signatur der Datei '{}' ist nicht gültig", text(path)), {base::Kind::Signature}));
  }
  return steps::ok();
}

// Unpacks a verified component into `folder`: 404 when it cannot be opened, 405 when
// unpacking fails.
Outcome unpackAsset(const std::filesystem::path& folder, const std::filesystem::path& path, const global::IOHandler& io) {
  auto file = io.Open(path);
  if (!file) {
    return steps::failed(kExitAssetOpen, wrap(fmt::format("die Datei {} konnte nicht geöffnet werden", text(path)), file.error()));
  }
  base::Result<void> done;
  {
    archive::ReadAheadReader ahead(**file);  // reading overlaps with writing the files
    done = archive::Untar(ahead, folder, io);
  }
  (void)(*file)->close();
  if (!done) {
    return steps::failed(kExitAssetExtract, wrap(fmt::format("die Datei {} konnte nicht extrahiert werden", text(path)), done.error()));
  }
  return steps::ok();
}

// Checks the signatures of the components ahead of their unpacking on a few threads of its
// own, in listing order, so that the next archives are being verified while the current,
// already verified one is unpacked. No check starts after one has failed; await(i) blocks
// until archive i has been checked. Checking only reads the archives.
class VerifierAhead {
 public:
  static constexpr std::size_t kThreads = 3;

  VerifierAhead(std::vector<std::filesystem::path> paths, ValidateFileSignatureFunc validate, payload::PublicKey pk)
      : paths_(std::move(paths)), validate_(std::move(validate)), pk_(pk), verdicts_(paths_.size()) {
    for (std::size_t i = 0; i < std::min(kThreads, paths_.size()); ++i) threads_.emplace_back([this] { run(); });
  }
  ~VerifierAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    for (auto& thread : threads_) thread.join();
  }

  base::Result<bool> await(std::size_t index) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return verdicts_[index].has_value(); });
    return *verdicts_[index];
  }

 private:
  void run() {
    while (true) {
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        if (stopping_ || next_ >= paths_.size()) return;
        index = next_++;
      }
      auto verdict = validate_(paths_[index], pk_);
      bool failed = !verdict || !*verdict;
      {
        std::lock_guard lock(mutex_);
        verdicts_[index] = std::move(verdict);
        if (failed) stopping_ = true;
      }
      ready_.notify_all();
    }
  }

  std::vector<std::filesystem::path> paths_;
  ValidateFileSignatureFunc validate_;
  payload::PublicKey pk_;
  std::vector<std::optional<base::Result<bool>>> verdicts_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t next_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

Outcome extractAndValidate(const std::filesystem::path& folder, const global::DirEntry& entry,
                           const ValidateFileSignatureFunc& validate, const global::IOHandler& io,
                           const payload::PublicKey& pk) {
  const auto path = folder / entry.name;
  if (auto verdict = verdictOutcome(path, validate(path, pk)); verdict.code != 0) return verdict;
  return unpackAsset(folder, path, io);
}

Outcome extractPayload(Installation& inst, const base::Context&) {
  const auto folder = targetFolder(inst);
  if (auto made = inst.IOHandler.MkdirAll(folder, kFolderPerms); !made) {
    std::string_view what = inst.Args.ExtractPath.empty() ? "Installationsverzeichnis" : "Extraktionsverzeichnis";
    return steps::failed(kExitTargetFolderCreate, wrap(fmt::format("konnte {} nicht anlegen", what), made.error()));
  }
  return unpackPayload(inst, folder, "konnte Payload-Datei nicht extrahieren");
}

Outcome extractAssets(Installation& inst, const base::Context&) {
  const auto folder = targetFolder(inst);
  const auto& io = inst.IOHandler;
  auto entries = io.ReadDir(folder);
  if (!entries) {
    return steps::failed(kExitAssetsList, wrap(fmt::format("der Inhalt des Verzeichnisses {} konnte nicht ermittelt werden",
                                                           text(folder)),
                                               entries.error()));
  }
  std::vector<std::string> archives;
  for (const auto& entry : *entries) {
    if (lower(std::filesystem::path(entry.name).extension().string()) == ".tar") archives.push_back(entry.name);
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& name : archives) paths.push_back(folder / name);

  VerifierAhead verifier(paths, validatorOf(inst), inst.MinisignPK);
  std::optional<Error> warning;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    if (auto verdict = verdictOutcome(paths[i], verifier.await(i)); verdict.code != 0) return verdict;
    if (auto unpacked = unpackAsset(folder, paths[i], io); unpacked.code != 0) return unpacked;
    if (auto removed = io.Remove(paths[i]); !removed) {
      addWarning(warning, wrap(fmt::format("die Datei {} konnte nicht entfernt werden", text(paths[i])), removed.error()));
    }
    const auto signaturePath = folder / (archives[i] + ".minisig");
    if (auto removed = io.Remove(signaturePath); !removed) {
      addWarning(warning,
                 wrap(fmt::format("die Signatur-Datei {} konnte nicht entfernt werden", text(signaturePath)), removed.error()));
    }
  }
  return warningOutcome(warning);
}

Outcome removeIndexFiles(Installation& inst, const base::Context&) {
  const std::filesystem::path folder(inst.ShellConfiguration.InstallPath);
  std::optional<Error> warning;
  for (std::string_view name : {"index.json.minisig", "index.json"}) {
    const auto path = folder / name;
    if (auto removed = inst.IOHandler.Remove(path); !removed) {
      addWarning(warning, wrap(fmt::format("konnte Datei {} nicht löschen", text(path)), removed.error()));
    }
  }
  return warningOutcome(warning);
}

Outcome copyUpdateFiles(Installation& inst, const base::Context&) {
  const auto folder = updaterFolder(inst);
  if (auto made = inst.IOHandler.MkdirAll(folder, kFolderPerms); !made) {
    return steps::failed(kExitUpdateFolderCreate, wrap(fmt::format("konnte Ordner {} nicht anlegen", text(folder)), made.error()));
  }
  if (auto emptied = config::RemoveAllFilesFromDir(folder); !emptied) {
    auto warning = steps::NewWarning();
    steps::AppendError(warning, wrap(fmt::format("konnte Ordner {} nicht bereinigen", text(folder)), emptied.error()));
    return steps::failed(kExitStepWarning, warning);
  }
  return unpackPayload(inst, folder, "konnte Daten nicht für Updater entpacken");
}

std::vector<std::filesystem::path> executablePaths(const std::filesystem::path& folder) {
  // The suite's executables carry the Windows extension on every platform.
  std::vector<std::filesystem::path> paths{folder / "zrk.exe"};
  for (std::string_view module : {"DRX", "WOT", "KTS", "GUI"}) {
    paths.push_back(folder / module / fmt::format("QuenzRZ.ZRK.{}.Service.exe", module));
  }
  return paths;
}

Outcome setExecutePermissions(Installation& inst, const base::Context&) {
  for (const auto& path : executablePaths(targetFolder(inst))) {
    if (auto changed = inst.IOHandler.Chmod(path, kExecutablePerms); !changed) {
      return steps::failed(kExitPermissions,
                           wrap(fmt::format("konnte Ausführrechte für {} nicht vergeben", text(path)), changed.error()));
    }
  }
  return steps::ok();
}

steps::StepFunction ExtractPayloadStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return extractPayload(inst, ctx); };
}
steps::StepFunction ExtractAssetsStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return extractAssets(inst, ctx); };
}
steps::StepFunction RemoveIndexFilesStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return removeIndexFiles(inst, ctx); };
}
steps::StepFunction CopyUpdateFilesStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return copyUpdateFiles(inst, ctx); };
}
steps::StepFunction SetExecutePermissionsStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return setExecutePermissions(inst, ctx); };
}

}  // namespace zrk::installer
