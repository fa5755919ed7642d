#include "signer.h"

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "crypto/codec.h"
#include "payload/minisign.h"

namespace zrk::payloadtool {

std::string trustedComment(std::int64_t timestamp, std::string_view fileName) {
  return fmt::format("timestamp:{}\tfile:{}", timestamp, fileName);
}

base::Result<std::string> signatureText(const crypto::Blake2b512Digest& digest,
                                        const SecretKey& key, std::string_view comment) {
  auto signature = crypto::ed25519Sign(key.pair, digest);
  if (!signature) return base::fail(signature.error());
  crypto::Bytes line2 = {'E', 'D'};
  line2.insert(line2.end(), key.keyId.begin(), key.keyId.end());
  line2.insert(line2.end(), signature->begin(), signature->end());

  crypto::Bytes globalMessage(signature->begin(), signature->end());
  globalMessage.insert(globalMessage.end(), comment.begin(), comment.end());
  auto global = crypto::ed25519Sign(key.pair, globalMessage);
  if (!global) return base::fail(global.error());
  return fmt::format(
      "untrusted comment: signature from minisign secret key\r\n{}\r\ntrusted comment: {}\r\n{}\r\n",
      crypto::base64Encode(line2), comment, crypto::base64Encode(*global));
}

base::Result<std::string> signFile(const std::filesystem::path& file, const SecretKey& key,
                                   std::int64_t timestamp) {
  auto reader = payload::openFileReader(file);
  if (!reader) return base::fail(reader.error());
  crypto::Blake2b512 hasher;
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    auto got = (*reader)->read(buf);
    if (!got) return base::fail(got.error());
    if (*got == 0) break;
    hasher.update(crypto::ByteView(buf.data(), *got));
  }
  auto digest = hasher.final();
  if (!digest) return base::fail(digest.error());
  return signatureText(*digest, key, trustedComment(timestamp, file.filename().string()));
}

base::Result<void> writeTextFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return base::failf("die Datei {} konnte nicht geschrieben werden", path.string());
  return {};
}

}  // namespace zrk::payloadtool
