/*
 * Checks level filtering, field copying and hooks through the public Logger and Entry calls. Lines
 * are captured in memory and compared as whole strings, so order, spacing and line ends count too.
 */
#include <gtest/gtest.h>

#include "logging/logger.h"

namespace zrk::logging {
namespace {

class MemoryWriter : public base::Writer {
 public:
  base::Result<void> write(std::span<const std::uint8_t> data) override {
    text.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  std::string text;
};

std::shared_ptr<Logger> messageOnlyLogger(Level level, std::shared_ptr<MemoryWriter> out) {
  auto formatter = std::make_shared<ZrkFormatter>();
  // Leaving out %time% keeps the text independent of the clock.
  formatter->LogFormat = "%level% %context% %msg% %meta%";
  return Logger::Create(level, formatter, out);
}

TEST(Logger, WritesOnlyEnabledLevels) {
  auto out = std::make_shared<MemoryWriter>();
  auto entry = messageOnlyLogger(Level::Warning, out)->entry();
  entry->trace("t");
  entry->debug("d");
  entry->info("i");
  entry->warning("w");
  entry->error("e");
  entry->log(Level::Panic, "p");
  // An entry without a "context" field shows "missing", and the space before the empty %meta% is
  // trimmed.
  EXPECT_EQ(out->text, "WARNING missing w\nERROR missing e\nPANIC missing p\n");
}

TEST(Entry, FieldsAreAddedToACopy) {
  auto out = std::make_shared<MemoryWriter>();
  auto base = messageOnlyLogger(Level::Trace, out)->entry()->withField("context", "install");
  // This "context" replaces the inherited one in `detailed` only; `base` still logs "install"
  // below.
  auto detailed = base->withFields({{"port", 22220}, {"context", "probe"}});
  detailed->infof("Port {}", 22220);
  base->withError(base::Error("kaputt"))->error("fehlgeschlagen");
  base->info("ohne");
  EXPECT_EQ(out->text,
            "INFO probe Port 22220 {\"port\":22220}\n"
            "ERROR install fehlgeschlagen {\"error\":\"kaputt\"}\n"
            "INFO install ohne\n");
  EXPECT_EQ(base->fields().size(), 1u);
}

TEST(Logger, HooksSeeRecordsEvenWithoutOutput) {
  // Null output: write() returns only after the hooks have run.
  auto logger = Logger::Create(Level::Info, nullptr, nullptr);
  std::vector<std::string> seen;
  logger->addHook([&](const Record& r) { seen.push_back(std::string(levelName(r.level)) + ":" + r.message); });
  logger->entry()->info("a");
  // Debug is below Info here, so write() returns before reaching the hook.
  logger->entry()->debug("hidden");
  logger->setLevel(Level::Debug);
  logger->entry()->debug("b");
  EXPECT_EQ(seen, (std::vector<std::string>{"info:a", "debug:b"}));
}

}  // namespace
}  // namespace zrk::logging
