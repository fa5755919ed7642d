#include "installer/archive_steps.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "archive/read_ahead.h"
#include "archive/staging.h"
#include "archive/tar.h"
#include "archive/untar.h"
#include "config/shell_configuration.h"
#include "global/folders.h"
#include "global/utf8_path.h"
#include "installer/payload_pass.h"
#include "installer/signature_steps.h"
#include "installer/suite_folders.h"
#include "payload/embedded.h"

namespace zrk::installer {
namespace {

using base::Error;
using base::wrap;
using steps::Outcome;

constexpr auto kExecutablePerms = std::filesystem::perms(0755);

// Paths in messages as UTF-8 with the platform's separators.
std::string text(const std::filesystem::path& path) { return global::utf8Of(path); }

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

// Unpacks the embedded payload into each of `folders`, inflating it once; `extractMessage`
// prefixes an unpacking error.
Outcome unpackPayload(const Installation& inst, const std::vector<std::filesystem::path>& folders,
                      std::string_view extractMessage) {
  auto payload = openPayload(inst);
  if (!payload) return steps::failed(kExitPayloadOpen, wrap("konnte die Payload-Datei nicht öffnen", payload.error()));
  if (auto done = archive::extractCargoPackage(**payload, folders, inst.IOHandler); !done) {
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

}  // namespace

std::filesystem::path targetFolder(const Installation& inst) {
  if (!inst.Args.ExtractPath.empty()) return global::pathOfUtf8(inst.Args.ExtractPath);
  return global::pathOfUtf8(inst.ShellConfiguration.InstallPath);
}

std::filesystem::path updaterFolder(const Installation& inst) {
  std::filesystem::path base =
      inst.Args.ExtractPath.empty() ? global::DefaultZRKConfigDirectory() : global::pathOfUtf8(inst.Args.ExtractPath);
  return base / "Update";
}

namespace {

constexpr std::string_view kStagingSuffix = ".zrk-staging";
constexpr std::string_view kUpdateStagingName = "Update.zrk-staging";
// Components unpacked at the same time; each holds about 4 MiB of buffers.
constexpr std::size_t kParallelComponents = 4;

std::filesystem::path withSuffix(std::filesystem::path path, std::string_view suffix) {
  path += std::string(suffix);
  return path;
}

// The error of a component's signature check: 402.
Outcome signatureFailed(const std::filesystem::path& path, const Error& error) {
  return steps::failed(kExitAssetSignatureError,
                       wrap(fmt::format("konnte die Signatur der Datei '{}' nicht prüfen", text(path)), error));
}

Outcome extractFailed(const std::filesystem::path& path, const Error& error) {
  return steps::failed(kExitAssetExtract, wrap(fmt::format("die Datei {} konnte nicht extrahiert werden", text(path)), error));
}

// Passes a source on and keeps its first error, so that a failed read or signature can be told
// from a fault of the archive's content.
class WatchedReader : public base::Reader {
 public:
  explicit WatchedReader(base::Reader& source) : source_(source) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = source_.read(buf);
    if (!n && !error_) error_ = n.error();
    if (n && *n == 0) ended_ = true;
    return n;
  }
  // Reads what is left, so that the signature is decided; the first error.
  std::optional<Error> finish() {
    std::vector<std::uint8_t> buf(archive::kStreamBufferSize);
    while (!error_ && !ended_) (void)read(buf);
    return error_;
  }

 private:
  base::Reader& source_;
  std::optional<Error> error_;
  bool ended_ = false;
};

// Unpacks `archive` into the fresh folder `staging` while its signature is computed from the
// same bytes; 0 only when both the unpacking and the signature succeeded.
Outcome stageComponent(const std::filesystem::path& archivePath, const std::filesystem::path& staging,
                       const global::IOHandler& io, const payload::PublicKey& pk) {
  auto signature = payload::readWholeFile(withSuffix(archivePath, ".minisig"));
  if (!signature) return signatureFailed(archivePath, signature.error());
  auto file = io.Open(archivePath);
  if (!file) {
    return steps::failed(kExitAssetOpen,
                         wrap(fmt::format("die Datei {} konnte nicht geöffnet werden", text(archivePath)), file.error()));
  }
  (void)io.RemoveAll(staging);
  if (auto made = io.MkdirAll(staging, kFolderPerms); !made) return extractFailed(archivePath, made.error());

  payload::VerifiedReader verified(std::move(*file), std::move(*signature), pk);
  WatchedReader watched(verified);
  base::Result<void> unpacked;
  {
    // Reading and hashing overlap with writing the files; two buffers keep the reader busy.
    archive::ReadAheadReader ahead(watched, archive::kStreamBufferSize, 2);
    unpacked = archive::Untar(ahead, staging, io, archive::FileWrites::Direct);
  }
  if (auto failed = watched.finish()) return signatureFailed(archivePath, *failed);
  if (!unpacked) return extractFailed(archivePath, unpacked.error());
  return steps::ok();
}

bool isProtected(const std::string& name, const std::vector<std::string>& protectedNames) {
  return std::find(protectedNames.begin(), protectedNames.end(), lower(name)) != protectedNames.end();
}

// Moves a staged component into `folder`; refuses top-level names of other payload members.
Outcome commitComponent(const std::filesystem::path& folder, const std::filesystem::path& archivePath,
                        const std::filesystem::path& staging, const std::vector<std::string>& protectedNames,
                        const global::IOHandler& io) {
  auto entries = io.ReadDir(staging);
  if (!entries) return extractFailed(archivePath, entries.error());
  for (const auto& entry : *entries) {
    if (isProtected(entry.name, protectedNames)) {
      return extractFailed(archivePath,
                           Error(fmt::format("tar: refusing entry \"{}\": it would replace a member of the payload", entry.name),
                                 {base::Kind::InvalidInput}));
    }
  }
  if (auto moved = archive::moveStagedInto(staging, folder, io); !moved) return extractFailed(archivePath, moved.error());
  (void)io.RemoveAll(staging);
  return steps::ok();
}

// Stages the components on a few threads of their own, in listing order, while the caller
// moves them into place one after another: await(i) blocks until archive i is staged. No
// archive is started after one has failed. The destructor waits for the running ones and
// removes every staging folder that was not committed.
class ComponentStager {
 public:
  ComponentStager(std::vector<std::filesystem::path> archives, const global::IOHandler& io, payload::PublicKey pk)
      : archives_(std::move(archives)), io_(io), pk_(pk), outcomes_(archives_.size()), committed_(archives_.size()) {
    for (std::size_t i = 0; i < std::min(kParallelComponents, archives_.size()); ++i) threads_.emplace_back([this] { run(); });
  }
  ~ComponentStager() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    for (auto& thread : threads_) thread.join();
    for (std::size_t i = 0; i < archives_.size(); ++i) {
      if (!committed_[i]) (void)io_.RemoveAll(stagingOf(i));
    }
  }

  std::filesystem::path stagingOf(std::size_t index) const { return withSuffix(archives_[index], kStagingSuffix); }
  void markCommitted(std::size_t index) { committed_[index] = true; }

  Outcome await(std::size_t index) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return outcomes_[index].has_value(); });
    return *outcomes_[index];
  }

 private:
  void run() {
    while (true) {
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        if (stopping_ || next_ >= archives_.size()) return;
        index = next_++;
      }
      auto outcome = stageComponent(archives_[index], stagingOf(index), io_, pk_);
      {
        std::lock_guard lock(mutex_);
        if (outcome.code != 0) stopping_ = true;
        outcomes_[index] = std::move(outcome);
      }
      ready_.notify_all();
    }
  }

  std::vector<std::filesystem::path> archives_;
  const global::IOHandler& io_;
  payload::PublicKey pk_;
  std::vector<std::optional<Outcome>> outcomes_;
  std::vector<bool> committed_;  // touched by the caller's thread only
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t next_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The names a component may not write at its top level: the payload's archives and their
// signatures, the staging folders, in lower case.
std::vector<std::string> protectedNamesOf(const std::vector<std::string>& archives) {
  std::vector<std::string> names{lower(std::string(kUpdateStagingName)), lower(std::string(kPayloadStagingName))};
  for (const auto& name : archives) {
    for (std::string_view suffix : {std::string_view(), std::string_view(".minisig"), kStagingSuffix}) {
      names.push_back(lower(name + std::string(suffix)));
    }
  }
  return names;
}

// Refuses a folder that is a symbolic link or a junction, so that nothing is deleted or
// written through it.
base::Result<void> refuseLink(const std::filesystem::path& folder) {
  if (archive::checkNoLinkBetween(folder.parent_path(), folder)) return {};
  return base::fail(Error(fmt::format("{} ist eine Verknüpfung (symbolischer Link oder Verzeichnisverbindung); "
                                      "durch sie wird nichts gelöscht oder geschrieben",
                                      text(folder)),
                          {base::Kind::InvalidInput}));
}

// Creates the staging folder for the updater's files in `folder`; nullopt when that fails,
// and the updater step then unpacks the payload itself.
std::optional<std::filesystem::path> makeUpdateStaging(const std::filesystem::path& folder, const global::IOHandler& io) {
  const auto staging = folder / kUpdateStagingName;
  if (!refuseLink(staging)) return std::nullopt;
  (void)io.RemoveAll(staging);
  if (!io.MkdirAll(staging, kFolderPerms)) return std::nullopt;
  return staging;
}

// Moves the staged updater files into `folder`.
base::Result<void> moveStagedUpdate(const std::filesystem::path& staging, const std::filesystem::path& folder,
                                    const global::IOHandler& io) {
  auto moved = archive::moveStagedInto(staging, folder, io);
  (void)io.RemoveAll(staging);
  return moved;
}

// The payload step when the pass over the payload runs: its members other than the component
// archives move from the pass's staging into `folder`, and its packed copy is recorded for the
// updater step.
Outcome takePassMembers(Installation& inst, const std::filesystem::path& folder) {
  auto& pass = *inst.Pass;
  constexpr std::string_view kMessage = "konnte Payload-Datei nicht extrahieren";
  if (auto unpacked = pass.awaitMembers(); !unpacked) return steps::failed(kExitPayloadExtract, wrap(kMessage, unpacked.error()));
  if (auto moved = archive::moveStagedInto(pass.membersFolder(), folder, inst.IOHandler); !moved) {
    return steps::failed(kExitPayloadExtract, wrap(kMessage, moved.error()));
  }
  // A packed copy that failed is made again by the updater step from the payload.
  if (inst.StageUpdateFiles) {
    if (auto staged = pass.awaitUpdateFiles()) inst.StagedUpdateFiles = *staged;
  }
  return steps::ok();
}

// A component that failed and those after it stay packed in `folder`, as if each had been
// unpacked there on its own: copied from the packed copy for the updater (moved already or still
// staged), where there is one.
void leavePacked(const Installation& inst, const std::filesystem::path& folder,
                 std::span<const PayloadPass::Component> components) {
  for (const auto& component : components) {
    const auto name = global::pathOfUtf8(component.name);
    for (const auto& packed : {inst.StagedUpdateFiles.value_or(std::filesystem::path()) / name, updaterFolder(inst) / name}) {
      if (packed.has_parent_path() && inst.IOHandler.Stat(packed) && inst.IOHandler.CopyFile(packed, folder / name)) break;
    }
  }
}

// One component of the pass: its signature file in `folder` checked against the hash the pass
// took of the archive's bytes, then its staged files moved into place.
Outcome commitPassComponent(Installation& inst, const std::filesystem::path& folder, const PayloadPass::Component& component,
                            const std::vector<std::string>& protectedNames) {
  const auto path = folder / global::pathOfUtf8(component.name);
  auto signature = payload::readWholeFile(withSuffix(path, ".minisig"));
  if (!signature) return signatureFailed(path, signature.error());
  base::Result<bool> valid = component.digest ? payload::verifyDigest(*component.digest, *signature, inst.MinisignPK)
                                              : base::Result<bool>(base::fail(component.digest.error()));
  // The pass hashes an archive by reading back its packed copy; where writing that copy failed,
  // the updater step made it again from the payload, and that one is read.
  if (!valid && !inst.StagedUpdateFiles) {
    if (auto packed = inst.IOHandler.OpenFile(updaterFolder(inst) / global::pathOfUtf8(component.name),
                                              global::OpenFlags::ReadOnly, std::filesystem::perms::none)) {
      valid = payload::MinisignVerify(**packed, *signature, inst.MinisignPK);
    }
  }
  if (!valid) return signatureFailed(path, valid.error());
  if (!*valid) return signatureFailed(path, Error(std::string(payload::kSignatureInvalidText), {base::Kind::Signature}));
  if (!component.unpacked) return extractFailed(path, component.unpacked.error());
  return commitComponent(folder, path, component.staging, protectedNames, inst.IOHandler);
}

// The assets step when the pass over the payload runs: each component archive was hashed and
// unpacked into staging while the payload was inflated; here, in the order of the names, it
// is committed and its signature file removed. The archives themselves reach `folder` only
// when one is refused (see leavePacked).
Outcome commitPassComponents(Installation& inst, const std::filesystem::path& folder) {
  const auto& components = inst.Pass->awaitComponents();
  std::vector<std::string> names;
  for (const auto& component : components) names.push_back(component.name);
  const auto protectedNames = protectedNamesOf(names);
  std::optional<Error> warning;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (auto committed = commitPassComponent(inst, folder, components[i], protectedNames); committed.code != 0) {
      leavePacked(inst, folder, std::span(components).subspan(i));
      return committed;
    }
    // An archive left packed by an earlier run that refused it goes now.
    const auto archivePath = folder / global::pathOfUtf8(components[i].name);
    if (inst.IOHandler.Stat(archivePath)) {
      if (auto removed = inst.IOHandler.Remove(archivePath); !removed) {
        addWarning(warning, wrap(fmt::format("die Datei {} konnte nicht entfernt werden", text(archivePath)), removed.error()));
      }
    }
    const auto signaturePath = withSuffix(archivePath, ".minisig");
    if (auto removed = inst.IOHandler.Remove(signaturePath); !removed) {
      addWarning(warning,
                 wrap(fmt::format("die Signatur-Datei {} konnte nicht entfernt werden", text(signaturePath)), removed.error()));
    }
  }
  return warningOutcome(warning);
}

}  // namespace

Outcome extractAndValidate(const std::filesystem::path& folder, const global::DirEntry& entry,
                           const global::IOHandler& io, const payload::PublicKey& pk,
                           const std::vector<std::string>& protectedNames) {
  const auto path = folder / global::pathOfUtf8(entry.name);
  const auto staging = withSuffix(path, kStagingSuffix);
  auto outcome = stageComponent(path, staging, io, pk);
  if (outcome.code == 0) outcome = commitComponent(folder, path, staging, protectedNames, io);
  (void)io.RemoveAll(staging);
  return outcome;
}

Outcome extractPayload(Installation& inst, const base::Context&) {
  const auto folder = targetFolder(inst);
  if (auto made = inst.IOHandler.MkdirAllAs(folder, kFolderPerms, targetAccess(inst)); !made) {
    std::string_view what = inst.Args.ExtractPath.empty() ? "Installationsverzeichnis" : "Extraktionsverzeichnis";
    return steps::failed(kExitTargetFolderCreate, wrap(fmt::format("konnte {} nicht anlegen", what), made.error()));
  }
  inst.StagedUpdateFiles.reset();
  if (inst.Pass) return takePassMembers(inst, folder);
  std::vector<std::filesystem::path> dests{folder};
  std::optional<std::filesystem::path> staging;
  if (inst.StageUpdateFiles) staging = makeUpdateStaging(folder, inst.IOHandler);
  if (staging) dests.push_back(*staging);
  auto outcome = unpackPayload(inst, dests, "konnte Payload-Datei nicht extrahieren");
  if (staging && outcome.code != 0) (void)inst.IOHandler.RemoveAll(*staging);
  if (staging && outcome.code == 0) inst.StagedUpdateFiles = staging;
  return outcome;
}

Outcome extractAssets(Installation& inst, const base::Context&) {
  const auto folder = targetFolder(inst);
  if (inst.Pass) return commitPassComponents(inst, folder);
  const auto& io = inst.IOHandler;
  auto entries = io.ReadDir(folder);
  if (!entries) {
    return steps::failed(kExitAssetsList, wrap(fmt::format("der Inhalt des Verzeichnisses {} konnte nicht ermittelt werden",
                                                           text(folder)),
                                               entries.error()));
  }
  std::vector<std::string> archives;
  for (const auto& entry : *entries) {
    if (lower(global::pathOfUtf8(entry.name).extension().string()) == ".tar") archives.push_back(entry.name);
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& name : archives) paths.push_back(folder / global::pathOfUtf8(name));
  const auto protectedNames = protectedNamesOf(archives);

  ComponentStager stager(paths, io, inst.MinisignPK);
  std::optional<Error> warning;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    if (auto staged = stager.await(i); staged.code != 0) return staged;
    auto committed = commitComponent(folder, paths[i], stager.stagingOf(i), protectedNames, io);
    if (committed.code != 0) return committed;
    stager.markCommitted(i);
    if (auto removed = io.Remove(paths[i]); !removed) {
      addWarning(warning, wrap(fmt::format("die Datei {} konnte nicht entfernt werden", text(paths[i])), removed.error()));
    }
    const auto signaturePath = withSuffix(paths[i], ".minisig");
    if (auto removed = io.Remove(signaturePath); !removed) {
      addWarning(warning,
                 wrap(fmt::format("die Signatur-Datei {} konnte nicht entfernt werden", text(signaturePath)), removed.error()));
    }
  }
  return warningOutcome(warning);
}

Outcome removeIndexFiles(Installation& inst, const base::Context&) {
  const auto folder = global::pathOfUtf8(inst.ShellConfiguration.InstallPath);
  std::optional<Error> warning;
  for (std::string_view name : {"index.json.minisig", "index.json"}) {
    const auto path = folder / global::pathOfUtf8(name);
    if (auto removed = inst.IOHandler.Remove(path); !removed) {
      addWarning(warning, wrap(fmt::format("konnte Datei {} nicht löschen", text(path)), removed.error()));
    }
  }
  return warningOutcome(warning);
}

Outcome copyUpdateFiles(Installation& inst, const base::Context&) {
  const auto folder = updaterFolder(inst);
  auto staged = std::exchange(inst.StagedUpdateFiles, std::nullopt);
  auto dropStaged = [&] {
    if (staged) (void)inst.IOHandler.RemoveAll(*staged);
  };
  auto notCreated = [&](const Error& error) {
    dropStaged();
    return steps::failed(kExitUpdateFolderCreate, wrap(fmt::format("konnte Ordner {} nicht anlegen", text(folder)), error));
  };
  if (auto notLink = refuseLink(folder); !notLink) return notCreated(notLink.error());
  // The updater, which runs as the system, takes its files from the configuration folder's
  // "Update"; in a test system's extraction folder it inherits that folder's rights.
  auto made = inst.Args.ExtractPath.empty()
                  ? SecureSuiteFolder(inst, folder, kFolderPerms, platform::Access::Configuration)
                  : inst.IOHandler.MkdirAll(folder, kFolderPerms);
  if (!made) return notCreated(made.error());
  if (auto emptied = config::RemoveAllFilesFromDir(folder); !emptied) {
    dropStaged();
    auto warning = steps::NewWarning();
    steps::AppendError(warning, wrap(fmt::format("konnte Ordner {} nicht bereinigen", text(folder)), emptied.error()));
    return steps::failed(kExitStepWarning, warning);
  }
  constexpr std::string_view kMessage = "konnte Daten nicht für Updater entpacken";
  if (staged) {
    if (auto moved = moveStagedUpdate(*staged, folder, inst.IOHandler); !moved) {
      return steps::failed(kExitPayloadExtract, wrap(kMessage, moved.error()));
    }
    return steps::ok();
  }
  return unpackPayload(inst, std::vector{folder}, kMessage);
}

std::vector<std::filesystem::path> executablePaths(const std::filesystem::path& folder) {
  // The suite's executables carry the Windows extension on every platform.
  std::vector<std::filesystem::path> paths{folder / "zrk.exe"};
  for (std::string_view module : {"DRX", "WOT", "KTS", "GUI"}) {
    paths.push_back(folder / global::pathOfUtf8(module) /
                    global::pathOfUtf8(fmt::format("QuenzRZ.ZRK.{}.Service.exe", module)));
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
  inst.StreamPayload = true;
  return [&inst](const base::Context& ctx) { return extractPayload(inst, ctx); };
}
steps::StepFunction ExtractAssetsStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return extractAssets(inst, ctx); };
}
steps::StepFunction RemoveIndexFilesStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return removeIndexFiles(inst, ctx); };
}
steps::StepFunction CopyUpdateFilesStep(Installation& inst) {
  inst.StageUpdateFiles = true;
  return [&inst](const base::Context& ctx) { return copyUpdateFiles(inst, ctx); };
}
steps::StepFunction SetExecutePermissionsStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return setExecutePermissions(inst, ctx); };
}

}  // namespace zrk::installer
