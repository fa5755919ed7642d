#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zrk::platform::registry {

// Keys below HKEY_LOCAL_MACHINE, named by their path with backslashes
// ("SOFTWARE\\Microsoft\\Cryptography"). Names of keys and values compare without regard to
// case, as on Windows. Every operation uses the 64-bit view of the registry.
//
// Windows: the real registry (RegCreateKeyExW, RegOpenKeyExW, RegSetValueExW,
// RegQueryValueExW, RegDeleteTreeW, each with KEY_WOW64_64KEY).
// Host: a stand-in that keeps each key as a folder and each value as a file below
// "<host root>/registry/HKLM", where the host root is the environment variable ZRK_HOST_ROOT
// or, when it is not set, "/var/lib/zrk-host".
//
// Errors carry the key path in the text; a missing key or value has Kind::NotExist, a denied
// access Kind::PermissionDenied.

// Creates the key and its missing parents; an existing key is success.
base::Result<void> createKey(std::string_view keyPath);

// True when the key exists.
base::Result<bool> keyExists(std::string_view keyPath);

// Writes a string value (REG_SZ) into an existing key; Kind::NotExist when the key is missing,
// Kind::InvalidInput when the value holds a NUL character. An empty name is the key's default
// value.
base::Result<void> setString(std::string_view keyPath, std::string_view name, std::string_view value);

// Reads a string value (REG_SZ or REG_EXPAND_SZ, not expanded); Kind::NotExist when the key
// or the value is missing, Kind::InvalidInput when the value is of another type.
base::Result<std::string> queryString(std::string_view keyPath, std::string_view name);

// Writes a 32-bit number value (REG_DWORD) into an existing key; Kind::NotExist when the key
// is missing.
base::Result<void> setDword(std::string_view keyPath, std::string_view name, std::uint32_t value);

// Reads a REG_DWORD value; Kind::NotExist when the key or the value is missing,
// Kind::InvalidInput when the value is of another type.
base::Result<std::uint32_t> queryDword(std::string_view keyPath, std::string_view name);

// Deletes the key with all its subkeys and values; Kind::NotExist when it is missing.
base::Result<void> deleteKey(std::string_view keyPath);

inline constexpr std::string_view kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";
inline constexpr std::string_view kMachineGuidValue = "MachineGuid";

// The machine GUID: the value "MachineGuid" under kCryptographyKey. The host stand-in creates
// it once, as a random GUID in lower case, when it is missing; later calls return the same
// text. Windows never creates it.
base::Result<std::string> machineGuid();

}  // namespace zrk::platform::registry
