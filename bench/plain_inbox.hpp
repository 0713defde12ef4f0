// The anchor of the inbox benchmarks: the best a bare GTK list does on the same data. A GtkListView over
// a lazy GListModel on the store's notification table: the ids in the inbox's order (newest first) read
// once, each row read by id only when GTK asks for its item, day sections (today, yesterday, earlier)
// as two boundaries on the ids, and a row of three plain labels (title, application, time).
// Include it in one source file of a program.
#pragma once

#include <gtk/gtk.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace nimbet::bench::plain {

// One row's three texts.
struct _PlainRow {
  // The parent instance must come first: GObject treats a pointer to the row as a pointer to its
  // parent. New instances are zero-filled, so the three texts start as null.
  GObject parent_instance;
  char* title;
  char* application;
  char* time;
};
using PlainRow = _PlainRow;
struct PlainRowClass {
  GObjectClass parent_class;
};

inline GType plain_row_get_type();

// Frees the texts the row owns, where null is fine, then chains up so that GObject can finish its
// own cleanup. The parent is looked up from the object's own class, which relies on no type
// deriving from this one.
inline void plain_row_finalize(GObject* object) {
  auto* self = reinterpret_cast<PlainRow*>(object);
  g_free(self->title);
  g_free(self->application);
  g_free(self->time);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

inline GType plain_row_get_type() {
  // The static local registers the type once, on the first call, since a GType name can be taken
  // only once in a process. The class initialiser puts the finalizer in place before any row
  // exists.
  static const GType type = g_type_register_static_simple(
      G_TYPE_OBJECT, "BenchPlainRow", sizeof(PlainRowClass),
      [](gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = plain_row_finalize; }, sizeof(PlainRow),
      nullptr, GTypeFlags{});
  return type;
}

// The lazy model: ids, two section boundaries and a prepared statement reading one row.
struct _PlainRows {
  GObject parent_instance;
  sqlite3* db;
  // One statement serves every row read, so reads must not overlap. It belongs to the connection
  // above and has to be finalized before that is closed.
  sqlite3_stmt* row;
  // Held by pointer because GObject hands out zeroed memory and runs no C++ constructors or
  // destructors. The finalizer deletes it.
  std::vector<std::int64_t>* ids;
  guint today_end;      // rows [0, today_end) are today's
  guint yesterday_end;  // rows [today_end, yesterday_end) yesterday's, the rest earlier
};
using PlainRows = _PlainRows;
struct PlainRowsClass {
  GObjectClass parent_class;
};

// An unchecked cast, which also works from GListModel and GtkSectionModel pointers because a
// GObject interface pointer is the instance pointer itself. Null stays null, which the header's
// bind handler counts on.
inline PlainRows* plain_rows(gpointer p) { return static_cast<PlainRows*>(p); }

inline GType plain_rows_item_type(GListModel*) { return plain_row_get_type(); }
// The ids are loaded once and no change is signalled afterwards, so this count holds for the
// model's whole life.
inline guint plain_rows_n_items(GListModel* model) {
  return static_cast<guint>(plain_rows(model)->ids->size());
}
// Builds a new row on each call and caches nothing; the caller owns the returned reference. A
// position past the end gives null, as GListModel requires.
inline gpointer plain_rows_item(GListModel* model, guint position) {
  PlainRows* self = plain_rows(model);
  if (position >= self->ids->size()) return nullptr;
  sqlite3_stmt* s = self->row;
  // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset comes
  // before the new id.
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, (*self->ids)[position]);
  auto* item = reinterpret_cast<PlainRow*>(g_object_new(plain_row_get_type(), nullptr));
  // If the id no longer yields a row, the item is still returned with null texts and shows as a
  // blank row, which keeps the positions in step with the ids.
  if (sqlite3_step(s) == SQLITE_ROW) {
    // SQLite owns the column text and may drop it at the next step or reset, so the row keeps
    // copies. A NULL column stays null.
    item->title = g_strdup(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    item->application = g_strdup(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
    // Dates are stored in milliseconds and GLib wants seconds: 1714521600123 becomes 1714521600.
    GDateTime* utc = g_date_time_new_from_unix_utc(sqlite3_column_int64(s, 0) / 1000);
    GDateTime* local = utc ? g_date_time_to_local(utc) : nullptr;
    // Today's and yesterday's rows show the clock time, older ones the day and month. With
    // yesterday_end at 5, position 4 gets the time and position 5 the date.
    item->time = local ? g_date_time_format(local, position < self->yesterday_end ? "%H:%M" : "%e %b") : nullptr;
    if (local) g_date_time_unref(local);
    if (utc) g_date_time_unref(utc);
  }
  return item;
}

// Gives the half-open range of the section around a position. With today_end 3, yesterday_end 5
// and nine rows, position 4 yields [3, 5) and position 5 yields [5, 9). An empty section is never
// returned: if today_end is 0, position 0 falls through to the next range. Positions past the end
// get [9, G_MAXUINT).
inline void plain_rows_section(GtkSectionModel* model, guint position, guint* start, guint* end) {
  PlainRows* self = plain_rows(model);
  const guint n = static_cast<guint>(self->ids->size());
  if (position >= n) {
    *start = n;
    *end = G_MAXUINT;
  } else if (position < self->today_end) {
    *start = 0;
    *end = self->today_end;
  } else if (position < self->yesterday_end) {
    *start = self->today_end;
    *end = self->yesterday_end;
  } else {
    *start = self->yesterday_end;
    *end = n;
  }
}

inline void plain_rows_finalize(GObject* object) {
  PlainRows* self = plain_rows(object);
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one open.
  sqlite3_finalize(self->row);
  sqlite3_close(self->db);
  delete self->ids;
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

inline GType plain_rows_get_type() {
  // Registration and both interfaces sit in one static initialiser, so no caller can see the type,
  // or create an instance, before the interfaces are attached.
  static const GType type = [] {
    const GType t = g_type_register_static_simple(
        G_TYPE_OBJECT, "BenchPlainRows", sizeof(PlainRowsClass),
        [](gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = plain_rows_finalize; }, sizeof(PlainRows),
        nullptr, GTypeFlags{});
    const GInterfaceInfo list{[](gpointer iface, gpointer) {
                                auto* i = static_cast<GListModelInterface*>(iface);
                                i->get_item_type = plain_rows_item_type;
                                i->get_n_items = plain_rows_n_items;
                                i->get_item = plain_rows_item;
                              },
                              nullptr, nullptr};
    g_type_add_interface_static(t, G_TYPE_LIST_MODEL, &list);
    const GInterfaceInfo sections{[](gpointer iface, gpointer) {
                                    static_cast<GtkSectionModelInterface*>(iface)->get_section = plain_rows_section;
                                  },
                                  nullptr, nullptr};
    // The section interface is what lets the list view find where its headings go; it extends the
    // list model interface added above.
    g_type_add_interface_static(t, GTK_TYPE_SECTION_MODEL, &sections);
    return t;
  }();
  return type;
}

// Counts the rows dated at or after the given moment. With the newest rows first, that count is
// also the index of the first older row. A failed query gives 0.
inline std::int64_t count_since(sqlite3* db, std::int64_t date_ms) {
  sqlite3_stmt* s = nullptr;
  std::int64_t n = 0;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM notification WHERE date >= ?1", -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(s, 1, date_ms);
    if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return n;
}

// The model over the store file at `path`, with the local midnights of today and yesterday (Unix
// seconds); nullptr when the file cannot be read. The ids follow the dates, so each section's
// boundary is a count.
inline GListModel* open_rows(const char* path, std::int64_t today, std::int64_t yesterday) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite normally hands back a connection even when opening fails. It carries the error
    // message and still has to be closed.
    std::fprintf(stderr, "cannot open %s: %s\n", path, sqlite3_errmsg(db));
    sqlite3_close(db);
    return nullptr;
  }
  auto* ids = new std::vector<std::int64_t>;
  sqlite3_stmt* s = nullptr;
  // If this query cannot be prepared, the ids stay empty and the model simply has no rows.
  if (sqlite3_prepare_v2(db, "SELECT id FROM notification ORDER BY id DESC", -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) ids->push_back(sqlite3_column_int64(s, 0));
  }
  sqlite3_finalize(s);
  auto* self = plain_rows(g_object_new(plain_rows_get_type(), nullptr));
  // From here the model owns the connection and the ids, and its finalizer releases them.
  self->db = db;
  self->ids = ids;
  // The column order is fixed by plain_rows_item, which reads date as 0, event as 1 (the row's
  // title) and application as 2.
  sqlite3_prepare_v2(db, "SELECT date, event, application FROM notification WHERE id = ?1", -1, &self->row,
                     nullptr);
  self->today_end = static_cast<guint>(count_since(db, today * 1000));
  // This count includes today's rows, which makes it an end position: 3 rows today and 2 yesterday
  // give boundaries 3 and 5.
  self->yesterday_end = static_cast<guint>(count_since(db, yesterday * 1000));
  return G_LIST_MODEL(self);
}

// Finds a label by its place among the row's children, so the indexes follow the order in which
// the setup handler appends them: title, application, time.
inline GtkLabel* row_label(GtkWidget* row, int index) {
  GtkWidget* w = gtk_widget_get_first_child(row);
  for (int i = 0; i < index && w; ++i) w = gtk_widget_get_next_sibling(w);
  return GTK_LABEL(w);
}

// The list view over `rows` (taken) in a scrolled window: three labels a row, a heading a section.
inline GtkWidget* list_view(GListModel* rows) {
  // Setup builds the widgets of a row and bind fills them in. GTK recycles row widgets while
  // scrolling, so bind runs far more often and should stay cheap.
  GtkListItemFactory* items = gtk_signal_list_item_factory_new();
  g_signal_connect(items, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GObject* item) {
                     GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
                     GtkWidget* title = gtk_label_new(nullptr);
                     gtk_label_set_xalign(GTK_LABEL(title), 0);
                     gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
                     // The title takes the spare width and pushes the other two labels to the
                     // right edge; ellipsizing lets it shrink when space is short.
                     gtk_widget_set_hexpand(title, TRUE);
                     gtk_box_append(GTK_BOX(row), title);
                     gtk_box_append(GTK_BOX(row), gtk_label_new(nullptr));
                     gtk_box_append(GTK_BOX(row), gtk_label_new(nullptr));
                     gtk_list_item_set_child(GTK_LIST_ITEM(item), row);
                   }),
                   nullptr);
  g_signal_connect(items, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GObject* item) {
                     auto* li = GTK_LIST_ITEM(item);
                     auto* r = reinterpret_cast<PlainRow*>(gtk_list_item_get_item(li));
                     GtkWidget* row = gtk_list_item_get_child(li);
                     // All three labels are set on each bind, with empty text for null, since a
                     // recycled row still holds the texts of the row it showed before.
                     gtk_label_set_text(row_label(row, 0), r->title ? r->title : "");
                     gtk_label_set_text(row_label(row, 1), r->application ? r->application : "");
                     gtk_label_set_text(row_label(row, 2), r->time ? r->time : "");
                   }),
                   nullptr);
  GtkListItemFactory* headers = gtk_signal_list_item_factory_new();
  g_signal_connect(headers, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GObject* header) {
                     GtkWidget* label = gtk_label_new(nullptr);
                     gtk_label_set_xalign(GTK_LABEL(label), 0);
                     gtk_widget_add_css_class(label, "heading");
                     gtk_list_header_set_child(GTK_LIST_HEADER(header), label);
                   }),
                   nullptr);
  g_signal_connect(headers, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GObject* header) {
                     auto* h = GTK_LIST_HEADER(header);
                     // The section's first position is enough to name it. With boundaries 3 and 5,
                     // start 0 is "Today", 3 is "Yesterday" and 5 is "Earlier"; with no rows
                     // today, start 0 is already "Yesterday".
                     const guint start = gtk_list_header_get_start(h);
                     auto* model = plain_rows(g_object_get_data(G_OBJECT(h), "rows"));
                     const char* text = "Earlier";
                     if (model && start < model->today_end) text = "Today";
                     else if (model && start < model->yesterday_end) text = "Yesterday";
                     gtk_label_set_text(GTK_LABEL(gtk_list_header_get_child(h)), text);
                   }),
                   nullptr);
  // A second setup handler hands the model to each header, where bind looks it up. The pointer
  // holds no reference; the list's selection model keeps the rows alive.
  g_signal_connect(headers, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GObject* header, gpointer rows) {
                     g_object_set_data(header, "rows", rows);
                   }),
                   rows);
  // The selection model takes over the caller's reference to the rows, and the list view takes
  // over the selection model and the item factory.
  GtkWidget* list = gtk_list_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(rows)), items);
  gtk_list_view_set_header_factory(GTK_LIST_VIEW(list), headers);
  // Setting the header factory takes a reference of its own, unlike the constructor above, so the
  // local one is released here.
  g_object_unref(headers);
  gtk_widget_add_css_class(list, "navigation-sidebar");
  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(scrolled, TRUE);
  // A list view scrolls by itself, so it becomes the direct child with no viewport between. That
  // keeps row creation limited to the part near the screen, and lets a caller get the list back as
  // the scrolled window's child.
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), list);
  return scrolled;
}

}  // namespace nimbet::bench::plain
