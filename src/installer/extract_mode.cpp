#include "installer/extract_mode.h"

#include <fmt/format.h>

#include "config/shell_configuration.h"
#include "installer/archive_steps.h"
#include "installer/exit_codes.h"
#include "installer/installation.h"
#include "installer/signature_steps.h"
#include "installer/suite_folders.h"
#include "global/utf8_path.h"

namespace zrk::installer {
namespace {

using steps::Outcome;


// "Extraktionsordner vorbereiten". Input: Args.ExtractPath. Creates it with missing parents
// (0755; Windows: for the creating user and Administrators); an existing folder keeps its
// rights. A failure ends the run with 16 and the error unchanged.
Outcome prepareExtractFolder(Installation& inst, const base::Context&) {
  if (auto made = inst.IOHandler.MkdirAllAs(global::pathOfUtf8(inst.Args.ExtractPath), kFolderPerms,
                                           platform::Access::TestFolder);
      !made) {
    return steps::failed(kExitFailure, made.error());
  }
  return steps::ok();
}

// "Konfiguration vorbereiten". Inputs: ShellConfiguration (the built-in defaults),
// Args.TelemetryEndDateRaw, DefaultValues.IsTest, DevSettings. Output: "zrk_config.json" in
// the extraction folder with the four module services at their default ports. A failed write
// is a Warning (16): the extraction goes on without a configuration.
Outcome prepareConfiguration(Installation& inst, const base::Context&) {
  auto& config = inst.ShellConfiguration;
  config.TelemetryEndDate = inst.Args.TelemetryEndDateRaw;
  config.LogDirectory = inst.Args.ExtractPath;
  config.IstTestsystem = inst.DefaultValues.IsTest;
  config.ServiceMetaInfos = {
      {"KTS", 22240, "QuenzRZ.ZRK.KTS.Service", ""},
      {"DRX", 22250, "QuenzRZ.ZRK.DRX.Service", ""},
      {"WOT", 22260, "QuenzRZ.ZRK.WOT.Service", ""},
      {"GUI", 22270, "QuenzRZ.ZRK.GUI.Service", ""},
  };
  for (const auto& [key, value] : inst.DevSettings) config.DevSettings[key] = value;

  const auto file = global::pathOfUtf8(inst.Args.ExtractPath) / global::pathOfUtf8(config::kConfigFileName);
  if (auto written = config.ToFile(file); !written) {
    auto warning = steps::NewWarning();
    steps::AppendError(warning, base::wrap(fmt::format("es konnte keine Standardkonfiguration ({}) erstellt werden",
                                                       global::utf8Of(file)),
                                           written.error()));
    return steps::failed(kExitFailure, warning);
  }
  return steps::ok();
}

}  // namespace

void addExtractSteps(Installation& installation) {
  auto& steps = *installation.steps;
  auto& inst = installation;
  steps.Add(VerifyPayloadSignatureStep(inst), std::string(kVerifyPayloadSignatureStepName));
  steps.Add([&inst](const base::Context& ctx) { return prepareExtractFolder(inst, ctx); },
            "Extraktionsordner vorbereiten");
  steps.Add([&inst](const base::Context& ctx) { return prepareConfiguration(inst, ctx); }, "Konfiguration vorbereiten");
  steps.Add(ExtractPayloadStep(inst), std::string(kExtractPayloadStepName));
  steps.Add(CopyUpdateFilesStep(inst), std::string(kCopyUpdateFilesStepName));
  steps.Add(VerifyIndexSignatureStep(inst), std::string(kVerifyIndexSignatureStepName));
  steps.Add(ExtractAssetsStep(inst), std::string(kExtractAssetsStepName));
}

}  // namespace zrk::installer
