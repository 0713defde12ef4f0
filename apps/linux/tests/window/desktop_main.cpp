// Runs the window's desktop-task tests: a scripted OpenURI portal that GTK is told to use, made before
// GTK starts, then the toolkit and the test application as in the other window tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/shell_core/fake_openuri_portal.hpp"
#include "tests/window/support.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The URI launcher goes through the portal only when told to.
  ::setenv("GDK_DEBUG", "portals", 1);
  nimbet::testing::openuri_portal();
  nimbet::testing::window::init_toolkit();
  return RUN_ALL_TESTS();
}
