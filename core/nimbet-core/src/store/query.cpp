/*
 * Builds the conditions of store queries as SQL pieces together with the values they bind.
 * build_filter expresses the inbox filter and overlay_filter hides rows whose deletion is pending;
 * append merges two such sets and where() joins the pieces with AND. The placeholders are
 * unnumbered, so values must stay in the order in which their question marks appear in the text.
 */
#include "store/query.hpp"

#include <format>

namespace nimbet {

void Clauses::add(std::string clause, std::vector<sqlite::Value> values) {
  clauses.push_back(std::move(clause));
  for (auto& v : values) params.push_back(std::move(v));
}

void Clauses::append(Clauses&& other) {
  for (auto& c : other.clauses) clauses.push_back(std::move(c));
  for (auto& p : other.params) params.push_back(std::move(p));
}

std::string Clauses::where() const {
  // Without conditions there is no WHERE keyword either, as a bare one would be a syntax error.
  if (clauses.empty()) return {};
  std::string out = "WHERE ";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i) out += " AND ";
    out += clauses[i];
  }
  return out;
}

namespace {

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace

std::string json_ids(std::span<const std::int64_t> ids) {
  std::string json = "[";
  for (std::int64_t id : ids) {
    if (json.size() > 1) json += ',';
    json += std::to_string(id);
  }
  json += ']';
  return json;
}

Clauses overlay_filter(const PendingWrites& pending) {
  Clauses c;
  if (!pending.pending_delete_alls.empty()) {
    std::int64_t highest = pending.pending_delete_alls.begin()->second;
    // One bound covers all pending delete-alls: with watermarks 10 and 25 only rows above 25
    // remain.
    for (const auto& [seq, w] : pending.pending_delete_alls) highest = std::max(highest, w);
    c.add("id > ?", {highest});
  }
  const auto& ids = pending.pending_deletes;
  if (!ids.empty() && ids.size() <= inline_pending_delete_limit) {
    c.add(std::format("id NOT IN ({})", placeholders(ids.size())), std::vector<sqlite::Value>(ids.begin(), ids.end()));
  } else if (!ids.empty()) {
    // A long list is bound as a single JSON text such as "[3,7]", so the number of placeholders
    // does not grow with it. The copy gives json_ids the contiguous elements its span needs.
    const std::vector<std::int64_t> listed(ids.begin(), ids.end());
    c.add("id NOT IN (SELECT value FROM json_each(?))", {json_ids(listed)});
  }
  return c;
}

std::string like_pattern(std::string_view search_text) {
  std::string escaped;
  for (char ch : search_text) {
    // The backslash is escaped as well, since it is the escape character itself: 50%_a becomes
    // %50\%\_a%.
    if (ch == '\\' || ch == '%' || ch == '_') escaped += '\\';
    escaped += ch;
  }
  return std::format("%{}%", escaped);
}

Clauses build_filter(const InboxFilter& filter, std::optional<std::int64_t> effective_read_watermark) {
  Clauses c;
  // Without a watermark no row counts as read, so the Unread folder needs no condition.
  if (filter.folder == InboxFolder::Unread && effective_read_watermark) {
    c.add("id > ?", {*effective_read_watermark});
  }
  if (!filter.applications.empty()) {
    std::string clause = std::format("application IN ({})", placeholders(filter.applications.size()));
    c.add(std::move(clause), std::vector<sqlite::Value>(filter.applications.begin(), filter.applications.end()));
  }
  if (!filter.priorities.empty()) {
    std::vector<sqlite::Value> values;
    for (Priority p : filter.priorities) values.emplace_back(std::string(api::fmt(p)));
    // Made in its own statement because the size must be read before `values` is moved from.
    std::string clause = std::format("priority IN ({})", placeholders(values.size()));
    c.add(std::move(clause), std::move(values));
  }
  if (!filter.search_text.empty()) {
    std::string pattern = like_pattern(filter.search_text);
    // The parentheses keep the ORs together when where() puts AND around them; the pattern is
    // passed four times, once per placeholder.
    c.add("(application LIKE ? ESCAPE '\\' OR event LIKE ? ESCAPE '\\' OR description LIKE ? ESCAPE '\\' "
          "OR url LIKE ? ESCAPE '\\')",
          {pattern, pattern, pattern, pattern});
  }
  return c;
}

}  // namespace nimbet
