// The start-up switches' residency over the shared residency record and the Background portal.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "app/residency.hpp"
#include "seams/autostart.hpp"
#include "ui/preferences_dialog.hpp"

namespace nimbet::app {

// Joins the start-up switches to a residency record that it shares with its other holders. Asking
// for a grant is a task that ends with the portal's answer, while the other two calls act on the
// record at once.
class PortalResidency final : public ui::preferences::StartupResidency {
 public:
  PortalResidency(std::shared_ptr<ports::Residency> residency, std::shared_ptr<seams::Autostart> autostart)
      : residency_(std::move(residency)), autostart_(std::move(autostart)) {}

  Task<std::optional<ui::preferences::ResidencyGrant>> apply(bool autostart, bool background) override;
  // Writes only the flag in the shared record; the portal is not asked here.
  void set_wanted(bool wanted) override { residency_->wanted = wanted; }
  void sync_hide_on_close() override { residency::sync_hide_on_close(*residency_); }

 private:
  std::shared_ptr<ports::Residency> residency_;
  std::shared_ptr<seams::Autostart> autostart_;
};

}  // namespace nimbet::app
