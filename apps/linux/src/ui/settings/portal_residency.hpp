// The start-up switches' residency over the shared residency record and the Background portal.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "app/residency.hpp"
#include "seams/autostart.hpp"
#include "ui/settings.hpp"

namespace nimbet::ui::settings {

class PortalResidency final : public StartupResidency {
 public:
  PortalResidency(std::shared_ptr<app::Residency> residency, std::shared_ptr<seams::Autostart> autostart)
      : residency_(std::move(residency)), autostart_(std::move(autostart)) {}

  Task<std::optional<ResidencyGrant>> apply(bool autostart, bool background) override;
  void set_wanted(bool wanted) override { residency_->wanted = wanted; }
  void sync_hide_on_close() override { app::residency::sync_hide_on_close(*residency_); }

 private:
  std::shared_ptr<app::Residency> residency_;
  std::shared_ptr<seams::Autostart> autostart_;
};

}  // namespace nimbet::ui::settings
