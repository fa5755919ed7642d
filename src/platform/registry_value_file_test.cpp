// The value files of the host registry stand-in (the stand-in's own format).
#ifndef _WIN32
#include "platform/host/registry_value_file.h"

#include <gtest/gtest.h>

namespace zrk::platform::registry::hostfile {
namespace {

TEST(RegistryValueFile, EncodesAndDecodesBothTypes) {
  for (const Value& value : {Value(std::string()), Value(std::string("QUENZ-Veltrana")), Value(std::string("\\0 is text")),
                             Value(0u), Value(1u), Value(4294967295u)}) {
    auto decoded = decode(encode(value));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(*decoded, value);
  }
  // Files of the stand-in before numbers existed hold a bare string.
  EXPECT_EQ(decode("8f2c1a4e-0000-4000-8000-000000000000").value(), Value(std::string("8f2c1a4e-0000-4000-8000-000000000000")));
}

TEST(RegistryValueFile, RefusesDamagedFiles) {
  using namespace std::string_literals;
  for (const std::string& content : {"\0"s, "\0qword\n1"s, "\0dword\n"s, "\0dword\n-1"s, "\0dword\n 1"s,
                                     "\0dword\n01"s, "\0dword\n4294967296"s, "\0dword\n12x"s, "\0dword12"s}) {
    auto decoded = decode(content);
    ASSERT_FALSE(decoded.has_value()) << content.substr(1);
    EXPECT_TRUE(base::is(decoded.error(), base::Kind::InvalidInput));
  }
}

}  // namespace
}  // namespace zrk::platform::registry::hostfile
#endif
