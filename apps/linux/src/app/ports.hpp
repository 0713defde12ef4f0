// The application's side of the ports: one object per App that answers what the window, its panes and
// the preferences dialog ask of the running application. A pointer to it shares the App's lifetime,
// so holding one holds the App exactly as holding the App did.
#pragma once

#include <memory>

#include "ports/preferences_port.hpp"
#include "ports/window_port.hpp"

namespace nimbet::app {

struct App;

class AppPorts final : public ports::WindowPort, public ports::PreferencesPort {
 public:
  explicit AppPorts(App& app) : app_(app) {}
  AppPorts(const AppPorts&) = delete;
  AppPorts& operator=(const AppPorts&) = delete;

  // Both the window and the preferences dialog.
  std::shared_ptr<Nimbet> core() const override;
  Executor& executor() override;

  // The inbox pane.
  std::shared_ptr<Inbox> inbox() const override;
  Store::Result<std::optional<StoreReader>> open_side_reader() const override;
  bool compact_rows() const override;
  void connect_row_density_changed(std::function<void(bool compact)> changed) override;

  // The facet pane.
  void choose_folder(InboxFolder folder) override;
  void toggle_facet(const SidebarFacet& facet) override;
  bool facets_shown() const override;
  void set_facets_shown(bool shown) override;

  // The detail pane.
  std::shared_ptr<Detail> open_detail(std::int64_t id) override;
  std::shared_ptr<seams::Browser> browser() const override;

  // The session surfaces.
  void reset_inbox_filter() override;

  // The window's quit flow and geometry.
  bool confirm_before_quitting() const override;
  void set_confirm_before_quitting(bool on) override;
  SettingsStore::Geometry window_geometry() const override;
  void set_window_size(std::int32_t width, std::int32_t height) override;
  void set_window_maximized(bool maximized) override;

  // The preferences dialog.
  SettingsStore& settings_store() override;
  std::shared_ptr<models::WebLinks> web_links() const override;
  bool has_device_id() const override;
  Task<seams::OpenResult> open_uri(std::string address, glib::Ref<GtkWindow> parent) override;
  ports::SessionView end_local_session() override;

 private:
  App& app_;
};

// The ports of `app`, made at the first call and kept by the App; null for no App.
std::shared_ptr<AppPorts> ports_of(const std::shared_ptr<App>& app);

}  // namespace nimbet::app
