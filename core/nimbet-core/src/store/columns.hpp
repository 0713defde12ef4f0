// The columns of a stored record as one table: each entry names a column and says how the record's
// field is bound to a placeholder and read back from a result cell. The store makes its column
// lists, placeholders, binds and reads from such a table, so a field added to a record is one entry.
// Column names are fixed texts of the store; nothing from outside goes into them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <format>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api/enums.hpp"
#include "store/account.hpp"
#include "store/records.hpp"
#include "store/sqlite.hpp"

namespace nimbet::columns {

using sqlite::Statement;
using Cell = sqlite::Statement::Cell;

// How a field of type T is kept in a column: the cell type it needs, its bind and its read. A read
// gives false when the cell holds a type the field does not take.
template <class T>
struct Stored;

// A field kept as an integer (Base std::int64_t) or a text (Base std::string_view), converted each way.
template <class T, class Base, auto to_stored, auto from_stored>
struct Converted {
  static constexpr bool integer = std::is_same_v<Base, std::int64_t>;
  static constexpr std::string_view type = integer ? "integer" : "text";
  static sqlite::Result<void> bind(Statement& s, int index, const T& v) { return s.bind(index, Base(to_stored(v))); }
  static bool read(const Cell& c, T& v) {
    if (c.type != (integer ? Statement::Integer : Statement::Text)) return false;
    if constexpr (integer) {
      v = from_stored(c.integer);
    } else {
      v = from_stored(c.text);
    }
    return true;
  }
};

template <class T>
constexpr T same(T v) {
  return v;
}

template <>
struct Stored<std::int64_t> : Converted<std::int64_t, std::int64_t, same<std::int64_t>, same<std::int64_t>> {};
template <>
struct Stored<std::string>
    : Converted<std::string, std::string_view, [](const std::string& v) { return std::string_view(v); },
                [](std::string_view text) { return std::string(text); }> {};
// Booleans are the integers 1 and 0; any integer but 0 reads as true.
template <>
struct Stored<bool> : Converted<bool, std::int64_t, [](bool v) { return std::int64_t{v ? 1 : 0}; },
                                [](std::int64_t n) { return n != 0; }> {};
// Points in time are signed whole milliseconds since the epoch.
template <>
struct Stored<TimePoint> : Converted<TimePoint, std::int64_t, time_to_millis, millis_to_time> {};
// A priority is its wire text; a text that is none of them reads as normal.
template <>
struct Stored<Priority> : Converted<Priority, std::string_view, [](Priority p) { return api::fmt(p); }, parse_priority> {};
// A plan kind is its name; a name the core does not know reads as unknown.
template <>
struct Stored<PlanKind> : Converted<PlanKind, std::string_view, plan_kind_text, parse_plan_kind> {};
// A plan action kind is its name; NULL (a row written before the column existed) reads as none.
template <>
struct Stored<PlanActionKind>
    : Converted<PlanActionKind, std::string_view, plan_action_kind_text, parse_plan_action_kind> {
  static bool read(const Cell& c, PlanActionKind& v) {
    if (c.type != Statement::Null) return Converted::read(c, v);
    v = PlanActionKind::none;
    return true;
  }
};

// An absent value is NULL.
template <class T>
struct Stored<std::optional<T>> {
  static constexpr std::string_view type = Stored<T>::type;
  static sqlite::Result<void> bind(Statement& s, int index, const std::optional<T>& v) {
    return v ? Stored<T>::bind(s, index, *v) : s.bind_null(index);
  }
  static bool read(const Cell& c, std::optional<T>& v) {
    if (c.type == Statement::Null) {
      v.reset();
      return true;
    }
    if (!v) v.emplace();
    return Stored<T>::read(c, *v);
  }
};

template <class Record>
struct Column {
  std::string_view name;
  sqlite::Result<void> (*bind)(Statement& s, int index, const Record& r);
  bool (*read)(const Cell& c, Record& r);
  std::string_view type;   // the cell type named when a stored value does not fit
  bool read_first = false;  // checked before the other columns of a row
};

template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
  using record = R;
};

// The field at the end of a path of members, `r.*first.*rest...`.
template <auto First, auto... Rest, class R>
constexpr auto& reach(R& r) {
  if constexpr (sizeof...(Rest) == 0) {
    return r.*First;
  } else {
    return reach<Rest...>(r.*First);
  }
}

// The column of the field that a path of members reaches, e.g. `field<&Account::plan, &Plan::name>`.
template <auto First, auto... Rest>
constexpr auto field(std::string_view name) {
  using Record = typename member_of<decltype(First)>::record;
  using Value = std::remove_cvref_t<decltype(reach<First, Rest...>(std::declval<Record&>()))>;
  return Column<Record>{
      .name = name,
      .bind = [](Statement& s, int index, const Record& r) {
        return Stored<Value>::bind(s, index, reach<First, Rest...>(r));
      },
      .read = [](const Cell& c, Record& r) { return Stored<Value>::read(c, reach<First, Rest...>(r)); },
      .type = Stored<Value>::type,
  };
}

// The same column, checked before the others when a row is read.
template <class Record>
constexpr Column<Record> read_first(Column<Record> c) {
  c.read_first = true;
  return c;
}

// "a, b, c": the column names in table order.
template <class Record, std::size_t N>
std::string names(const std::array<Column<Record>, N>& table) {
  std::string out;
  for (const auto& c : table) out += (out.empty() ? "" : ", ") + std::string(c.name);
  return out;
}

// "a = excluded.a, b = excluded.b": an upsert's update of every column.
template <class Record, std::size_t N>
std::string updates(const std::array<Column<Record>, N>& table) {
  std::string out;
  for (const auto& c : table) out += std::format("{}{} = excluded.{}", out.empty() ? "" : ", ", c.name, c.name);
  return out;
}

// "?1, ?2, ...": one numbered placeholder per column.
template <class Record, std::size_t N>
std::string placeholders(const std::array<Column<Record>, N>&) {
  std::string out;
  for (std::size_t i = 1; i <= N; ++i) out += std::format("{}?{}", i == 1 ? "" : ", ", i);
  return out;
}

// Binds every field of `r` to ?1 to ?N in table order.
template <const auto& table, class Record>
sqlite::Result<void> bind(Statement& s, const Record& r) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> sqlite::Result<void> {
    sqlite::Result<void> out;
    ((out = table[I].bind(s, static_cast<int>(I) + 1, r)) && ...);
    return out;
  }(std::make_index_sequence<table.size()>{});
}

// Where each column of the table stands in a statement's result, found by name; -1 for a missing one.
template <const auto& table>
std::array<int, table.size()> places(const Statement& s) {
  std::array<int, table.size()> at{};
  for (std::size_t i = 0; i < table.size(); ++i) at[i] = s.column_index(table[i].name);
  return at;
}

// Fills `r` from the current row: the columns marked to be read first, then the others in table
// order. The first cell of a type its field does not take is the error.
template <const auto& table, class Record>
std::optional<StoreError> read(const Statement& s, const std::array<int, table.size()>& at, Record& r) {
  std::optional<StoreError> error;
  auto one = [&]<std::size_t I, bool first>() {
    if constexpr (table[I].read_first != first) {
      return true;
    } else {
      if (table[I].read(s.cell(at[I]), r)) return true;
      error = s.type_error(at[I], table[I].type);
      return false;
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (one.template operator()<I, true>() && ...) && (one.template operator()<I, false>() && ...);
  }(std::make_index_sequence<table.size()>{});
  return error;
}

}  // namespace nimbet::columns
