#include "installer/rollback.h"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zrk/settings.h>

#include "behavior/retry.h"
#include "config/config_files.h"
#include "config/shell_configuration.h"
#include "global/utf8_path.h"
#include "installer/archive_steps.h"
#include "installer/install_mode.h"
#include "installer/installation_folder.h"
#include "service/apps_and_features.h"
#include "service/service_handler.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;

// One folder or file of the record: its path and whether it existed when the record began.
struct Kept {
  fs::path path;
  bool existed = false;
};

// What a replacement has set aside; see rollback.h.
struct Record {
  bool completed = false;
  std::vector<Kept> folders;  // renamed aside
  std::vector<Kept> files;    // copied aside
  // The earlier installation's folder, whose "zrk" the earlier service ran; empty when there
  // was no earlier installation.
  fs::path serviceFolder;
  // The run has changed (or was about to change) the service or the entry.
  bool serviceChanged = false;
};

fs::path recordPath(const Installation& inst) { return inst.ConfigDir() / global::pathOfUtf8(kRollbackRecordName); }

nlohmann::json keptToJson(const std::vector<Kept>& kept) {
  auto list = nlohmann::json::array();
  for (const auto& k : kept) list.push_back({{"path", global::utf8Of(k.path)}, {"existed", k.existed}});
  return list;
}

std::vector<Kept> keptFromJson(const nlohmann::json& list) {
  std::vector<Kept> kept;
  for (const auto& k : list) kept.push_back({global::pathOfUtf8(k.at("path").get<std::string>()), k.at("existed").get<bool>()});
  return kept;
}

// The record in `file`; none when there is none. The record is replaced whole on every write,
// so a record that cannot be read was not written by a run of ours and counts as none.
std::optional<Record> loadRecord(const fs::path& file) {
  auto text = config::ReadWholeFile(file);
  if (!text) return std::nullopt;
  try {
    const auto json = nlohmann::json::parse(*text);
    Record record;
    record.completed = json.at("completed").get<bool>();
    record.folders = keptFromJson(json.at("folders"));
    record.files = keptFromJson(json.at("files"));
    record.serviceFolder = global::pathOfUtf8(json.at("serviceFolder").get<std::string>());
    record.serviceChanged = json.at("serviceChanged").get<bool>();
    return record;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

base::Result<void> saveRecord(const fs::path& file, const Record& record) {
  const nlohmann::json json = {{"completed", record.completed},
                               {"folders", keptToJson(record.folders)},
                               {"files", keptToJson(record.files)},
                               {"serviceFolder", global::utf8Of(record.serviceFolder)},
                               {"serviceChanged", record.serviceChanged}};
  return config::WriteFileReplacing(file, json.dump(2), config::kFilePerms);
}

bool isThere(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The same folder named with or without a trailing separator or "." parts.
fs::path normalised(const fs::path& path) {
  auto normal = path.lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}
bool samePath(const fs::path& a, const fs::path& b) { return normalised(a) == normalised(b); }

// "<name><suffix>" beside `path`, in the same folder and so on the same volume.
fs::path siblingWithSuffix(const fs::path& path, std::string_view suffix) {
  auto folder = normalised(path);
  auto name = folder.filename();
  name += global::pathOfUtf8(suffix);
  return folder.parent_path() / name;
}

// An empty folder counts as none: the run itself may have made it (preparation creates the
// folder given with -installPath), and nothing is lost when undoing removes it.
bool holdsSomething(const fs::path& path, bool folder) {
  std::error_code ec;
  if (!isThere(path)) return false;
  return !folder || !fs::is_directory(path, ec) || !fs::is_empty(path, ec);
}

void keep(std::vector<Kept>& kept, const fs::path& path, bool folder) {
  if (path.empty()) return;
  for (const auto& k : kept) {
    if (samePath(k.path, path)) return;
  }
  kept.push_back({normalised(path), holdsSomething(path, folder)});
}

const behavior::SleepFunction& sleepOf(const Installation& inst) {
  static const behavior::SleepFunction real = behavior::SleepForReal;
  return inst.RetrySleep ? inst.RetrySleep : real;
}

// The file retry of the install steps: files of a just-stopped service may still be held.
base::Result<void> retried(const Installation& inst, const base::Context& ctx,
                           const std::function<base::Result<void>()>& work) {
  return behavior::RetryWithSleep(ctx, kFileRetries, kFileRetryPause, work, sleepOf(inst));
}

base::Result<void> removeIfThere(const Installation& inst, const base::Context& ctx, const fs::path& path) {
  if (!isThere(path)) return {};
  return retried(inst, ctx, [&] { return inst.IOHandler.RemoveAll(path); });
}

base::Result<void> copyFile(const fs::path& from, const fs::path& to) {
  auto content = config::ReadWholeFile(from);
  if (!content) return base::fail(content.error());
  return config::WriteFileReplacing(to, *content, config::kFilePerms);
}

// Removes `file` and the temporary files a killed writer of it left ("<name>.<16 hex
// digits>.tmp", see config::WriteFileReplacing): the run lock keeps every other writer away.
base::Result<void> removeWithTemporaries(const fs::path& file, const global::IOHandler& io) {
  const auto name = file.filename().native();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    const auto other = entry.path().filename().native();
    constexpr std::size_t kTemporaryPart = 1 + 16 + 4;
    if (other.size() == name.size() + kTemporaryPart && other.starts_with(name) && other[name.size()] == '.' &&
        other.ends_with(global::pathOfUtf8(".tmp").native())) {
      (void)io.Remove(entry.path());
    }
  }
  if (!isThere(file)) return {};
  return io.Remove(file);
}

// Removes the set-aside copies of `record` (each folder renamed to its discard name first)
// and then the record itself.
base::Result<void> discardRecorded(const Record& record, const fs::path& recordFile, const global::IOHandler& io) {
  std::optional<base::Error> first;
  auto note = [&](const base::Result<void>& done) {
    if (!done && !first) first = done.error();
  };
  for (const auto& folder : record.folders) {
    const auto aside = setAsideNameOf(folder.path);
    const auto discard = discardNameOf(folder.path);
    if (isThere(aside)) {
      if (isThere(discard)) note(io.RemoveAll(discard));
      note(io.Rename(aside, discard));
    }
    if (isThere(discard)) note(io.RemoveAll(discard));
  }
  for (const auto& file : record.files) note(removeWithTemporaries(setAsideNameOf(file.path), io));
  if (first) return base::fail(*first);
  return removeWithTemporaries(recordFile, io);
}

// How long the name of a just-removed service may stay taken: the manager lets it go once
// the service has stopped.
constexpr int kServiceAttempts = 30;
constexpr std::chrono::milliseconds kServicePause{1000};

// One attempt at having the earlier service run: created and started, or, when it is still
// there (the run failed before removing it), started. A service marked for deletion is not
// there yet (Kind::Exist).
base::Result<void> runEarlierService(service::ServiceHandler& svc, const fs::path& folder) {
  auto installed = svc.InstallShellService(folder / "zrk", service::kServiceName);
  if (installed || !base::is(installed.error(), base::Kind::Exist)) return installed;
  if (svc.IsServiceRunning && svc.IsServiceRunning(service::kServiceName).value_or(false)) return {};
  if (!svc.StartShellService) return installed;
  return svc.StartShellService(service::kServiceName);
}

// The earlier service runs again. The service of the failed run is gone already: the step
// that creates it removes it when it fails.
void restoreService(Installation& inst, const Record& record, std::vector<std::string>& problems) {
  auto& svc = *inst.Svc;
  if (record.serviceFolder.empty() || !svc.InstallShellService) return;
  base::Result<void> running;
  for (int attempt = 1; attempt <= kServiceAttempts; ++attempt) {
    running = runEarlierService(svc, record.serviceFolder);
    if (running || !base::is(running.error(), base::Kind::Exist)) break;
    sleepOf(inst)(kServicePause);
  }
  if (!running) problems.push_back(fmt::format("der Dienst {} läuft nicht: {}", service::kServiceName, running.error().text()));
}

void restoreEntry(Installation& inst, const Record& record, std::vector<std::string>& problems) {
  if (record.serviceFolder.empty()) {
    if (inst.RemoveFromAppsAndFeaturesList) (void)inst.RemoveFromAppsAndFeaturesList();
    return;
  }
  if (!inst.AddToAppsAndFeaturesList) return;
  const auto entry = service::NewConfig(settings::publisherUrl, settings::supportEmail,
                                        record.serviceFolder / global::pathOfUtf8(kShellExecutableName), "-uninstall");
  if (auto added = inst.AddToAppsAndFeaturesList(entry); !added) {
    problems.push_back("der Eintrag in der Liste der installierten Programme fehlt: " + added.error().text());
  }
}

// Puts the folders and files of `record` back; what the failed run made where nothing was
// before goes.
void restoreFiles(Installation& inst, const Record& record, std::vector<std::string>& problems) {
  const base::Context ctx;
  const auto& io = inst.IOHandler;
  for (auto it = record.folders.rbegin(); it != record.folders.rend(); ++it) {
    const auto aside = setAsideNameOf(it->path);
    base::Result<void> done;
    if (isThere(aside)) {
      done = removeIfThere(inst, ctx, it->path);
      if (done) done = retried(inst, ctx, [&] { return io.Rename(aside, it->path); });
    } else if (!it->existed) {
      done = removeIfThere(inst, ctx, it->path);
    }
    if (!done) problems.push_back(done.error().text());
  }
  for (const auto& file : record.files) {
    const auto aside = setAsideNameOf(file.path);
    base::Result<void> done;
    if (isThere(aside)) done = io.Rename(aside, file.path);
    else if (!file.existed && isThere(file.path)) done = io.Remove(file.path);
    if (done) done = removeWithTemporaries(aside, io);
    if (!done) problems.push_back(done.error().text());
  }
}

void reportRestore(Installation& inst, const Record& record, const std::vector<std::string>& problems) {
  if (problems.empty()) {
    if (!record.serviceFolder.empty()) inst.RunResult.SetRestoredEarlierInstallation();
    inst.MH->InfoMessage(record.serviceFolder.empty() ? "Die Dateien der abgebrochenen Installation wurden entfernt."
                                                      : "Die vorherige Installation wurde wiederhergestellt und läuft wieder.");
    return;
  }
  std::string left;
  for (const auto& folder : record.folders) {
    if (isThere(setAsideNameOf(folder.path))) left += fmt::format("\n- {}", global::utf8Of(setAsideNameOf(folder.path)));
  }
  inst.MH->ErrorMessage(fmt::format("Die vorherige Installation konnte nicht vollständig wiederhergestellt werden: {}",
                                    fmt::join(problems, "; ")));
  if (!left.empty()) inst.MH->ErrorMessage("Ihre Dateien liegen noch in:" + left);
  inst.MH->ErrorMessage(
      "Bitte starten Sie den Installer erneut: er stellt die vorherige Installation wieder her oder schließt die neue "
      "ab. Gelingt das nicht, wenden Sie sich an den Support.");
}

}  // namespace

fs::path setAsideNameOf(const fs::path& path) { return siblingWithSuffix(path, kSetAsideSuffix); }
fs::path discardNameOf(const fs::path& path) { return siblingWithSuffix(path, kDiscardSuffix); }

fs::path earlierInstallationFolder(const Installation& inst) {
  if (!inst.ShellDisplayInstallationPath.empty()) return global::pathOfUtf8(inst.ShellDisplayInstallationPath);
  if (inst.HasShellInstallation) return global::pathOfUtf8(inst.ShellConfiguration.InstallPath);
  return {};
}

base::Result<void> beginReplacement(Installation& inst) {
  if (!inst.ConfigDir) return {};
  const auto file = recordPath(inst);
  auto record = loadRecord(file);
  if (record && record->completed) {
    if (auto discarded = discardRecorded(*record, file, inst.IOHandler); !discarded) return discarded;
    record.reset();
  }
  const bool fresh = !record;
  if (fresh) {
    record.emplace();
    if (inst.HasShellInstallation) record->serviceFolder = earlierInstallationFolder(inst);
  }
  const size_t kept = record->folders.size() + record->files.size();
  keep(record->folders, earlierInstallationFolder(inst), true);
  keep(record->folders, global::pathOfUtf8(inst.ShellConfiguration.InstallPath), true);
  keep(record->folders, updaterFolder(inst), true);
  const auto configDir = inst.ConfigDir();
  keep(record->files, configDir / global::pathOfUtf8(config::kConfigFileName), false);
  keep(record->files, configDir / global::pathOfUtf8(config::kSchemaFileName), false);
  if (!fresh && kept == record->folders.size() + record->files.size()) return {};
  return saveRecord(file, *record);
}

void noteServiceChange(Installation& inst) {
  if (!inst.ConfigDir || !beginReplacement(inst)) return;
  const auto file = recordPath(inst);
  auto record = loadRecord(file);
  if (!record || record->serviceChanged) return;
  record->serviceChanged = true;
  (void)saveRecord(file, *record);
}

bool recordVouchesFor(const Installation& inst, const fs::path& folder) {
  if (!inst.ConfigDir) return false;
  auto record = loadRecord(recordPath(inst));
  if (!record || record->completed) return false;
  for (const auto& kept : record->folders) {
    if (samePath(kept.path, folder) && (isThere(setAsideNameOf(kept.path)) || !kept.existed)) return true;
  }
  return false;
}

base::Result<void> setAsideEarlierInstallation(Installation& inst, const base::Context& ctx) {
  if (!inst.ConfigDir) return base::fail(base::Error("es ist kein Konfigurationsordner angebunden"));
  if (auto begun = beginReplacement(inst); !begun) return begun;
  auto record = loadRecord(recordPath(inst));
  if (!record) return base::fail(base::Error("der Stand der bisherigen Installation konnte nicht gesichert werden"));
  for (const auto& file : record->files) {
    if (file.existed && isThere(file.path) && !isThere(setAsideNameOf(file.path))) {
      if (auto copied = copyFile(file.path, setAsideNameOf(file.path)); !copied) return copied;
    }
  }
  for (const auto& folder : record->folders) {
    const auto aside = setAsideNameOf(folder.path);
    base::Result<void> done;
    if (isThere(aside) || !folder.existed) {
      // What is there now was made by a run that did not finish.
      done = removeIfThere(inst, ctx, folder.path);
    } else if (isThere(folder.path)) {
      done = retried(inst, ctx, [&] { return inst.IOHandler.Rename(folder.path, aside); });
    }
    if (!done) return done;
  }
  return {};
}

base::Result<void> discardSetAside(Installation& inst) {
  if (!inst.ConfigDir) return {};
  const auto file = recordPath(inst);
  auto record = loadRecord(file);
  if (!record) return {};
  record->completed = true;
  if (auto saved = saveRecord(file, *record); !saved) return saved;
  return discardRecorded(*record, file, inst.IOHandler);
}

void restoreEarlierInstallation(Installation& inst) {
  if (!inst.ConfigDir) return;
  const auto file = recordPath(inst);
  auto record = loadRecord(file);
  if (!record) return;
  if (record->completed) {
    (void)discardRecorded(*record, file, inst.IOHandler);
    return;
  }
  if (!record->serviceFolder.empty()) inst.MH->InfoMessage("Die vorherige Installation wird wiederhergestellt...");
  std::vector<std::string> problems;
  restoreFiles(inst, *record, problems);
  if (record->serviceChanged && inst.Svc && problems.empty()) {
    restoreService(inst, *record, problems);
    restoreEntry(inst, *record, problems);
  }
  if (problems.empty()) (void)removeWithTemporaries(file, inst.IOHandler);
  reportRestore(inst, *record, problems);
}

base::Result<void> removeSetAside(const fs::path& installFolder, const fs::path& configDir, const global::IOHandler& io) {
  const auto file = configDir / global::pathOfUtf8(kRollbackRecordName);
  Record record = loadRecord(file).value_or(Record{});
  // "<folder>.zrk-previous" goes with the folder, through the uninstallation's purge.
  std::erase_if(record.folders, [&](const Kept& kept) { return samePath(kept.path, installFolder); });
  if (isThere(discardNameOf(installFolder))) (void)io.RemoveAll(discardNameOf(installFolder));
  return discardRecorded(record, file, io);
}

}  // namespace zrk::installer
