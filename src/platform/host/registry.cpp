// Host stand-in of the registry below HKEY_LOCAL_MACHINE: one folder per key, one file per
// value, below "<host root>/registry/HKLM". Names are folded to lower case and escaped, so
// lookups ignore case as on Windows and no name can leave its folder.
#include "platform/registry.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file.h"
#include "platform/host/host_root.h"
#include "platform/host/registry_value_file.h"

namespace zrk::platform::registry {
namespace {

namespace fs = std::filesystem;

using host::escapedName;
using host::writeTemporary;

fs::path hiveFolder() { return host::hostRoot() / "registry" / "HKLM"; }

base::Error notExist(std::string_view what) {
  return base::Error(std::string(what), {base::Kind::NotExist});
}

base::Error ioError(std::string_view op, const fs::path& path, std::error_code code) {
  return fileError(op, path, code);
}

// The folder of a key; errors for an empty path or an empty element ("A\\\\B").
base::Result<fs::path> keyFolder(std::string_view keyPath) {
  if (keyPath.empty()) return base::fail(base::Error("registry: empty key path", {base::Kind::InvalidInput}));
  fs::path folder = hiveFolder();
  std::size_t start = 0;
  while (start <= keyPath.size()) {
    std::size_t end = keyPath.find('\\', start);
    if (end == std::string_view::npos) end = keyPath.size();
    std::string_view element = keyPath.substr(start, end - start);
    if (element.empty()) {
      return base::fail(base::Error(fmt::format("registry: invalid key path {}", keyPath), {base::Kind::InvalidInput}));
    }
    folder /= "k." + escapedName(element);
    start = end + 1;
  }
  return folder;
}

fs::path valueFile(const fs::path& key, std::string_view name) { return key / ("v." + escapedName(name)); }

base::Result<fs::path> existingKey(std::string_view keyPath) {
  auto folder = keyFolder(keyPath);
  if (!folder) return folder;
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return base::fail(notExist(fmt::format("registry key {} not found", keyPath)));
  return folder;
}

// A GUID of version 4 in the registry's form: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
base::Result<std::string> randomGuid() {
  std::array<unsigned char, 16> b{};
  if (::getrandom(b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) {
    return base::failf("registry: random source failed: {}", std::strerror(errno));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex;
  for (unsigned char c : b) hex += fmt::format("{:02x}", c);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

// Replaces the value file atomically, so a reader sees the old or the new value, never a part.
base::Result<void> writeValue(std::string_view keyPath, std::string_view name, const hostfile::Value& value) {
  auto folder = existingKey(keyPath);
  if (!folder) return base::fail(folder.error());
  auto temporary = writeTemporary(*folder, hostfile::encode(value));
  if (!temporary) return base::fail(temporary.error());
  std::error_code ec;
  fs::rename(*temporary, valueFile(*folder, name), ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(*temporary, ignored);
    return base::fail(ioError("set registry value", valueFile(*folder, name), ec));
  }
  return {};
}

base::Result<hostfile::Value> readValue(std::string_view keyPath, std::string_view name) {
  auto folder = existingKey(keyPath);
  if (!folder) return base::fail(folder.error());
  fs::path file = valueFile(*folder, name);
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::fail(notExist(fmt::format("registry value {} of {} not found", name, keyPath)));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return base::fail(ioError("read registry value", file, std::error_code(EIO, std::generic_category())));
  auto value = hostfile::decode(content.str());
  if (!value) return base::fail(base::wrap(fmt::format("registry value {} of {}", name, keyPath), value.error()));
  return value;
}

base::Error wrongType(std::string_view keyPath, std::string_view name, std::string_view wanted) {
  return base::Error(fmt::format("registry value {} of {} is no {}", name, keyPath, wanted), {base::Kind::InvalidInput});
}

}  // namespace

base::Result<void> createKey(std::string_view keyPath) {
  auto folder = keyFolder(keyPath);
  if (!folder) return base::fail(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return base::fail(ioError("create registry key", *folder, ec));
  return {};
}

base::Result<bool> keyExists(std::string_view keyPath) {
  auto folder = keyFolder(keyPath);
  if (!folder) return base::fail(folder.error());
  std::error_code ec;
  bool exists = fs::is_directory(*folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return base::fail(ioError("stat registry key", *folder, ec));
  return exists;
}

base::Result<void> setString(std::string_view keyPath, std::string_view name, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return base::fail(base::Error(fmt::format("registry value {} of {}: a string holds no NUL character", name, keyPath),
                                  {base::Kind::InvalidInput}));
  }
  return writeValue(keyPath, name, hostfile::Value(std::string(value)));
}

base::Result<void> setDword(std::string_view keyPath, std::string_view name, std::uint32_t value) {
  return writeValue(keyPath, name, hostfile::Value(value));
}

base::Result<std::string> queryString(std::string_view keyPath, std::string_view name) {
  auto value = readValue(keyPath, name);
  if (!value) return base::fail(value.error());
  if (auto* text = std::get_if<std::string>(&*value)) return std::move(*text);
  return base::fail(wrongType(keyPath, name, "string"));
}

base::Result<std::uint32_t> queryDword(std::string_view keyPath, std::string_view name) {
  auto value = readValue(keyPath, name);
  if (!value) return base::fail(value.error());
  if (auto* number = std::get_if<std::uint32_t>(&*value)) return *number;
  return base::fail(wrongType(keyPath, name, "DWORD"));
}

base::Result<void> deleteKey(std::string_view keyPath) {
  auto folder = existingKey(keyPath);
  if (!folder) return base::fail(folder.error());
  std::error_code ec;
  fs::remove_all(*folder, ec);
  if (ec) return base::fail(ioError("delete registry key", *folder, ec));
  return {};
}

base::Result<std::string> machineGuid() {
  auto existing = queryString(kCryptographyKey, kMachineGuidValue);
  if (existing || !base::is(existing.error(), base::Kind::NotExist)) return existing;
  if (auto created = createKey(kCryptographyKey); !created) return base::fail(created.error());
  auto folder = keyFolder(kCryptographyKey);
  if (!folder) return base::fail(folder.error());
  auto guid = randomGuid();
  if (!guid) return guid;
  auto temporary = writeTemporary(*folder, *guid);
  if (!temporary) return base::fail(temporary.error());
  // link() fails when another process created the value first; then its value counts.
  int linked = ::link(temporary->c_str(), valueFile(*folder, kMachineGuidValue).c_str());
  int linkErrno = errno;
  std::error_code ignored;
  fs::remove(*temporary, ignored);
  if (linked != 0 && linkErrno != EEXIST) {
    return base::fail(ioError("create machine GUID", valueFile(*folder, kMachineGuidValue),
                              std::error_code(linkErrno, std::generic_category())));
  }
  return queryString(kCryptographyKey, kMachineGuidValue);
}

}  // namespace zrk::platform::registry
