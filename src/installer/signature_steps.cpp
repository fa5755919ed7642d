#include "installer/signature_steps.h"

#include <string>

#include "payload/embedded.h"
#include "payload/minisign.h"
#include "global/utf8_path.h"

namespace zrk::installer {
namespace {

std::filesystem::path indexFolder(const Installation& inst) {
  return global::pathOfUtf8(inst.Args.ExtractPath.empty() ? inst.ShellConfiguration.InstallPath
                                                    : inst.Args.ExtractPath);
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
  // The embedded file closes when `payload` goes out of scope, on every path.
  auto valid = payload::MinisignVerify(**payload, inst.PayloadSignature, inst.MinisignPK);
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
