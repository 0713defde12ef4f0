// Runs the preferences dialog's tests inside tests/desktop-env under Xvfb.
#include <gtest/gtest.h>

#include "tests/settings_dialog/fixture.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  nimbet::testing::settings_dialog::init_toolkit();
  return RUN_ALL_TESTS();
}
