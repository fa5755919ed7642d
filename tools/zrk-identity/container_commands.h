#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zrk::tools {

// True when `args` (without the program name) names one of the container commands below.
bool isContainerCommand(const std::vector<std::string>& args);

// The certificate-container commands of zrk-identity. Output goes to `out`, messages to
// `err`; the result is the process exit code (0 success, 1 failure, 2 usage).
//
//   seal --pkcs12 <archive.p12> --signature-key <ed25519.pem> --encryption-key <x448.pem>
//        (--activation-key <text> | --config <folder> [--create]) --out <container.zrkc>
//        [--version <n>]
//     Seals a PKCS#12 archive (which must open with the empty password) for one
//     installation, named by its activation key or by its configuration folder, with the data
//     centre's private keys (PKCS#8 PEM). The container is written with permission 0644.
//
//   open [--config <folder>] [--reader zrkcert|vrix] [--signature-public-key <base64>]
//        [--encryption-public-key <base64>] [--pem-out <file>] <container>
//     Opens a container with the installation's crypto identity of the configuration
//     folder (the suite's by default; the seed file is never created) as the chosen reader
//     does (default zrkcert), with the build settings' data-centre keys unless others are
//     given, and prints the certificate. --pem-out writes the chain and the private key as
//     PEM with permission 0600; the key is never printed.
int runContainerCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zrk::tools
