// Entry of the shell tests: a private desktop tree, the log capture, and GTK on the test display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "support.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  nimbet::testing::init_test_process();
  gtk_init();
  return RUN_ALL_TESTS();
}
