// The facet pane under Xvfb with counts from the real core's inbox model over an in-memory store:
// in-place updates, checks and their accessible state, clicks and double clicks as real X events,
// folding that survives a rebuild, and the empty note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"
#include "ui/facets.hpp"

namespace nimbet::ui {
namespace {

namespace pane = facet_pane;
using test::Harness;
using test::record;

// Empty for null and for a widget that is no label, such as the check icon that takes the place of
// a count.
std::string text_of(GtkWidget* w) { return w && GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : ""; }

// `g_strcmp0` accepts null, which an image without an icon name returns.
bool icon_is(GtkWidget* w, const char* icon) {
  return w && GTK_IS_IMAGE(w) && g_strcmp0(gtk_image_get_icon_name(GTK_IMAGE(w)), icon) == 0;
}

// What the accessible state of a row says; empty when it matches `value`.
std::string checked_mismatch(GtkListBoxRow* row, GtkAccessibleTristate value) {
  char* error = gtk_test_accessible_check_state(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_STATE_CHECKED, value);
  std::string out = error ? error : "";
  g_free(error);
  return out;
}

// The pane in a window, joined to the core as in the program: a choice reaches `apply`, which
// changes the inbox filter and hands the new counts back to the pane. The seed gives Backups 2,
// Mail 1 and Monitor 1, with all four unread.
struct FacetFixture {
  Harness h;
  NimbetFacetPane* facets = NIMBET_FACET_PANE(g_object_new(NIMBET_TYPE_FACET_PANE, nullptr));
  GtkWidget* window = nullptr;
  std::vector<FacetChoice> choices;

  FacetFixture() {
    h.put({record(1, "Backups", Priority::high), record(2, "Backups"), record(3, "Monitor", Priority::emergency),
           record(4, "Mail")});
    pane::connect_choice(facets, [this](FacetChoice c) { apply(c); });
    window = test::present_window(GTK_WIDGET(facets), 300, 700);
    rebuild();
  }
  // The window goes first, while `choices` and the harness that the choice callback uses are still
  // alive.
  ~FacetFixture() {
    gtk_window_destroy(GTK_WINDOW(window));
    test::pump();
  }
  FacetCounts counts() { return *h.app->inbox->facets(); }
  // Pumps after the rebuild so that the new widgets get their sizes. `apply` does not, because it
  // also runs inside the pane's own callback.
  void rebuild() {
    pane::rebuild_facets(facets, counts());
    test::pump_for(50);
  }
  // What the window does with a choice: change the core's filter and show the new counts.
  void apply(const FacetChoice& c) {
    choices.push_back(c);
    if (const auto* folder = std::get_if<InboxFolder>(&c.value)) {
      // Setting the same folder twice changes nothing, whereas toggling the same facet twice
      // undoes it; the double-click test builds on this difference.
      h.app->inbox->set_folder(*folder);
    } else {
      h.app->inbox->toggle_facet(std::get<SidebarFacet>(c.value));
    }
    pane::rebuild_facets(facets, counts());
  }
  // Section 0 holds the applications and section 1 the priorities. The index is the position after
  // sorting, so it can name another application once the counts change.
  GtkListBoxRow* app_row(std::size_t i) { return pane::entry_row(facets, 0, i); }
};

TEST(FacetPane, FoldersAndFamiliesShowTheCounts) {
  FacetFixture f;
  // Inbox 4 and unread 4; applications by count then name; priorities highest first.
  EXPECT_EQ(text_of(pane::count_widget(pane::folder_row(f.facets, 0))), "4");
  EXPECT_EQ(text_of(pane::count_widget(pane::folder_row(f.facets, 1))), "4");
  // The inbox folder is chosen from the start, without a click.
  EXPECT_EQ(gtk_list_box_get_selected_row(pane::folders(f.facets)), pane::folder_row(f.facets, 0));
  ASSERT_EQ(pane::section_count(f.facets), 2u);
  // The name is wrapped in a left-to-right mark and isolates, so a name in another script cannot
  // reorder the row.
  EXPECT_EQ(test::label_texts(GTK_WIDGET(f.app_row(0))),
            (std::vector<std::string>{"\u200E\u2068Backups\u2069", "2"}));
  // The priority rows: the glyph before the name, all glyphs one width.
  auto texts = test::label_texts(GTK_WIDGET(pane::entry_row(f.facets, 1, 0)));
  // Glyph, name and count, in this order.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "\u2191\u2191");
  EXPECT_EQ(texts[1], "Emergency");
  // Reads the allocated width, which is meaningful only because the fixture has shown the window
  // and pumped the loop.
  const auto glyph_width = [&](std::size_t entry) {
    GtkWidget* box = gtk_list_box_row_get_child(pane::entry_row(f.facets, 1, entry));
    return gtk_widget_get_width(gtk_widget_get_first_child(box));
  };
  EXPECT_EQ(glyph_width(0), glyph_width(1));
  EXPECT_EQ(glyph_width(1), glyph_width(2));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pane::empty_label(f.facets))));
}

TEST(FacetPane, CountOnlyUpdatesKeepEveryOtherWidget) {
  FacetFixture f;
  // The pointers are kept to prove reuse: an equal pointer after the update means the widget was
  // left alone.
  GtkListBoxRow* rows[] = {f.app_row(0), f.app_row(1), f.app_row(2)};
  GtkWidget* counts[] = {pane::count_widget(rows[0]), pane::count_widget(rows[1]), pane::count_widget(rows[2])};
  GtkWidget* inbox_count = pane::count_widget(pane::folder_row(f.facets, 0));
  GtkButton* header = pane::section_header(f.facets, 0);
  ASSERT_EQ(text_of(counts[1]), "1");  // Mail, before Monitor by name

  // One more Mail notification: Backups 2, Mail 2 — the order stays (count, then name).
  f.h.put({record(5, "Mail", Priority::emergency)});
  f.rebuild();
  EXPECT_EQ(f.app_row(0), rows[0]);
  EXPECT_EQ(f.app_row(1), rows[1]);
  EXPECT_EQ(f.app_row(2), rows[2]);
  EXPECT_EQ(pane::section_header(f.facets, 0), header);
  EXPECT_EQ(pane::count_widget(rows[0]), counts[0]);
  // A changed number comes as a new count widget in the same row, so these pointers differ while
  // the row pointers do not.
  EXPECT_NE(pane::count_widget(rows[1]), counts[1]);
  EXPECT_EQ(text_of(pane::count_widget(rows[1])), "2");
  EXPECT_EQ(pane::count_widget(rows[2]), counts[2]);
  // The inbox total went from 4 to 5.
  EXPECT_NE(pane::count_widget(pane::folder_row(f.facets, 0)), inbox_count);

  // The same counts again change nothing at all.
  GtkWidget* now = pane::count_widget(rows[1]);
  f.rebuild();
  EXPECT_EQ(pane::count_widget(rows[1]), now);
}

TEST(FacetPane, SelectedFacetShowsItsCheckAndAccessibleState) {
  FacetFixture f;
  f.apply(FacetChoice::facet(SidebarFacet::application("Mail")));
  GtkListBoxRow* mail = f.app_row(1);
  // The check stands where the count was, so `count_widget` returns the image for a selected row.
  EXPECT_TRUE(icon_is(pane::count_widget(mail), "object-select-symbolic"));
  EXPECT_EQ(checked_mismatch(mail, GTK_ACCESSIBLE_TRISTATE_TRUE), "");
  // A row that is not selected states FALSE explicitly, so assistive tools can tell that it can be
  // checked.
  EXPECT_EQ(checked_mismatch(f.app_row(0), GTK_ACCESSIBLE_TRISTATE_FALSE), "");

  // Deselecting shows the count again.
  f.apply(FacetChoice::facet(SidebarFacet::application("Mail")));
  // `mail` is still valid, because toggling changed the row in place.
  EXPECT_EQ(text_of(pane::count_widget(mail)), "1");
  EXPECT_EQ(checked_mismatch(mail, GTK_ACCESSIBLE_TRISTATE_FALSE), "");
}

TEST(FacetPane, ZeroCountsAndTheUnreadFolder) {
  FacetFixture f;
  // A folder with 0 shows no count; a facet with 0 shows "0"; the list's selection follows the filter.
  FacetCounts counts;
  // Counts made by hand reach cases the seed does not have: the last field marks the chosen row,
  // here the unread folder with nothing in it.
  counts.folders = {FolderRow{InboxFolder::Inbox, 3, false}, FolderRow{InboxFolder::Unread, 0, true}};
  counts.sections.push_back(FacetSection{FacetSectionKind::Applications,
                                         {FacetRow{SidebarFacet::application("Backups"), 3, false},
                                          FacetRow{SidebarFacet::application("Elsewhere"), 0, false}}});
  pane::rebuild_facets(f.facets, counts);
  EXPECT_EQ(text_of(pane::count_widget(pane::folder_row(f.facets, 0))), "3");
  // Null, not an empty label: the row has no count widget at all.
  EXPECT_EQ(pane::count_widget(pane::folder_row(f.facets, 1)), nullptr);
  EXPECT_EQ(gtk_list_box_get_selected_row(pane::folders(f.facets)), pane::folder_row(f.facets, 1));
  EXPECT_EQ(text_of(pane::count_widget(pane::entry_row(f.facets, 0, 1))), "0");
  EXPECT_EQ(pane::section_count(f.facets), 1u);

  // The core's own page after everything was read: the unread folder chosen, showing no count.
  ASSERT_TRUE(f.h.store->apply_sync_page({}, "cursor", StoreSyncMeta{.read_watermark = 10}).has_value());
  f.apply(FacetChoice::folder(InboxFolder::Unread));
  EXPECT_EQ(pane::count_widget(pane::folder_row(f.facets, 1)), nullptr);
  EXPECT_EQ(gtk_list_box_get_selected_row(pane::folders(f.facets)), pane::folder_row(f.facets, 1));
}

TEST(FacetPane, DoubleClickTogglesAFacetTwiceAndChoosesAFolderOnce) {
  FacetFixture f;
  // Row 2 is Monitor. The last argument is the number of clicks, sent as real pointer events.
  test::click(f.window, GTK_WIDGET(f.app_row(2)), 2);
  ASSERT_TRUE(test::wait_until([&] { return f.choices.size() >= 2; }));
  // Waits on after the expected choices have come, so that a surplus one would be counted below.
  test::pump_for(400);
  ASSERT_EQ(f.choices.size(), 2u);
  EXPECT_EQ(f.choices[0], FacetChoice::facet(SidebarFacet::application("Monitor")));
  EXPECT_EQ(f.choices[1], f.choices[0]);
  // Each click toggled the facet, so the second took back the first and the filter ends where it
  // began.
  EXPECT_TRUE(f.h.app->inbox->filter().applications.empty());

  f.choices.clear();
  test::click(f.window, GTK_WIDGET(pane::folder_row(f.facets, 1)), 2);
  ASSERT_TRUE(test::wait_until([&] { return !f.choices.empty(); }));
  test::pump_for(400);
  // The second click of the pair reports nothing for a folder.
  EXPECT_EQ(f.choices, (std::vector<FacetChoice>{FacetChoice::folder(InboxFolder::Unread)}));

  // A single click on a priority selects it.
  f.choices.clear();
  test::click(f.window, GTK_WIDGET(pane::entry_row(f.facets, 1, 0)), 1);
  ASSERT_TRUE(test::wait_until([&] { return !f.choices.empty(); }));
  test::pump_for(400);
  EXPECT_EQ(f.choices, (std::vector<FacetChoice>{FacetChoice::facet(SidebarFacet::priority(Priority::emergency))}));
}

TEST(FacetPane, FoldingSurvivesARebuild) {
  FacetFixture f;
  test::click(f.window, GTK_WIDGET(pane::section_header(f.facets, 0)));
  // This is the state the revealer is moving to, not the end of its animation, so it changes as
  // soon as the click is handled.
  ASSERT_TRUE(test::wait_until([&] { return !gtk_revealer_get_reveal_child(pane::section_revealer(f.facets, 0)); }));
  EXPECT_STREQ(gtk_image_get_icon_name(pane::section_arrow(f.facets, 0)), "pan-end-symbolic");
  char* error = gtk_test_accessible_check_state(GTK_ACCESSIBLE(pane::section_header(f.facets, 0)),
                                                GTK_ACCESSIBLE_STATE_EXPANDED, FALSE);
  EXPECT_EQ(error, nullptr);
  g_free(error);

  // A new application rebuilds the families: the applications stay folded, the priorities open.
  GtkButton* old_header = pane::section_header(f.facets, 0);
  f.h.put({record(9, "Calendar")});
  f.rebuild();
  // Another header proves that the families really were built again. Only then does the folded
  // state below show that the pane remembers it by itself.
  EXPECT_NE(pane::section_header(f.facets, 0), old_header);
  EXPECT_FALSE(gtk_revealer_get_reveal_child(pane::section_revealer(f.facets, 0)));
  EXPECT_STREQ(gtk_image_get_icon_name(pane::section_arrow(f.facets, 0)), "pan-end-symbolic");
  EXPECT_TRUE(gtk_revealer_get_reveal_child(pane::section_revealer(f.facets, 1)));
  EXPECT_STREQ(gtk_image_get_icon_name(pane::section_arrow(f.facets, 1)), "pan-down-symbolic");

  // Called directly, without a click, so its effect can be checked at once with no waiting.
  pane::toggle_section(f.facets, FacetSectionKind::Applications);
  EXPECT_TRUE(gtk_revealer_get_reveal_child(pane::section_revealer(f.facets, 0)));
  error = gtk_test_accessible_check_state(GTK_ACCESSIBLE(pane::section_header(f.facets, 0)),
                                          GTK_ACCESSIBLE_STATE_EXPANDED, TRUE);
  EXPECT_EQ(error, nullptr);
  g_free(error);
}

TEST(FacetPane, WithoutAnyFamilyTheNoteShows) {
  Harness h;
  auto* facets = NIMBET_FACET_PANE(g_object_new(NIMBET_TYPE_FACET_PANE, nullptr));
  GtkWidget* window = test::present_window(GTK_WIDGET(facets), 300, 500);
  // Nothing was stored, so the core reports no families, and the folder rows below have no count.
  pane::rebuild_facets(facets, *h.app->inbox->facets());
  EXPECT_EQ(pane::section_count(facets), 0u);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pane::empty_label(facets))));
  EXPECT_STREQ(gtk_label_get_text(pane::empty_label(facets)), "No filters yet");
  EXPECT_EQ(pane::count_widget(pane::folder_row(facets, 0)), nullptr);
  gtk_window_destroy(GTK_WINDOW(window));
  test::pump();
}

}  // namespace
}  // namespace nimbet::ui
