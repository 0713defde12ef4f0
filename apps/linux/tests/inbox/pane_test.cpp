// The inbox pane over the real core: an in-memory store fed by sync pages, the core's inbox model,
// the window's mirror, and a stand-in for the window that routes the selection back as it does.
// Keys and clicks are real X events (xdotool) so that GTK's own handlers run.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "glib/ref.hpp"
#include "tests/inbox/store_rows.hpp"
#include "ui/inbox.hpp"
#include "ui/inbox/page_mirror.hpp"
#include "ui/inbox/row.hpp"
#include "ui/inbox/row_item.hpp"
#include "x11_window.hpp"

namespace nimbet::ui {
namespace {

namespace pane = inbox_pane;

// 2026-03-10 14:05:00 UTC.
constexpr std::int64_t kNow = 1'773'151'500;

DayClock utc_clock() {
  GDateTime* t = g_date_time_new_from_unix_utc(kNow);
  DayClock clock = day_clock_at(t, true);
  g_date_time_unref(t);
  return clock;
}

NotificationRecord record(std::int64_t id, std::int64_t age_seconds) {
  NotificationRecord r;
  r.id = id;
  r.date = {kNow - age_seconds, 0};
  r.application = id % 2 ? "Backups" : "Monitor";
  r.event = "Event number " + std::to_string(id);
  r.description = "Details of event " + std::to_string(id);
  r.priority = id % 5 == 0 ? Priority::high : Priority::normal;
  return r;
}

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the main loop until `done` holds, for at most 10 seconds.
bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  pump();
  return true;
}

struct PaneFixture {
  std::shared_ptr<Store> store = *Store::open_in_memory();
  InboxMirror mirror{Inbox::create(store)};
  DayClock clock = utc_clock();
  GtkWidget* window = gtk_window_new();
  NimbetInboxPane* pane = NIMBET_INBOX_PANE(g_object_new(NIMBET_TYPE_INBOX_PANE, nullptr));
  bool narrow = false;
  std::vector<std::int64_t> selection;
  std::vector<std::vector<std::int64_t>> reported;
  std::vector<std::int64_t> opened;
  int deletes = 0;

  explicit PaneFixture(int width, int rows) {
    narrow = width < 680;
    mirror.inbox()->set_day_bounds(DayBounds{clock.today, clock.yesterday});
    gtk_window_set_default_size(GTK_WINDOW(window), width, 600);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(pane));
    install_actions();
    pane::connect_selection_changed(pane, [this](std::vector<std::int64_t> ids) {
      reported.push_back(ids);
      select(std::move(ids));
    });
    std::vector<NotificationRecord> records;
    for (int id = 1; id <= rows; ++id) records.push_back(record(id, (rows - id) * 60));
    put(std::move(records));
    refresh();
    gtk_window_present(GTK_WINDOW(window));
    EXPECT_TRUE(wait_until([&] { return (rows == 0 || !pane::visible_rows(pane).empty()) &&
        gtk_widget_get_mapped(window); }));
  }
  ~PaneFixture() {
    gtk_window_destroy(GTK_WINDOW(window));
    pump();
  }

  // What the window does with a selection: keep it, hand it back, mark the rows.
  void select(std::vector<std::int64_t> ids) {
    selection = ids;
    pane::set_selection(pane, ids);
    pane::set_marks(pane, ids, !narrow);
  }

  void install_actions() {
    auto group = glib::Ref<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    auto* open = g_simple_action_new("open-notification", G_VARIANT_TYPE_INT64);
    g_signal_connect(open, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* v, gpointer self) {
                       static_cast<PaneFixture*>(self)->opened.push_back(g_variant_get_int64(v));
                     }),
                     this);
    auto* del = g_simple_action_new("delete-selection", nullptr);
    g_signal_connect(del, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                       ++static_cast<PaneFixture*>(self)->deletes;
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(open));
    g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(del));
    g_object_unref(open);
    g_object_unref(del);
    gtk_widget_insert_action_group(window, "win", G_ACTION_GROUP(group.get()));
  }

  void put(std::vector<NotificationRecord> rows, std::optional<std::int64_t> read = {}) {
    ASSERT_TRUE(nimbet::testing::put_rows(*store, std::move(rows), read).has_value());
  }
  void remove(std::int64_t id) {
    ASSERT_TRUE(store->apply_sync_page({StoreOp{std::nullopt, "notification", "delete", id}}, "cursor", {}));
  }
  // The window's refresh: a reload, and the list only when it yields a page.
  bool refresh() {
    auto page = mirror.reload(clock);
    if (page) pane::refresh_inbox_list(pane, *page, clock);
    return page.has_value();
  }

  GtkListView* list() const { return pane::list(pane); }
  // The rows model under the selection (a new reference).
  GListModel* rows() const { return G_LIST_MODEL(g_object_ref(pane::model(pane))); }
  std::size_t n_sections() const { return inbox_model::listing(pane::model(pane)).sections.size(); }
  std::int64_t id_at(guint position) const {
    auto item = glib::Ref<GObject>::adopt(
        static_cast<GObject*>(g_list_model_get_item(G_LIST_MODEL(gtk_list_view_get_model(list())),
            position)));
    return row_item::rendered(NIMBET_INBOX_ROW_ITEM(item.get())).id;
  }
  GtkWidget* focus() const { return gtk_root_get_focus(GTK_ROOT(window)); }
  // The id of the row whose list item has the keyboard focus.
  std::optional<std::int64_t> focused_id() const {
    GtkWidget* f = focus();
    GtkWidget* first = f ? gtk_widget_get_first_child(f) : nullptr;
    if (!first || !NIMBET_IS_INBOX_ROW(first)) return std::nullopt;
    return inbox_row::id(NIMBET_INBOX_ROW(first));
  }
  GtkWidget* item_of(std::int64_t id) const {
    for (NimbetInboxRow* r : pane::visible_rows(pane)) {
      if (inbox_row::id(r) == id) return gtk_widget_get_parent(GTK_WIDGET(r));
    }
    return nullptr;
  }
  void focus_position(guint position) {
    gtk_list_view_scroll_to(list(), position, GTK_LIST_SCROLL_FOCUS, nullptr);
    ASSERT_TRUE(wait_until([&] { return focused_id() == id_at(position); }));
  }
  GtkAdjustment* vadjustment() const { return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(list())); }

  // ---- real input ----
  unsigned long xid() const { return x11_window_id(window); }
  void xdotool(const std::string& args) const {
    const std::string command = "xdotool " + args;
    gint status = 0;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr)) << command;
    ASSERT_EQ(status, 0) << command;
  }
  // Sent to this test's own X window: other test programs may share the display and hold the focus.
  void keys(const std::string& names) {
    xdotool("key --window " + std::to_string(xid()) + " --delay 80 " + names);
  }
  // A click of `button` on the middle of a row's list item.
  void click(std::int64_t id, int button, const std::string& modifiers = "") {
    GtkWidget* item = item_of(id);
    ASSERT_NE(item, nullptr);
    graphene_rect_t b;
    ASSERT_TRUE(gtk_widget_compute_bounds(item, window, &b));
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
    const int x = static_cast<int>(sx + b.origin.x + b.size.width / 2);
    const int y = static_cast<int>(sy + b.origin.y + b.size.height / 2);
    // Raised first: the pointer goes to whichever window is on top at that place.
    const std::string window_id = std::to_string(xid());
    std::string cmd = "windowraise " + window_id + " mousemove --window " + window_id + " " +
                      std::to_string(x) + " " + std::to_string(y);
    if (!modifiers.empty()) cmd += " keydown " + modifiers;
    cmd += " click " + std::to_string(button);
    if (!modifiers.empty()) cmd += " keyup " + modifiers;
    xdotool(cmd);
  }
  bool menu_open() const { return gtk_widget_get_mapped(GTK_WIDGET(pane::context_menu(pane))); }
};

// Counts "items-changed" of one model.
struct ChangeLog {
  struct Change {
    guint position, removed, added;
    bool operator==(const Change&) const = default;
  };
  std::vector<Change> changes;
  gulong handler = 0;
  glib::Ref<GListModel> model;
  explicit ChangeLog(GListModel* m) : model(glib::Ref<GListModel>::adopt(m)) {
    handler = g_signal_connect(m, "items-changed", G_CALLBACK(+[](GListModel*, guint p, guint r, guint a,
        gpointer s) {
                                 static_cast<ChangeLog*>(s)->changes.push_back({p, r, a});
                               }),
                               this);
  }
  ~ChangeLog() { g_signal_handler_disconnect(model.get(), handler); }
};

TEST(InboxPane, OneRowBecomingReadReplacesOneItemAndKeepsScrollAndFocus) {
  PaneFixture f(1024, 40);
  ASSERT_TRUE(wait_until([&] {
    return gtk_adjustment_get_upper(f.vadjustment()) > gtk_adjustment_get_page_size(f.vadjustment());
  }));
  gtk_adjustment_set_value(f.vadjustment(), 200);
  pump();
  f.focus_position(6);
  const double scrolled = gtk_adjustment_get_value(f.vadjustment());
  const auto focused = f.focused_id();
  ChangeLog today(f.rows());

  // Row 1 is the oldest, last in the list: the read watermark 1 makes it alone read.
  f.put({}, 1);
  ASSERT_TRUE(f.refresh());
  pump();
  EXPECT_EQ(today.changes, (std::vector<ChangeLog::Change>{{39, 1, 1}}));
  EXPECT_EQ(gtk_adjustment_get_value(f.vadjustment()), scrolled);
  EXPECT_EQ(f.focused_id(), focused);
  auto last = glib::Ref<GObject>::adopt(static_cast<GObject*>(g_list_model_get_item(today.model.get(), 39)));
  EXPECT_FALSE(row_item::rendered(NIMBET_INBOX_ROW_ITEM(last.get())).unread);
}

TEST(InboxPane, AnUnchangedReloadTouchesNothing) {
  PaneFixture f(1024, 12);
  ChangeLog today(f.rows());
  ChangeLog flat(G_LIST_MODEL(g_object_ref(gtk_list_view_get_model(f.list()))));
  EXPECT_FALSE(f.refresh()) << "the mirror yields nothing";
  // And the same page handed in again changes no item either.
  pane::refresh_inbox_list(f.pane, *f.mirror.cached_page(), f.clock);
  pump();
  EXPECT_TRUE(today.changes.empty());
  EXPECT_TRUE(flat.changes.empty());
}

TEST(InboxPane, DeletingTheFocusedRowMovesFocusAndSelectionToItsPlace) {
  PaneFixture f(1024, 10);
  f.focus_position(3);
  const std::int64_t gone = f.id_at(3);
  f.select({gone});
  f.remove(gone);
  ASSERT_TRUE(f.refresh());
  const std::int64_t successor = f.id_at(3);
  ASSERT_TRUE(wait_until([&] { return f.focused_id() == successor; }));
  EXPECT_EQ(f.selection, std::vector<std::int64_t>{successor});
  EXPECT_EQ(pane::selected_ids(f.pane), std::vector<std::int64_t>{successor});

  // The focused last row: the new last row takes it.
  const guint last = g_list_model_get_n_items(G_LIST_MODEL(gtk_list_view_get_model(f.list()))) - 1;
  f.focus_position(last);
  const std::int64_t gone_last = f.id_at(last);
  f.select({gone_last});
  f.remove(gone_last);
  ASSERT_TRUE(f.refresh());
  ASSERT_TRUE(wait_until([&] { return f.focused_id() == f.id_at(last - 1); }));
  EXPECT_EQ(f.selection, std::vector<std::int64_t>{f.id_at(last - 1)});
}

// Down twice from the first row, then the look of the row the cursor landed on.
struct Landing {
  bool flag;
  bool accessible_selected;
};
Landing arrow_down_twice(PaneFixture& f) {
  f.focus_position(0);
  f.keys("Down Down");
  // Each press selects the row the cursor is on (the first one the row focused from outside).
  EXPECT_TRUE(wait_until([&] { return f.reported.size() >= 2; }));
  const std::int64_t target = f.focused_id().value_or(-1);
  EXPECT_EQ(f.selection, std::vector<std::int64_t>{target});
  pump();
  GtkWidget* item = f.item_of(target);
  EXPECT_NE(item, nullptr);
  if (!item) return {};
  bool accessible = false;
  if (gtk_test_accessible_has_state(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_STATE_SELECTED)) {
    accessible = gtk_test_accessible_check_state(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_STATE_SELECTED,
        TRUE) == nullptr;
  }
  return {(gtk_widget_get_state_flags(item) & GTK_STATE_FLAG_SELECTED) != 0, accessible};
}

TEST(InboxPane, ArrowKeysSelectWithoutTheSelectedLookOnlyWhenNarrow) {
  {
    PaneFixture narrow(600, 8);
    const Landing l = arrow_down_twice(narrow);
    EXPECT_FALSE(l.flag);
    EXPECT_FALSE(l.accessible_selected);
    // No other row keeps the look either.
    for (NimbetInboxRow* r : pane::visible_rows(narrow.pane)) {
      GtkWidget* item = gtk_widget_get_parent(GTK_WIDGET(r));
      EXPECT_FALSE(gtk_widget_get_state_flags(item) & GTK_STATE_FLAG_SELECTED);
    }
  }
  {
    PaneFixture wide(1024, 8);
    const Landing l = arrow_down_twice(wide);
    EXPECT_TRUE(l.flag);
    EXPECT_TRUE(l.accessible_selected);
  }
}

TEST(InboxPane, ClicksOpenSelectAndOfferTheMenu) {
  PaneFixture f(1024, 8);
  // A plain click opens the notification; a Control-click only toggles the selection.
  f.click(f.id_at(1), 1);
  ASSERT_TRUE(wait_until([&] { return !f.opened.empty(); }));
  EXPECT_EQ(f.opened, std::vector<std::int64_t>{f.id_at(1)});
  f.click(f.id_at(2), 1, "ctrl");
  ASSERT_TRUE(wait_until([&] { return f.selection.size() == 2; }));
  EXPECT_EQ(f.opened.size(), 1u);

  // A right click on one of the selected rows keeps the selection and opens the menu.
  f.click(f.id_at(2), 3);
  ASSERT_TRUE(wait_until([&] { return f.menu_open(); }));
  EXPECT_EQ(f.selection, (std::vector<std::int64_t>{f.id_at(1), f.id_at(2)}));
  gtk_popover_popdown(pane::context_menu(f.pane));
  ASSERT_TRUE(wait_until([&] { return !f.menu_open(); }));

  // A right click on an unselected row selects it alone.
  f.click(f.id_at(5), 3);
  ASSERT_TRUE(wait_until([&] { return f.menu_open(); }));
  EXPECT_EQ(f.selection, std::vector<std::int64_t>{f.id_at(5)});
  EXPECT_EQ(pane::selected_ids(f.pane), std::vector<std::int64_t>{f.id_at(5)});
  gtk_popover_popdown(pane::context_menu(f.pane));
  ASSERT_TRUE(wait_until([&] { return !f.menu_open(); }));
}

TEST(InboxPane, MenuKeysDeleteAndControlA) {
  PaneFixture f(1024, 6);
  f.focus_position(1);
  // Without a selection the keys open nothing.
  f.keys("shift+F10");
  pump();
  g_usleep(200'000);
  pump();
  EXPECT_FALSE(f.menu_open());

  f.select({f.id_at(1)});
  for (const char* key : {"shift+F10", "Menu"}) {
    f.keys(key);
    ASSERT_TRUE(wait_until([&] { return f.menu_open(); })) << key;
    gtk_popover_popdown(pane::context_menu(f.pane));
    ASSERT_TRUE(wait_until([&] { return !f.menu_open(); })) << key;
    f.focus_position(1);
  }

  f.keys("ctrl+a");
  f.keys("Delete");
  ASSERT_TRUE(wait_until([&] { return f.deletes == 1; }));
  EXPECT_EQ(pane::selected_ids(f.pane), std::vector<std::int64_t>{f.id_at(1)}) << "Ctrl+A selects nothing";
}

TEST(InboxPane, EmptyStatesAndSectionHeaders) {
  PaneFixture f(1024, 0);
  GtkStack* content = pane::content(f.pane);
  AdwStatusPage* empty = pane::empty_page(f.pane);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(content), "empty");
  EXPECT_STREQ(adw_status_page_get_icon_name(empty), "emblem-important-symbolic");
  EXPECT_STREQ(adw_status_page_get_title(empty), g_dgettext("nimbet", "inbox_empty_title"));

  // Two today rows and one of yesterday: two sections.
  f.put({record(1, 20 * 3600), record(2, 60), record(3, 0)}, 1);
  ASSERT_TRUE(f.refresh());
  EXPECT_STREQ(gtk_stack_get_visible_child_name(content), "list");
  EXPECT_EQ(f.n_sections(), 2u);

  f.mirror.inbox()->set_search_text("no such words");
  ASSERT_TRUE(f.refresh());
  EXPECT_STREQ(gtk_stack_get_visible_child_name(content), "empty");
  EXPECT_STREQ(adw_status_page_get_icon_name(empty), "edit-find-symbolic");
  EXPECT_STREQ(adw_status_page_get_description(empty), g_dgettext("nimbet", "inbox_empty_no_matches_body"));

  f.mirror.inbox()->clear_filters();
  f.mirror.inbox()->set_folder(InboxFolder::Unread);
  f.put({}, 3);
  ASSERT_TRUE(f.refresh());
  EXPECT_STREQ(adw_status_page_get_icon_name(empty), "object-select-symbolic");
  EXPECT_STREQ(adw_status_page_get_title(empty), g_dgettext("nimbet", "inbox_empty_all_read_title"));

  // Back to the inbox, and the today rows gone: the first section now holds yesterday's row.
  f.mirror.inbox()->set_folder(InboxFolder::Inbox);
  ASSERT_TRUE(f.refresh());
  f.remove(2);
  f.remove(3);
  ASSERT_TRUE(f.refresh());
  EXPECT_EQ(f.n_sections(), 1u);
  EXPECT_EQ(f.id_at(0), 1);
  ASSERT_TRUE(wait_until([&] {
    GtkWidget* list = GTK_WIDGET(f.list());
    for (GtkWidget* c = gtk_widget_get_first_child(list); c; c = gtk_widget_get_next_sibling(c)) {
      GtkWidget* label = gtk_widget_get_first_child(c);
      if (label && GTK_IS_LABEL(label) &&
          g_strcmp0(gtk_label_get_text(GTK_LABEL(label)), g_dgettext("nimbet",
              "inbox_section_yesterday")) == 0) {
        return true;
      }
    }
    return false;
  }));
}

}  // namespace
}  // namespace nimbet::ui
