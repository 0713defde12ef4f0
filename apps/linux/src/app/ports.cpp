// What the App answers through the ports: each call reaches the one App field that holds it.
#include "app/ports.hpp"

#include <utility>

#include "app/app.hpp"
#include "detail.hpp"
#include "inbox.hpp"
#include "nimbet.hpp"
#include "seams/browser.hpp"
#include "store/store.hpp"

namespace nimbet::app {

// Forwards the calls of the window, its panes and the preferences dialog to the App's fields,
// keeping no state beyond a reference to the App. That reference owns nothing, so callers take
// their pointer from `ports_of`, which ties it to the App's lifetime. Apart from the side reader,
// the calls use the App's pointers without a null check, so core start must have filled them
// first.
std::shared_ptr<Nimbet> AppPorts::core() const { return app_.core; }
Executor& AppPorts::executor() { return *app_.executor; }

std::shared_ptr<Inbox> AppPorts::inbox() const { return app_.inbox; }

Store::Result<std::optional<StoreReader>> AppPorts::open_side_reader() const {
  // Without a store the caller gets a default-constructed result instead of a null dereference.
  return app_.store ? app_.store->open_side_reader() : Store::Result<std::optional<StoreReader>>{};
}

bool AppPorts::compact_rows() const { return app_.settings.compact_rows(); }

void AppPorts::connect_row_density_changed(std::function<void(bool compact)> changed) {
  app_.settings.connect_row_density_changed(std::move(changed));
}

void AppPorts::choose_folder(InboxFolder folder) { app_.inbox->set_folder(folder); }
void AppPorts::toggle_facet(const SidebarFacet& facet) { app_.inbox->toggle_facet(facet); }
bool AppPorts::facets_shown() const { return app_.settings.facets_shown(); }
void AppPorts::set_facets_shown(bool shown) { app_.settings.set_facets_shown(shown); }

std::shared_ptr<Detail> AppPorts::open_detail(std::int64_t id) { return app_.core->open_detail(id); }
std::shared_ptr<seams::Browser> AppPorts::browser() const { return app_.browser; }

void AppPorts::reset_inbox_filter() {
  // Both steps are needed: clearing the filters and choosing the folder are separate calls on the
  // inbox.
  app_.inbox->clear_filters();
  app_.inbox->set_folder(InboxFolder::Inbox);
}

bool AppPorts::confirm_before_quitting() const { return app_.settings.confirm_before_quitting(); }
void AppPorts::set_confirm_before_quitting(bool on) { app_.settings.set_confirm_before_quitting(on); }
SettingsStore::Geometry AppPorts::window_geometry() const { return app_.settings.window_geometry(); }

void AppPorts::set_window_size(std::int32_t width, std::int32_t height) {
  app_.settings.set_window_size(width, height);
}

void AppPorts::set_window_maximized(bool maximized) { app_.settings.set_window_maximized(maximized); }

SettingsStore& AppPorts::settings_store() { return app_.settings; }
std::shared_ptr<models::WebLinks> AppPorts::web_links() const { return app_.web_links; }
bool AppPorts::has_device_id() const { return app_.device.id.has_value(); }

Task<seams::OpenResult> AppPorts::open_uri(std::string address, glib::Ref<GtkWindow> parent) {
  // Address and parent are taken by value, so they live in the coroutine across the wait. The App
  // is not held by it: the caller keeps its ports pointer until the task ends.
  co_return co_await app_.open_uri(std::move(address), std::move(parent));
}

ports::SessionView AppPorts::end_local_session() {
  // Signing out comes before the view is taken, so the returned view is read after the session has
  // ended.
  app_.session->session()->sign_out();
  return app_.session->view();
}

std::shared_ptr<AppPorts> ports_of(const std::shared_ptr<App>& app) {
  if (!app) return nullptr;
  if (!app->ports) app->ports = std::make_shared<AppPorts>(*app);
  // Shares the App's reference count while pointing at the ports object. The App's own `ports`
  // field keeps a separate count; storing this pointer there instead would make the App own itself
  // and never be freed.
  return std::shared_ptr<AppPorts>(app, app->ports.get());
}

}  // namespace nimbet::app
