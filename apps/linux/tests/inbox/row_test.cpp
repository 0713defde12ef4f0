// The inbox row's bind in both densities, its marks and accessible parts, and the meta line's fit
// to the width it is allocated, with the row as tall as what it then shows.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "i18n.hpp"
#include "ui/inbox/meta_line.hpp"
#include "ui/inbox/row.hpp"

namespace nimbet::ui {
namespace {

namespace row = inbox_row;

// Builds real GTK inbox rows and checks what a bind leaves in them: texts, visibility, style
// classes, accessibility and size. Tests make a Rendered value with rendered(), bind it to the row
// held by a RowFixture, then read the row's inner widgets through p(). The meta line is driven in
// two ways: allocate_line() hands it a width directly, while lay_out() shows a whole window and
// lets GTK allocate. GTK must be initialised before a fixture is built, and a row must be bound
// before its meta line widths are read.
std::string text(GtkLabel* label) { return gtk_label_get_text(label); }
// Reads the widget's own flag, not whether its parents are shown too. A host label inside a hidden
// host group can therefore still report true, which the compact case of the wrap policy test
// relies on.
bool visible(GtkWidget* w) { return gtk_widget_get_visible(w); }
template <class W>
bool visible(W* w) {
  return gtk_widget_get_visible(GTK_WIDGET(w));
}
template <class W>
bool has_class(W* w, const char* name) {
  return gtk_widget_has_css_class(GTK_WIDGET(w), name);
}

// Record and clock get the same instant, so the row belongs to Today. 1'773'151'500 is 50'700
// seconds into its UTC day, and 14 × 3600 + 5 × 60 = 50'700, hence the "14:05" the bind test
// expects.
Rendered rendered(Priority priority, bool with_host, bool with_description, bool unread) {
  NotificationRecord r;
  r.id = 42;
  r.date = {1'773'151'500, 0};
  r.application = "Backups";
  r.event = "Nightly job finished";
  r.priority = priority;
  r.read = !unread;
  if (with_host) r.url = "https://status.example.org/jobs/7";
  if (with_description) r.description = "All 12 volumes copied";
  GDateTime* now = g_date_time_new_from_unix_utc(1'773'151'500);
  DayClock clock = day_clock_at(now, true);
  // The clock is still used after this, so it must not depend on the date without holding a
  // reference of its own.
  g_date_time_unref(now);
  return render_row(r, DaySection::Today, clock);
}

// A row inside a box standing for its list item widget, in a window of a given width.
struct RowFixture {
  GtkWidget* window = gtk_window_new();
  // The row's parent. Marks are applied through the row but show up as state on this widget, so
  // the selection test reads it here.
  GtkWidget* item = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  NimbetInboxRow* row = row::create();

  // The width is only the window's default size, so it has no effect on the row until show()
  // presents the window.
  explicit RowFixture(int width = 480) {
    gtk_box_append(GTK_BOX(item), GTK_WIDGET(row));
    gtk_window_set_child(GTK_WINDOW(window), item);
    gtk_window_set_default_size(GTK_WINDOW(window), width, 200);
  }
  // Destroying the window takes the box and the row with it, so references obtained from p() must
  // not outlive the fixture.
  ~RowFixture() { gtk_window_destroy(GTK_WINDOW(window)); }
  // Tests take this reference once and go on using it after further binds, so a rebind has to
  // update the same widgets rather than replace them.
  const row::RowWidgets& p() const { return row::parts(row); }
  void show() {
    gtk_window_present(GTK_WINDOW(window));
    // FALSE makes each iteration non-blocking: the loop handles what is pending and stops when
    // nothing is ready, without waiting for a later frame.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

TEST(InboxRow, BindShowsEachPartByDensityMarkAndHost) {
  struct Case {
    const char* what;
    bool compact;
    Priority priority;
    bool host, description, unread;
    // expected
    bool rail, dot, description_shown, mark_group, title_mark, host_group, first_sep, second_sep;
  };
  // After the name come the five inputs, then the eight expected flags in field order. Separators
  // count the optional groups of a rich row: a mark or a host alone shows the first, both together
  // show the second as well. A compact row shows none of these groups, because its application
  // label carries the whole meta text.
  const Case cases[] = {
      {"rich normal", false, Priority::normal, false, false, false, false, true, false, false, false, false,
          false,
       false},
      {"rich normal with host", false, Priority::normal, true, true, true, false, true, true, false, false,
          true, true,
       false},
      {"rich high with host", false, Priority::high, true, false, true, false, true, false, true, false,
          true, true,
       true},
      {"rich emergency", false, Priority::emergency, false, true, false, false, true, true, true, false,
          false, true,
       false},
      {"compact emergency with host", true, Priority::emergency, true, true, true, true, false, false, false,
          true,
       false, false, false},
      {"compact normal", true, Priority::normal, false, false, false, true, false, false, false, false,
          false, false,
       false},
  };
  for (const auto& c : cases) {
    // A new row for each case, so nothing shown by an earlier bind can hide a part that this bind
    // fails to set.
    RowFixture f;
    const Rendered r = rendered(c.priority, c.host, c.description, c.unread);
    row::bind(f.row, r, c.compact, RowMarks{}, 1.0);
    const auto& p = f.p();
    EXPECT_EQ(row::id(f.row), 42) << c.what;
    EXPECT_EQ(visible(p.rail), c.rail) << c.what;
    EXPECT_EQ(visible(p.dot), c.dot) << c.what;
    EXPECT_EQ(visible(p.description), c.description_shown) << c.what;
    EXPECT_EQ(visible(p.mark_group), c.mark_group) << c.what;
    EXPECT_EQ(visible(p.title_mark_box), c.title_mark) << c.what;
    EXPECT_EQ(visible(p.host_group), c.host_group) << c.what;
    EXPECT_EQ(visible(p.first_separator), c.first_sep) << c.what;
    EXPECT_EQ(visible(p.second_separator), c.second_sep) << c.what;
    // Visibility follows density alone, while the class follows the unread state. A read rich row
    // still has a visible dot, just without the unread class, and a read compact row keeps its
    // rail likewise.
    EXPECT_EQ(has_class(p.rail, "nimbet-unread-rail"), c.unread) << c.what;
    EXPECT_EQ(has_class(p.dot, "nimbet-unread-dot"), c.unread) << c.what;
    // The title is wrapped in a first-strong isolate, so its own first strong character sets its
    // direction and it cannot reorder the text around it.
    EXPECT_EQ(text(p.event), std::string(i18n::kFsi) + "Nightly job finished" + std::string(i18n::kPdi)) <<
        c.what;
    EXPECT_EQ(text(p.time), "14:05") << c.what;
    if (c.compact) {
      EXPECT_EQ(text(p.application), std::string(i18n::kLrm) + r.compact_meta) << c.what;
    } else {
      EXPECT_EQ(text(p.application), i18n::isolate("Backups")) << c.what;
    }
    if (c.host_group) {
      // Unlike the title, the host is isolated as left-to-right whatever characters it holds.
      EXPECT_EQ(text(p.host), std::string(i18n::kLri) + "status.example.org" + std::string(i18n::kPdi)) <<
          c.what;
    }
  }
}

// One row is bound three times, from emergency to high to normal. Style classes persist on a GTK
// widget until removed, so each bind must clear what the previous priority added.
TEST(InboxRow, PriorityClassesFollowTheMarkAcrossRebinds) {
  RowFixture f;
  const auto& p = f.p();
  row::bind(f.row, rendered(Priority::emergency, false, false, true), false, RowMarks{}, 1.0);
  EXPECT_EQ(text(p.meta_glyph), "\u2191\u2191");
  EXPECT_TRUE(has_class(p.meta_glyph, "error"));
  EXPECT_TRUE(has_class(p.title_glyph, "error"));
  EXPECT_TRUE(has_class(p.priority, "error"));
  EXPECT_FALSE(has_class(p.priority, "dim-label"));
  // The expected text goes through the same catalog lookup, so the check holds in whichever locale
  // the tests run.
  EXPECT_EQ(text(p.priority), g_dgettext("nimbet", "priority_emergency"));
  gtk_test_accessible_assert_property(p.meta_mark_box, GTK_ACCESSIBLE_PROPERTY_LABEL,
                                      g_dgettext("nimbet", "priority_emergency"));

  row::bind(f.row, rendered(Priority::high, false, false, true), false, RowMarks{}, 1.0);
  EXPECT_EQ(text(p.title_glyph), "\u2191");
  EXPECT_TRUE(has_class(p.meta_glyph, "warning"));
  EXPECT_FALSE(has_class(p.meta_glyph, "error"));

  row::bind(f.row, rendered(Priority::normal, false, false, false), false, RowMarks{}, 1.0);
  // A normal priority shows no mark, yet the hidden glyph labels must lose their colour classes
  // too.
  for (GtkLabel* l : {p.meta_glyph, p.title_glyph, p.priority}) {
    EXPECT_FALSE(has_class(l, "warning"));
    EXPECT_FALSE(has_class(l, "error"));
  }
  EXPECT_TRUE(has_class(p.priority, "dim-label"));
  EXPECT_FALSE(has_class(p.dot, "nimbet-unread-dot"));
}

TEST(InboxRow, DensityAndLargeTextTable) {
  struct Case {
    bool compact;
    double scale;
    int margin, spacing, title_lines, application_lines, dot_top;
    GtkOrientation header;
    float time_xalign;
  };
  // Large text begins at a scale of exactly 1.5: the 1.49 row keeps the horizontal header and a
  // one-line title, the 1.5 row stacks the header and left-aligns the time. A line count of -1
  // means no limit.
  const Case cases[] = {
      {false, 1.0, 6, 2, 2, 1, 12, GTK_ORIENTATION_HORIZONTAL, 1.0f},
      {false, 1.5, 6, 2, -1, 1, 12, GTK_ORIENTATION_VERTICAL, 0.0f},
      {true, 1.49, 3, 0, 1, 1, 9, GTK_ORIENTATION_HORIZONTAL, 1.0f},
      {true, 2.0, 3, 0, -1, 2, 9, GTK_ORIENTATION_VERTICAL, 0.0f},
  };
  for (const auto& c : cases) {
    RowFixture f;
    const auto& p = f.p();
    row::bind(f.row, rendered(Priority::high, true, true, true), c.compact, RowMarks{}, c.scale);
    EXPECT_EQ(gtk_widget_get_margin_top(GTK_WIDGET(p.column)), c.margin);
    EXPECT_EQ(gtk_widget_get_margin_bottom(GTK_WIDGET(p.column)), c.margin);
    EXPECT_EQ(gtk_widget_get_margin_start(GTK_WIDGET(p.column)), 12);
    EXPECT_EQ(gtk_box_get_spacing(p.column), c.spacing);
    EXPECT_EQ(gtk_label_get_lines(p.event), c.title_lines);
    // One line goes with no wrapping; both a higher limit and the unlimited -1 need wrapping on.
    EXPECT_EQ(gtk_label_get_wrap(p.event), c.title_lines != 1);
    EXPECT_EQ(gtk_label_get_lines(p.application), c.application_lines);
    EXPECT_EQ(gtk_label_get_wrap(p.application), c.application_lines != 1);
    EXPECT_EQ(gtk_widget_get_margin_top(p.dot), c.dot_top);
    EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(p.header)), c.header);
    EXPECT_EQ(gtk_label_get_xalign(p.time), c.time_xalign);
    // Fitting runs only for rich rows below the large text threshold, so only those may hide the
    // host or priority name.
    EXPECT_EQ(meta_line::fit_active(p.meta_line), !c.compact && c.scale < 1.5);
    EXPECT_EQ(adw_wrap_box_get_wrap_policy(p.wrap), c.compact ? ADW_WRAP_MINIMUM : ADW_WRAP_NATURAL);
  }
}

TEST(InboxRow, AccessibleRolesAndTexts) {
  RowFixture f;
  const auto& p = f.p();
  const Rendered r = rendered(Priority::high, true, true, true);
  row::bind(f.row, r, false, RowMarks{}, 1.0);
  // The box around each arrow is the image that carries the spoken priority. The glyph and the
  // priority name are presentational, so the priority isn't announced again from them.
  gtk_test_accessible_assert_role(p.meta_mark_box, GTK_ACCESSIBLE_ROLE_IMG);
  gtk_test_accessible_assert_role(p.title_mark_box, GTK_ACCESSIBLE_ROLE_IMG);
  gtk_test_accessible_assert_role(p.meta_glyph, GTK_ACCESSIBLE_ROLE_PRESENTATION);
  gtk_test_accessible_assert_role(p.priority, GTK_ACCESSIBLE_ROLE_PRESENTATION);
  gtk_test_accessible_assert_role(p.host, GTK_ACCESSIBLE_ROLE_PRESENTATION);
  gtk_test_accessible_assert_role(p.first_separator, GTK_ACCESSIBLE_ROLE_PRESENTATION);
  gtk_test_accessible_assert_role(p.application, GTK_ACCESSIBLE_ROLE_LABEL);
  // The accessible name is the bare title, without the isolate characters that the visible label
  // contains.
  gtk_test_accessible_assert_property(f.row, GTK_ACCESSIBLE_PROPERTY_LABEL, "Nightly job finished");
  gtk_test_accessible_assert_property(f.row, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, r.announcement.c_str());
}

TEST(InboxRow, MarksSetTheItemsSelectedLook) {
  RowFixture f;
  row::bind(f.row, rendered(Priority::normal, false, false, false), false, RowMarks{}, 1.0);
  // Builds marks from a list of ids and the flag that says whether marks are shown at all. The
  // list is shared and const, so a change of marks means a new list.
  auto marks = [](std::vector<std::int64_t> ids, bool show) {
    return RowMarks{std::make_shared<const std::vector<std::int64_t>>(std::move(ids)), show};
  };
  auto selected = [&] { return (gtk_widget_get_state_flags(f.item) & GTK_STATE_FLAG_SELECTED) != 0; };

  row::apply_mark(f.row, marks({42}, true));
  EXPECT_TRUE(selected());
  gtk_test_accessible_assert_state(f.item, GTK_ACCESSIBLE_STATE_SELECTED, TRUE);
  row::apply_mark(f.row, marks({7}, true));
  EXPECT_FALSE(selected());
  gtk_test_accessible_assert_state(f.item, GTK_ACCESSIBLE_STATE_SELECTED, FALSE);
  // With marks off, the row's id being listed counts for nothing. The accessible state must be
  // absent here, not false as it is for an unlisted row while marks are on.
  row::apply_mark(f.row, marks({42}, false));
  EXPECT_FALSE(selected());
  EXPECT_FALSE(gtk_test_accessible_has_state(GTK_ACCESSIBLE(f.item), GTK_ACCESSIBLE_STATE_SELECTED));
  // A bind applies the marks at once.
  row::bind(f.row, rendered(Priority::normal, false, false, false), false, marks({42}, true), 1.0);
  EXPECT_TRUE(selected());
}

// Allocates the meta line `width` pixels (after the measure GTK wants) and reports what shows.
struct Shown {
  bool host, priority;
  AdwWrapPolicy policy;
};
// A width below the line's minimum is allocated the minimum, as GTK would.
Shown allocate_line(const row::RowWidgets& p, int width) {
  int m = 0, n = 0;
  gtk_widget_measure(GTK_WIDGET(p.meta_line), GTK_ORIENTATION_HORIZONTAL, -1, &m, &n, nullptr, nullptr);
  width = std::max(width, m);
  // Height depends on width here, so it is measured for the clamped width, and the natural height
  // is what gets allocated.
  gtk_widget_measure(GTK_WIDGET(p.meta_line), GTK_ORIENTATION_VERTICAL, width, &m, &n, nullptr, nullptr);
  gtk_widget_allocate(GTK_WIDGET(p.meta_line), width, n, -1, nullptr);
  return {visible(p.host), visible(p.priority), adw_wrap_box_get_wrap_policy(p.wrap)};
}

TEST(InboxMetaLine, RichRowGivesUpTheHostThenThePriorityName) {
  RowFixture f;
  f.show();
  const auto& p = f.p();
  row::bind(f.row, rendered(Priority::high, true, false, true), false, RowMarks{}, 1.0);
  const int full = meta_line::full_width(p.meta_line);
  const int shortw = meta_line::short_width(p.meta_line);
  ASSERT_TRUE(meta_line::fit_active(p.meta_line));
  // The steps below need two distinct thresholds. If both widths were equal, no width could drop
  // the host and still keep the priority name.
  ASSERT_GT(full, shortw);
  ASSERT_GT(shortw, 0);
  // The short width is the wrap box's natural width with the host name hidden.
  gtk_widget_set_visible(GTK_WIDGET(p.host), FALSE);
  int m = 0, natural = 0;
  // Measured on the inner wrap box, since hiding the host by hand has to give the same figure as
  // the meta line's own short width.
  gtk_widget_measure(GTK_WIDGET(p.wrap), GTK_ORIENTATION_HORIZONTAL, -1, &m, &natural, nullptr, nullptr);
  EXPECT_EQ(natural, shortw);
  gtk_widget_set_visible(GTK_WIDGET(p.host), TRUE);

  auto wide = allocate_line(p, full);
  EXPECT_TRUE(wide.host && wide.priority);
  // Both thresholds are inclusive: exactly the full width keeps the host and one pixel less drops
  // it, just as the short width keeps the priority name and one pixel less drops that.
  auto middle = allocate_line(p, full - 1);
  EXPECT_FALSE(middle.host);
  EXPECT_TRUE(middle.priority);
  EXPECT_TRUE(visible(p.host_group)) << "the link icon stays";
  auto narrow = allocate_line(p, shortw - 1);
  EXPECT_FALSE(narrow.host || narrow.priority);
  EXPECT_TRUE(visible(p.meta_mark_box)) << "the arrow stays";
  // Widening brings them back in the reverse order.
  EXPECT_TRUE(allocate_line(p, shortw).priority);
  EXPECT_FALSE(allocate_line(p, shortw).host);
  EXPECT_TRUE(allocate_line(p, full + 50).host);
}

TEST(InboxMetaLine, WrapPolicyByTheWidestGroup) {
  RowFixture f;
  f.show();
  const auto& p = f.p();
  row::bind(f.row, rendered(Priority::high, true, false, true), false, RowMarks{}, 1.0);
  EXPECT_EQ(allocate_line(p, meta_line::full_width(p.meta_line)).policy, ADW_WRAP_NATURAL);
  // Narrower than the widest group: the groups are shrunk instead.
  auto tiny = allocate_line(p, 8);
  EXPECT_EQ(tiny.policy, ADW_WRAP_MINIMUM);

  // Compact rows and large text never hide a clause; compact always wraps by the minimum.
  row::bind(f.row, rendered(Priority::high, true, false, true), true, RowMarks{}, 1.0);
  auto compact = allocate_line(p, 8);
  EXPECT_TRUE(compact.host && compact.priority);
  EXPECT_EQ(compact.policy, ADW_WRAP_MINIMUM);
  // The scale alone turns the fit off for this rich row, so both names stay visible at a width
  // where the 1.0 bind would hide them.
  row::bind(f.row, rendered(Priority::high, true, false, true), false, RowMarks{}, 1.5);
  auto large = allocate_line(p, 8);
  EXPECT_TRUE(large.host && large.priority);
}

}  // namespace
}  // namespace nimbet::ui

namespace nimbet::ui {
namespace {

// A row bound before it is shown in a window `width` wide, at its natural height; reports what it
// drew once laid out.
struct Laid {
  int row_height;
  bool host;
};
Laid lay_out(const Rendered& r, bool compact, double scale, int width) {
  RowFixture f(width);
  // Without this the box would be stretched to the window's height, and the row's height would say
  // nothing about its lines.
  gtk_widget_set_valign(f.item, GTK_ALIGN_START);
  // Bound before the first show, so the first layout already has to deal with the real content.
  row::bind(f.row, r, compact, RowMarks{}, scale);
  f.show();
  // The fit may hide a clause at the first allocation; let the layout settle.
  for (int i = 0; i < 3; ++i) {
    // A clause hidden during an allocation changes the size the row asks for, so further rounds
    // are forced before anything is read.
    gtk_widget_queue_allocate(f.window);
    f.show();
  }
  return {gtk_widget_get_height(GTK_WIDGET(f.row)), visible(f.p().host)};
}

TEST(InboxMetaLine, TheRowIsAsTallAsTheLinesItShows) {
  // The natural widths of the meta line with and without the host name, and what the row takes
  // around the line.
  // A short title, which never wraps at these widths.
  Rendered with_host = rendered(Priority::high, true, false, true);
  Rendered without_host = rendered(Priority::high, false, false, true);
  // With a title that stays on one line, a difference in row height can only come from the meta
  // line.
  with_host.event = without_host.event = "Done";
  int full = 0, shortw = 0, around = 0;
  {
    RowFixture f(600);
    row::bind(f.row, with_host, false, RowMarks{}, 1.0);
    f.show();
    full = meta_line::full_width(f.p().meta_line);
    shortw = meta_line::short_width(f.p().meta_line);
    // The part of the row's width that the meta line doesn't get. Adding it to a wanted line width
    // gives the window width that produces that line.
    around = gtk_widget_get_width(GTK_WIDGET(f.row)) - gtk_widget_get_width(GTK_WIDGET(f.p().meta_line));
  }
  ASSERT_GT(full, shortw);
  // The reference height comes from a row without a host, in a window wide enough for its meta
  // line to need only one line.
  const int one_line = lay_out(without_host, false, 1.0, around + full + 20).row_height;
  struct Case {
    const char* what;
    int line_width;
    bool host;
  };
  // The midpoint falls below the full width but not below the short one. With a full width of 300
  // and a short one of 200, for example, the line gets 250: the host goes and the priority name
  // stays.
  const Case cases[] = {
      {"everything fits", full + 20, true},
      {"the host name dropped", (full + shortw) / 2, false},
  };
  for (const auto& c : cases) {
    const Laid laid = lay_out(with_host, false, 1.0, around + c.line_width);
    EXPECT_EQ(laid.host, c.host) << c.what;
    // The row must not keep the height of a wrapped second line that the host would have needed
    // before it was hidden.
    EXPECT_EQ(laid.row_height, one_line) << c.what;
  }
}

}  // namespace
}  // namespace nimbet::ui

namespace nimbet::ui {
namespace {

TEST(InboxMetaLine, ARebindMeasuresTheSameWidthsWhateverTheLastFitHid) {
  const Rendered r = rendered(Priority::high, true, false, true);
  // Reference widths come from a row that has never been allocated a narrow line by
  // allocate_line(), so they can be compared with those of rows that have.
  RowFixture fresh;
  fresh.show();
  row::bind(fresh.row, r, false, RowMarks{}, 1.0);
  const int full = meta_line::full_width(fresh.p().meta_line);
  const int shortw = meta_line::short_width(fresh.p().meta_line);

  // The three widths leave the three possible outcomes behind: both names shown, the host hidden,
  // and both hidden.
  for (int width : {full, full - 1, shortw - 1}) {
    RowFixture f;
    f.show();
    const auto& p = f.p();
    row::bind(f.row, r, false, RowMarks{}, 1.0);
    const Shown before = allocate_line(p, width);
    // Same content, but now some labels may be hidden. If the widths counted only visible labels,
    // the full width would shrink to the short one or less, and the host could not return on
    // widening.
    row::bind(f.row, r, false, RowMarks{}, 1.0);
    EXPECT_EQ(meta_line::full_width(p.meta_line), full) << width;
    EXPECT_EQ(meta_line::short_width(p.meta_line), shortw) << width;
    // The bind leaves what the fit showed; the same width shows the same.
    EXPECT_EQ(visible(p.host), before.host) << width;
    EXPECT_EQ(visible(p.priority), before.priority) << width;
    // Repeating the allocation at the same width must change nothing, so a rebind doesn't make
    // names flicker in or out.
    const Shown again = allocate_line(p, width);
    EXPECT_EQ(again.host, before.host) << width;
    EXPECT_EQ(again.priority, before.priority) << width;
  }
}

}  // namespace
}  // namespace nimbet::ui
