// The command line: the program's own arguments, and the real executable's answers to "--version"
// and "--probe-locale" under several environments.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "spawn.hpp"

namespace cl = nimbet::command_line;
using nimbet::testing::run_program;
using ::testing::ElementsAreArray;

namespace {

using Args = std::vector<std::string>;

// The test's own home and XDG folders, so that the program's files stay out of the user's; the
// rest of the environment is the case's alone.
std::map<std::string, std::string> with_folders(std::map<std::string, std::string> env) {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    // emplace leaves an existing entry alone, so a case that names one of these folders itself
    // keeps its own value. A variable that is not set here stays unset for the program too.
    if (const char* value = g_getenv(name)) env.emplace(name, value);
  }
  return env;
}

std::string program() {
  const char* bin = g_getenv("NIMBET_BIN");
  // A string must not be built from a null pointer, so an unset variable becomes an empty path,
  // which the executable tests turn into a readable failure.
  return bin ? bin : "";
}

TEST(CommandLine, OwnFlagsAreStrippedHoweverOftenTheyOccur) {
  struct Case {
    Args in, out;
  };
  // Only whole, exact matches are taken out: "--hidden=1", "--Hidden" and "--probe-notifications"
  // stay. The probe flag takes no value, so the "x" after it stays as well. The first element gets
  // no special treatment, which is why the last case ends up empty.
  const Case cases[] = {
      {{"nimbet"}, {"nimbet"}},
      {{"nimbet", "--hidden"}, {"nimbet"}},
      {{"nimbet", "--hidden", "--gapplication-service", "--hidden", "--probe-notification", "x", "--hidden"},
       {"nimbet", "--gapplication-service", "x"}},
      {{"nimbet", "--hidden=1", "--Hidden", "-hidden", "--probe-notifications"},
       {"nimbet", "--hidden=1", "--Hidden", "-hidden", "--probe-notifications"}},
      {{"--hidden", "--probe-notification"}, {}},
  };
  for (const auto& c : cases) EXPECT_THAT(cl::strip_own_flags(c.in), ElementsAreArray(c.out));
}

TEST(CommandLine, ActivationModeProbeWinsOverHidden) {
  EXPECT_EQ(cl::activation_mode({"nimbet"}), cl::ActivationMode::Plain);
  EXPECT_EQ(cl::activation_mode({"nimbet", "--hidden"}), cl::ActivationMode::Hidden);
  EXPECT_EQ(cl::activation_mode({"nimbet", "--probe-notification"}), cl::ActivationMode::Probe);
  EXPECT_EQ(cl::activation_mode({"nimbet", "--hidden", "--probe-notification"}), cl::ActivationMode::Probe);
  EXPECT_EQ(cl::activation_mode({"--hidden"}), cl::ActivationMode::Hidden) << "the program path counts too";
  // The trailing space makes this a different argument, so the mode stays plain.
  EXPECT_EQ(cl::activation_mode({"nimbet", "--hidden "}), cl::ActivationMode::Plain);
}

TEST(CommandLine, CollectArgsKeepsEveryArgumentInOrder) {
  // The count of 4 leaves out the closing null. "\xff" is not valid UTF-8 and must come through
  // byte for byte, and the empty argument must keep its place.
  const char* argv[] = {"/usr/bin/nimbet", "--hidden", "\xff", "", nullptr};
  EXPECT_THAT(cl::collect_args(4, argv), ElementsAreArray(Args{"/usr/bin/nimbet", "--hidden", "\xff", ""}));
}

TEST(Executable, VersionAnywhereExitsAtOnce) {
  ASSERT_FALSE(program().empty()) << "NIMBET_BIN names the built program";
  // The flag stands first, last and in the middle, also beside a probe that would print something
  // else and beside an option that nobody knows.
  const Args cases[] = {
      {"--version"},
      {"--hidden", "--version"},
      {"--version", "--probe-locale"},
      {"--probe-locale", "--probe-notification", "--version", "extra"},
      {"--no-such-option", "--version"},
  };
  for (const auto& extra : cases) {
    Args argv{program()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto done = run_program(argv, with_folders({{"LANG", "C"}}));
    EXPECT_TRUE(done.exited);
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out, "nimbet 2.0.0.1369\n") << testing::PrintToString(extra);
    // An empty error stream also shows that "--no-such-option" drew no complaint before the
    // version was printed.
    EXPECT_EQ(done.err, "");
  }
}

// The application object rejects options it does not know, so its help answers only when the
// program's own flags were taken out first.
TEST(Executable, OwnFlagsNeverReachTheApplicationObject) {
  ASSERT_FALSE(program().empty()) << "NIMBET_BIN names the built program";
  // The program's own flags stand on both sides of "--help", and one of them twice, so removing
  // just the first or the leading ones would not be enough.
  auto done = run_program({program(), "--hidden", "--help", "--probe-notification", "--hidden"},
                          with_folders({{"LANG", "C"}}));
  EXPECT_TRUE(done.exited);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_THAT(done.out, ::testing::HasSubstr("Usage:")) << done.out;
  EXPECT_THAT(done.err, ::testing::Not(::testing::HasSubstr("Unknown option")));
}

TEST(Executable, ProbeLocalePrintsCharmapMessagesAndCatalog) {
  ASSERT_FALSE(program().empty()) << "NIMBET_BIN names the built program";
  struct Case {
    std::map<std::string, std::string> env;
    std::string messages;  // the expected messages locale
    std::string catalog;   // the expected translation of "app_name"
  };
  // "C", "C.UTF-8" and no setting at all each end up as en_US.UTF-8. LANGUAGE on its own does not
  // move the messages locale, while LC_MESSAGES outranks LANG. The name is "Nimbet" in every
  // catalog tried, so the bare key "app_name" is the sign that no catalog was found.
  const Case cases[] = {
      {{{"LANG", "C"}}, "en_US.UTF-8", "Nimbet"},
      {{}, "en_US.UTF-8", "Nimbet"},
      {{{"LANG", "C.UTF-8"}}, "en_US.UTF-8", "Nimbet"},
      {{{"LANG", "pt_BR.UTF-8"}}, "pt_BR.UTF-8", "Nimbet"},
      {{{"LANG", "ja_JP.UTF-8"}}, "ja_JP.UTF-8", "Nimbet"},
      {{{"LANGUAGE", "fr::de"}}, "en_US.UTF-8", "Nimbet"},
      {{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "en_GB:en"}}, "en_GB.UTF-8", "Nimbet"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, "ja_JP.UTF-8", "Nimbet"},
      // An empty APPDIR selects the build's catalogs; one without catalogs leaves the key.
      {{{"LANG", "pt_BR.UTF-8"}, {"APPDIR", ""}}, "pt_BR.UTF-8", "Nimbet"},
      {{{"LANG", "pt_BR.UTF-8"}, {"APPDIR", "/nonexistent"}}, "pt_BR.UTF-8", "app_name"},
  };
  for (const auto& c : cases) {
    auto done = run_program({program(), "--hidden", "--probe-locale"}, with_folders(c.env));
    EXPECT_TRUE(done.exited);
    EXPECT_EQ(done.status, 0);
    // The whole output is compared, so a stray line or a changed order fails as well as a wrong
    // value.
    EXPECT_EQ(done.out,
              "locale-charmap UTF-8\nlocale-messages " + c.messages + "\nlocale-catalog " + c.catalog + "\n")
        << testing::PrintToString(c.env);
  }
}

}  // namespace
