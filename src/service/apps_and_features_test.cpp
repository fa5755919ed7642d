// The entry in the list of installed programs, written to this computer's registry (the host
// stand-in, or under Wine the real one) and read back through the registry interface and,
// under Wine, with the system's "reg query".
#include "service/apps_and_features.h"

#include <ctime>
#include <fstream>
#include <random>
#include <regex>

#include <gtest/gtest.h>
#include <zrk/settings.h>

#include "global/utf8_path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "service/service_handler.h"
#include "service/service_test_support.h"

namespace zrk::service {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;

// Noon of the given local date.
std::chrono::system_clock::time_point localNoon(int year, int month, int day) {
  // Builds the time from local calendar fields, the reverse of what localDate does, so the
  // expected date holds in the time zone of the computer running the test. Noon keeps it well away
  // from the change of day.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  // A negative value lets mktime find out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Gives each test a small installation folder of known size and the path text expected in the
// entry. The helper methods are members so that they can use both; EntryInTheRegistry calls them
// one after another.
class AppsAndFeaturesTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The folder names contain spaces, so the expected uninstall commands depend on the quotes
    // round the path.
    installDir = fs::absolute(dir / "Program Files" / "QUENZ Veltrana");
    fs::create_directories(installDir / "kts");
    std::ofstream(installDir / "zrk.exe") << "x";
    // Lies in a subfolder, so the expected size is reached only if the count descends: 1 byte of
    // "zrk.exe" and 3000 here make 3001.
    std::ofstream(installDir / "kts" / "kts.exe") << std::string(3000, 'k');
    exe = global::utf8Of(installDir / "zrk.exe");
  }

  void writtenWithItsTypesAndRemovedOnce();
  void requiredValuesMissingWriteNothing();
  void deletedByHandMeansNotInstalledAlthoughTheServiceExists();
  // The folder that stands for the installation; InstallLocation must name it.
  fs::path installDir;
  // The path of "zrk.exe" as UTF-8 text, the form in which DisplayIcon and both uninstall commands
  // carry it.
  std::string exe;
};

// Checks the derived values alone; nothing is written to the registry here, so this test does not
// compete for the shared key.
TEST_F(AppsAndFeaturesTest, NewConfigFillsEveryValue) {
  Config c = NewConfig("https://www.quenz.invalid", "support@quenz.invalid", installDir / "zrk.exe", "-uninstall",
                       localNoon(2026, 9, 10));
  EXPECT_EQ(c.DisplayName, "QUENZ-Veltrana");
  EXPECT_EQ(c.ApplicationVersion, settings::applicationVersion);
  EXPECT_EQ(c.DisplayVersion, settings::applicationVersion);
  EXPECT_EQ(c.Publisher, "QUENZ Rechenzentrum GmbH");
  EXPECT_EQ(c.DisplayIcon, exe);
  EXPECT_EQ(c.URLInfoAbout, "https://www.quenz.invalid");
  EXPECT_EQ(c.Contact, "support@quenz.invalid");
  EXPECT_EQ(c.InstallDate, "20260910");
  EXPECT_EQ(c.UninstallString, "\"" + exe + "\" -uninstall");
  EXPECT_EQ(c.QuietUninstallString, "\"" + exe + "\" -uninstall -silent");
  EXPECT_EQ(c.InstallLocation, global::utf8Of(installDir));
  EXPECT_EQ(c.EstimatedSize, 3u);  // 3001 bytes, rounded up to whole KiB

  // Single-digit months and days keep two digits; the year's first day stays on its date.
  EXPECT_EQ(NewConfig("", "", installDir / "zrk.exe", "-uninstall", localNoon(2027, 1, 2)).InstallDate, "20270102");
  // A folder that does not exist counts as size 0 and raises no exception.
  EXPECT_EQ(InstalledSizeKiB(installDir / "missing"), 0u);
}

// Follows one entry through its life: written over an existing key, read back with names, types
// and values, deleted, and deleted a second time. It leaves no key behind when it passes.
void AppsAndFeaturesTest::writtenWithItsTypesAndRemovedOnce() {
  // The key exists beforehand with a foreign value and an old date. The write must open it,
  // replace "InstallDate" and leave "Comments" as it is.
  ASSERT_TRUE(registry::createKey(kAppsAndFeaturesKey).has_value());
  ASSERT_TRUE(registry::setString(kAppsAndFeaturesKey, "Comments", "von Hand").has_value());
  ASSERT_TRUE(registry::setString(kAppsAndFeaturesKey, "InstallDate", "20250101").has_value());

  Config c = NewConfig("https://www.quenz.invalid", "support@quenz.invalid", installDir / "zrk.exe", "-uninstall",
                       localNoon(2026, 9, 10));
  auto added = AddToAppsAndFeatures(c);
  ASSERT_TRUE(added.has_value()) << added.error().text();
  // The installed check reads the same key, so it must turn true with the write and false again
  // after the removal below.
  EXPECT_TRUE(IsZRKServiceInstalled());

  const std::vector<std::pair<std::string, std::string>> strings = {
      {"DisplayName", "QUENZ-Veltrana"},
      {"ApplicationVersion", std::string(settings::applicationVersion)},
      {"Publisher", "QUENZ Rechenzentrum GmbH"},
      {"DisplayIcon", exe},
      {"DisplayVersion", std::string(settings::applicationVersion)},
      {"URLInfoAbout", "https://www.quenz.invalid"},
      {"Contact", "support@quenz.invalid"},
      {"InstallDate", "20260910"},
      {"UninstallString", "\"" + exe + "\" -uninstall"},
      {"InstallLocation", global::utf8Of(installDir)},
      {"QuietUninstallString", "\"" + exe + "\" -uninstall -silent"},
      {"Comments", "von Hand"},  // values of others are left alone
  };
  for (const auto& [name, value] : strings) {
    // The fallback text differs from all expected values, so a value that cannot be read fails the
    // comparison instead of passing by chance.
    EXPECT_EQ(registry::queryString(kAppsAndFeaturesKey, name).value_or("<missing>"), value) << name;
    // Reading the value as a number must be refused as the wrong type, which shows that it was
    // stored as a string.
    EXPECT_TRUE(base::is(registry::queryDword(kAppsAndFeaturesKey, name).error(), base::Kind::InvalidInput)) << name;
  }
  const std::vector<std::pair<std::string, std::uint32_t>> numbers = {
      {"EstimatedSize", 3}, {"NoModify", 1}, {"NoRepair", 1}};
  for (const auto& [name, value] : numbers) {
    // 0xDEAD matches none of the expected numbers, so a missing value or one of another type fails
    // here.
    EXPECT_EQ(registry::queryDword(kAppsAndFeaturesKey, name).value_or(0xDEAD), value) << name;
  }

#ifdef _WIN32
  // The system's own reader of the registry sees the same entry.
  std::vector<std::string> args{"query", "HKLM\\" + std::string(kAppsAndFeaturesKey)};
  auto listed = platform::process::runAndCollect("reg", args, base::Context());
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  EXPECT_EQ(listed->exitCode, 0) << listed->text;
  // Looks for one output line holding name, type and value, separated by whitespace. The arguments
  // go into the pattern unescaped, so they must be free of characters with a meaning in regular
  // expressions.
  auto shows = [&](const std::string& name, const std::string& type, const std::string& value) {
    std::regex line("(^|\\n)\\s*" + name + "\\s+" + type + "\\s+" + value + "\\s*(\\r?\\n|$)", std::regex::icase);
    return std::regex_search(listed->text, line);
  };
  EXPECT_TRUE(shows("InstallDate", "REG_SZ", "20260910")) << listed->text;
  EXPECT_TRUE(shows("DisplayName", "REG_SZ", "QUENZ-Veltrana")) << listed->text;
  EXPECT_TRUE(shows("Publisher", "REG_SZ", "QUENZ Rechenzentrum GmbH")) << listed->text;
  EXPECT_TRUE(shows("EstimatedSize", "REG_DWORD", "0x3")) << listed->text;
  EXPECT_TRUE(shows("NoModify", "REG_DWORD", "0x1")) << listed->text;
  EXPECT_TRUE(shows("NoRepair", "REG_DWORD", "0x1")) << listed->text;
  // Searched as plain text: the full command contains a path with backslashes, which a pattern
  // would take for escapes.
  EXPECT_NE(listed->text.find("-uninstall -silent"), std::string::npos) << listed->text;
#endif

  ASSERT_TRUE(RemoveFromAppsAndFeatures().has_value());
  EXPECT_FALSE(IsZRKServiceInstalled());
  // The second removal must report the missing entry as NotExist and not pass silently.
  auto twice = RemoveFromAppsAndFeatures();
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(base::is(twice.error(), base::Kind::NotExist)) << twice.error().text();
}

// Expects the key to be absent on entry, since it ends by checking that none was created. That is
// why it runs before the other two helpers.
void AppsAndFeaturesTest::requiredValuesMissingWriteNothing() {
  Config full = NewConfig("u", "m", installDir / "zrk.exe", "-uninstall");
  // The unary plus turns each captureless lambda into a plain function pointer; without it the two
  // lambdas would have different types and the list could not be deduced.
  for (auto clear : {+[](Config& c) { c.DisplayName.clear(); }, +[](Config& c) { c.UninstallString.clear(); }}) {
    // A fresh copy for each round, so that just one required value is empty at a time.
    Config c = full;
    clear(c);
    auto added = AddToAppsAndFeatures(c);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().text(), "erforderliche Konfigurationswerte 'DisplayName' und 'UninstallString' fehlen");
    // A registry error counts as "exists" and fails the check, so an unreadable registry cannot
    // pass for an absent key.
    EXPECT_FALSE(registry::keyExists(kAppsAndFeaturesKey).value_or(true));
  }
}

// Whether the suite is installed follows the entry, not the service.
void AppsAndFeaturesTest::deletedByHandMeansNotInstalledAlthoughTheServiceExists() {
  // A random number in the name makes a clash with a probe service of another test process
  // unlikely.
  std::random_device random;
  const std::string name = "ZrkProbe" + std::to_string(random() % 100000);
  auto manager = platform::scm::connect();
  ASSERT_TRUE(manager.has_value()) << manager.error().text();
  // The service is registered but not started here; its existence is all the check needs.
  auto service = (*manager)->create({name, "ZRK Probe", platform::scm::quoteBinaryPath(exe)});
  ASSERT_TRUE(service.has_value()) << service.error().text();

  ASSERT_TRUE(AddToAppsAndFeatures(NewConfig("u", "m", installDir / "zrk.exe", "-uninstall")).has_value());
  EXPECT_TRUE(IsZRKServiceInstalled());
  // Deletes the key directly through the registry interface, as a user would by hand, and not
  // through RemoveFromAppsAndFeatures.
  ASSERT_TRUE(registry::deleteKey(kAppsAndFeaturesKey).has_value());
  EXPECT_FALSE(IsZRKServiceInstalled());
  // Shows that the service is still there, so the false result above came from the missing entry
  // alone.
  EXPECT_TRUE((*manager)->open(name).has_value());
  EXPECT_TRUE((*service)->remove().has_value());
}

// One test for everything that writes the entry: under Wine the registry is shared by every
// test process, and the entry's key is fixed.
TEST_F(AppsAndFeaturesTest, EntryInTheRegistry) {
  (void)RemoveFromAppsAndFeatures();  // a leftover of an interrupted run under Wine
  {
    // Each step runs in a method of its own: a failed ASSERT leaves just that method, the
    // following steps still run, and the trace names the step in the failure message.
    SCOPED_TRACE("required values");
    requiredValuesMissingWriteNothing();
  }
  {
    // Starts without a key, as the step before must not have created one, and puts its own foreign
    // value there first.
    SCOPED_TRACE("written and removed");
    writtenWithItsTypesAndRemovedOnce();
  }
  {
    SCOPED_TRACE("deleted by hand");
    deletedByHandMeansNotInstalledAlthoughTheServiceExists();
  }
  (void)RemoveFromAppsAndFeatures();
}

}  // namespace
}  // namespace zrk::service
