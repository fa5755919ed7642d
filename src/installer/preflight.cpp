/*
 * Gate between preparation and the first changing step. PreflightInstallation runs its checks one
 * after another and stops at the first failure, which `refuse` turns into a message and
 * kInvalidOption. It judges a completed copy of the configuration, so `inst` keeps the values it
 * came with.
 */
#include "installer/preflight.h"

#include <fmt/format.h>

#include "config/free_disk_space.h"
#include "config/install_path_rule.h"
#include "global/utf8_path.h"
#include "installer/installation_folder.h"
#include "installer/prepare_installation.h"

namespace zrk::installer {
namespace {

// Refuses only on a proven shortage: without a payload, with an unreadable payload size or with
// free space reported as 0 (unknown), the installation goes on.
base::Result<void> roomForThePayload(const Installation& inst, const std::filesystem::path& folder) {
  if (!inst.PayloadFileSystem) return {};
  auto needed = inst.PayloadFileSystem->size(inst.PayloadPath);
  const std::uint64_t free = config::CheckFreeDiskSpace(folder);
  if (!needed || free == 0 || free >= *needed) return {};
  // Free space is rounded down and the need goes one MB higher, so the two figures always differ:
  // 500.2 MB free against 500.7 MB needed reads as 500 and 501.
  return base::fail(base::errorf(
      "auf dem Laufwerk von '{}' sind nur {} MB frei, die Installation braucht mindestens {} MB; schaffen Sie Platz "
      "oder wählen Sie ein anderes Laufwerk",
      global::utf8Of(folder), free >> 20, (*needed >> 20) + 1));
}

int refuse(Installation& inst, std::string_view what, const base::Error& error) {
  inst.MH->ErrorMessagef("{}: {}", what, config::PrintableText(error.text()));
  if (inst.HasShellInstallation) {
    inst.MH->InfoMessage("Es wurde nichts verändert; die bestehende ZRK-Installation bleibt unverändert in Betrieb.");
  }
  return kInvalidOption;
}

}  // namespace

config::ShellConfiguration completedForWriting(const Installation& inst, config::ShellConfiguration config) {
  // A developer setting of the run replaces a value of the same name from the configuration file.
  for (const auto& [key, value] : inst.DevSettings) config.DevSettings[key] = value;
  config.TelemetryEndDate = inst.Args.TelemetryEndDateRaw;
  config::AddDefaultServiceMetaInfos(config);
  return config;
}

int PreflightInstallation(Installation& inst) {
  const std::string& path = inst.ShellConfiguration.InstallPath;
  if (auto form = config::CheckInstallPathForm(path); !form) {
    return refuse(inst, "Der Installationspfad ist ungültig", form.error());
  }
  const auto config = completedForWriting(inst, inst.ShellConfiguration);
  auto valid = config.ValidateConfig();
  // Distinct ports are checked only once the configuration is valid in itself; either error leads
  // to the same refusal.
  if (valid) valid = config.CheckPortsDistinct();
  if (!valid) return refuse(inst, "Die Konfiguration des ZRK wäre ungültig", valid.error());
  const auto folder = global::pathOfUtf8(path);
  if (auto ours = checkFolderHoldsOnlyTheSuite(folder, {&inst.MinisignPK, 1}); !ours) {
    return refuse(inst, "Der Installationsordner wird nicht geleert", ours.error());
  }
  if (auto room = roomForThePayload(inst, folder); !room) {
    return refuse(inst, "Nicht genug freier Speicherplatz", room.error());
  }
  return kPrepared;
}

}  // namespace zrk::installer
