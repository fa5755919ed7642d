#include "installer/prompts.h"

#include <gtest/gtest.h>

#include "global/utf8_path.h"
#include "installer/prepare_installation.h"
#include "installer/test_installation.h"
#include "support/tree_snapshot.h"

namespace zrk::installer {
namespace {

using zrk::testing::writeFile;
namespace fs = std::filesystem;

using testing::text;

class PromptsTest : public testing::InstallationTest {
 protected:
  int prepare() { return PrepareInstallation(*inst, "", "", 0); }
};

// The end of the input takes the defaults of the questions before the last, but it is never
// the consent that the last one asks for.
TEST_F(PromptsTest, EndOfInputAtAnyQuestionIsNoConsent) {
  // folder, port, test mode, certificate, addresses, host names, final question
  const std::vector<std::string> answers = {"", "", "", "", "", "", ""};
  for (std::size_t given = 0; given < answers.size(); ++given) {
    SCOPED_TRACE(given);
    nextRun();
    input->lines = {answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(given)};
    EXPECT_EQ(prepare(), kPreparationDeclined);
    EXPECT_TRUE(mh->shown("info", "Installationsvorgang vom Benutzer abgebrochen"));
  }
  nextRun();
  input->lines = {answers.begin(), answers.end()};
  EXPECT_EQ(prepare(), kPrepared);
}

TEST_F(PromptsTest, EndOfInputOverAnEarlierInstallationIsNoConsentEither) {
  earlierInstallation(/*running=*/true);
  for (std::size_t given = 0; given < 4; ++given) {
    SCOPED_TRACE(given);
    nextRun();
    input->lines = std::deque<std::string>(given, "");
    EXPECT_EQ(prepare(), kPreparationDeclined);
  }
  nextRun();
  input->lines = {"", "", "", "J"};
  EXPECT_EQ(prepare(), kPrepared);
}

// Every folder form that could be installed but not removed again, or that breaks later, is
// refused at the question, which is asked again; nothing is created for it.
TEST_F(PromptsTest, BadFolderFormsAreAskedAgain) {
  // The answers are typed text: built byte by byte, not through a path.
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  auto below = [&](std::string_view rest) { return text(dir.path()) + sep + std::string(rest); };
  const fs::path good = dir.path() / global::pathOfUtf8("Praxis Müller & Co (Zweigstelle) 100%");
  const fs::path practice = dir / "Praxis";
  writeFile(practice / "patients.db", "data");
  writeFile(practice / "zrk.exe", "");
  const auto practiceBefore = zrk::testing::treeSnapshot(practice);
  struct Case {
    std::string answer;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"ZRK", "ist nicht absolut"},
      {below("ZRK") + sep + ".", "enthält den Abschnitt '.'"},
      {below("a") + sep + ".." + sep + "ZRK", "enthält den Abschnitt '..'"},
      {below("ZRK") + sep, "endet mit einem Trennzeichen"},
      {below("a|b"), "unzulässige Zeichen '|'"},
      {below("a\tb"), "Steuerzeichen"},
      {below("a\x1b" "b"), "Steuerzeichen"},
      {below("M\xfcller"), "kein gültiger UTF-8-Text"},
      {text(practice), "ist nicht leer und enthält keine ZRK-Installation (gefunden: 'patients.db')"},
  };
  for (const auto& c : cases) input->lines.push_back(c.answer);
  input->lines.push_back(text(good));
  for (int i = 0; i < 6; ++i) input->lines.emplace_back("");
  EXPECT_EQ(prepare(), kPrepared);
  EXPECT_EQ(inst->ShellConfiguration.InstallPath, text(good));
  const auto errors = mh->texts("error");
  ASSERT_EQ(errors.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(errors[i].starts_with("Der eingegebene Wert für den Installationspfad ist ungültig: ")) << errors[i];
    EXPECT_NE(errors[i].find(cases[i].why), std::string::npos) << errors[i];
  }
  EXPECT_FALSE(fs::exists(dir / "ZRK"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(zrk::testing::treeSnapshot(practice), practiceBefore);
}

// A typed frontend port whose backend port (10 above it) is a module's port, or that is the
// TLS port, would install a suite of which a part cannot open its port: it is asked again.
TEST_F(PromptsTest, FrontendPortsThatMeetOtherPortsAreAskedAgain) {
  // As start-up leaves it: the module services on their default ports.
  config::AddDefaultServiceMetaInfos(inst->ShellConfiguration);
  input->lines = {"", "22230", "22225", "22250", "23000", "", "", "", "", ""};
  EXPECT_EQ(prepare(), kPrepared);
  EXPECT_EQ(inst->ShellConfiguration.FrontendPort, 23000);
  EXPECT_EQ(inst->ShellConfiguration.BackendPort, 23010);
  EXPECT_EQ(mh->texts("error"), (std::vector<std::string>{
                                    "Der eingegebene Wert für den Frontend-Port ist ungültig: der KTS-Port 22240 ist "
                                    "zugleich der Backend-Port; jeder Port des ZRK muss ein eigener sein",
                                    "Der eingegebene Wert für den Frontend-Port ist ungültig: der Frontend-TLS-Port "
                                    "22225 ist zugleich der Frontend-Port; jeder Port des ZRK muss ein eigener sein",
                                    "Der eingegebene Wert für den Frontend-Port ist ungültig: der DRX-Port 22250 ist "
                                    "zugleich der Frontend-Port; jeder Port des ZRK muss ein eigener sein",
                                }));
}

}  // namespace
}  // namespace zrk::installer
