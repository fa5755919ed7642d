#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace zrk::payload {

// The path of the payload inside the embedded file tree.
inline constexpr std::string_view kPayloadPath = "files/payload.tar.gz";
// The name under which the payload's signature text is stored beside the tree.
inline constexpr std::string_view kPayloadSignatureName = "payload.tar.gz.minisig";

// The largest payload signature file the installer reads (a minisign signature is under 1 KiB).
inline constexpr std::uint64_t kMaxSignatureSize = 64 * 1024;

// One stored byte range of the container file.
struct EmbeddedEntry {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The read-only file tree carried at the end of the installer's own executable: at the very end,
// or, in a code-signed Windows executable, just before the certificate table, so that the
// signature covers the payload too. Each open()
// reads the byte range straight from the container file as a stream; nothing is held in memory.
// The tree shows the entries whose paths lie below "files/" and the folders above them.
class PayloadFileSystem {
 public:
  PayloadFileSystem(std::filesystem::path container, std::vector<EmbeddedEntry> entries);

  // A stream over the file at `path` ("files/payload.tar.gz"); NotExist when there is none.
  base::Result<std::unique_ptr<base::Reader>> open(std::string_view path) const;
  // The size of the file at `path`; NotExist when there is none.
  base::Result<std::uint64_t> size(std::string_view path) const;
  // True for a stored file or a folder above one ("files/" or "files").
  bool exists(std::string_view path) const;

  const std::filesystem::path& container() const { return container_; }

 private:
  const EmbeddedEntry* find(std::string_view path) const;
  std::filesystem::path container_;
  std::vector<EmbeddedEntry> entries_;
};

// The tree and the payload signature text read from a container file.
struct EmbeddedPayload {
  PayloadFileSystem files;
  std::string signature;
};

// Reads the index at the end of `executable` (usually platform::selfExecutablePath()).
// Missing or damaged embedded data is an error of kind InvalidInput that says so.
base::Result<EmbeddedPayload> openEmbeddedPayload(const std::filesystem::path& executable);

// One file to append: its path in the index and where its bytes come from.
struct EmbedSource {
  std::string path;
  std::filesystem::path source;
};

// Appends the files, their index and the trailer to `container`. An earlier embedded block at
// its end is replaced, so a built installer can receive another payload. A code-signed
// container is refused: its signature would no longer hold, so it is signed after embedding.
base::Result<void> appendEmbeddedFiles(const std::filesystem::path& container,
                                       const std::vector<EmbedSource>& files);

// Puts a payload and its signature file into `container` under the names the installer reads.
// A signature file larger than kMaxSignatureSize is refused before anything is written.
base::Result<void> embedPayload(const std::filesystem::path& container,
                                const std::filesystem::path& payload,
                                const std::filesystem::path& signature);

}  // namespace zrk::payload
