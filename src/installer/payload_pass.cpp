#include "installer/payload_pass.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "archive/fan_out.h"
#include "archive/gzip.h"
#include "archive/tar.h"
#include "archive/untar.h"
#include "global/utf8_path.h"
#include "installer/suite_folders.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;
using base::Error;
using base::Result;

// The inflated side: 1 MiB buffers, enough of them that the three writers, whose speed varies
// from file to file, seldom hold the inflater up.
constexpr std::size_t kInflatedDepth = 8;

// A component archive: a file at the top level of the payload whose name ends in ".tar" in any
// letter case.
bool isComponent(const archive::TarEntry& entry) {
  if (entry.type != archive::EntryType::File || entry.name.find('/') != std::string::npos) return false;
  if (entry.name.size() < 4) return false;
  std::string extension = entry.name.substr(entry.name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension == ".tar";
}

Result<crypto::Blake2b512Digest> digestOf(base::Reader& source) {
  crypto::Blake2b512 hash;
  std::vector<std::uint8_t> buf(archive::kStreamBufferSize);
  while (true) {
    auto n = source.read(buf);
    if (!n) return base::fail(n.error());
    if (*n == 0) return hash.final();
    hash.update(std::span(buf).first(*n));
  }
}

}  // namespace

// The payload's file as the pass reads it: counts the bytes for progress and fails every read
// once the pass is being stopped, so that every thread behind it ends.
class PayloadPass::PayloadSource : public base::Reader {
 public:
  PayloadSource(std::unique_ptr<base::Reader> file, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& count)
      : file_(std::move(file)), stop_(stop), count_(count) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (stop_.load()) return base::fail(Error("das Entpacken wurde abgebrochen", {base::Kind::Cancelled}));
    auto n = file_->read(buf);
    if (n) count_ += *n;
    return n;
  }

 private:
  std::unique_ptr<base::Reader> file_;
  const std::atomic<bool>& stop_;
  std::atomic<std::uint64_t>& count_;
};

// A component archive that the update thread writes into the staging of "Update", and the
// thread that hashes it by reading the file back behind the writer.
struct PayloadPass::FollowedArchive {
  std::string name;
  fs::path file;
  std::uint64_t size = 0;
  std::mutex mutex;
  std::condition_variable grown;
  std::uint64_t written = 0;  // bytes on disk
  bool ended = false;         // the update thread writes no more
  std::future<Result<crypto::Blake2b512Digest>> digest;
};

PayloadPass::PayloadPass(fs::path root, const global::IOHandler& io) : root_(std::move(root)), io_(io) {}

Result<std::unique_ptr<PayloadPass>> PayloadPass::start(std::unique_ptr<base::Reader> forHash,
                                                        std::unique_ptr<base::Reader> forInflate, std::uint64_t size,
                                                        fs::path stagingRoot, bool stageUpdate,
                                                        const global::IOHandler& io) {
  (void)io.RemoveAll(stagingRoot);
  std::unique_ptr<PayloadPass> pass(new PayloadPass(std::move(stagingRoot), io));
  // The folders above the root that the pass creates, for discard(); a probe only.
  std::error_code ec;
  for (auto above = pass->root_.parent_path(); !above.empty() && !fs::exists(above, ec); above = above.parent_path()) {
    pass->createdAbove_.push_back(above);
    if (above == above.parent_path()) break;
  }
  for (const auto& folder : {pass->root_, pass->membersFolder(), pass->root_ / "components", pass->root_ / "Update"}) {
    if (auto made = io.MkdirAll(folder, kFolderPerms); !made) return base::fail(made.error());
  }
  pass->size_ = size;
  // The hash reads the file at its own pace, so that a refused payload is told at once; the
  // inflater reads it beside it (from the page cache the hash has just filled).
  pass->hashSource_ = std::make_unique<PayloadSource>(std::move(forHash), pass->stop_, pass->hashed_);
  pass->source_ = std::make_unique<PayloadSource>(std::move(forInflate), pass->stop_, pass->read_);
  pass->payloadDigest_ = std::async(std::launch::async, [self = pass.get()] { return digestOf(*self->hashSource_); });

  auto gzip = archive::GzipReader::open(*pass->source_);
  if (!gzip) {
    pass->gzipOpenError_ = gzip.error();
    return pass;
  }
  pass->gzip_ = std::move(*gzip);
  pass->inflated_ = std::make_unique<archive::FanOutReader>(*pass->gzip_, 2, archive::kStreamBufferSize, kInflatedDepth);
  auto& inflated = *pass->inflated_;
  PayloadPass* self = pass.get();
  pass->members_ = std::async(std::launch::async, [self, &inflated] {
    auto unpacked = self->unpackMembers(inflated.reader(0));
    inflated.detach(0);
    return unpacked;
  });
  if (stageUpdate) {
    pass->update_ = std::async(std::launch::async, [self, &inflated] {
      auto written = self->stageUpdate(inflated.reader(1));
      inflated.detach(1);
      return written;
    });
  } else {
    pass->hashes_ = std::async(std::launch::async, [self, &inflated] {
      self->hashComponents(inflated.reader(1));
      inflated.detach(1);
    });
  }
  return pass;
}

PayloadPass::~PayloadPass() {
  stop_ = true;
  for (auto* future : {&members_, &update_}) {
    if (future->valid()) future->wait();
  }
  if (hashes_.valid()) hashes_.wait();
  for (const auto& archive : followed_) {
    if (archive->digest.valid()) archive->digest.wait();
  }
  if (payloadDigest_.valid()) payloadDigest_.wait();
  inflated_.reset();
  gzip_.reset();
  (void)io_.RemoveAll(root_);
  if (!discarded_) return;
  for (const auto& folder : createdAbove_) {
    if (!io_.Remove(folder)) break;
  }
}

// Reads the outer archive: each component archive is unpacked into a staging folder of its
// own straight from the stream, every other member is written into the members folder.
Result<void> PayloadPass::unpackMembers(base::Reader& inflated) {
  archive::TarReader tar(inflated);
  while (true) {
    auto entry = tar.next();
    if (!entry) return base::fail(entry.error());
    if (!*entry) return {};
    if (!isComponent(**entry)) {
      if (auto written = archive::UntarEntry(tar, **entry, membersFolder(), io_); !written) return written;
      continue;
    }
    Component component{(*entry)->name, root_ / "components" / global::pathOfUtf8((*entry)->name), {}};
    component.unpacked = io_.MkdirAll(component.staging, kFolderPerms);
    if (component.unpacked) {
      component.unpacked = archive::Untar(tar.entryData(), component.staging, io_, archive::FileWrites::Direct);
    }
    components_.push_back(std::move(component));
  }
}

// Hashes the bytes of every component archive for its signature.
void PayloadPass::hashComponents(base::Reader& inflated) {
  archive::TarReader tar(inflated);
  while (true) {
    auto entry = tar.next();
    if (!entry || !*entry) return;  // the members thread reports the error of the stream
    if (isComponent(**entry)) digests_.emplace_back((*entry)->name, digestOf(tar.entryData()));
  }
}

// Writes the packed members into the staging of "Update"; each component archive is hashed
// beside it from what is written.
Result<void> PayloadPass::stageUpdate(base::Reader& inflated) {
  auto written = archive::Untar(inflated, root_ / "Update", io_, archive::FileWrites::Direct,
                                [this](const archive::TarEntry& entry, const fs::path& file, std::uint64_t bytes) {
                                  follow(entry, file, bytes);
                                });
  for (const auto& archive : followed_) {
    {
      std::lock_guard lock(archive->mutex);
      archive->ended = true;
    }
    archive->grown.notify_all();
  }
  return written;
}

// On the update thread: a component archive opened (0 bytes) starts its hashing thread, every
// later call tells that thread how far the file is written.
void PayloadPass::follow(const archive::TarEntry& entry, const fs::path& file, std::uint64_t written) {
  if (!isComponent(entry)) return;
  if (written == 0) {
    auto archive = std::make_unique<FollowedArchive>();
    archive->name = entry.name;
    archive->file = file;
    archive->size = entry.size;
    archive->digest = std::async(std::launch::async, [this, at = archive.get()] { return hashFollowed(*at); });
    followed_.push_back(std::move(archive));
    return;
  }
  auto& archive = *followed_.back();
  {
    std::lock_guard lock(archive.mutex);
    archive.written = written;
  }
  archive.grown.notify_one();
}

// Reads the archive's file back as far as it is written, until all its bytes are hashed.
Result<crypto::Blake2b512Digest> PayloadPass::hashFollowed(FollowedArchive& archive) {
  auto file = io_.OpenFile(archive.file, global::OpenFlags::ReadOnly, fs::perms::none);
  if (!file) return base::fail(file.error());
  crypto::Blake2b512 hash;
  std::vector<std::uint8_t> buf(archive::kStreamBufferSize);
  std::uint64_t hashed = 0;
  while (hashed < archive.size) {
    std::uint64_t written;
    {
      std::unique_lock lock(archive.mutex);
      archive.grown.wait(lock, [&] { return archive.written > hashed || archive.ended; });
      written = archive.written;
    }
    if (written == hashed) return base::fail(Error(archive.name + " wurde nicht vollständig geschrieben"));
    while (hashed < written) {
      auto n = (*file)->read(std::span(buf).first(static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), written - hashed))));
      if (!n) return base::fail(n.error());
      if (*n == 0) return base::fail(Error(archive.name + " ist kürzer als geschrieben"));
      hash.update(std::span(buf).first(*n));
      hashed += *n;
    }
  }
  return hash.final();
}

template <typename T>
T PayloadPass::await(std::future<T>& future) {
  while (future.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
    if (waitCallback_) waitCallback_(read_.load(), size_);
  }
  return future.get();
}

Result<bool> PayloadPass::verifySignature(std::string_view signature, const payload::PublicKey& pk) {
  if (!payloadDigestResult_) payloadDigestResult_ = await(payloadDigest_);
  if (!*payloadDigestResult_) return base::fail(payloadDigestResult_->error());
  return payload::verifyDigest(**payloadDigestResult_, signature, pk);
}

Result<void> PayloadPass::awaitMembers() {
  if (!membersResult_) {
    if (gzipOpenError_) membersResult_ = base::fail(*gzipOpenError_);
    else membersResult_ = await(members_);
  }
  return *membersResult_;
}

Result<fs::path> PayloadPass::awaitUpdateFiles() {
  if (!updateResult_) {
    if (gzipOpenError_) updateResult_ = base::fail(*gzipOpenError_);
    else if (!update_.valid()) updateResult_ = base::fail(Error("die Update-Dateien werden nicht vorbereitet"));
    else updateResult_ = await(update_);
  }
  if (!*updateResult_) return base::fail(updateResult_->error());
  // The hashes still read the packed copy: it stays where it is until they are done.
  awaitDigests();
  return root_ / "Update";
}

void PayloadPass::awaitDigests() {
  if (digestsAwaited_) return;
  digestsAwaited_ = true;
  if (hashes_.valid()) await(hashes_);
  if (update_.valid() && !updateResult_) updateResult_ = await(update_);
  for (auto& archive : followed_) digests_.emplace_back(archive->name, await(archive->digest));
}

const std::vector<PayloadPass::Component>& PayloadPass::awaitComponents() {
  if (componentsAwaited_) return components_;
  componentsAwaited_ = true;
  (void)awaitMembers();
  awaitDigests();
  // Both threads met the components in the same order; a component the hashing thread did not
  // reach keeps its "nicht gelesen".
  for (std::size_t i = 0; i < components_.size() && i < digests_.size(); ++i) {
    if (digests_[i].first == components_[i].name) components_[i].digest = digests_[i].second;
  }
  std::sort(components_.begin(), components_.end(),
            [](const Component& a, const Component& b) { return a.name < b.name; });
  return components_;
}

}  // namespace zrk::installer
