#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace zrk::base {
namespace {

TEST(Error, WrapJoinsTextsAndKeepsKindsThroughEveryLayer) {
  Error root("zugriff verweigert", {Kind::PermissionDenied});
  Error outer = wrap("konnte Datei nicht öffnen", wrap("open config.json", root));
  EXPECT_EQ(outer.text(), "konnte Datei nicht öffnen: open config.json: zugriff verweigert");
  EXPECT_TRUE(is(outer, Kind::PermissionDenied));
  EXPECT_FALSE(is(outer, Kind::NotExist));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->text(), "zugriff verweigert");
}

TEST(Error, WrapAsKeepsCauseButUsesOwnText) {
  Error warn = Error("nur eine Warnung").tag(Kind::Warning);
  Error outer = wrapAs("Schritt fehlgeschlagen", warn);
  EXPECT_EQ(outer.text(), "Schritt fehlgeschlagen");
  EXPECT_TRUE(isWarning(outer));
}

TEST(Error, FormatsIntoFmt) {
  EXPECT_EQ(fmt::format("[{}]", errorf("port {} belegt", 8080)), "[port 8080 belegt]");
  Result<int> r = failf("x{}", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "x1");
}

}  // namespace
}  // namespace zrk::base
