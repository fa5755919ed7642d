#include "platform/folder_access.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/file_lock.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include "platform/windows/security_descriptor.h"
#include "platform/windows/utf16.h"

#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zrk::platform {
namespace {

namespace fs = std::filesystem;
using FolderAccessTest = testing::TempDirTest;

#ifdef _WIN32

// One entry of an access list as its SDDL text gives it.
struct Entry {
  std::string type;   // "A": allowed
  std::string flags;  // "OICI": inherited by files and folders below; "": the object's own
  unsigned rights = 0;
  std::string account;  // "SY", "BA", "BU" or a SID
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "(" << e.type << ";" << e.flags << ";0x" << std::hex << e.rights << std::dec << ";" << e.account
             << ")";
}

// The rights of an entry: a hexadecimal number or a row of two-letter names.
unsigned rightsOf(const std::string& text) {
  if (text.starts_with("0x")) return static_cast<unsigned>(std::stoul(text, nullptr, 16));
  static const std::vector<std::pair<std::string, unsigned>> names = {
      {"FA", FILE_ALL_ACCESS}, {"FR", FILE_GENERIC_READ}, {"FW", FILE_GENERIC_WRITE}, {"FX", FILE_GENERIC_EXECUTE},
      {"GA", GENERIC_ALL},     {"GR", GENERIC_READ},      {"GW", GENERIC_WRITE},      {"GX", GENERIC_EXECUTE},
      {"RC", READ_CONTROL},    {"SD", DELETE},            {"WD", WRITE_DAC},          {"WO", WRITE_OWNER}};
  unsigned rights = 0;
  for (std::size_t at = 0; at + 2 <= text.size(); at += 2) {
    auto name = text.substr(at, 2);
    auto found = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
    EXPECT_NE(found, names.end()) << "unknown right " << name;
    if (found != names.end()) rights |= found->second;
  }
  return rights;
}

// The descriptor as SDDL text, split into owner, list flags and entries.
struct Sddl {
  std::string owner;
  std::string listFlags;
  std::vector<Entry> entries;
};

Sddl sddlOf(win32::SecurityDescriptor& sd) {
  wchar_t* wide = nullptr;
  EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      sd.get(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &wide, nullptr));
  std::string text = wide ? win32::toUtf8(wide) : "";
  LocalFree(wide);
  Sddl result;
  auto list = text.find("D:");
  if (text.starts_with("O:")) result.owner = text.substr(2, list == std::string::npos ? std::string::npos : list - 2);
  if (list == std::string::npos) return result;
  auto first = text.find('(', list);
  result.listFlags = text.substr(list + 2, first - list - 2);
  for (auto open = first; open != std::string::npos; open = text.find('(', open + 1)) {
    auto close = text.find(')', open);
    std::vector<std::string> parts;
    std::string part;
    for (char c : text.substr(open + 1, close - open - 1)) {
      if (c == ';') parts.push_back(std::exchange(part, {}));
      else part += c;
    }
    parts.push_back(part);
    EXPECT_EQ(parts.size(), 6u) << text;
    if (parts.size() == 6) result.entries.push_back({parts[0], parts[1], rightsOf(parts[2]), parts[5]});
  }
  return result;
}

std::string processUser() {
  auto sid = win32::processUserSid();
  EXPECT_TRUE(sid);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(sid->data(), &text);
  std::string result = win32::toUtf8(text);
  LocalFree(text);
  return result;
}

// The access rights of each kind of the suite's folders and files, as the README lists them.
struct Row {
  Access access;
  std::string owner;  // empty: the creator's
  std::vector<std::pair<std::string, unsigned>> grants;
};

std::vector<Row> table() {
  const unsigned readExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  return {
      {Access::Configuration, "BA", {{"SY", FILE_ALL_ACCESS}, {"BA", FILE_ALL_ACCESS}, {"BU", FILE_GENERIC_READ}}},
      {Access::Secret, "BA", {{"SY", FILE_ALL_ACCESS}, {"BA", FILE_ALL_ACCESS}}},
      {Access::Installation, "BA", {{"SY", FILE_ALL_ACCESS}, {"BA", FILE_ALL_ACCESS}, {"BU", readExecute}}},
      {Access::TestFolder, "", {{processUser(), FILE_ALL_ACCESS}, {"BA", FILE_ALL_ACCESS}}},
  };
}

TEST(SecurityDescriptorTest, EachKindIsItsTableRowAsSddl) {
  for (const Row& row : table()) {
    for (bool folder : {true, false}) {
      SCOPED_TRACE(std::string(accessName(row.access)) + (folder ? " folder" : " file"));
      auto sd = win32::securityDescriptorFor(row.access, folder);
      ASSERT_TRUE(sd) << sd.error().text();
      Sddl sddl = sddlOf(**sd);
      EXPECT_EQ(sddl.owner, row.owner);
      EXPECT_EQ(sddl.listFlags, "P") << "protected: nothing inherited from the folder above";
      std::vector<Entry> expected;
      for (const auto& [account, rights] : row.grants) expected.push_back({"A", folder ? "OICI" : "", rights, account});
      EXPECT_EQ(sddl.entries, expected);
    }
  }
}

TEST(SecurityDescriptorTest, NoKindLetsUsersWrite) {
  const unsigned writing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                           FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (Access access : {Access::Configuration, Access::Secret, Access::Installation}) {
    auto sd = win32::securityDescriptorFor(access, true);
    ASSERT_TRUE(sd);
    for (const Entry& entry : sddlOf(**sd).entries) {
      if (entry.account == "SY" || entry.account == "BA") continue;
      EXPECT_EQ(entry.rights & writing, 0u) << accessName(access) << " " << entry;
    }
  }
}

TEST_F(FolderAccessTest, FoldersAndSecretFilesAreCreatedWithTheirDescriptor) {
  // Wine accepts a descriptor at creation without storing it, so only the calls can be seen.
  for (Access access : {Access::Configuration, Access::Secret, Access::Installation, Access::TestFolder}) {
    const auto folder = dir / std::string(accessName(access));
    auto made = makeDirectory(folder, fs::perms(0755), access);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_TRUE(fs::is_directory(folder));
    auto again = makeDirectory(folder, fs::perms(0755), access);
    ASSERT_FALSE(again);
    EXPECT_TRUE(base::is(again.error(), base::Kind::Exist));
    auto taken = takeOver(folder, access);
    EXPECT_TRUE(taken) << taken.error().text();
  }
  auto file = openFile(dir / "seed.file", OpenFlags::WriteOnly | OpenFlags::Create | OpenFlags::MachineSecret,
                       fs::perms(0600));
  ASSERT_TRUE(file) << file.error().text();
  auto lock = lockFile(dir / "seed.file.lock", Access::Secret);
  ASSERT_TRUE(lock) << lock.error().text();
}

TEST_F(FolderAccessTest, WhatThisProcessCreatedIsTrusted) {
  ASSERT_TRUE(makeDirectory(dir / "ours", fs::perms(0755), Access::Configuration));
  auto ownership = readOwnership(dir / "ours");
  ASSERT_TRUE(ownership) << ownership.error().text();
  EXPECT_TRUE(ownership->trusted()) << ownership->owner;
  EXPECT_FALSE(ownership->owner.empty());
}

#else

TEST_F(FolderAccessTest, TheHostKeepsThePermissionBitsItIsGiven) {
  const mode_t old = ::umask(022);
  ASSERT_TRUE(makeDirectory(dir / "config", fs::perms(0755), Access::Configuration));
  ASSERT_TRUE(makeDirectory(dir / "zrkcerts", fs::perms(0700), Access::Secret));
  auto file = openFile(dir / "seed.file", OpenFlags::WriteOnly | OpenFlags::Create | OpenFlags::MachineSecret,
                       fs::perms(0644));
  ASSERT_TRUE(file) << file.error().text();
  auto lock = lockFile(dir / "seed.file.lock", Access::Secret);
  ASSERT_TRUE(lock) << lock.error().text();
  ::umask(old);
  EXPECT_EQ(fs::status(dir / "config").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir / "zrkcerts").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(dir / "seed.file").permissions(), fs::perms(0600)) << "a secret loses group and others";
  EXPECT_EQ(fs::status(dir / "seed.file.lock").permissions(), fs::perms(0600));
}

TEST_F(FolderAccessTest, ALinkIsNeverTheSuitesFolder) {
  ASSERT_TRUE(makeDirectory(dir / "elsewhere", fs::perms(0755), Access::Configuration));
  fs::create_directory_symlink(dir / "elsewhere", dir / "config");
  auto ownership = readOwnership(dir / "config");
  ASSERT_FALSE(ownership);
  EXPECT_TRUE(base::is(ownership.error(), base::Kind::InvalidInput));
  EXPECT_EQ(ownership.error().text(), (dir / "config").string() +
                                          " ist eine Verknüpfung (symbolischer Link oder Verzeichnisverbindung) und "
                                          "wird nicht verwendet");
}

TEST_F(FolderAccessTest, AFolderOfAnotherUserIsNotTrustedAndNotTakenOver) {
  ASSERT_TRUE(makeDirectory(dir / "ours", fs::perms(0755), Access::Configuration));
  auto ours = readOwnership(dir / "ours");
  ASSERT_TRUE(ours) << ours.error().text();
  EXPECT_TRUE(ours->trusted());

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_TRUE(makeDirectory(dir / "planted", fs::perms(0755), Access::Configuration));
  ASSERT_EQ(::chown((dir / "planted").c_str(), 4242, 4242), 0);
  auto planted = readOwnership(dir / "planted");
  ASSERT_TRUE(planted) << planted.error().text();
  EXPECT_FALSE(planted->ownerTrusted);
  EXPECT_EQ(planted->owner, "uid 4242");
  auto taken = takeOver(dir / "planted", Access::Configuration);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(base::is(taken.error(), base::Kind::PermissionDenied));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "planted").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4242u) << "the host never changes the owner";
}

#endif

}  // namespace
}  // namespace zrk::platform
