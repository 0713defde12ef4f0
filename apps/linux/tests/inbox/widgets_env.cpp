// The widget tests' toolkit: GTK and libadwaita started once, the resource bundle registered.
#include <adwaita.h>
#include <gtest/gtest.h>

extern "C" {
#include "nimbet-resources.h"
}

namespace {

class Toolkit : public testing::Environment {
 public:
  void SetUp() override {
    nimbet_register_resource();
    // The catalog environment chose the locale; GTK keeps it.
    gtk_disable_setlocale();
    adw_init();
  }
};

[[maybe_unused]] testing::Environment* const kToolkit = testing::AddGlobalTestEnvironment(new Toolkit);

}  // namespace
