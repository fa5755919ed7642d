#include "installer/signature_steps.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "installer/payload_pass.h"
#include "payload/embedded.h"
#include "payload/minisign.h"
#include "global/utf8_path.h"
#include "platform/console.h"

namespace zrk::installer {
namespace {

std::filesystem::path indexFolder(const Installation& inst) {
  return global::pathOfUtf8(inst.Args.ExtractPath.empty() ? inst.ShellConfiguration.InstallPath
                                                    : inst.Args.ExtractPath);
}

// Where the pass stages: inside the extraction folder, on the volume of its files; otherwise
// (installation, portable mode before its folder exists) in the configuration folder, beside
// "Update".
std::filesystem::path passStagingRoot(const Installation& inst) {
  if (!inst.Args.ExtractPath.empty()) return global::pathOfUtf8(inst.Args.ExtractPath) / kPayloadStagingName;
  return inst.ConfigDir() / kPayloadStagingName;
}

// While a step waits for the pass for more than about two seconds, an interactive run on a
// terminal shows how far the payload has been read and at what rate; the plain variant and a
// redirected output stay as they are.
void showProgress(Installation& inst) {
  if (inst.Args.Silent || !inst.MH || !platform::isTerminal(platform::StdStream::Out)) return;
  const auto started = std::chrono::steady_clock::now();
  inst.Pass->setWaitCallback([mh = inst.MH, started](std::uint64_t read, std::uint64_t size) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed < std::chrono::seconds(2) || size == 0) return;
    mh->ProgressbarPrinterUpdateProgress(
        fmt::format("{} % · {:.0f} MB/s", std::min<std::uint64_t>(read * 100 / size, 100), read / 1e6 / elapsed.count()));
  });
}

// Starts the pass over the payload that the unpacking steps after this one take their files
// from, and waits for its hash of the payload. Where the staging folder cannot be made, the
// payload is only verified, and the unpacking steps read it themselves.
base::Result<bool> verifyWhileUnpacking(Installation& inst, std::unique_ptr<base::Reader> payload) {
  const auto size = inst.PayloadFileSystem->size(inst.PayloadPath).value_or(0);
  auto forInflate = inst.PayloadFileSystem->open(inst.PayloadPath);
  if (!forInflate) return payload::MinisignVerify(*payload, inst.PayloadSignature, inst.MinisignPK);
  auto pass = PayloadPass::start(std::move(payload), std::move(*forInflate), size, passStagingRoot(inst),
                                 inst.StageUpdateFiles, inst.IOHandler);
  if (!pass) {
    auto reopened = inst.PayloadFileSystem->open(inst.PayloadPath);
    if (!reopened) return base::fail(reopened.error());
    return payload::MinisignVerify(**reopened, inst.PayloadSignature, inst.MinisignPK);
  }
  inst.Pass = std::move(*pass);
  showProgress(inst);
  return inst.Pass->verifySignature(inst.PayloadSignature, inst.MinisignPK);
}

}  // namespace

steps::Outcome verifyPayloadSignature(Installation& inst, const base::Context&) {
  if (!inst.PayloadFileSystem) {
    if (inst.PayloadOpenError) {
      return steps::failed(kExitPayloadOpen, base::wrap("konnte die Payload-Datei nicht öffnen", *inst.PayloadOpenError));
    }
    return steps::failed(kExitPayloadOpen,
                         base::errorf("konnte die Payload-Datei nicht öffnen: die Installationsdatei "
                                      "enthält keine eingebettete Payload"));
  }
  auto payload = inst.PayloadFileSystem->open(inst.PayloadPath);
  if (!payload) {
    return steps::failed(kExitPayloadOpen,
                         base::wrap("konnte die Payload-Datei nicht öffnen", payload.error()));
  }
  auto valid = inst.StreamPayload && inst.ConfigDir ? verifyWhileUnpacking(inst, std::move(*payload))
                                                    : payload::MinisignVerify(**payload, inst.PayloadSignature, inst.MinisignPK);
  if (inst.Pass && (!valid || !*valid)) {
    // Stops the unpacking and removes what it staged, and the folders made for it.
    inst.Pass->discard();
    inst.Pass.reset();
  }
  if (!valid) {
    return steps::failed(kExitPayloadSignatureUnreadable,
                         base::wrap("konnte die Signatur der Payload-Datei nicht prüfen", valid.error()));
  }
  if (!*valid) {
    return steps::failed(kExitPayloadSignatureInvalid,
                         base::Error("die Signatur der Payload-Datei ist nicht gültig",
                                     {base::Kind::Signature}));
  }
  return steps::ok();
}

steps::Outcome verifyIndexSignature(Installation& inst, const base::Context&) {
  std::filesystem::path index = indexFolder(inst) / "index.json";
  auto valid = inst.ValidateFileSignature ? inst.ValidateFileSignature(index, inst.MinisignPK)
                                          : payload::ValidateFileSignature(index, inst.MinisignPK);
  if (!valid) {
    return steps::failed(kExitIndexSignatureError,
                         base::wrap("ein Fehler beim Prüfen der Signatur ist aufgetreten", valid.error()));
  }
  if (!*valid) {
    return steps::failed(kExitIndexSignatureInvalid,
                         base::Error("die Signatur der Index-Datei ist nicht valide",
                                     {base::Kind::Signature}));
  }
  return steps::ok();
}

steps::StepFunction VerifyPayloadSignatureStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return verifyPayloadSignature(inst, ctx); };
}

steps::StepFunction VerifyIndexSignatureStep(Installation& inst) {
  return [&inst](const base::Context& ctx) { return verifyIndexSignature(inst, ctx); };
}

}  // namespace zrk::installer
