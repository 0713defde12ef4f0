// The about dialog under a display: its class and template, the version line and the diagnostics
// that follow the desktop-entry flag, copying, the help and support links with the support fallback,
// and the acknowledgements list and licence pages.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "i18n.hpp"
#include "tests/about/support.hpp"
#include "tests/log_capture.hpp"
#include "ui/about.hpp"
#include "ui/acknowledgements_data.hpp"
#include "ui/diagnostics.hpp"

namespace nimbet::ui::about {
namespace {

namespace t = nimbet::testing::about;

// Drives the real about dialog over a host window and checks what a user would see. Each test gets
// a new window and a fake browser that records addresses and can fail or hold an opening; the
// environment is fixed before the dialog is built, because the diagnostics report it. Widgets are
// found by template id and operated by emitting their signals. Opening links and closing alerts
// finish later, so tests pump the main loop until a condition holds, and pump once more before
// checking that nothing happened.
template <class T>
T* child(NimbetAboutDialog* dialog, const char* id) {
  return reinterpret_cast<T*>(gtk_widget_get_template_child(GTK_WIDGET(dialog), NIMBET_TYPE_ABOUT_DIALOG, id));
}

struct Row {
  std::string title;
  std::string subtitle;
};

// Collects the action rows at any depth below `root`. A missing subtitle becomes "", since a
// std::string cannot be built from null.
std::vector<Row> action_rows(GtkWidget* root) {
  std::vector<Row> out;
  for (GtkWidget* w : t::find_all(root, ADW_TYPE_ACTION_ROW)) {
    const char* subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(w));
    out.push_back({adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w)), subtitle ? subtitle : ""});
  }
  return out;
}

// Reads the direct children of the list box, so the result is in list order and tests can index
// into it.
std::vector<AdwActionRow*> list_rows(NimbetAboutDialog* dialog) {
  std::vector<AdwActionRow*> out;
  auto* list = GTK_WIDGET(child<GtkListBox>(dialog, "components"));
  for (GtkWidget* c = gtk_widget_get_first_child(list); c; c = gtk_widget_get_next_sibling(c)) {
    if (ADW_IS_ACTION_ROW(c)) out.push_back(ADW_ACTION_ROW(c));
  }
  return out;
}

class AboutDialogTest : public ::testing::Test {
 protected:
  // Once for the suite, since the toolkit is initialized per process and not per test.
  static void SetUpTestSuite() { t::init_toolkit(); }

  void SetUp() override {
    g_setenv("XDG_CURRENT_DESKTOP", "Test:Desktop", TRUE);
    g_setenv("XDG_SESSION_TYPE", "x11", TRUE);
    // With FLATPAK_ID gone and APPIMAGE set, the packaging line reads "AppImage" wherever the
    // tests run.
    g_unsetenv("FLATPAK_ID");
    g_setenv("APPIMAGE", "/opt/Nimbet.AppImage", TRUE);
    window = t::new_host_window();
  }
  void TearDown() override {
    // Null when the test closed the dialog itself or never made one. Force-closing does not ask
    // the dialog whether it may close, and comes before its window is destroyed.
    if (dialog) adw_dialog_force_close(ADW_DIALOG(dialog));
    t::destroy_window(window);
  }

  // A dialog presented over the test window.
  NimbetAboutDialog* present(bool entry = false, std::optional<std::vector<std::string_view>> inventories = {}) {
    // Without a value the dialog uses its default inventories; a given vector replaces them, even
    // an empty one. The texts are views, so tests pass literals, which live as long as the
    // program.
    dialog = inventories ? new_dialog(browser, entry, *inventories) : new_dialog(browser, entry);
    adw_dialog_present(ADW_DIALOG(dialog), GTK_WIDGET(window));
    t::pump();
    return dialog;
  }
  // The alert while one is open, otherwise the about dialog, or null when neither is left.
  AdwDialog* top_dialog() { return adw_window_get_visible_dialog(ADW_WINDOW(window)); }
  bool has_toast(const char* text) { return t::shows_label(GTK_WIDGET(child<AdwToastOverlay>(dialog, "toasts")), text); }
  // Emits the signal directly, so the row's handlers run without a pointer event or focus.
  void activate(AdwActionRow* row) { g_signal_emit_by_name(row, "activated"); }
  // Clicks the alert's button with this label, as the user does (the alert answers and closes).
  static void click_response(AdwDialog* alert, const char* label) {
    for (GtkWidget* b : t::find_all(GTK_WIDGET(alert), GTK_TYPE_BUTTON)) {
      // g_strcmp0 accepts the null label of a button that shows something other than text.
      if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(b)), label) == 0) return g_signal_emit_by_name(b, "clicked");
    }
    // Not fatal: the test goes on and fails at its end.
    ADD_FAILURE() << "no button " << label;
  }

  // Shared with the dialog, so a test can still complete a held link after the dialog is gone.
  std::shared_ptr<t::FakeBrowser> browser = std::make_shared<t::FakeBrowser>();
  GtkWindow* window = nullptr;
  // A test that closes the dialog itself must set this to null, or TearDown would use a dead
  // pointer.
  NimbetAboutDialog* dialog = nullptr;
};

TEST_F(AboutDialogTest, RegisteredOnceUnderItsNameWithItsTemplate) {
  const GType type = nimbet_about_dialog_get_type();
  EXPECT_EQ(nimbet_about_dialog_get_type(), type);
  EXPECT_STREQ(g_type_name(type), "NimbetAboutDialog");
  EXPECT_TRUE(g_type_is_a(type, ADW_TYPE_DIALOG));
  present();
  EXPECT_STREQ(adw_dialog_get_title(ADW_DIALOG(dialog)), "About Nimbet");
  // The first focus lands on the help row, not on a label or the copy button.
  EXPECT_EQ(adw_dialog_get_focus(ADW_DIALOG(dialog)), GTK_WIDGET(child<AdwActionRow>(dialog, "help_row")));
  // The version is inserted plainly, without direction isolates.
  EXPECT_STREQ(gtk_label_get_text(child<GtkLabel>(dialog, "version")), "Version " NIMBET_VERSION);
  auto* copy = child<GtkButton>(dialog, "copy_diagnostics");
  gtk_test_accessible_assert_property(copy, GTK_ACCESSIBLE_PROPERTY_LABEL, "Copy Diagnostics");
  // The list has not been read yet, which must not look like a list without entries.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(child<GtkLabel>(dialog, "components_empty"))));
}

TEST_F(AboutDialogTest, DiagnosticsFollowTheDesktopEntryFlag) {
  present(false);
  auto* label = child<GtkLabel>(dialog, "diagnostics");
  // Copied, because the label's own text is replaced when the flag changes and this one is
  // compared again at the end.
  const std::string shown = gtk_label_get_text(label);
  EXPECT_EQ(shown, diagnostics(dialog));
  // Built from the same host and the running toolkit's versions, so the comparison holds on any
  // machine; the literal lines below pin the wording.
  const auto expected_context =
      collect_diagnostics(SystemHost(), NIMBET_VERSION,
                          toolkit_line(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version(),
                                       adw_get_major_version(), adw_get_minor_version(), adw_get_micro_version()),
                          i18n::messages_locale(), false);
  EXPECT_EQ(shown, diagnostics_text(expected_context));
  // The newlines at both ends make these whole lines, next to each other and in this order.
  EXPECT_NE(shown.find("\nPackaging: AppImage\nDesktop entry: missing\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nDesktop: Test:Desktop\nSession: x11\n"), std::string::npos) << shown;

  // The result says whether the flag changed: false to false gives false, false to true gives
  // true.
  EXPECT_FALSE(set_desktop_entry(dialog, false)) << "nothing changed";
  EXPECT_TRUE(set_desktop_entry(dialog, true));
  const std::string installed = gtk_label_get_text(label);
  EXPECT_NE(installed.find("\nDesktop entry: installed\n"), std::string::npos) << installed;
  EXPECT_EQ(installed, diagnostics(dialog));
  EXPECT_TRUE(set_desktop_entry(dialog, false));
  EXPECT_EQ(std::string(gtk_label_get_text(label)), shown);
}

TEST_F(AboutDialogTest, CopyPutsTheDiagnosticsOnTheClipboardWithAToast) {
  present(true);
  // Checked before the click, so the toast found later must come from it.
  EXPECT_FALSE(has_toast("Copied to clipboard"));
  g_signal_emit_by_name(child<GtkButton>(dialog, "copy_diagnostics"), "clicked");
  EXPECT_EQ(t::clipboard_text(GTK_WIDGET(dialog)), diagnostics(dialog));
  EXPECT_TRUE(has_toast("Copied to clipboard"));
}

TEST_F(AboutDialogTest, HelpOpensTheSupportPageAndAFailureIsOnlyLogged) {
  testing::LogCapture log;
  present();
  activate(child<AdwActionRow>(dialog, "help_row"));
  ASSERT_TRUE(t::pump_until([&] { return browser->opened.size() == 1; }));
  EXPECT_EQ(browser->opened[0], "https://" NIMBET_WEB_HOST "/support");

  // Set only after the first link has succeeded, so one dialog goes through both outcomes.
  browser->failure = "no browser here";
  activate(child<AdwActionRow>(dialog, "help_row"));
  ASSERT_TRUE(t::pump_until([&] { return !log.warnings().empty(); }));
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"nothing opened the About link (no browser here)"});
  // Gives an alert the chance to appear; without it the next check could pass too early.
  t::pump();
  EXPECT_EQ(top_dialog(), ADW_DIALOG(dialog)) << "no fallback for the help page";
}

TEST_F(AboutDialogTest, SupportMailCarriesTheDiagnostics) {
  testing::LogCapture log;
  present();
  activate(child<AdwActionRow>(dialog, "support_row"));
  ASSERT_TRUE(t::pump_until([&] { return browser->opened.size() == 1; }));
  // The expected address comes from the same builder, so this checks which recipient, subject and
  // body are passed, not how they are encoded.
  EXPECT_EQ(browser->opened[0], support_mail_address(NIMBET_SUPPORT_EMAIL, "Nimbet Support Request", diagnostics(dialog)));
  t::pump();
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_EQ(top_dialog(), ADW_DIALOG(dialog));
}

// The fallback for the support row: the failure is logged as for the help row, but an alert also
// offers the address. Both of its answers are tried on the same dialog.
TEST_F(AboutDialogTest, WithoutAMailHandlerTheAddressIsOfferedForCopying) {
  testing::LogCapture log;
  present();
  browser->failure = "no handler for mailto";
  activate(child<AdwActionRow>(dialog, "support_row"));
  ASSERT_TRUE(t::pump_until([&] { return ADW_IS_ALERT_DIALOG(top_dialog()); }));
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"nothing opened the About link (no handler for mailto)"});
  auto* alert = ADW_ALERT_DIALOG(top_dialog());
  EXPECT_STREQ(adw_alert_dialog_get_heading(alert), "No Mail App Found");
  EXPECT_STREQ(adw_alert_dialog_get_body(alert), NIMBET_SUPPORT_EMAIL);
  // Cancel is both the default and the close response, so neither Enter nor Escape copies
  // anything.
  EXPECT_STREQ(adw_alert_dialog_get_default_response(alert), "cancel");
  EXPECT_STREQ(adw_alert_dialog_get_close_response(alert), "cancel");
  EXPECT_STREQ(adw_alert_dialog_get_response_label(alert, "copy"), "Copy Address");
  EXPECT_STREQ(adw_alert_dialog_get_response_label(alert, "cancel"), "Cancel");

  // Copying puts only the address on the clipboard.
  gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(dialog)), "before");
  // The clipboard held "before", so finding the address proves that this click wrote it.
  click_response(ADW_DIALOG(alert), "Copy Address");
  EXPECT_EQ(t::clipboard_text(GTK_WIDGET(dialog)), std::string(NIMBET_SUPPORT_EMAIL));
  EXPECT_TRUE(has_toast("Copied to clipboard"));
  // The first alert has to be gone before the row is activated again, or the next wait would find
  // the old one.
  ASSERT_TRUE(t::pump_until([&] { return top_dialog() == ADW_DIALOG(dialog); }));

  // Cancelling copies nothing.
  activate(child<AdwActionRow>(dialog, "support_row"));
  ASSERT_TRUE(t::pump_until([&] { return ADW_IS_ALERT_DIALOG(top_dialog()); }));
  // A marker set after the alert opened: it survives only if cancelling leaves the clipboard
  // alone.
  gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(dialog)), "kept");
  click_response(top_dialog(), "Cancel");
  EXPECT_EQ(t::clipboard_text(GTK_WIDGET(dialog)), std::string("kept"));
  EXPECT_TRUE(t::pump_until([&] { return top_dialog() == ADW_DIALOG(dialog); }));
}

// A link still being opened must neither keep the dialog alive nor need it when the answer comes.
TEST_F(AboutDialogTest, ALinkThatFailsAfterTheDialogWentOnlyLogs) {
  testing::LogCapture log;
  // The opening stays pending until the test completes it.
  browser->hold = true;
  present();
  activate(child<AdwActionRow>(dialog, "support_row"));
  ASSERT_TRUE(t::pump_until([&] { return browser->opened.size() == 1; }));
  GWeakRef weak;
  g_weak_ref_init(&weak, dialog);
  // The exchange clears the fixture's pointer first, so TearDown does not close the dialog a
  // second time.
  adw_dialog_force_close(ADW_DIALOG(std::exchange(dialog, nullptr)));
  ASSERT_TRUE(t::pump_until([&] {
    // Getting a weak reference returns a strong one. It is dropped at once, or the check itself
    // would keep the dialog alive; after that `o` is only compared with null.
    auto* o = static_cast<GObject*>(g_weak_ref_get(&weak));
    if (o) g_object_unref(o);
    return o == nullptr;
  })) << "the pending link holds the dialog";
  g_weak_ref_clear(&weak);
  browser->pending.complete(std::unexpected(std::string("too late")));
  ASSERT_TRUE(t::pump_until([&] { return !log.warnings().empty(); }));
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"nothing opened the About link (too late)"});
  t::pump();
  // With its dialog gone, the failed support link has nowhere to show the alert, so the window has
  // none.
  EXPECT_EQ(top_dialog(), nullptr);
}

TEST_F(AboutDialogTest, TheListHoldsOneRowPerLinkedLibraryBuiltOnce) {
  present();
  auto* ack_row = child<AdwActionRow>(dialog, "acknowledgements_row");
  auto* pages = child<AdwNavigationView>(dialog, "pages");
  // The rows are built on the first visit to the page, not with the dialog.
  EXPECT_TRUE(list_rows(dialog).empty()) << "read only when first shown";
  activate(ack_row);
  t::pump();
  EXPECT_STREQ(adw_navigation_page_get_tag(adw_navigation_view_get_visible_page(pages)), "acknowledgements");
  // Read by the same function the expected list relies on, so rows and entries are compared index
  // by index, order included.
  const auto entries = read_acknowledgements(kAcknowledgementInventories);
  auto rows = list_rows(dialog);
  ASSERT_EQ(rows.size(), entries.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(rows[i])), entries[i].component.name);
    EXPECT_EQ(adw_action_row_get_subtitle(rows[i]), entries[i].license);
    EXPECT_FALSE(entries[i].license.empty());
    EXPECT_TRUE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(rows[i])));
    names.insert(entries[i].component.name);
  }
  // The fixed names catch a library added to or lost from the inventories, which the comparison
  // with `entries` cannot notice.
  EXPECT_EQ(names, (std::set<std::string>{"Boost", "GdkPixbuf", "GLib", "GTK", "libadwaita", "libcurl", "libdw",
                                          "OpenSSL", "simdjson", "SQLite"}));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(child<GtkLabel>(dialog, "components_empty"))));

  // Going back and opening the page again would double the rows if the list were filled on each
  // visit.
  adw_navigation_view_pop(pages);
  t::pump();
  activate(ack_row);
  t::pump();
  EXPECT_EQ(list_rows(dialog).size(), entries.size()) << "a second visit adds nothing";
  EXPECT_STREQ(adw_navigation_page_get_tag(adw_navigation_view_get_visible_page(pages)), "acknowledgements");
}

TEST_F(AboutDialogTest, NoReadableInventoryShowsTheEmptyText) {
  // One text is broken JSON and the other is valid without entries; both have to end in the empty
  // text, not in an error.
  present(false, std::vector<std::string_view>{"{", R"({"entries":[]})"});
  activate(child<AdwActionRow>(dialog, "acknowledgements_row"));
  t::pump();
  EXPECT_TRUE(list_rows(dialog).empty());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(child<GtkLabel>(dialog, "components_empty"))));
}

// One licence shared by three components: one whose repository and homepage are equal, one whose
// repository has no scheme, and one with a homepage only.
constexpr std::string_view kInventory = R"({"entries":[
  {"license":"MIT","name":"MIT License","text":"Permission is hereby granted.","components":[
    {"name":"same","version":"1.0","repository":"https://example.test/same","homepage":"https://example.test/same"},
    {"name":"plain","repository":"example.test/plain","homepage":"https://plain.test/"},
    {"name":"home only","homepage":"https://home.test/x"}]}]})";

TEST_F(AboutDialogTest, LicencePagesShowVersionLinksAndText) {
  present(false, std::vector<std::string_view>{kInventory});
  auto* pages = child<AdwNavigationView>(dialog, "pages");
  activate(child<AdwActionRow>(dialog, "acknowledgements_row"));
  t::pump();
  auto rows = list_rows(dialog);
  ASSERT_EQ(rows.size(), 3u) << "one row per component of the attribution";
  for (auto* row : rows) EXPECT_STREQ(adw_action_row_get_subtitle(row), "MIT");
  // Listed by lower-cased name: "home only", "plain", "same"; only "same" has a version suffix.
  EXPECT_EQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(rows[0])), std::string("home only"));
  EXPECT_TRUE(t::shows_label(GTK_WIDGET(rows[2]), "1.0"));
  EXPECT_FALSE(t::shows_label(GTK_WIDGET(rows[1]), "1.0"));

  // `row` is the index in the sorted list; `want` holds the rows of that component's page from top
  // to bottom.
  struct Case {
    std::size_t row;
    std::vector<std::pair<std::string, std::string>> want;  // title, subtitle of the page's rows
  };
  const std::string lri(i18n::kLri), pdi(i18n::kPdi);
  const std::vector<Case> cases = {
      {2, {{"Version", "1.0"}, {"Source Code", lri + "example.test/same" + pdi}}},
      {1, {{"Source Code", lri + "example.test/plain" + pdi}, {"Homepage", lri + "plain.test/" + pdi}}},
      {0, {{"Homepage", lri + "home.test/x" + pdi}}},
  };
  for (const auto& c : cases) {
    activate(rows[c.row]);
    t::pump();
    auto* page = adw_navigation_view_get_visible_page(pages);
    const std::string name = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(rows[c.row]));
    EXPECT_EQ(adw_navigation_page_get_title(page), name);
    std::vector<std::pair<std::string, std::string>> got;
    // Only the visible page is searched, so the rows of the list underneath do not mix in.
    for (const auto& r : action_rows(GTK_WIDGET(page))) got.emplace_back(r.title, r.subtitle);
    EXPECT_EQ(got, c.want) << name;
    EXPECT_TRUE(t::shows_label(GTK_WIDGET(page), "MIT License")) << name;
    EXPECT_TRUE(t::shows_label(GTK_WIDGET(page), "Permission is hereby granted.")) << name;
    // Back to the list, so the next row is activated from where a user would do it.
    adw_navigation_view_pop(pages);
    t::pump();
  }

  // A link row opens the full address, with or without a scheme; its description has no isolates.
  activate(rows[1]);
  t::pump();
  auto links = t::find_all(GTK_WIDGET(adw_navigation_view_get_visible_page(pages)), ADW_TYPE_ACTION_ROW);
  ASSERT_EQ(links.size(), 2u);
  gtk_test_accessible_assert_property(links[0], GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "example.test/plain");
  activate(ADW_ACTION_ROW(links[0]));
  activate(ADW_ACTION_ROW(links[1]));
  // Both openings are awaited before the addresses are compared, and the comparison also fixes
  // their order.
  ASSERT_TRUE(t::pump_until([&] { return browser->opened.size() == 2; }));
  EXPECT_EQ(browser->opened, (std::vector<std::string>{"example.test/plain", "https://plain.test/"}));
}

}  // namespace
}  // namespace nimbet::ui::about
