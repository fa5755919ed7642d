#include <fstream>
#include <sstream>

#include "archive/gzip.h"
#include "archive/tar.h"
#include "base/io.h"
#include "behavior/dev_settings.h"
#include "behavior/json_limits.h"
#include "certs/container.h"
#include "cli/parser.h"
#include "config/shell_configuration.h"
#include "crypto/blake2b.h"
#include "fuzz/fuzz_target.h"
#include "identity/seed_codec.h"
#include "payload/minisign.h"
#include "zorb/encryption_result.h"

namespace zrk::fuzz {
namespace {

std::string readSource(const std::string& relative) {
  std::ifstream in(std::string(ZRK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads a whole stream, bounded, ignoring the outcome.
void drain(base::Reader& reader) {
  std::vector<std::uint8_t> buf(64 * 1024);
  for (int i = 0; i < 4096; ++i) {
    auto n = reader.read(buf);
    if (!n || *n == 0) return;
  }
}

Bytes tarSeed() {
  base::BytesWriter out;
  archive::TarWriter tar(out);
  std::string body = "hello";
  base::BytesReader data(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  (void)tar.addDirectory("KTS/", 0755);
  (void)tar.addFile("KTS/" + std::string(120, 'n') + ".txt", 0644, body.size(), data);
  (void)tar.finish();
  return out.bytes;
}

Bytes gzipSeed() {
  base::BytesWriter out;
  auto gz = archive::GzipWriter::open(out);
  if (!gz) return {};
  Bytes plain = tarSeed();
  (void)(*gz)->write(plain);
  (void)(*gz)->finish();
  return out.bytes;
}

void runTar(std::span<const std::uint8_t> data) {
  base::BytesReader source(data);
  archive::TarReader tar(source);
  for (int i = 0; i < 10000; ++i) {
    auto entry = tar.next();
    if (!entry || !*entry) return;
    drain(tar.entryData());
  }
}

void runGzip(std::span<const std::uint8_t> data) {
  base::BytesReader source(data);
  auto gz = archive::GzipReader::open(source);
  if (gz) drain(**gz);
}

void runSeedFile(std::span<const std::uint8_t> data) {
  (void)identity::decodeSeed(data);
  (void)identity::decodeSeedV0(data);
}

std::vector<Bytes> seedFileSeeds() {
  identity::SeedRecord record{"v1", Bytes(64, 0x5a), identity::BinaryTime{63'900'000'000, 123, 3600, false}, Bytes(64, 0x17)};
  std::vector<Bytes> seeds{identity::encodeSeedV0({Bytes(64, 1), Bytes(64, 2)})};
  if (auto v1 = identity::encodeSeed(record)) seeds.push_back(*v1);
  return seeds;
}

Bytes zorbSeed() {
  zorb::EncryptionResult r{Bytes(40, 1), Bytes(3, 2), Bytes(5, 3), Bytes(56, 4), Bytes(56, 5), Bytes(56, 6)};
  return r.MarshalBinary();
}

void runContainer(std::span<const std::uint8_t> data) {
  if (auto outer = certs::UnmarshalZRKCertificate(data)) (void)certs::UnmarshalZRKCertificateData(outer->VrixData);
  (void)certs::UnmarshalZRKCertificateData(data);
}

std::vector<Bytes> containerSeeds() {
  certs::ZRKCertificateData inner{zorbSeed(), 1};
  certs::ZRKCertificate outer{Bytes(64, 9), inner.MarshalBinary()};
  return {outer.MarshalBinary(), inner.MarshalBinary()};
}

void runConfig(std::span<const std::uint8_t> data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  (void)config::DecodeShellConfiguration(text, config::EmptyShellConfiguration());
  (void)behavior::ParseLimitedJson(text);
}

void runCommandLine(std::span<const std::uint8_t> data) {
  std::vector<std::string> args;
  std::string current;
  for (std::uint8_t b : data) {
    if (b == '\n') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(b));
    }
  }
  args.push_back(current);
  (void)cli::parse(args);
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  (void)behavior::ParseEnvFlag(text);
}

// A signature of the recorded test file under its recorded key, so that mutations get past
// the key identifier into the signature checks.
struct MinisignFixture {
  payload::PublicKey key;
  crypto::Blake2b512Digest digest{};
  std::string signature;
};

const MinisignFixture& minisignFixture() {
  static const MinisignFixture fixture = [] {
    MinisignFixture f;
    if (auto key = payload::parsePublicKey(readSource("src/payload/testdata/recorded.pub"))) f.key = *key;
    std::string body = readSource("src/payload/testdata/recorded.bin");
    if (auto digest = crypto::blake2b512(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))) {
      f.digest = *digest;
    }
    f.signature = readSource("src/payload/testdata/recorded.bin.minisig");
    return f;
  }();
  return fixture;
}

void runMinisign(std::span<const std::uint8_t> data) {
  const auto& f = minisignFixture();
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  (void)payload::verifyDigest(f.digest, text, f.key);
  (void)payload::parsePublicKey(text);
}

}  // namespace

const std::vector<Target>& allTargets() {
  static const std::vector<Target> targets = {
      {"tar", [] { return std::vector<Bytes>{tarSeed()}; }, runTar},
      {"gzip", [] { return std::vector<Bytes>{gzipSeed()}; }, runGzip},
      {"seed-file", seedFileSeeds, runSeedFile},
      {"zorb", [] { return std::vector<Bytes>{zorbSeed()}; },
       [](std::span<const std::uint8_t> d) { (void)zorb::UnmarshalBinaryEncryptionResult(d); }},
      {"container", containerSeeds, runContainer},
      {"config", [] { return std::vector<Bytes>{bytesOf(config::ToJson(config::ShellConfiguration{}))}; }, runConfig},
      {"command-line",
       [] { return std::vector<Bytes>{bytesOf("-port\n70000\n--silent=true\n-env\nA=b;C=d=e\n-extract=x")}; },
       runCommandLine},
      {"minisign", [] { return std::vector<Bytes>{bytesOf(minisignFixture().signature)}; }, runMinisign},
  };
  return targets;
}

}  // namespace zrk::fuzz
