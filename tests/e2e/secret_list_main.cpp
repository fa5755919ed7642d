// zrk-secret-list: the secrets that nothing the installer writes may contain, for the scans
// of scripts (the Windows build's end-to-end cases under Wine). One line per secret: its
// value in hexadecimal, a tab, what it is.
//
//   zrk-secret-list [--seed FILE]... [--certificate-pem FILE]
//
// Always the build's own credentials; with --seed also the seed of each seed file, with
// --certificate-pem the private key of that PEM file. Exit code 1 when a file holds no seed
// or no private key, 2 for a bad command line.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/codec.h"
#include "crypto/pem.h"
#include "e2e/secret_list.h"
#include "global/utf8_path.h"

namespace {

using zrk::e2e::Secret;

bool addPrivateKey(std::vector<Secret>& secrets, const std::string& pemFile) {
  std::ifstream in(zrk::global::pathOfUtf8(pemFile), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& block : zrk::crypto::pemDecodeAll(text)) {
    if (block.type != "PRIVATE KEY") continue;
    zrk::e2e::addCertificateKey(secrets, block.bytes);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Secret> secrets = zrk::e2e::builtInSecrets();
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 == args.size() || (args[i] != "--seed" && args[i] != "--certificate-pem")) {
      std::cerr << "usage: zrk-secret-list [--seed FILE]... [--certificate-pem FILE]\n";
      return 2;
    }
    if (args[i] == "--seed") {
      if (auto added = zrk::e2e::addSeed(secrets, zrk::global::pathOfUtf8(args[i + 1])); !added) {
        std::cerr << "zrk-secret-list: " << added.error().text() << "\n";
        return 1;
      }
    } else if (!addPrivateKey(secrets, args[i + 1])) {
      std::cerr << "zrk-secret-list: no private key in " << args[i + 1] << "\n";
      return 1;
    }
  }
  for (const auto& secret : secrets) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret.value.data());
    std::cout << zrk::crypto::hexEncode(zrk::crypto::ByteView(bytes, secret.value.size())) << '\t' << secret.name
              << '\n';
  }
  return 0;
}
