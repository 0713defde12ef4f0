// Runs the window's tests. tools/test starts them inside tests/desktop-env (a private bus, fresh
// folders, GTK's test accessibility backend, warnings fatal) under Xvfb.
#include <adwaita.h>
#include <gtest/gtest.h>

#include "tests/window/support.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  nimbet::testing::window::init_toolkit();
  return RUN_ALL_TESTS();
}
