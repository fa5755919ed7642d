#pragma once

#include <string_view>

#include "base/context.h"
#include "installer/installation.h"
#include "steps/steps.h"

namespace zrk::installer {

inline constexpr std::string_view kVerifyPayloadSignatureStepName = "Signatur der Payload-Datei prüfen";
inline constexpr std::string_view kVerifyIndexSignatureStepName = "Signatur der Index-Datei prüfen";

// Exit codes of the signature steps.
inline constexpr int kExitPayloadSignatureUnreadable = 201;  // the payload could not be read to its end
inline constexpr int kExitPayloadSignatureInvalid = 202;     // the payload's signature does not hold
inline constexpr int kExitPayloadOpen = 205;                 // the embedded payload could not be opened
inline constexpr int kExitIndexSignatureError = 301;         // checking index.json failed with an error
inline constexpr int kExitIndexSignatureInvalid = 302;       // the check answered false without error

// The staging folder of the pass over the payload: in the extraction folder, else in the
// configuration folder.
inline constexpr std::string_view kPayloadStagingName = "Payload.zrk-staging";

// "Signatur der Payload-Datei prüfen". Inputs: PayloadFileSystem, PayloadPath,
// PayloadSignature, MinisignPK, StreamPayload, StageUpdateFiles, ConfigDir. Reads the whole
// embedded payload through the BLAKE2b digest and checks it against the signature text. With
// StreamPayload (and a configuration folder) the same read also feeds the pass over the
// payload (Pass), whose unpacking runs ahead into its staging folder "Payload.zrk-staging" (in
// Args.ExtractPath when set, else in the configuration folder) while the hash is computed; a
// failed check stops it and removes that folder and the empty folders made for it, so
// nothing stays on disk. 205 when the payload cannot be opened (also when the
// executable carries none), 201 on a read error, 202 when the signature does not hold.
steps::Outcome verifyPayloadSignature(Installation& inst, const base::Context& ctx);

// "Signatur der Index-Datei prüfen". Inputs: Args.ExtractPath (or, when empty,
// ShellConfiguration.InstallPath), ValidateFileSignature (payload::ValidateFileSignature when
// unset), MinisignPK. Checks "index.json" in that folder against "index.json.minisig"; 301
// on an error (a wrong signature arrives as one), 302 on false without error.
steps::Outcome verifyIndexSignature(Installation& inst, const base::Context& ctx);

// The two steps bound to `inst`, for Steps::Add.
steps::StepFunction VerifyPayloadSignatureStep(Installation& inst);
steps::StepFunction VerifyIndexSignatureStep(Installation& inst);

}  // namespace zrk::installer
