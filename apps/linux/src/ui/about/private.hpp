// The about dialog's private data: its ten bound template children and its state. Only the
// dialog's own files include this.
#pragma once

#include <adwaita.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/about.hpp"
#include "ui/class_registration.hpp"
#include "ui/diagnostics.hpp"

namespace nimbet::ui::about {

struct Children {
  AdwToastOverlay* toasts;
  AdwNavigationView* pages;
  GtkLabel* version;
  AdwActionRow* help_row;
  AdwActionRow* support_row;
  AdwActionRow* acknowledgements_row;
  GtkButton* copy_diagnostics;
  GtkLabel* diagnostics;
  GtkListBox* components;
  GtkLabel* components_empty;
};

struct State {
  std::shared_ptr<seams::Browser> browser;
  std::vector<std::string_view> inventories;
  bool acknowledgements_filled = false;
  std::optional<DiagnosticsContext> context;
  std::string diagnostics;
};

using Private = PrivateData<Children, State>;

Private& private_of(NimbetAboutDialog* self);
inline Children& children(NimbetAboutDialog* self) { return private_of(self).children; }
inline State& state(NimbetAboutDialog* self) { return private_of(self).state(); }

// Copies a text to the dialog's clipboard and says so in a toast.
void copy_with_toast(NimbetAboutDialog* self, const std::string& text);

}  // namespace nimbet::ui::about
