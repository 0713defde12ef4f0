// Entry of the shell tests: a private desktop tree, the log capture, a scripted OpenURI portal that
// GTK is told to use, and GTK on the test display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include "fake_openuri_portal.hpp"
#include "support.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  nimbet::testing::init_test_process();
  // The URI launcher goes through the portal only when told to; the portal is there before GTK
  // looks at it.
  ::setenv("GDK_DEBUG", "portals", 1);
  nimbet::testing::openuri_portal();
  gtk_init();
  return RUN_ALL_TESTS();
}
