#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zrk::testing {

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A fixture that gives each test its own TempDir as `dir`.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir dir;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);
// The names of the entries of `folder`; none when it does not exist.
std::set<std::string> fileNames(const std::filesystem::path& folder);

}  // namespace zrk::testing
