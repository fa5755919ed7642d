#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/blake2b.h"
#include "global/io_handler.h"
#include "payload/minisign.h"

namespace zrk::archive {
class FanOutReader;
class GzipReader;
struct TarEntry;
}  // namespace zrk::archive

namespace zrk::installer {

// One pass over the embedded payload: on threads of their own, the payload is hashed for its
// signature and, beside it, inflated once; the inflated outer archive is written, again each on
// a thread of its own, as its packed members into the staging folder of "Update", and with each
// component archive ("<name>.tar" at the top level) unpacked into a staging folder of its own as
// its bytes come out, the other members into a staging folder of members. Each component
// archive is hashed for its own signature on a thread of its own that reads its packed copy back
// from the staging of "Update" (from the page cache) while it is being written, so that the
// hashes of several components run at once beside the inflater; without the packed copy the
// components are hashed one after the other from the stream. Nothing of it is in any final
// place: the unpacking steps move what they need out of the staging root once every signature
// covering it has passed, each step waiting only for its own part of the work.
//
// Memory is bounded by a few rings of 1 MiB buffers and a 1 MiB buffer per component being
// hashed. The destructor stops the work still running (each thread ends at its next read) and
// removes the staging root with what is left in it, so a pass whose signature fails leaves
// nothing behind.
class PayloadPass {
 public:
  // A component archive of the payload, as far as the pass got with it.
  struct Component {
    std::string name;                       // as in the payload, e.g. "DRX.tar"
    std::filesystem::path staging;          // its unpacked files
    base::Result<void> unpacked;            // the error of unpacking it
    base::Result<crypto::Blake2b512Digest> digest = base::fail(base::Error("nicht gelesen"));
  };

  // Starts the pass over the payload of `size` bytes, opened twice: `forHash` for its hash,
  // `forInflate` for the inflater. It stages below
  // `stagingRoot` (removed first, then created with the folders above it that are missing);
  // with `stageUpdate` also the packed copy for "Update". The error of creating the staging
  // folders is returned as it is.
  static base::Result<std::unique_ptr<PayloadPass>> start(std::unique_ptr<base::Reader> forHash,
                                                          std::unique_ptr<base::Reader> forInflate, std::uint64_t size,
                                                          std::filesystem::path stagingRoot, bool stageUpdate,
                                                          const global::IOHandler& io);
  ~PayloadPass();
  PayloadPass(const PayloadPass&) = delete;
  PayloadPass& operator=(const PayloadPass&) = delete;

  // The payload is refused: the destructor also removes the folders that start() made above
  // the staging root, while they are empty.
  void discard() { discarded_ = true; }

  // Waits until the whole payload has been hashed: the verdict of its signature `signature`
  // under `pk`, or the read error (as MinisignVerify answers).
  base::Result<bool> verifySignature(std::string_view signature, const payload::PublicKey& pk);

  // Waits until the outer archive has been read to its end: then every member other than a
  // component archive lies in membersFolder(). A damaged or truncated payload is the error.
  base::Result<void> awaitMembers();
  std::filesystem::path membersFolder() const { return root_ / "members"; }

  // Waits for the packed copy of the members, and for the hashes reading it back; the folder
  // holding it (only with stageUpdate).
  base::Result<std::filesystem::path> awaitUpdateFiles();

  // Waits until every component archive has been hashed and unpacked; the components sorted by
  // name. Valid after awaitMembers() succeeded.
  const std::vector<Component>& awaitComponents();

  // Called about four times a second, on the waiting thread, while a step waits for the pass,
  // with the payload's bytes read so far and its size: for progress on the console.
  using WaitCallback = std::function<void(std::uint64_t read, std::uint64_t size)>;
  void setWaitCallback(WaitCallback callback) { waitCallback_ = std::move(callback); }

 private:
  PayloadPass(std::filesystem::path root, const global::IOHandler& io);
  class PayloadSource;
  struct FollowedArchive;

  base::Result<void> unpackMembers(base::Reader& inflated);
  void hashComponents(base::Reader& inflated);
  base::Result<void> stageUpdate(base::Reader& inflated);
  void follow(const archive::TarEntry& entry, const std::filesystem::path& file, std::uint64_t written);
  base::Result<crypto::Blake2b512Digest> hashFollowed(FollowedArchive& archive);
  void awaitDigests();

  template <typename T>
  T await(std::future<T>& future);

  WaitCallback waitCallback_;
  std::filesystem::path root_;
  std::vector<std::filesystem::path> createdAbove_;  // innermost first
  bool discarded_ = false;
  global::IOHandler io_;
  std::uint64_t size_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> read_{0};    // by the inflater
  std::atomic<std::uint64_t> hashed_{0};
  std::unique_ptr<PayloadSource> hashSource_;
  std::unique_ptr<PayloadSource> source_;
  std::unique_ptr<archive::GzipReader> gzip_;
  std::unique_ptr<archive::FanOutReader> inflated_;  // to the three writers
  std::optional<base::Error> gzipOpenError_;

  // The work on threads of its own; each result is read once it is ready.
  std::future<base::Result<crypto::Blake2b512Digest>> payloadDigest_;
  std::future<base::Result<void>> members_;
  std::future<base::Result<void>> update_;
  std::future<void> hashes_;
  std::optional<base::Result<crypto::Blake2b512Digest>> payloadDigestResult_;
  std::optional<base::Result<void>> membersResult_;
  std::optional<base::Result<void>> updateResult_;
  bool componentsAwaited_ = false;
  bool digestsAwaited_ = false;
  std::vector<Component> components_;  // written by the members thread until members_ is ready
  // The component archives in the staging of "Update", by the update thread until update_ is ready.
  std::vector<std::unique_ptr<FollowedArchive>> followed_;
  // By the hashing thread, or from followed_ once it is done.
  std::vector<std::pair<std::string, base::Result<crypto::Blake2b512Digest>>> digests_;
};

}  // namespace zrk::installer
