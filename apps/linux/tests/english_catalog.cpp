// The inbox and panes test programs read the build's English catalog, as the program does in an English
// session: the date formats and the words under test are the catalog's own.
#include <gtest/gtest.h>
#include <libintl.h>
#include <stdlib.h>

#include <clocale>

namespace {

class EnglishCatalog : public testing::Environment {
 public:
  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    ASSERT_NE(setlocale(LC_ALL, "en_US.UTF-8"), nullptr) << "the en_US.UTF-8 locale is missing";
    bindtextdomain("nimbet", NIMBET_TEST_LOCALE_DIR);
    bind_textdomain_codeset("nimbet", "UTF-8");
    textdomain("nimbet");
  }
};

[[maybe_unused]] testing::Environment* const kCatalog = testing::AddGlobalTestEnvironment(new EnglishCatalog);

}  // namespace
