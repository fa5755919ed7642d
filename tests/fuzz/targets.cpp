/*
 * Feeds arbitrary bytes to the program's parsers and checks what must hold for the input they
 * accept. Each row of the target table joins a name, a function that builds sample inputs and a
 * function that runs one input. A run function treats a rejection as normal; accepted input often
 * goes on to a round trip of decode, encode and decode again. A broken property ends the process
 * through require. Parsers that read files get their input through one scratch folder whose file
 * names are reused from run to run, so runs must not overlap within a process.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "archive/gzip.h"
#include "archive/tar.h"
#include "archive/untar.h"
#include "base/io.h"
#include "behavior/dev_settings.h"
#include "behavior/json_limits.h"
#include "behavior/local_time.h"
#include "behavior/remote_switch.h"
#include "certs/activation_key.h"
#include "certs/certificate_records.h"
#include "certs/container.h"
#include "cli/parser.h"
#include "config/shell_configuration.h"
#include "config/shell_service_configuration.h"
#include "crypto/blake2b.h"
#include "crypto/codec.h"
#include "crypto/pem.h"
#include "crypto/pkcs12.h"
#include "crypto/x509.h"
#include "fuzz/fuzz_target.h"
#include "global/io_handler.h"
#include "global/utf8_path.h"
#include "identity/seed_codec.h"
#include "installer/purge_script.h"
#include "installer/user_input.h"
#include "net/http.h"
#include "payload/embedded.h"
#include "payload/minisign.h"
#include "payload/pe_image.h"
#include "platform/temp_dir.h"
#include "service/service_handler.h"
#include "telemetry/track_response.h"
#include "zorb/bson.h"
#include "zorb/encryption_result.h"

namespace zrk::fuzz {

// Works in every build type, since it does not depend on NDEBUG as assert does. The abort skips
// static destructors, so after a broken property the scratch folder stays on disk with the files
// of the failing run.
void require(bool holds, std::string_view property) {
  if (holds) return;
  // A string_view need not end in a null byte, so its length is passed as the precision, which
  // printf expects as an int.
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  std::abort();
}

namespace {

// A file that cannot be opened gives an empty string and no error. A caller that depends on the
// content has to check it, as minisignFixture does by requiring that the key parses.
std::string readSource(const std::string& relative) {
  std::ifstream in(std::string(ZRK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncation removes what a longer earlier input left behind. The stream closes on return, so a
// parser called afterwards finds the whole file.
void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One scratch folder per process for the parsers that read files; removed at exit.
class Scratch {
 public:
  Scratch() {
    auto dir = platform::makeTempDir("zrk-fuzz-");
    // With an empty path_ the file names would be relative to the working directory, so nothing
    // may go on without the folder.
    require(dir.has_value(), "a scratch folder can be made");
    path_ = *dir;
  }
  ~Scratch() {
    // The overload with an error code is used because a destructor must not throw; a folder that
    // cannot be removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The folder is made at the first call, so a target that needs no files creates none.
const Scratch& scratch() {
  static const Scratch instance;
  return instance;
}

// Reads a whole stream, bounded, ignoring the outcome.
void drain(base::Reader& reader) {
  // Shared by all calls to avoid an allocation per stream. What is read into it is thrown away.
  static std::vector<std::uint8_t> buf(64 * 1024);
  // At most 4096 reads of 64 KiB, 256 MiB together, so a small input that unpacks to a huge stream
  // cannot hold up a run.
  for (int i = 0; i < 4096; ++i) {
    auto n = reader.read(buf);
    if (!n || *n == 0) return;
  }
}

// --- archives ---------------------------------------------------------------------------

Bytes tarSeed() {
  base::BytesWriter out;
  archive::TarWriter tar(out);
  std::string body = "hello";
  base::BytesReader data(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  // A name longer than 100 bytes whose last part fits the name field: it goes through the
  // prefix field.
  std::string longName = "KTS/" + std::string(90, 'd') + "/" + std::string(60, 'n') + ".txt";
  // longName has 4 + 90 + 1 + 60 + 4 = 159 bytes. Split at its last slash it leaves 94 bytes
  // before and 64 after, within the 155 and 100 bytes of the ustar prefix and name fields.
  require(tar.addDirectory("KTS/", 0755).has_value(), "the seed's folder entry is written");
  require(tar.addFile(longName, 0644, body.size(), data).has_value(), "the seed's file entry is written");
  // The bytes are taken only after this call, because the archive is not complete before it.
  require(tar.finish().has_value(), "the seed archive is closed");
  return out.bytes;
}

// The output is copied after finish, since a gzip stream ends with a checksum and a length that
// are known only once all input has been written.
Bytes gzipOf(const Bytes& plain) {
  base::BytesWriter out;
  auto gz = archive::GzipWriter::open(out);
  require(gz.has_value(), "a gzip writer opens");
  require((*gz)->write(plain).has_value() && (*gz)->finish().has_value(), "the seed is compressed");
  return out.bytes;
}

void runTar(std::span<const std::uint8_t> data) {
  base::BytesReader source(data);
  archive::TarReader tar(source);
  // The entry limit bounds a run over an archive with very many tiny entries. An error and the
  // regular end of the archive both leave the loop through the same return.
  for (int i = 0; i < 10000; ++i) {
    auto entry = tar.next();
    if (!entry || !*entry) return;
    // Reading the data takes the reader through the entry's claimed size, which may not agree with
    // the bytes that follow.
    drain(tar.entryData());
  }
}

void runGzip(std::span<const std::uint8_t> data) {
  base::BytesReader source(data);
  auto gz = archive::GzipReader::open(source);
  // An opened stream proves little about its body, so it is read through to run the decompression
  // itself.
  if (gz) drain(**gz);
}

// An entry name that passes the check must name a place strictly below the destination.
void runEntryPath(std::span<const std::uint8_t> data) {
  static const std::filesystem::path dest = global::pathOfUtf8("/fuzz/dest");
  auto path = archive::entryPath(dest, textOf(data));
  if (!path) return;
  require(path->is_absolute(), "an accepted entry stays below an absolute destination");
  // This compares the paths as text, so neither has to exist. For dest "/fuzz/dest", the path
  // "/fuzz/dest/a" gives "a" and "/fuzz/x" gives "../x".
  auto relative = path->lexically_relative(dest);
  require(!relative.empty() && *relative.begin() != "..", "an accepted entry lies below the destination");
  // lexically_relative does not normalise what follows the destination: "/fuzz/dest/a/../b" gives
  // "a/../b", which passes the check of the first part and is caught only here.
  for (const auto& part : relative) require(part != "..", "an accepted entry has no '..' part");
}

// Unpacks the archive into a fresh folder: whatever the entries say, nothing may appear beside
// it, and no link may appear inside it.
void runUntar(std::span<const std::uint8_t> data) {
  static const global::IOHandler io = global::DefaultIOHandler();
  const auto root = scratch() / "untar";
  const auto dest = root / "dest";
  std::error_code ignored;
  // Each run starts from an empty root that holds only dest. Otherwise a leftover of an earlier
  // input could be taken for a breach by this one.
  std::filesystem::remove_all(root, ignored);
  std::filesystem::create_directories(dest);
  base::BytesReader source(data);
  (void)archive::Untar(source, dest, io);
  // An entry such as "../x" would land in root, where this loop finds it.
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    require(entry.path().filename() == "dest", "nothing is written beside the destination");
  }
  // The iterator does not follow folder links by default, and is_symlink looks at the entry
  // itself, so a link is reported instead of entered.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dest)) {
    require(!entry.is_symlink(), "no link is written into the destination");
  }
}

// --- signatures ---------------------------------------------------------------------------

// A signature of the recorded test file under its recorded key, so that mutations get past
// the key identifier into the signature checks.
struct MinisignFixture {
  payload::PublicKey key;
  crypto::Blake2b512Digest digest{};
  std::string signature;
};

// The lambda runs once per process, so the recorded files are read and hashed a single time and
// not for each input.
const MinisignFixture& minisignFixture() {
  static const MinisignFixture fixture = [] {
    MinisignFixture f;
    auto key = payload::parsePublicKey(readSource("src/payload/testdata/recorded.pub"));
    require(key.has_value(), "the recorded public key parses");
    f.key = *key;
    std::string body = readSource("src/payload/testdata/recorded.bin");
    auto digest = crypto::blake2b512(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    require(digest.has_value(), "the recorded file is hashed");
    f.digest = *digest;
    f.signature = readSource("src/payload/testdata/recorded.bin.minisig");
    return f;
  }();
  return fixture;
}

// The same bytes are tried as a signature and as a public key file. The verdict on the signature
// is dropped, because the unchanged seed is genuine and may well verify.
void runMinisign(std::span<const std::uint8_t> data) {
  const auto& f = minisignFixture();
  (void)payload::verifyDigest(f.digest, textOf(data), f.key);
  if (auto key = payload::parsePublicKey(textOf(data))) {
    auto again = payload::parsePublicKey(payload::formatPublicKey(*key));
    require(again && *again == *key, "a parsed public key survives its own file form");
  }
}

void runPkcs12(std::span<const std::uint8_t> data) {
  for (std::string_view password : {"", "geheim"}) {
    // The conversion runs only with a password under which the container has parsed, so it works
    // on accepted input.
    if (crypto::parsePkcs12(data, password)) (void)crypto::pkcs12ToPem(data, password);
  }
}

std::vector<Bytes> pkcs12Seeds() {
  std::vector<Bytes> seeds;
  for (auto name : {"server-rsa-aes.p12", "server-ec-legacy.p12", "server-ec-password.p12"}) {
    seeds.push_back(bytesOf(readSource(std::string("src/crypto/testdata/") + name)));
  }
  return seeds;
}

// Certificate and key files: every PEM block, and the input itself, as DER of each kind.
void runPem(std::span<const std::uint8_t> data) {
  // The PEM label is not used to choose a parser: all four get the same bytes, so each also meets
  // structures meant for another.
  auto tryDer = [](crypto::ByteView der) {
    (void)crypto::parseCertificate(der);
    (void)crypto::parsePkcs1PrivateKey(der);
    (void)crypto::parseEcPrivateKey(der);
    (void)crypto::parsePkcs8PrivateKey(der);
  };
  for (const auto& block : crypto::pemDecodeAll(textOf(data))) {
    tryDer(block.bytes);
    auto again = crypto::pemDecodeAll(crypto::pemEncode(block));
    // The size is checked as well, since one encoded block must not read back as none or as
    // several. It also has to hold before front() may be called.
    require(again.size() == 1 && again.front() == block, "a decoded PEM block survives its own encoding");
  }
  // A DER input has no PEM blocks as a rule, so the loop above passes it by and it reaches the
  // parsers here.
  tryDer(data);
}

std::vector<Bytes> pemSeeds() {
  std::vector<Bytes> seeds;
  // The mix of PEM and plain DER files gives both paths of runPem a valid starting point.
  for (auto name : {"ca.pem", "server-ec.pem", "server-ec.key", "server-rsa.key", "server-rsa.der", "server-ec.sec1.der",
                    "server-rsa.pkcs8.der", "ed25519.pkcs8.der"}) {
    seeds.push_back(bytesOf(readSource(std::string("src/crypto/testdata/") + name)));
  }
  return seeds;
}

// The text codecs of keys and identifiers: whatever decodes survives its own encoding.
void runCodec(std::span<const std::uint8_t> data) {
  // One text goes to all three decoders. The decoded bytes are compared and not the texts, so a
  // decoder may accept a spelling that its encoder would not produce.
  auto text = textOf(data);
  if (auto bytes = crypto::base64Decode(text)) {
    auto again = crypto::base64Decode(crypto::base64Encode(*bytes));
    require(again && *again == *bytes, "base64 survives its own encoding");
  }
  if (auto bytes = crypto::base32Decode(text)) {
    auto again = crypto::base32Decode(crypto::base32Encode(*bytes));
    require(again && *again == *bytes, "base32 survives its own encoding");
  }
  if (auto bytes = crypto::hexDecode(text)) {
    auto again = crypto::hexDecode(crypto::hexEncode(*bytes));
    require(again && *again == *bytes, "hexadecimal survives its own encoding");
  }
}

// --- answers of servers ---------------------------------------------------------------------

// Answers every request with a fixed response.
class CannedClient : public net::HttpClient {
 public:
  explicit CannedClient(net::HttpResponse response) : response_(std::move(response)) {}
  // The context and the request are ignored and nothing goes over the network. Each call returns a
  // copy, so the client can answer any number of times.
  base::Result<net::HttpResponse> send(const base::Context&, const net::HttpRequest&) override { return response_; }

 private:
  net::HttpResponse response_;
};

// A DNS-over-HTTPS answer (JSON) as the resolver's body.
void runDnsJson(std::span<const std::uint8_t> data) {
  // The status is fixed at 200, so only the body varies between inputs. The resolver's address
  // below is never contacted.
  CannedClient client(net::HttpResponse{200, "200 OK", {}, std::string(textOf(data))});
  if (auto records = behavior::LookupTxtOverHttps(client, "https://resolver.invalid", "switch.example")) {
    (void)behavior::RecordsEnableRemoteErrorLogging(*records);
  }
}

std::vector<Bytes> dnsJsonSeeds() {
  // One answer carries a record; the other has no "Answer" member at all.
  return {bytesOf(R"({"Status":0,"TC":false,"RD":true,"RA":true,"AD":false,"CD":false,)"
                  R"("Question":[{"name":"switch.example.","type":16}],)"
                  R"("Answer":[{"name":"switch.example.","type":16,"TTL":300,"data":""remote_error_log=true""}]})"),
          bytesOf(R"({"Status":3,"Question":[{"name":"switch.example.","type":16}]})")};
}

// The ingestion endpoint's answer to a batch of telemetry.
void runTrackResponse(std::span<const std::uint8_t> data) {
  if (auto answer = telemetry::parseTrackResponse(textOf(data))) {
    // The status codes come straight from the input, so the check has to cope with any number the
    // parser lets through.
    for (const auto& error : answer->errors) (void)telemetry::isRetriableStatus(error.statusCode);
  }
}

std::vector<Bytes> trackResponseSeeds() {
  // The counts agree with the list: 3 received less 1 accepted leaves the 2 errors. The second
  // seed has an empty list instead.
  return {bytesOf(R"({"itemsReceived":3,"itemsAccepted":1,"errors":[{"index":1,"statusCode":429,"message":"Too many"},)"
                  R"({"index":2,"statusCode":400,"message":"Bad item"}]})"),
          bytesOf(R"({"itemsReceived":1,"itemsAccepted":1,"errors":[]})")};
}

// The "Retry-After" header of an endpoint's refusal.
void runRetryAfter(std::span<const std::uint8_t> data) {
  // A fixed clock makes a run repeatable. The value is Fri, 15 Jan 2027 08:00:00 GMT, the same
  // instant as one of the target's seeds, while the seed from 1994 lies in the past. Mutations
  // therefore start on both sides of a zero wait.
  static const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
  if (auto wait = telemetry::parseRetryAfter(textOf(data), now)) require(wait->count() >= 0, "a wait is never negative");
}

// The answer of "sc query": the first byte picks the exit code, the rest is the output.
void runScQuery(std::span<const std::uint8_t> data) {
  static constexpr int kExitCodes[] = {0, 1, 2, 5, 1060, 1062, 255};
  // The remainder maps any byte to one of the seven codes: 4 and 11 both pick 1060. Empty input
  // has no selector byte and counts as exit code 0 with no output.
  const int code = data.empty() ? 0 : kExitCodes[data[0] % std::size(kExitCodes)];
  (void)service::InterpretScQuery(code, textOf(data.empty() ? data : data.subspan(1)));
}

std::vector<Bytes> scQuerySeeds() {
  const std::string running =
      "\r\nSERVICE_NAME: QuenzVeltrana\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
      "        STATE              : 4  RUNNING\r\n                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
      "        WIN32_EXIT_CODE    : 0  (0x0)\r\n        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
      "        CHECKPOINT         : 0x0\r\n        WAIT_HINT          : 0x0\r\n";
  std::string stopped = running;
  // Both texts are 10 characters long, so the rest of the output keeps its place. If the state
  // line in "running" is reworded, the search must still find it, or replace throws.
  stopped.replace(stopped.find("4  RUNNING"), 10, "1  STOPPED");
  // The first byte is an index into kExitCodes: 0 gives exit code 0 and 4 gives 1060, the code
  // that the third text mentions. Reordering that table changes what the seeds mean.
  return {bytesOf(std::string(1, '\0') + running), bytesOf(std::string(1, '\0') + stopped),
          bytesOf(std::string(1, '\4') + "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
                                          "The specified service does not exist as an installed service.\r\n\r\n")};
}

// --- answers typed at the prompts and the folder of the purge script -------------------------

// The first byte picks the question, the rest is the answer.
void runPromptAnswers(std::span<const std::uint8_t> data) {
  // Without a first byte there is no question to pick, and subspan(1) below needs at least one
  // byte.
  if (data.empty()) return;
  const std::string_view answer = textOf(data.subspan(1));
  switch (data[0] % 5) {
    case 0:
      (void)installer::parseBoolAnswer(answer, true);
      break;
    case 1:
      if (auto port = installer::parseFrontendPortAnswer(answer)) {
        // Port 0 may come back only for an empty answer; a typed "0" has to be rejected.
        require(*port != 0 || answer.empty(), "an accepted port lies in 1..65535");
      }
      break;
    case 2:
      if (auto ips = installer::parseAdditionalIPsAnswer(answer)) require(*ips == answer, "accepted addresses stay as typed");
      break;
    case 3:
      (void)installer::parseAdditionalHostnamesAnswer(answer);
      break;
    // The remaining selector covers the install path and, with the same text, both address checks.
    default:
      (void)installer::parseInstallPathAnswer(answer);
      (void)installer::isIPv4Address(answer);
      (void)installer::isIPv6Address(answer);
      break;
  }
}

std::vector<Bytes> promptSeeds() {
  // The selector stands in a literal of its own before digits, because a hex escape takes in every
  // hex digit that follows: "\x0122220" would be read as one oversized character.
  return {bytesOf("\x00j"), bytesOf("\x01" "22220"), bytesOf("\x02" "192.168.0.10, [fe80::1], ::ffff:10.0.0.1"),
          bytesOf("\x03praxis-pc, server.praxis.local"), bytesOf("\x04\"C:\\Program Files\\ZRK\"")};
}

// A folder's purge name lies beside it, is recognised as the folder's, and is never the name
// of the folder itself or of another folder whose name the first one starts with.
void runPurgeFolder(std::span<const std::uint8_t> data) {
  const std::string_view text = textOf(data);
  // A null byte cannot be part of a file name, and an empty text names no folder.
  if (text.empty() || text.find('\0') != std::string_view::npos) return;
  const std::filesystem::path folder = global::pathOfUtf8(text);
  // A path that ends in a slash, such as "/opt/zrk/", has no last part from which a purge name
  // could be formed.
  if (folder.filename().empty()) return;
  const std::filesystem::path renamed = installer::purgeNameFor(folder);
  require(renamed.parent_path() == folder.parent_path(), "the purge name lies beside the folder");
  require(renamed != folder, "the purge name is another name");
  require(installer::isPurgeNameOf(renamed, folder), "the purge name is recognised as the folder's");
  require(!installer::isPurgeNameOf(folder, folder), "the folder itself is not one of its purge names");
  std::filesystem::path longer = folder;
  // This lengthens the last name without adding a separator: "/opt/zrk" becomes "/opt/zrkx", a
  // neighbour, where /= would give a folder inside it.
  longer += "x";
  require(!installer::isPurgeNameOf(installer::purgeNameFor(longer), folder), "another folder's purge name is not");
}

// The certificate table of a Windows executable: the first eight bytes give the file's size
// beyond the head.
void runPeImage(std::span<const std::uint8_t> data) {
  std::uint64_t extra = 0;
  // Assembles up to eight bytes with the lowest first; bytes that a short input lacks count as
  // zero. Widening to 64 bits before the shift is needed, as shifts of up to 56 bits exceed an
  // int.
  for (std::size_t i = 0; i < 8 && i < data.size(); ++i) extra |= std::uint64_t{data[i]} << (8 * i);
  const auto head = data.size() > 8 ? data.subspan(8) : std::span<const std::uint8_t>{};
  // Dropping the low 16 bits keeps the added size below 2^48, so the sum cannot overflow. The
  // bytes 00 00 01 00 00 00 00 00 give 0x10000 >> 16 = 1, a file one byte longer than the head.
  const std::uint64_t fileSize = head.size() + (extra >> 16);
  if (auto table = payload::certificateTable(textOf(head), fileSize); table && *table) {
    // The offset is compared first: were it beyond the file size, the unsigned subtraction would
    // wrap around.
    require((*table)->offset <= fileSize && (*table)->size == fileSize - (*table)->offset, "the table ends the file");
  }
}

// The certificate backend's answers (and the requests its stand-in reads): the first byte picks
// the record. Whatever decodes encodes to a text that decodes to the same record.
template <class Record>
void decodesStably(std::string_view body, base::Result<Record> (*decode)(std::string_view)) {
  // Record is deduced from the decoder's return type, so a call names only the decoder.
  auto record = decode(body);
  if (!record) return;
  const std::string encoded = certs::EncodeJSON(*record);
  auto again = decode(encoded);
  // The two encoded texts are compared, so a record type needs no equality operator.
  require(again && certs::EncodeJSON(*again) == encoded, "a decoded backend record survives its own encoding");
}

void runCertAnswers(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  const std::string_view body = textOf(data.subspan(1));
  // Cases 0 to 4 make the round trip. The last one has no encoder to go with it and only has to
  // return.
  switch (data[0] % 6) {
    case 0: decodesStably(body, certs::DecodeCertificateResponse); break;
    case 1: decodesStably(body, certs::DecodeInstallationStatusResponse); break;
    case 2: decodesStably(body, certs::DecodeRootCertificateData); break;
    case 3: decodesStably(body, certs::DecodeCertificateRequest); break;
    case 4: decodesStably(body, certs::DecodeInstallationStatusRequest); break;
    default: (void)certs::unmaskActivationKey(body); break;
  }
}

std::vector<Bytes> certAnswerSeeds() {
  certs::ZRKCertificateResponse response{"", certs::kCodeCreated, Bytes(40, 7), "zrk.cert", Bytes(30, 8), "root.pem"};
  certs::ZRKCertificateInstallationStatusResponse status{"", certs::kCodeReportSuccessful};
  certs::ZRKRootCertificateData root{"aa:bb", "cc:dd", "2046-12-26", "ZRK Root", Bytes(20, 1), {}};
  certs::ZRKCertificateRequest request{"key", "instance", true, "10.0.0.1", "praxis"};
  certs::ZRKCertificateInstallationStatusRequest report{true, "ab:cd", "instance", "ok"};
  // Puts the selector in front of the body. It has to match the case numbers of runCertAnswers: 2,
  // for example, leads to the decoder for root certificate data.
  auto with = [](char selector, const std::string& body) { return bytesOf(std::string(1, selector) + body); };
  return {with(0, certs::EncodeJSON(response)), with(1, certs::EncodeJSON(status)), with(2, certs::EncodeJSON(root)),
          with(3, certs::EncodeJSON(request)), with(4, certs::EncodeJSON(report)),
          with(5, crypto::base64Encode(Bytes(112, 0x42)))};
}

// --- the embedded payload of the installer's executable ------------------------------------

void runEmbedded(std::span<const std::uint8_t> data) {
  auto file = scratch() / "container.bin";
  // The payload is opened from a path, so the input has to be on disk first. Each run overwrites
  // the same file.
  writeBytes(file, data);
  auto embedded = payload::openEmbeddedPayload(file);
  if (!embedded) return;
  // Besides the payload's own path, a shorter name is asked for with and without its closing
  // slash.
  for (std::string_view path : {payload::kPayloadPath, std::string_view("files/"), std::string_view("files")}) {
    (void)embedded->files.exists(path);
    auto size = embedded->files.size(path);
    auto stream = embedded->files.open(path);
    // Both lookups must agree, whether they find the file or not; a size without a stream, or a
    // stream without a size, is a contradiction.
    require(size.has_value() == stream.has_value(), "a file with a size opens");
    if (stream) drain(**stream);
  }
}

Bytes embeddedSeed() {
  auto exe = scratch() / "seed-container.bin";
  auto payloadFile = scratch() / "seed-payload.tar.gz";
  auto signature = scratch() / "seed-payload.tar.gz.minisig";
  writeBytes(exe, bytesOf("MZ an executable's own bytes"));
  // The payload is a real compressed archive, while the signature belongs to the recorded test
  // file. The seed can be built only as long as embedPayload does not check one against the other.
  writeBytes(payloadFile, gzipOf(tarSeed()));
  writeBytes(signature, bytesOf(minisignFixture().signature));
  require(payload::embedPayload(exe, payloadFile, signature).has_value(), "the seed container is written");
  // The container is written into the executable's own file, so that file is read back after
  // embedding.
  return readBytes(exe);
}

// --- binary records -------------------------------------------------------------------------

void runSeedFile(std::span<const std::uint8_t> data) {
  if (auto record = identity::decodeSeed(data)) {
    // The encoder may refuse a record that the decoder accepted; the round trip is then left out
    // and does not count as broken.
    if (auto encoded = identity::encodeSeed(*record)) {
      auto again = identity::decodeSeed(*encoded);
      require(again && *again == *record, "a decoded seed record survives its own encoding");
    }
  }
  // The same bytes are also tried in the previous format, whatever came of the current one.
  if (auto record = identity::decodeSeedV0(data)) {
    auto again = identity::decodeSeedV0(identity::encodeSeedV0(*record));
    require(again && *again == *record, "a decoded previous-version record survives its own encoding");
  }
}

std::vector<Bytes> seedFileSeeds() {
  // Parentheses make Bytes(64, 0x5a) 64 bytes of that value; braces would make a list of two
  // bytes.
  identity::SeedRecord record{"v1", Bytes(64, 0x5a), identity::BinaryTime{63'900'000'000, 123, 3600, false}, Bytes(64, 0x17)};
  std::vector<Bytes> seeds{identity::encodeSeedV0({Bytes(64, 1), Bytes(64, 2)})};
  auto v1 = identity::encodeSeed(record);
  require(v1.has_value(), "the seed record is encoded");
  seeds.push_back(*v1);
  return seeds;
}

Bytes zorbSeed() {
  // The last three fields have the same length, so only their fill bytes 4, 5 and 6 tell them
  // apart if two are mixed up.
  zorb::EncryptionResult r{Bytes(40, 1), Bytes(3, 2), Bytes(5, 3), Bytes(56, 4), Bytes(56, 5), Bytes(56, 6)};
  return r.MarshalBinary();
}

void runZorb(std::span<const std::uint8_t> data) {
  if (auto result = zorb::UnmarshalBinaryEncryptionResult(data)) {
    auto again = zorb::UnmarshalBinaryEncryptionResult(result->MarshalBinary());
    require(again && *again == *result, "a decoded encryption result survives its own encoding");
  }
}

void runBson(std::span<const std::uint8_t> data) {
  if (auto document = zorb::decodeBsonDocument(data)) {
    // Each key is asked for as a binary field whatever type its value has, so a mismatch of types
    // is covered too.
    for (const auto& [key, value] : document->items()) (void)zorb::binaryField(*document, key);
  }
}

void runContainer(std::span<const std::uint8_t> data) {
  // An accepted outer container hands its VrixData on to the decoder of the inner layer, which is
  // how the two are nested in containerSeeds.
  if (auto outer = certs::UnmarshalZRKCertificate(data)) {
    auto again = certs::UnmarshalZRKCertificate(outer->MarshalBinary());
    require(again && *again == *outer, "a decoded container survives its own encoding");
    (void)certs::UnmarshalZRKCertificateData(outer->VrixData);
  }
  // The input is also tried as the inner layer itself, so mutations reach that decoder without a
  // valid outer container around them.
  if (auto inner = certs::UnmarshalZRKCertificateData(data)) {
    auto again = certs::UnmarshalZRKCertificateData(inner->MarshalBinary());
    require(again && *again == *inner, "a decoded container layer survives its own encoding");
  }
}

std::vector<Bytes> containerSeeds() {
  // Built from the inside out: the encryption result goes into the inner layer and that into the
  // outer one. All three levels are returned, and the "bson" target uses the same list.
  certs::ZRKCertificateData inner{zorbSeed(), 1};
  certs::ZRKCertificate outer{Bytes(64, 9), inner.MarshalBinary()};
  return {outer.MarshalBinary(), inner.MarshalBinary(), zorbSeed()};
}

// --- configuration ----------------------------------------------------------------------------

void runConfig(std::span<const std::uint8_t> data) {
  (void)config::DecodeShellConfiguration(textOf(data), config::EmptyShellConfiguration());
  (void)behavior::ParseLimitedJson(textOf(data));
}

void runServiceConfig(std::span<const std::uint8_t> data) {
  auto file = scratch() / "zrk_config.json";
  writeBytes(file, data);
  // FromFile takes a path, hence the detour through the scratch folder. The install path is asked
  // for only if the file was accepted.
  if (auto view = config::shell::ShellConfiguration::FromFile(file)) (void)(*view)->GetAppInstallPath();
}

std::vector<Bytes> configSeeds() {
  // Both configuration targets share these seeds, so each also starts from the other's format.
  return {bytesOf(config::ToJson(config::ShellConfiguration{})),
          bytesOf(config::shell::ToJson(config::shell::ShellRecord{})),
          bytesOf(readSource("src/config/testdata/default_config.json"))};
}

// --- command line -----------------------------------------------------------------------------

// One argument per line.
void runCommandLine(std::span<const std::uint8_t> data) {
  std::vector<std::string> args;
  std::string current;
  for (std::uint8_t b : data) {
    if (b == '\n') {
      args.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next argument is
      // collected.
      current.clear();
    } else {
      current.push_back(static_cast<char>(b));
    }
  }
  // The last argument needs no line break after it. Empty input therefore gives one empty
  // argument, and "a\n" gives "a" and an empty one.
  args.push_back(current);
  (void)cli::parse(args);
}

// There is no property to check here; a run fails only if the parser itself crashes.
void runEnv(std::span<const std::uint8_t> data) { (void)behavior::ParseEnvFlag(textOf(data)); }

// The telemetry end date of the command line.
void runLocalTime(std::span<const std::uint8_t> data) { (void)behavior::ParseLocalDateTime(textOf(data)); }

}  // namespace

// Built on first use and kept until exit, so pointers to its entries stay valid. The seeds are
// functions, so no test file is read and no archive built until a target's seeds are asked for. A
// list of seeds may be empty, as that of "pe-image" is.
const std::vector<Target>& allTargets() {
  static const std::vector<Target> targets = {
      {"tar", [] { return std::vector<Bytes>{tarSeed()}; }, runTar},
      {"gzip", [] { return std::vector<Bytes>{gzipOf(tarSeed())}; }, runGzip},
      {"untar", [] { return std::vector<Bytes>{tarSeed()}; }, runUntar},
      {"entry-path", [] { return std::vector<Bytes>{bytesOf("KTS/bin/zrk.exe"), bytesOf("a\\b/c.txt")}; }, runEntryPath},
      {"minisign",
       [] { return std::vector<Bytes>{bytesOf(minisignFixture().signature), bytesOf(readSource("src/payload/testdata/recorded.pub"))}; },
       runMinisign},
      {"pkcs12", pkcs12Seeds, runPkcs12},
      {"embedded", [] { return std::vector<Bytes>{embeddedSeed()}; }, runEmbedded},
      {"seed-file", seedFileSeeds, runSeedFile},
      {"zorb", [] { return std::vector<Bytes>{zorbSeed()}; }, runZorb},
      {"bson", containerSeeds, runBson},
      {"container", containerSeeds, runContainer},
      {"config", configSeeds, runConfig},
      {"service-config", configSeeds, runServiceConfig},
      {"command-line",
       [] { return std::vector<Bytes>{bytesOf("-port\n70000\n--silent=true\n-env\nA=b;C=d=e\n-extract=x")}; },
       runCommandLine},
      {"local-time", [] { return std::vector<Bytes>{bytesOf("2026-04-01T08:15:00"), bytesOf("2006-01-02T15:04:05")}; }, runLocalTime},
      {"pem", pemSeeds, runPem},
      {"codec", [] { return std::vector<Bytes>{bytesOf("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"), bytesOf("MFRGGZDFMZTWQ2LK"), bytesOf("00ff7f80")}; }, runCodec},
      {"dns-json", dnsJsonSeeds, runDnsJson},
      {"track-response", trackResponseSeeds, runTrackResponse},
      {"retry-after",
       [] { return std::vector<Bytes>{bytesOf("120"), bytesOf("Sun, 06 Nov 1994 08:49:37 GMT"), bytesOf("Fri, 15 Jan 2027 08:00:00 GMT")}; },
       runRetryAfter},
      {"sc-query", scQuerySeeds, runScQuery},
      {"prompt-answers", promptSeeds, runPromptAnswers},
      {"purge-folder", [] { return std::vector<Bytes>{bytesOf("/opt/zrk/QUENZ-Veltrana"), bytesOf("C:\\Program Files\\ZRK"), bytesOf("/opt/it's here")}; }, runPurgeFolder},
      {"pe-image", [] { return std::vector<Bytes>{}; }, runPeImage},
      {"cert-answers", certAnswerSeeds, runCertAnswers},
      {"env", [] { return std::vector<Bytes>{bytesOf("A=b;C=d=e"), bytesOf("LogLevel=4;ProxyURL=http://127.0.0.1:1")}; }, runEnv},
  };
  return targets;
}

// The name must match exactly. An unknown name gives a null pointer; any other result points into
// the static table and must not be freed.
const Target* findTarget(std::string_view name) {
  for (const auto& target : allTargets()) {
    if (target.name == name) return &target;
  }
  return nullptr;
}

}  // namespace zrk::fuzz
