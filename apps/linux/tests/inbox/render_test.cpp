// Tables of what an inbox row shows: white space, dates and times, priority marks, hosts, the
// compact meta line and the announcement; and the mirror's reload and status line.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "i18n.hpp"
#include "tests/inbox/store_rows.hpp"
#include "ui/inbox/page_mirror.hpp"
#include "ui/inbox/render.hpp"

namespace nimbet::ui {
namespace {

// Pair that compact_meta puts around each of its parts; the tests below build the expected lines
// from it. The announcement must hold no kFsi.
const std::string kFsi(i18n::kFsi), kPdi(i18n::kPdi);

// gettext hands back the key itself when it finds no translation, so a failed lookup shows up as
// the key and not as an error. The copy into std::string makes comparisons go by text, not by
// pointer.
std::string tr(const char* key) { return g_dgettext("nimbet", key); }

// 2026-03-10 14:05:00 UTC, a Tuesday.
constexpr std::int64_t kNow = 1'773'151'500;

// The DateTime is released before the clock is returned, yet TimesByClockFormatAndAge still reads
// clock.zone afterwards: the clock has to keep its zone alive without it.
DayClock utc_clock(std::int64_t now, bool h24) {
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* t = g_date_time_new_from_unix_utc(now);
  DayClock clock = day_clock_at(t, h24);
  g_date_time_unref(t);
  g_time_zone_unref(utc);
  return clock;
}

// Description, URL, priority and read state stay at their defaults, so a test sets just the fields
// it is about. By default a record counts as unread.
NotificationRecord record(std::int64_t id, std::int64_t date) {
  NotificationRecord r;
  r.id = id;
  r.date = {date, 0};
  r.application = "Backups";
  r.event = "Job done";
  return r;
}

// Guards the rest of the tables: many expected values come from tr() too, so with no catalog both
// sides could be built from the same raw keys and agree without proving anything.
TEST(InboxRender, CatalogIsTheBuildsEnglishOne) {
  ASSERT_NE(tr("inbox_row_read"), "inbox_row_read") << "the English catalog did not load";
}

// A run of white space becomes one plain space whatever characters it mixes, and runs at either
// end vanish, so a blank text and an empty one both give "". Other characters, accented letters
// included, come through unchanged.
TEST(InboxRender, CollapseWhitespaceOverTheWholeUnicodeSet) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  two\n\twords  ", "two words"},
      {"a\u000Bb", "a b"},
      {"a\u0085b", "a b"},
      {"a\u00A0\u2003\u3000b", "a b"},
      {"line\u2028para\u2029end", "line para end"},
      {"\u202Fx\u205F", "x"},
      {"   ", ""},
      {"", ""},
      {"keep\u200Bzero-width", "keep\u200Bzero-width"},  // U+200B is not white space
      {"caf\u00E9 ok", "caf\u00E9 ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

// Follows one record through render_row. In the event, U+0085 and the space after it are trimmed,
// while U+000B, the newline and the space shrink to one space: "Disk full". A description of white
// space alone counts as absent, so compact_meta is the application with no separator after it.
TEST(InboxRender, TextsAreCollapsedAndBlankDescriptionsGiveNoBody) {
  auto r0 = record(1, kNow);
  r0.event = "\u0085 Disk\u000B\n full ";
  r0.application = " Back\tups ";
  r0.description = " \t\n ";
  const Rendered blank = render_row(r0, DaySection::Today, utc_clock(kNow, true));
  EXPECT_EQ(blank.event, "Disk full");
  EXPECT_EQ(blank.application, "Back ups");
  EXPECT_FALSE(blank.description.has_value());
  EXPECT_EQ(blank.compact_meta, kFsi + "Back ups" + kPdi);

  // Same record with a real description: it is collapsed as well, then joined to the application
  // by the list separator, each part in its own isolate pair.
  r0.description = "Volume\n /home";
  const Rendered with_description = render_row(r0, DaySection::Today, utc_clock(kNow, true));
  ASSERT_TRUE(with_description.description.has_value());
  EXPECT_EQ(*with_description.description, "Volume /home");
  EXPECT_EQ(with_description.compact_meta,
      kFsi + "Back ups" + kPdi + i18n::list_separator() + kFsi + "Volume /home" + kPdi);
}

// Today and Yesterday show a time of day, which follows the 12 or 24 hour setting. Earlier shows a
// date, and the year joins it once the age reaches 330 days: 330 * 86,400 seconds still counts,
// one second less does not. A future date has a negative age and so falls on the side without a
// year.
TEST(InboxRender, TimesByClockFormatAndAge) {
  const std::int64_t day = 86'400;
  struct Case {
    const char* what;
    std::int64_t date;
    DaySection section;
    bool h24;
    const char* format_key;
  };
  const Case cases[] = {
      {"today, 24 h", kNow, DaySection::Today, true, "inbox_time_of_day_format_24h"},
      {"today, 12 h", kNow, DaySection::Today, false, "inbox_time_of_day_format_12h"},
      {"yesterday, 24 h", kNow - day, DaySection::Yesterday, true, "inbox_time_of_day_format_24h"},
      {"329 days ago", kNow - 329 * day, DaySection::Earlier, true, "inbox_day_and_month_format"},
      {"one second short of 330 days", kNow - 330 * day + 1, DaySection::Earlier, true,
          "inbox_day_and_month_format"},
      {"exactly 330 days ago", kNow - 330 * day, DaySection::Earlier, true,
          "inbox_day_month_and_year_format"},
      {"in the future", kNow + 5 * day, DaySection::Earlier, false, "inbox_day_and_month_format"},
  };
  for (const auto& c : cases) {
    const DayClock clock = utc_clock(kNow, c.h24);
    const Rendered r = render_row(record(1, c.date), c.section, clock);
    // Expected text goes through the same formatter with the catalog's format, so this checks
    // which format was chosen; the literal strings after the loop check the resulting words.
    EXPECT_EQ(r.time, format_local_time({c.date, 0}, clock.zone.get(), tr(c.format_key).c_str())) << c.what;
  }
  // The English catalog's own words for the first two.
  EXPECT_EQ(render_row(record(1, kNow), DaySection::Today, utc_clock(kNow, true)).time, "14:05");
  EXPECT_EQ(render_row(record(1, kNow), DaySection::Today, utc_clock(kNow, false)).time, "2:05 PM");
  EXPECT_EQ(render_row(record(1, kNow - 330 * day), DaySection::Earlier, utc_clock(kNow, true)).time,
      "Apr 14, 2025");
}

// An unusable format, time or zone gives an empty string, so a caller needs no separate error
// path.
TEST(InboxRender, FormatLocalTimeTrimsAndRefuses) {
  GTimeZone* utc = g_time_zone_new_utc();
  GTimeZone* plus2 = g_time_zone_new_identifier("+02:00");
  ASSERT_NE(plus2, nullptr);
  // The nanoseconds are dropped, not rounded: 999,999,999 of them do not turn 14:05:00 into
  // 14:05:01. The no-break space and the newline around the format are trimmed from the result.
  EXPECT_EQ(format_local_time({kNow, 999'999'999}, utc, " \u00A0%H:%M:%S\n"), "14:05:00");
  EXPECT_EQ(format_local_time({kNow, 0}, plus2, "%H:%M"), "16:05");
  // Negative seconds are valid times before the epoch, not a mark for a missing date.
  EXPECT_EQ(format_local_time({-1, 0}, utc, "%Y-%m-%d %H:%M:%S"), "1969-12-31 23:59:59");
  EXPECT_EQ(format_local_time({kNow, 0}, utc, "%"), "");  // a format GDateTime refuses
  EXPECT_EQ(format_local_time({INT64_MAX, 0}, utc, "%H"), "");  // out of range
  EXPECT_EQ(format_local_time({kNow, 0}, nullptr, "%H"), "");
  g_time_zone_unref(plus2);
  g_time_zone_unref(utc);
}

// The announcement joins read state, application, priority, host and time in that order; an absent
// part takes its separator with it. The event is not in it. Of the priorities here, high and
// emergency alone get a mark and a text.
TEST(InboxRender, PriorityMarksHostsAndAnnouncements) {
  const std::string sep = i18n::list_separator();
  struct Case {
    const char* what;
    Priority priority;
    std::optional<std::string> url;
    bool read;
    std::optional<PriorityMark> mark;
    std::string priority_text;
    std::optional<std::string> host;
    std::string announcement;
  };
  const Case cases[] = {
      {"read normal, no url", Priority::normal, std::nullopt, true, std::nullopt, "", std::nullopt,
       tr("inbox_row_read") + sep + "Backups" + sep + "14:05"},
      {"unread high with a host", Priority::high, "https://a@b@evil.example/p?x", false,
       PriorityMark{"priority_high", "\u2191", "warning"}, tr("priority_high"), "evil.example",
       tr("inbox_row_unread") + sep + "Backups" + sep + tr("priority_high") + sep + "evil.example" + sep +
           "14:05"},
      {"emergency, mail address", Priority::emergency, "mailto:x@y", false,
       PriorityMark{"priority_emergency", "\u2191\u2191", "error"}, tr("priority_emergency"), std::nullopt,
       tr("inbox_row_unread") + sep + "Backups" + sep + tr("priority_emergency") + sep + "14:05"},
      {"very low, address with a space", Priority::very_low, "https://a b", true, std::nullopt, "",
          std::nullopt,
       tr("inbox_row_read") + sep + "Backups" + sep + "14:05"},
      {"moderate, bidi mark in the address", Priority::moderate, "https://\u200Eevil.example", true,
          std::nullopt, "",
       std::nullopt, tr("inbox_row_read") + sep + "Backups" + sep + "14:05"},
      {"normal, a host in another script", Priority::normal, "https://\u0430pple.com/login", true,
          std::nullopt, "", "xn--pple-43d.com",
       tr("inbox_row_read") + sep + "Backups" + sep + "xn--pple-43d.com" + sep + "14:05"},
      {"normal, a share no browser opens", Priority::normal, "smb://host/share", true, std::nullopt, "",
          std::nullopt, tr("inbox_row_read") + sep + "Backups" + sep + "14:05"},
  };
  for (const auto& c : cases) {
    auto rec = record(7, kNow);
    rec.priority = c.priority;
    rec.url = c.url;
    rec.read = c.read;
    const Rendered r = render_row(rec, DaySection::Today, utc_clock(kNow, true));
    EXPECT_EQ(r.mark, c.mark) << c.what;
    EXPECT_EQ(r.priority, c.priority_text) << c.what;
    EXPECT_EQ(r.host, c.host) << c.what;
    EXPECT_EQ(r.unread, !c.read) << c.what;
    EXPECT_EQ(r.announcement, c.announcement) << c.what;
    // Isolate marks belong to the visible compact line; the announcement joins its parts bare.
    EXPECT_EQ(r.announcement.find(kFsi), std::string::npos) << c.what;
  }
}

// Equality of two rendered rows has to notice whatever changes the display and ignore the rest.
TEST(InboxRender, EqualRecordsRenderEqualAndEveryShownFieldCounts) {
  const DayClock clock = utc_clock(kNow, true);
  auto base = record(3, kNow);
  EXPECT_EQ(render_row(base, DaySection::Today, clock), render_row(base, DaySection::Today, clock));
  auto read = base;
  read.read = true;
  EXPECT_NE(render_row(base, DaySection::Today, clock), render_row(read, DaySection::Today, clock));
  // The time reads 14:05 under both sections, so the difference has to come from the section being
  // compared too.
  EXPECT_NE(render_row(base, DaySection::Today, clock), render_row(base, DaySection::Yesterday, clock));
  EXPECT_NE(render_row(base, DaySection::Today, clock), render_row(base, DaySection::Today, utc_clock(kNow,
      false)));
  // The source id is not shown: it makes no difference.
  auto sourced = base;
  sourced.source_id = 44;
  EXPECT_EQ(render_row(base, DaySection::Today, clock), render_row(sourced, DaySection::Today, clock));
}

// ---- the mirror ----

void put(Store& store, std::vector<NotificationRecord> rows, std::optional<std::int64_t> read = {}) {
  // An empty `rows` with `read` set moves the read watermark alone. A failed assertion here leaves
  // this helper but not the calling test.
  ASSERT_TRUE(nimbet::testing::put_rows(store, std::move(rows), read).has_value());
}

// Each reload is compared with what the previous one left in the mirror, so the order of the steps
// matters: moving or dropping a reload changes what the next one must return.
TEST(InboxMirror, ReloadYieldsAPageOnlyWhenWhatIsShownChanged) {
  auto store = *Store::open_in_memory();
  InboxMirror mirror(Inbox::create(store));
  const DayClock clock = utc_clock(kNow, true);
  mirror.inbox()->set_day_bounds(DayBounds{clock.today, clock.yesterday});
  put(*store, {record(1, kNow), record(2, kNow - 60)});

  ASSERT_TRUE(mirror.reload(clock).has_value());
  EXPECT_FALSE(mirror.reload(clock).has_value()) << "nothing changed";
  EXPECT_FALSE(mirror.reload(utc_clock(kNow + 60, true)).has_value()) << "a later now in the same day";
  auto other_format = mirror.reload(utc_clock(kNow + 60, false));
  ASSERT_TRUE(other_format.has_value()) << "the clock format changed";
  // Watermark 1 makes record 1 read and leaves record 2 unread, hence the count of 1 below.
  put(*store, {}, 1);
  auto read = mirror.reload(utc_clock(kNow + 60, false));
  ASSERT_TRUE(read.has_value()) << "a row became read";
  EXPECT_EQ(read->unread_on_page, 1u);
  // Asserted, not just expected, because the next line dereferences it. The cached page must equal
  // the one reload handed out.
  ASSERT_NE(mirror.cached_page(), nullptr);
  EXPECT_EQ(*mirror.cached_page(), *read);
  EXPECT_FALSE(mirror.reload(utc_clock(kNow + 60, false)).has_value());
}

TEST(InboxMirror, DayClockComparisonUsesZoneIdentifier) {
  GTimeZone* plus1 = g_time_zone_new_identifier("+01:00");
  GDateTime* t = g_date_time_new_from_unix_utc(kNow);
  GDateTime* local = g_date_time_to_timezone(t, plus1);
  const DayClock shifted = day_clock_at(local, true);
  const DayClock utc = utc_clock(kNow, true);
  EXPECT_FALSE(renders_alike(utc, shifted));
  // An hour later, 15:05, is still the same UTC day, so nothing shown would differ.
  EXPECT_TRUE(renders_alike(utc, utc_clock(kNow + 3600, true)));
  // 14:05:00 is 50,700 seconds into the day, and 1,773,151,500 - 50,700 = 1,773,100,800, the
  // midnight that starts today. The neighbouring bounds lie one day of 86,400 seconds to each
  // side.
  EXPECT_EQ(utc.today.seconds, 1'773'100'800);
  EXPECT_EQ(utc.yesterday.seconds, 1'773'100'800 - 86'400);
  EXPECT_EQ(utc.tomorrow.seconds, 1'773'100'800 + 86'400);
  g_date_time_unref(local);
  g_date_time_unref(t);
  g_time_zone_unref(plus1);
}

// A count of zero is left out together with its separator, so the line is the status words alone.
TEST(InboxMirror, StatusLine) {
  InboxPage page;
  const std::string sep = i18n::list_separator();
  struct Case {
    ConnectionStatus status;
    std::size_t unread;
    std::string line;
  };
  const Case cases[] = {
      {ConnectionStatus::Live, 0, tr("inbox_status_live")},
      {ConnectionStatus::Offline, 0, tr("inbox_status_offline")},
      {ConnectionStatus::Connecting, 1,
          tr("inbox_status_connecting") + sep + i18n::plural("inbox_unread_count",
              "inbox_unread_count_plural", 1)},
      {ConnectionStatus::Syncing, 3, tr("inbox_status_syncing") + sep + "3 unread"},
      // The channel is up but the last sync failed: not the words of an inbox that is up to date.
      {ConnectionStatus::Behind, 2, "Not up to date" + sep + "2 unread"},
  };
  // One page serves all cases, with no rows in it: the count comes from unread_on_page and not
  // from counting the sections.
  for (const auto& c : cases) {
    page.unread_on_page = c.unread;
    EXPECT_EQ(inbox_status_line(page, c.status), c.line);
  }
}

}  // namespace
}  // namespace nimbet::ui
