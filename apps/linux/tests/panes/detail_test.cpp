// The detail pane under Xvfb over the real core: the store and the scripted service decide what it
// shows (loading, gone, failed with retry, the notification), the dismissal runs once, a refresh that
// changes nothing keeps the widgets, copying leaves out the isolates, and the link card opens only web
// addresses through the browser seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../log_capture.hpp"
#include "nimbet/history.hpp"
#include "problem_body.hpp"
#include "support.hpp"
#include "ui/detail.hpp"

namespace nimbet::ui {
namespace {

using test::Harness;
using test::record;

// The Unicode direction isolates the pane puts around foreign text: FSI takes its direction from
// the first strong character, LRI forces left to right, PDI ends either. They are characters of
// the label text, so they count in selection offsets.
const std::string FSI = "\u2068", LRI = "\u2066", PDI = "\u2069";

// The fixed moment is 2026-03-10 14:05 UTC, so the expected date texts do not depend on when or
// where the test runs.
DayClock utc_clock(bool h24 = true) {
  GDateTime* t = g_date_time_new_from_unix_utc(1'773'151'500);
  DayClock clock = day_clock_at(t, h24);
  g_date_time_unref(t);
  return clock;
}

// The same moment as `utc_clock`, seen from another zone. `zone_id` has to be a known identifier:
// GLib returns null for an unknown one, and the conversion needs a real zone.
DayClock zone_clock(const char* zone_id) {
  GTimeZone* zone = g_time_zone_new_identifier(zone_id);
  GDateTime* utc = g_date_time_new_from_unix_utc(1'773'151'500);
  GDateTime* t = g_date_time_to_timezone(utc, zone);
  DayClock clock = day_clock_at(t, true);
  g_date_time_unref(t);
  g_date_time_unref(utc);
  g_time_zone_unref(zone);
  return clock;
}

// A pane without a presentation counts as not loading, so waiting on this cannot end too early.
bool is_loading(NimbetDetailPane* p) {
  auto* shown = detail::presentation(p);
  return shown && std::holds_alternative<DetailLoading>(*shown);
}

// Null both when nothing is presented and when something other than a status is. The pointer leads
// into the current presentation, so the tests ask again after each change instead of keeping it.
const DetailStatus* status_of(NimbetDetailPane* p) {
  auto* shown = detail::presentation(p);
  return shown ? std::get_if<DetailStatus>(shown) : nullptr;
}

// The widget of the current presentation. The tests compare this pointer before and after a
// refresh to tell whether the pane was rebuilt.
GtkWidget* child_of(NimbetDetailPane* p) { return adw_bin_get_child(ADW_BIN(p)); }

// A pane in a window with counters for its three callbacks. A test fills the store and scripts the
// service first and then calls `open`, because the pane looks up its notification as soon as it
// exists.
struct DetailFixture {
  Harness h;
  GtkWidget* window = nullptr;
  NimbetDetailPane* pane = nullptr;
  int dismissed = 0;
  int changes = 0;
  int link_failures = 0;

  // Runs before the members are destroyed, so the callbacks, which hold `this`, still find the
  // counters and the harness while the window goes away and the loop drains.
  ~DetailFixture() {
    if (window) gtk_window_destroy(GTK_WINDOW(window));
    test::pump();
  }
  // The callbacks are set before the window is presented, so changes that come with showing the
  // pane are counted too; tests therefore compare `changes` with an earlier value, not with a
  // fixed number.
  void open(std::int64_t id, DayClock clock = utc_clock()) {
    pane = detail::new_pane(app::ports_of(h.app), id, std::move(clock));
    detail::set_on_dismissed(pane, [this] { ++dismissed; });
    detail::set_on_state_changed(pane, [this] { ++changes; });
    detail::set_on_link_failed(pane, [this] { ++link_failures; });
    window = test::present_window(GTK_WIDGET(pane), 600, 700);
  }
  // Null when the notification has no link card, which the link tests rely on for refused
  // addresses.
  GtkWidget* card() {
    return test::find_first(child_of(pane), [](GtkWidget* w) {
      return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "card");
    });
  }
  // Looked up again on each call, since a rebuild replaces the label.
  GtkLabel* event() {
    return GTK_LABEL(test::find_first(child_of(pane), [](GtkWidget* w) {
      return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "title-2");
    }));
  }
};

TEST(DetailPane, FetchedFromTheServiceLoadingGoneFailedAndRetry) {
  // Not found: the spinner while the request runs, then the gone page without a button.
  {
    DetailFixture f;
    // Scripted before `open`, which starts the request. A held answer keeps the pane loading for
    // as long as the checks need.
    f.h.http->push_hold();
    f.open(41);
    ASSERT_TRUE(test::wait_until([&] { return f.h.http->waiting() == 1; }));
    EXPECT_TRUE(is_loading(f.pane));
    EXPECT_TRUE(ADW_IS_SPINNER(child_of(f.pane)));
    EXPECT_FALSE(detail::shows_notification(f.pane));
    f.h.http->release_next(testing::json_response(404, testing::problem_json("not_found", "no", 404)));
    ASSERT_TRUE(test::wait_until([&] { return status_of(f.pane) != nullptr; }));
    EXPECT_EQ(status_of(f.pane)->body_key, "detail_gone_body");
    EXPECT_FALSE(status_of(f.pane)->button_key);
    auto* page = ADW_STATUS_PAGE(child_of(f.pane));
    EXPECT_STREQ(adw_status_page_get_title(page), "Notification Unavailable");
    EXPECT_EQ(adw_status_page_get_child(page), nullptr);
    // Gone without having been shown dismisses nothing.
    EXPECT_EQ(f.dismissed, 0);
  }
  // A server error: the failed page with its retry button; retry shows the spinner, then the record.
  {
    DetailFixture f;
    f.h.http->push_json(500, testing::problem_json("internal", "boom", 500));
    f.open(42);
    ASSERT_TRUE(test::wait_until([&] { return status_of(f.pane) != nullptr; }));
    EXPECT_EQ(status_of(f.pane)->body_key, "detail_failed_body");
    GtkWidget* retry = adw_status_page_get_child(ADW_STATUS_PAGE(child_of(f.pane)));
    ASSERT_TRUE(GTK_IS_BUTTON(retry));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(retry)), "Try Again");
    EXPECT_TRUE(gtk_widget_has_css_class(retry, "suggested-action"));

    // Again a held answer, so that the spinner after the click stays long enough to be seen.
    f.h.http->push_hold();
    test::click(f.window, retry);
    ASSERT_TRUE(test::wait_until([&] { return is_loading(f.pane); }));
    ASSERT_TRUE(test::wait_until([&] { return f.h.http->waiting() == 1; }));
    f.h.http->release_next(testing::json_response(200, test::notification_json(42, "Remote")));
    ASSERT_TRUE(test::wait_until([&] { return detail::shows_notification(f.pane); }));
    // Fetched, not stored: shown all the same.
    EXPECT_TRUE(f.h.store->notification(42).value() == std::nullopt);
    EXPECT_EQ(std::get<DetailContent>(*detail::presentation(f.pane)).event, "Fetched 42");
    // The failed request and the one from the button; the pane does not try again by itself.
    EXPECT_EQ(f.h.http->requests().size(), 2u);
  }
}

TEST(DetailPane, StoredNotificationAndItsDismissalOnce) {
  DetailFixture f;
  auto r = record(5, "Backups", Priority::normal);
  // Runs of whitespace in the event become one space and the ends are trimmed, giving "Disk almost
  // full". The description below keeps its line break.
  r.event = "  Disk\n almost\tfull ";
  r.description = "Line one\nLine two";
  f.h.put({r});
  f.open(5);
  ASSERT_TRUE(detail::shows_notification(f.pane));
  // The store held it: no request at all.
  test::pump_for(100);
  EXPECT_TRUE(f.h.http->requests().empty());
  auto texts = test::label_texts(child_of(f.pane));
  // The label order is application, received time, event, a dash, priority, description. The
  // application also starts with a left-to-right mark, which sets the direction of the whole line.
  EXPECT_EQ(texts[0], "\u200E" + FSI + "Backups" + PDI);
  EXPECT_EQ(texts[1], "Tuesday, March 10, 2026, 14:00");
  EXPECT_EQ(texts[2], FSI + "Disk almost full" + PDI);
  EXPECT_EQ(texts[3], "\u2014");
  EXPECT_EQ(texts[4], "Normal");
  EXPECT_EQ(texts[5], FSI + "Line one\nLine two" + PDI);
  EXPECT_EQ(f.card(), nullptr);
  // Taken here so that the later comparison sees only what the delete caused.
  const int changes = f.changes;

  // A delete in flight turns it gone at once: the gone page and one dismissal.
  f.h.http->push_hold();
  auto& ex = *f.h.app->executor;
  auto core = f.h.app->core;
  auto deleting = spawn(ex, delete_notification(core, 5));
  ASSERT_TRUE(test::wait_until([&] { return status_of(f.pane) != nullptr; }));
  EXPECT_EQ(status_of(f.pane)->body_key, "detail_gone_body");
  EXPECT_EQ(f.dismissed, 1);
  EXPECT_GT(f.changes, changes);

  // The delete fails: the content comes back, and a second gone dismisses nothing more.
  ASSERT_TRUE(test::wait_until([&] { return f.h.http->waiting() == 1; }));
  f.h.http->release_next(testing::json_response(500, testing::problem_json("internal", "boom", 500)));
  ASSERT_TRUE(test::wait_until([&] { return detail::shows_notification(f.pane); }));
  // This time the record really leaves the store. The pane shows gone a second time, but its one
  // dismissal was already used up by the failed delete.
  f.h.remove(5);
  ASSERT_TRUE(test::wait_until([&] { return status_of(f.pane) != nullptr; }));
  EXPECT_EQ(f.dismissed, 1);
}

TEST(DetailPane, UnchangedRefreshKeepsTheWidgetsAndANewClockRendersAgain) {
  DetailFixture f;
  f.h.put({record(6)});
  f.open(6);
  // Widget identity is the measure here: a rebuild would give another child and lose the selection
  // made below.
  GtkWidget* shown = child_of(f.pane);
  // Offsets count characters, the leading isolate included. A user's selection is what a needless
  // rebuild would destroy.
  gtk_label_select_region(f.event(), 2, 4);
  const int changes = f.changes;

  // A store change about another notification, and the same clock again: nothing rebuilt.
  f.h.put({record(7)});
  // Lets the store's change notice reach the pane before the pane is checked for having ignored
  // it.
  test::pump_for(100);
  detail::set_clock(f.pane, utc_clock());
  detail::show_detail(f.pane);
  EXPECT_EQ(child_of(f.pane), shown);
  EXPECT_EQ(f.changes, changes);
  int start = 0, end = 0;
  EXPECT_TRUE(gtk_label_get_selection_bounds(f.event(), &start, &end));
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 4);

  // Another zone, or the 12-hour clock: the received text follows.
  detail::set_clock(f.pane, zone_clock("Asia/Tokyo"));
  detail::show_detail(f.pane);
  EXPECT_NE(child_of(f.pane), shown);
  EXPECT_EQ(std::get<DetailContent>(*detail::presentation(f.pane)).received, "Tuesday, March 10, 2026, 22:59");
  detail::set_clock(f.pane, utc_clock(false));
  detail::show_detail(f.pane);
  EXPECT_EQ(std::get<DetailContent>(*detail::presentation(f.pane)).received, "Tuesday, March 10, 2026, 1:59 PM");
}

// Turns GDK's asynchronous read into a plain call: it pumps the main loop until the callback has
// stored the text and set `done`.
std::string read_clipboard(GtkWidget* widget) {
  struct Read {
    bool done = false;
    std::string text;
  } read;
  gdk_clipboard_read_text_async(
      gtk_widget_get_clipboard(widget), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        // Null when the clipboard has no text or the read failed; both become an empty string. The
        // text belongs to the caller and is freed here.
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        r->text = text ? text : "";
        g_free(text);
        r->done = true;
      },
      &read);
  EXPECT_TRUE(test::wait_until([&] { return read.done; }));
  return read.text;
}

TEST(DetailPane, CopyLeavesOutTheIsolates) {
  DetailFixture f;
  auto r = record(8);
  r.event = "Grüße aus Köln";
  f.h.put({r});
  f.open(8);
  GtkLabel* event = f.event();
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(event));
  // Selectable labels take the keyboard focus by default in GTK; this one can be selected with the
  // pointer but is no stop for the Tab key.
  EXPECT_FALSE(gtk_widget_get_focusable(GTK_WIDGET(event)));

  struct Case {
    int start, end;
    std::string copied;
  };
  // The label text is FSI, 14 characters, PDI: 16 in all. Position 0 is the isolate, 1 "G", 2 "r",
  // 3 "ü" and 4 "ß", so 3 to 5 covers "üß". Offsets are characters, not UTF-8 bytes.
  const Case cases[] = {
      {0, 16, "Grüße aus Köln"},  // the whole event, isolates included in the selection
      {3, 5, "üß"},              // a partial selection: exactly those characters
  };
  for (const auto& c : cases) {
    gtk_label_select_region(event, c.start, c.end);
    // The label's own key binding for copying emits this same action signal, so the test takes the
    // path of a key press.
    g_signal_emit_by_name(event, "copy-clipboard");
    EXPECT_EQ(read_clipboard(GTK_WIDGET(event)), c.copied);
  }
  // Without a selection the clipboard keeps what it had.
  gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(event)), "kept");
  gtk_label_select_region(event, 0, 0);
  g_signal_emit_by_name(event, "copy-clipboard");
  EXPECT_EQ(read_clipboard(GTK_WIDGET(event)), "kept");
}

TEST(DetailPane, LinkCardOpensOnlyWebAddressesThroughTheBrowserSeam) {
  struct Case {
    const char* url;
    std::vector<std::string> lines;  // host, then rest; empty: no card
  };
  // The first address has two "@": the host begins after the last one, so the card names
  // evil.example and not what stands before it. In the second the path is a bare "/", which gets
  // no line. The others are not http or https addresses and get no card.
  const Case cases[] = {
      {"https://a@b@evil.example/p?x", {LRI + "evil.example" + PDI, LRI + "/p?x" + PDI}},
      {"https://example.com/", {LRI + "example.com" + PDI}},
      {"file:///etc/passwd", {}},
      {"smb://server/share", {}},
      {"nimbet-handler://x", {}},
      {"not a link", {}},
  };
  for (const auto& c : cases) {
    // A new fixture for each address, so the browser's list starts empty and the same id can be
    // stored again.
    DetailFixture f;
    auto r = record(9);
    r.url = c.url;
    f.h.put({r});
    f.open(9);
    GtkWidget* card = f.card();
    if (c.lines.empty()) {
      EXPECT_EQ(card, nullptr) << c.url;
      // Neither a card nor the raw text.
      for (const auto& t : test::label_texts(child_of(f.pane))) EXPECT_EQ(t.find(c.url), std::string::npos);
      continue;
    }
    ASSERT_NE(card, nullptr) << c.url;
    auto texts = test::label_texts(card);
    // The card's last label is its action, not a part of the address, so it is dropped before the
    // comparison.
    texts.pop_back();  // "Open"
    EXPECT_EQ(texts, c.lines) << c.url;
    // Returns null on a match and otherwise a text that describes the difference. The accessible
    // label holds the full address, while the visible lines show only host and rest.
    char* error = gtk_test_accessible_check_property(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                     (std::string("Open ") + c.url).c_str());
    // GoogleTest evaluates the streamed message only on failure, when `error` is not null.
    EXPECT_EQ(error, nullptr) << error;
    g_free(error);
    test::click(f.window, card);
    ASSERT_TRUE(test::wait_until([&] { return !f.h.browser->opened.empty(); }));
    EXPECT_EQ(f.h.browser->opened, std::vector<std::string>{c.url});
    // The address was handed over once and together with a parent window.
    EXPECT_EQ(f.h.browser->with_parent, std::vector<bool>{true});
    EXPECT_EQ(f.link_failures, 0);
  }
}

TEST(DetailPane, ALinkThatFailsWarnsAndReportsOnceWhileThePaneLives) {
  // Declared before the fixture and so destroyed after it: warnings logged while the window is
  // torn down are still captured and not fatal.
  testing::LogCapture log;
  DetailFixture f;
  auto r = record(10);
  r.url = "https://example.com/x";
  f.h.put({r});
  // Set before the link is opened, so the browser answers the attempt with this text, which then
  // appears in the warning.
  f.h.browser->failure = "no handler";
  f.open(10);
  detail::open_link(f.pane, "https://example.com/x");
  ASSERT_TRUE(test::wait_until([&] { return f.link_failures == 1; }));
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"no application opened a link (no handler)"});

  // An address the seam refuses fails the same way, without reaching the browser.
  detail::open_link(f.pane, "file:///etc/passwd");
  ASSERT_TRUE(test::wait_until([&] { return f.link_failures == 2; }));
  // Still the one entry of the first attempt.
  EXPECT_EQ(f.h.browser->opened.size(), 1u);

  // Replaced before the open failed: only the warning.
  detail::open_link(f.pane, "https://example.com/x");
  // The window drops the pane here while the open is still on its way, so `f.pane` must not be
  // used after this line.
  gtk_window_set_child(GTK_WINDOW(f.window), detail::no_selection_placeholder());
  test::pump_for(200);
  EXPECT_EQ(f.link_failures, 2);
  // One warning for each of the three calls, while the callback count stayed at two.
  EXPECT_EQ(log.warnings().size(), 3u);
}

TEST(DetailPane, Placeholders) {
  GtkWidget* none = detail::no_selection_placeholder();
  // A new widget has a floating reference and no container takes this one, so the test sinks it
  // and gives it back at the end.
  g_object_ref_sink(none);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(none)), "No Notification Selected");
  EXPECT_TRUE(gtk_widget_has_css_class(none, "title-4"));
  EXPECT_EQ(gtk_widget_get_halign(none), GTK_ALIGN_CENTER);
  g_object_unref(none);
  GtkWidget* two = detail::selection_count_placeholder(2);
  g_object_ref_sink(two);
  const std::string text = gtk_label_get_text(GTK_LABEL(two));
  // Only the digit is checked, which leaves the wording free.
  EXPECT_NE(text.find('2'), std::string::npos);
  EXPECT_TRUE(gtk_widget_has_css_class(two, "dim-label"));
  g_object_unref(two);
}

}  // namespace
}  // namespace nimbet::ui
