// The App's desktop pieces that the first activation starts: the launcher badge and, for AppImage
// runs, the update checker.
#include <utility>

#include "app/app.hpp"
#include "build_config.h"
#include "seams/launcher_entry.hpp"
#include "seams/packaging.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"

namespace nimbet::app {

void App::start_badge(App& app) {
  auto sender = seams::UnityLauncherEntry::create(NIMBET_APP_ID);
  if (!sender) return;
  auto bridge = std::make_shared<ports::SubscriptionBridge>(ports::SubscriptionBridge::store(*app.store));
  auto badge = LauncherBadge::attach(
      [&bridge](std::function<void()> h) { bridge->set_store_handler(std::move(h)); }, app.store,
      std::move(sender));
  // The old badge goes first, so its bridge calls nothing any more.
  app.badge.reset();
  app.badge_bridge = std::move(bridge);
  app.badge = std::move(badge);
}

void App::start_update_checker(App& app) {
  const bool appimage = packaging::from_environment() == Packaging::AppImage;
  app.updates = UpdateChecker::create(app.core->state().http, appimage);
}

bool App::attach_alerts(App& app, std::shared_ptr<seams::Notifier> notifier, MonotonicClock clock,
                        bool enabled) {
  Alerting::Wiring wiring{
      .store = app.store,
      .store_bridge = [store = app.store](std::function<void()> handler) -> std::shared_ptr<void> {
        auto bridge = std::make_shared<ports::SubscriptionBridge>(ports::SubscriptionBridge::store(*store));
        bridge->set_alert_prune_handler(std::move(handler));
        return bridge;
      },
      .subscribe_alerts = [core = app.core](std::shared_ptr<AlertListener> listener) {
        return core->subscribe_alerts(std::move(listener));
      },
  };
  return app.alerts.attach(wiring, std::move(notifier), std::move(clock), enabled);
}

}  // namespace nimbet::app
