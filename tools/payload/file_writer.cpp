/*
 * Writes files through a large stream buffer and hashes data on its way to another writer,
 * reporting stream failures as results.
 */
#include "file_writer.h"

#include <fmt/format.h>

namespace zrk::payloadtool {

FileWriter::FileWriter(std::filesystem::path path) : path_(std::move(path)), buffer_(1 << 20) {}

base::Result<std::unique_ptr<FileWriter>> FileWriter::create(const std::filesystem::path& path) {
  std::unique_ptr<FileWriter> writer(new FileWriter(path));
  // The buffer has to be set before the file is opened, as a later call may have no effect.
  writer->out_.rdbuf()->pubsetbuf(writer->buffer_.data(), static_cast<std::streamsize>(writer->buffer_.size()));
  writer->out_.open(path, std::ios::binary | std::ios::trunc);
  if (!writer->out_.is_open()) return base::failf("die Datei {} konnte nicht angelegt werden", path.string());
  return writer;
}

base::Result<void> FileWriter::write(std::span<const std::uint8_t> data) {
  // Success may only mean that the bytes reached the buffer; close() flushes the rest and reports
  // a failure there.
  out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out_) return base::failf("die Datei {} konnte nicht geschrieben werden", path_.string());
  return {};
}

base::Result<void> FileWriter::close() {
  out_.close();
  if (!out_) return base::failf("die Datei {} konnte nicht geschrieben werden", path_.string());
  return {};
}

base::Result<void> HashingWriter::write(std::span<const std::uint8_t> data) {
  // The digests take the data before the sink does, so after a failed write they cover bytes the
  // sink may lack.
  blake2b_.update(data);
  sha256_.update(data);
  return sink_.write(data);
}

std::string upperHex(crypto::ByteView bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) hex += fmt::format("{:02X}", b);
  return hex;
}

}  // namespace zrk::payloadtool
