// Pure logic of the panes and the window's layout: the detail pane's presentations and link card,
// the text its labels copy, the font scale with the pinned-type rule, the facets toggle, and the
// midnight watch's descriptor. Tables over the build's English catalog; no display.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/timerfd.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <optional>
#include <string>

#include "../log_capture.hpp"
#include "ui/detail/presentation.hpp"
#include "ui/facets/texts.hpp"
#include "ui/window/clock_watch.hpp"
#include "ui/window/facets_toggle.hpp"
#include "ui/window/font_scale.hpp"

namespace nimbet::ui {
namespace {

// Feeds fixed inputs to the pane and window helpers and compares whole results, so a changed icon
// name, catalog key or direction mark fails a test. The detail tests start from record(), whose
// texts are deliberately untidy, and mostly go through present(), which formats in UTC so that
// expected times don't depend on the machine's zone. The clock watch tests differ: they use a real
// timer descriptor and the system clock, and the last one also runs the default main context. The
// German locale test changes process-wide state and must put it back.
const std::string FSI = "\u2068", LRI = "\u2066", PDI = "\u2069", LRM = "\u200E";

// 2026-03-10 14:05:00 UTC, a Tuesday.
constexpr std::int64_t kNow = 1'773'151'500;

// Description and url stay unset, so a test that needs either one sets it on its own copy.
NotificationRecord record() {
  NotificationRecord r;
  r.id = 7;
  r.date = {kNow, 0};
  r.application = "  Backup\tService \n";
  r.event = "Disk\n  almost   full";
  r.priority = Priority::normal;
  return r;
}

// The zone can be released before returning because the presentation is handed back by value, with
// the time already formatted as text.
DetailPresentation present(const NotificationRecord& r, const char* pattern = "%H:%M") {
  GTimeZone* utc = g_time_zone_new_utc();
  auto p = detail_status_content(DetailView::ready(r), utc, pattern);
  g_time_zone_unref(utc);
  return p;
}

TEST(DetailPresentation, StatusViews) {
  GTimeZone* utc = g_time_zone_new_utc();
  EXPECT_EQ(detail_status_content(DetailView::loading(), utc, "%H"), DetailPresentation(DetailLoading{}));
  // The title and body are catalog keys, not translated text. The empty last field means no retry
  // button; only the failed view names one.
  EXPECT_EQ(detail_status_content(DetailView::gone(), utc, "%H"),
            DetailPresentation(DetailStatus{"user-trash-symbolic", "detail_unavailable_title", "detail_gone_body",
                                            std::nullopt}));
  EXPECT_EQ(detail_status_content(DetailView::failed(), utc, "%H"),
            DetailPresentation(DetailStatus{"dialog-warning-symbolic", "detail_unavailable_title",
                                            "detail_failed_body", "detail_retry_button"}));
  g_time_zone_unref(utc);
}

TEST(DetailPresentation, ContentCollapsesTheOneLineTextsAndKeepsTheDescription) {
  auto r = record();
  r.description = "First line\n\n  second line  ";
  const auto content = std::get<DetailContent>(present(r));
  EXPECT_EQ(content.application, "Backup Service");
  EXPECT_EQ(content.event, "Disk almost full");
  EXPECT_EQ(content.description, "First line\n\n  second line  ");
  EXPECT_EQ(content.received, "14:05");
  // A normal notification still has its priority line, with the em dash.
  EXPECT_EQ(content.glyph, "\u2014");
  EXPECT_EQ(content.style, "dim-label");
  EXPECT_EQ(content.priority_key, "priority_normal");
  EXPECT_FALSE(content.link);
}

TEST(DetailPresentation, BlankDescriptionAndUnformattableDate) {
  auto r = record();
  // The no-break space is outside ASCII, so a check for ASCII spaces alone would take this
  // description for real text.
  r.description = " \n\t\u00A0";
  r.priority = Priority::emergency;
  // A lone percent sign is an incomplete pattern that GLib can't format; the received text must
  // then be empty while the rest of the content is still built.
  const auto content = std::get<DetailContent>(present(r, "%"));
  EXPECT_FALSE(content.description);
  EXPECT_EQ(content.received, "");
  EXPECT_EQ(content.glyph, "\u2191\u2191");
  EXPECT_EQ(content.style, "error");
}

TEST(DetailPresentation, ReceivedTextFollowsTheCatalogPatternsAndTheZone) {
  const auto r = record();
  EXPECT_EQ(std::get<DetailContent>(present(r, g_dgettext("nimbet", "detail_received_format_24h"))).received,
            "Tuesday, March 10, 2026, 14:05");
  EXPECT_EQ(std::get<DetailContent>(present(r, g_dgettext("nimbet", "detail_received_format_12h"))).received,
            "Tuesday, March 10, 2026, 2:05 PM");
  // An unknown zone gives null, so a machine without zone data stops here. Tokyo is nine hours
  // ahead of UTC, which turns 14:05 into 23:05.
  GTimeZone* tokyo = g_time_zone_new_identifier("Asia/Tokyo");
  ASSERT_NE(tokyo, nullptr);
  EXPECT_EQ(std::get<DetailContent>(detail_status_content(DetailView::ready(r), tokyo, "%H:%M")).received,
            "23:05");
  g_time_zone_unref(tokyo);
}

TEST(DetailPresentation, LinkCardOnlyForWebAddresses) {
  struct Case {
    const char* url;
    std::optional<LinkParts> card;
  };
  const Case cases[] = {
      {"https://a@b@evil.example/p?x", LinkParts{"https://a@b@evil.example/p?x", "evil.example", "/p?x"}},
      {"https://example.com/", LinkParts{"https://example.com/", "example.com", std::nullopt}},
      {"HTTP://Example.com/a/b", LinkParts{"HTTP://Example.com/a/b", "Example.com", "/a/b"}},
      {"http://example.com?q=1", LinkParts{"http://example.com?q=1", "example.com", "?q=1"}},
      {"https://\u0430pple.com/login", LinkParts{"https://\u0430pple.com/login", "xn--pple-43d.com", "/login"}},
      {"file:///etc/passwd", std::nullopt},
      {"smb://server/share", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"x-handler://run?cmd=1", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https:///nohost", std::nullopt},
      {"no link at all", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = record();
    r.url = c.url;
    EXPECT_EQ(std::get<DetailContent>(present(r)).link, c.card) << c.url;
  }
}

TEST(CopiedText, LeavesOutTheIsolatesAndCountsCharacters) {
  // Offsets count characters, and the isolates count too: the opening one is 0, the 14 letters and
  // spaces are 1 to 14, the closing one is 15. The range 3 to 5 excludes its end and gives "üß";
  // byte offsets would cut through those letters.
  const std::string title = FSI + "Grüße aus Köln" + PDI;
  struct Case {
    int start, end;
    std::string copied;
  };
  const Case cases[] = {
      {0, 16, "Grüße aus Köln"},  // the whole label
      {16, 0, "Grüße aus Köln"},  // selected backwards
      {3, 5, "üß"},              // a partial selection: exactly those characters
      {1, 6, "Grüße"},
      {11, 16, "Köln"},           // up to the end, the closing isolate left out
      {4, 4, ""},                 // nothing
      {40, 50, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(copied_text(title, c.start, c.end), c.copied) << c.start << "-" << c.end;
}

TEST(FacetTexts, CountsAndApplicationNames) {
  EXPECT_EQ(facet_pane::count_text(0), "0");
  EXPECT_EQ(facet_pane::count_text(1234567), "1234567");
  EXPECT_EQ(facet_pane::count_text(-3), "-3");
  const auto [shown, label] = facet_pane::application_title("  Build\n\tbot ");
  // The shown text carries the direction marks around the collapsed name; the label is the same
  // name without them.
  EXPECT_EQ(shown, LRM + FSI + "Build bot" + PDI);
  EXPECT_EQ(label, "Build bot");
}

TEST(FontScale, ScaleWidthsAndPinnedTypeRule) {
  // The setting is in 1024ths of a dot per inch, so 96 dpi is 98304 and 122880 / 98304 = 1.25.
  // Zero or a negative value means unset and falls back to 1.0.
  EXPECT_DOUBLE_EQ(font_scale_from_dpi(0), 1.0);
  EXPECT_DOUBLE_EQ(font_scale_from_dpi(-5), 1.0);
  EXPECT_DOUBLE_EQ(font_scale_from_dpi(98304), 1.0);
  EXPECT_DOUBLE_EQ(font_scale_from_dpi(122880), 1.25);
  EXPECT_EQ(scaled_width(360, 1.25), 450);
  EXPECT_EQ(scaled_width(360, 2.0), 720);
  EXPECT_EQ(scaled_width(5, 1.5), 8);  // 7.5: halves away from zero
  EXPECT_EQ(pinned_type_css(1.0), "");
  EXPECT_EQ(pinned_type_css(1.5), "");
  // The rule caps pinned type at 1.5 times its normal size: 150 / 1.75 = 85.7143 percent. Up to
  // and including 1.5 no rule is needed, so the text is empty.
  EXPECT_EQ(pinned_type_css(1.75), ".nimbet-pinned-type { font-size: 85.7143%; }");
}

TEST(FontScale, PinnedTypeRuleIsWrittenWithADotInAGermanLocale) {
  // Copied into a string because the next setlocale call may overwrite the buffer that the
  // returned pointer refers to.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing";
  const std::string css = pinned_type_css(font_scale_from_dpi(2 * 98304));
  // Restored before the check, so later tests don't inherit the German decimal comma, which would
  // be invalid inside a CSS percentage.
  std::setlocale(LC_ALL, old.c_str());
  EXPECT_EQ(css, ".nimbet-pinned-type { font-size: 75.0000%; }");
}

// Rows a and c are selected, c with a count of 0. The right answer is 2 selected rows; adding up
// their notifications would give 3, and skipping empty rows would give 1.
FacetCounts two_applications_selected() {
  FacetCounts f;
  f.sections.push_back(FacetSection{FacetSectionKind::Applications,
                                    {FacetRow{SidebarFacet::application("a"), 3, true},
                                     FacetRow{SidebarFacet::application("b"), 2, false},
                                     FacetRow{SidebarFacet::application("c"), 0, true}}});
  f.sections.push_back(
      FacetSection{FacetSectionKind::Priorities, {FacetRow{SidebarFacet::priority(Priority::high), 1, false}}});
  return f;
}

TEST(FacetsToggle, CountsSelectedFacetsOnlyWhileThePaneIsHidden) {
  const auto facets = two_applications_selected();
  EXPECT_EQ(selected_facets(facets), 2u);
  EXPECT_EQ(facets_toggle_look(facets, false),
            (FacetsToggleLook{true, "funnel-symbolic", "Filters, 2 active"}));
  // The same two selected facets, but with the pane visible the toggle shows neither the count nor
  // the filled icon.
  EXPECT_EQ(facets_toggle_look(facets, true), (FacetsToggleLook{false, "funnel-outline-symbolic", "Filters"}));
  EXPECT_EQ(facets_toggle_look(FacetCounts{}, false),
            (FacetsToggleLook{false, "funnel-outline-symbolic", "Filters"}));
}

TimePoint real_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

TEST(ClockWatch, ArmsOnceForTheTargetButNotBeforeOneSecondFromNow) {
  int fired = 0;
  // The callback refers to the counter, so the counter is declared first and outlives the watch.
  ClockWatch watch([&] { ++fired; });
  EXPECT_EQ(watch.descriptor(), -1);
  const TimePoint now = real_now();
  watch.arm({now.seconds + 3600, 0}, now);
  const int fd = watch.descriptor();
  ASSERT_GE(fd, 0);
  auto armed = watch.armed_for();
  ASSERT_TRUE(armed);
  // Two seconds of tolerance, as the system clock moves on between reading it and asking the
  // timer.
  EXPECT_NEAR(static_cast<double>(armed->seconds), static_cast<double>(now.seconds + 3600), 2.0);

  // A target before now + 1 s is moved to now + 1 s; the descriptor stays the same.
  const TimePoint ahead{now.seconds + 500, 0};
  watch.arm({now.seconds + 100, 0}, ahead);
  EXPECT_EQ(watch.descriptor(), fd);
  armed = watch.armed_for();
  ASSERT_TRUE(armed);
  EXPECT_NEAR(static_cast<double>(armed->seconds), static_cast<double>(now.seconds + 501), 2.0);
  // The main context isn't run here, so this shows that arming doesn't itself call the callback.
  EXPECT_EQ(fired, 0);
}

TEST(ClockWatch, TargetBehindTheSystemClockLeavesTheTimer) {
  testing::LogCapture log;
  ClockWatch watch([] {});
  // The target is later than the time passed in, so the one-second minimum leaves it alone, but
  // both lie in January 1970 by the system clock. The descriptor exists, yet no expiry is set.
  watch.arm({1'000'000, 0}, {999'000, 0});
  EXPECT_GE(watch.descriptor(), 0);
  EXPECT_FALSE(watch.armed_for());
  bool debug = false;
  for (const auto& r : log.records()) debug |= (r.level & G_LOG_LEVEL_DEBUG) && r.message == "rollover is behind the system clock";
  EXPECT_TRUE(debug);
}

TEST(ClockWatch, ReportsEveryExpiryThroughTheMainContext) {
  int fired = 0;
  ClockWatch watch([&] { ++fired; });
  const TimePoint now = real_now();
  // Creates the descriptor with a target a day away, so that only the expiries forced below can
  // fire.
  watch.arm({now.seconds + 86400, 0}, now);
  // The second round shows that the watch still listens after its first expiry.
  for (int round = 1; round <= 2; ++round) {
    // The kernel's expiry, brought forward: the descriptor becomes readable in a few milliseconds.
    itimerspec soon{};
    // 5 ms, relative because the flags are 0, and fired once because the interval stays zero.
    soon.it_value.tv_nsec = 5'000'000;
    ASSERT_EQ(timerfd_settime(watch.descriptor(), 0, &soon, nullptr), 0);
    // A callback that never comes fails the check below after ten seconds instead of hanging the
    // run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fired < round && std::chrono::steady_clock::now() < end) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    EXPECT_EQ(fired, round);
  }
}

}  // namespace
}  // namespace nimbet::ui
