// Record readers over simdjson On-Demand: one pass from the body straight into the record.
#include "api/read.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "api/json_check.hpp"
#include "api/json_writer.hpp"

namespace nimbet::api {

const std::size_t read_padding = simdjson::SIMDJSON_PADDING;

std::string to_string(const ReadError& e) { return e.message; }

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// Records, lists and enumeration objects are refused at this level of nesting (the outermost
// record is level 1). Skipped members are not bound by it.
constexpr std::size_t kMaxDepth = 128;

// Faults of the JSON text itself, as opposed to values of the wrong kind.
bool is_syntax_error(error_code e) {
  switch (e) {
    case simdjson::EMPTY:
    case simdjson::TAPE_ERROR:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
    case simdjson::STRING_ERROR:
    case simdjson::NUMBER_ERROR:
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
    case simdjson::UNCLOSED_STRING:
    case simdjson::UNESCAPED_CHARS:
    case simdjson::UTF8_ERROR:
    case simdjson::TRAILING_CONTENT:
    case simdjson::INCORRECT_TYPE:  // a malformed literal, once the type has been checked
      return true;
    default:
      return false;
  }
}

// Reading state: the parsed bytes (for positions), the document, the nesting level and the first
// error's text.
class Ctx {
 public:
  Ctx(const char* data, std::size_t size) : data_(data), size_(size) {}

  od::document* doc = nullptr;

  [[gnu::cold, gnu::noinline]] bool fail(std::string_view reason, const char* at) {
    std::size_t offset = size_;
    if (at != nullptr && at >= data_ && at <= data_ + size_) offset = static_cast<std::size_t>(at - data_);
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (data_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    std::size_t column = offset < size_ ? offset - line_start + 1 : offset - line_start;
    message = std::string(reason) + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }

  [[gnu::cold, gnu::noinline]] bool fail(error_code e, const char* at) {
    // Name the first fault of the text in the usual JSON wording, at its own position.
    if (is_syntax_error(e)) {
      if (auto fault = check_json_text(std::string_view(data_, size_))) {
        return fail(fault->reason, data_ + fault->offset);
      }
    }
    std::string_view text = simdjson::error_message(e);
    // simdjson prefixes its texts with the error's name ("TAPE_ERROR: ...").
    if (auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
    return fail(text, at);
  }

  // Names the first fault of the whole text in the usual JSON wording (`fallback` at `at` when the
  // text is well-formed).
  [[gnu::cold, gnu::noinline]] bool syntax_fault(const char* at, std::string_view fallback) {
    if (auto fault = check_json_text(std::string_view(data_, size_))) {
      return fail(fault->reason, data_ + fault->offset);
    }
    return fail(fallback, at);
  }

  const char* skip_blank(const char* p) const {
    const char* end = data_ + size_;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p;
  }
  bool is_end(const char* p) const { return p >= data_ + size_; }

  bool enter(const char* at) {
    if (++depth_ >= kMaxDepth) return fail("recursion limit exceeded", at);
    return true;
  }
  void leave() { --depth_; }

  // The closing bracket of the container that was just read to its end.
  const char* last_close() const {
    const char* p = data_ + size_;
    if (doc != nullptr) {
      auto loc = doc->current_location();
      if (!loc.error()) p = loc.value_unsafe();
    }
    while (p > data_ && (p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\n' || p[-1] == '\r')) --p;
    return p > data_ ? p - 1 : p;
  }

  std::size_t bytes_after(const char* p) const { return static_cast<std::size_t>(data_ + size_ - p); }

  std::string_view rest_from(const char* p) const {
    return std::string_view(p, static_cast<std::size_t>(data_ + size_ - p));
  }

  // Where the document iterator stands now (the end of the data when past the last token).
  const char* here() const {
    if (doc != nullptr) {
      auto loc = doc->current_location();
      if (!loc.error()) return loc.value_unsafe();
    }
    return data_ + size_;
  }

  // Copies a notification's text into the body's one text block and returns the copy. The block
  // has room for the whole body, and every text is no longer than the token it was read from, so
  // the texts of one body always fit and a held text never moves.
  bool keep_text(std::string_view text, std::string_view& out, const char* at) {
    if (text_block_ == nullptr) text_block_ = std::make_shared_for_overwrite<char[]>(size_);
    if (text.size() > size_ - text_used_) return fail("no room left for the texts", at);
    char* to = text_block_.get() + text_used_;
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    text_used_ += text.size();
    out = std::string_view(to, text.size());
    return true;
  }
  const std::shared_ptr<char[]>& text_block() const { return text_block_; }

  std::string message;

 private:
  const char* data_;
  std::size_t size_;
  std::size_t depth_ = 0;
  std::shared_ptr<char[]> text_block_;
  std::size_t text_used_ = 0;
};

const char* start_of(od::value& v) { return v.raw_json_token().data(); }

// ---------------------------------------------------------------------------------------------
// Describing what was found, for type and value errors.

std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, end);
  if (out.find_first_of(".einf") == std::string::npos) out += ".0";
  return out;
}

// Reads the value enough to name it ("boolean `true`", "integer `5`", "string \"x\"", "map"...).
// A value that turns out malformed yields the reader's fault instead.
template <class V>
[[gnu::cold, gnu::noinline]] bool describe(Ctx& c, V& v, od::json_type t, const char* at, std::string& out) {
  switch (t) {
    case od::json_type::null: {
      bool is_null = false;
      if (auto e = v.is_null().get(is_null); e || !is_null) return c.fail(e ? e : simdjson::N_ATOM_ERROR, at);
      out = "null";
      return true;
    }
    case od::json_type::boolean: {
      bool b = false;
      if (auto e = v.get_bool().get(b)) return c.fail(e, at);
      out = b ? "boolean `true`" : "boolean `false`";
      return true;
    }
    case od::json_type::number: {
      od::number_type nt{};
      if (auto e = v.get_number_type().get(nt)) return c.fail(e, at);
      if (nt == od::number_type::signed_integer) {
        std::int64_t i = 0;
        if (auto e = v.get_int64().get(i)) return c.fail(e, at);
        out = "integer `" + std::to_string(i) + "`";
      } else if (nt == od::number_type::unsigned_integer) {
        std::uint64_t u = 0;
        if (auto e = v.get_uint64().get(u)) return c.fail(e, at);
        out = "integer `" + std::to_string(u) + "`";
      } else {
        double d = 0;
        if (auto e = v.get_double().get(d)) return c.fail(e, at);
        out = "floating point `" + float_text(d) + "`";
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto e = v.get_string().get(s)) return c.fail(e, at);
      out = "string ";
      append_json_string(out, s);
      return true;
    }
    case od::json_type::array:
      out = "sequence";
      return true;
    case od::json_type::object:
      out = "map";
      return true;
    default:
      break;
  }
  return c.fail(simdjson::INCORRECT_TYPE, at);
}

template <class V>
[[gnu::cold, gnu::noinline]] bool type_error(Ctx& c, V& v, od::json_type t, std::string_view expected,
                                              const char* at) {
  std::string found;
  if (!describe(c, v, t, at, found)) return false;
  return c.fail("invalid type: " + found + ", expected " + std::string(expected), at);
}

template <class V>
bool peek_type(Ctx& c, V& v, od::json_type& t, const char* at) {
  if (auto e = v.type().get(t)) return c.fail(e, at);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Skipping an unknown member: the value is passed over by the iterator (which does not recurse)
// and its text is checked to be well-formed JSON by a checker that does not recurse either.

bool skip(Ctx& c, od::value& v) {
  const char* at = start_of(v);
  std::string_view raw;
  if (auto e = v.raw_json().get(raw)) return c.fail(e, at);
  // A container's text is exactly its value; a scalar is checked against the text that follows it
  // too, so that a fault shows where it really is.
  const bool container = raw.front() == '[' || raw.front() == '{';
  std::size_t length = raw.size();
  if (auto fault = check_json_text(container ? raw : c.rest_from(raw.data()), container, &length)) {
    return c.fail(fault->reason, raw.data() + fault->offset);
  }
  // The iterator passes over a scalar's whole token ("0!" is one), so what follows the value is
  // checked here: the next member or the end of the record.
  const char* next = c.skip_blank(raw.data() + length);
  if (!c.is_end(next) && (*next == ',' || *next == '}')) return true;
  return c.syntax_fault(next, "expected `,` or `}`");
}

// ---------------------------------------------------------------------------------------------
// Values.

// A short string token's text when it holds no escape (a token runs to the next one: the quoted
// text, then at most white space), else an empty view with no data.
std::string_view short_plain_string(od::value& v) {
  std::string_view token = v.raw_json_token();
  if (token.size() > 17 || token.size() < 2 || token[0] != '"') return {};
  std::size_t n = token.size();
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
  while (n > 2 && blank(token[n - 1])) --n;
  if (token[n - 1] != '"') return {};
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (token[i] == '\\' || token[i] == '"') return {};
  }
  return token.substr(1, n - 2);
}

// A string value's text, viewing the body or the parser's unescaped copy (valid while the body is
// read).
bool read_text(Ctx& c, od::value& v, std::string_view& out) {
  // A short text without escapes is taken from the body as written.
  if (std::string_view plain = short_plain_string(v); plain.data() != nullptr) {
    od::raw_json_string raw;
    if (auto e = v.get_raw_json_string().get(raw)) return c.fail(e, start_of(v));
    out = plain;
    return true;
  }
  if (auto e = v.get_string().get(out); e != simdjson::INCORRECT_TYPE) {
    if (e) return c.fail(e, start_of(v));
    return true;
  }
  const char* at = start_of(v);
  od::json_type t;
  if (!peek_type(c, v, t, at)) return false;
  return type_error(c, v, t, "a string", at);
}

bool read_value(Ctx& c, od::value& v, std::string& out) {
  std::string_view text;
  if (!read_text(c, v, text)) return false;
  // A short text fits the string's own room; constructing a long one is cheaper than assigning it
  // into the empty member.
  if (text.size() < 16) out.assign(text);
  else out = std::string(text);
  return true;
}

// A notification's text, held in the body's text block.
bool read_value(Ctx& c, od::value& v, std::string_view& out) {
  const char* at = start_of(v);
  std::string_view text;
  return read_text(c, v, text) && c.keep_text(text, out, at);
}

bool read_value(Ctx& c, od::value& v, bool& out) {
  if (auto e = v.get_bool().get(out); e != simdjson::INCORRECT_TYPE) return e ? c.fail(e, start_of(v)) : true;
  const char* at = start_of(v);
  od::json_type t;
  if (!peek_type(c, v, t, at)) return false;
  return type_error(c, v, t, "a boolean", at);  // a malformed true or false fails while being named
}

bool read_value(Ctx& c, od::value& v, std::int64_t& out) {
  if (v.get_int64().get(out) == simdjson::SUCCESS) return true;
  const char* at = start_of(v);
  od::json_type t;
  if (!peek_type(c, v, t, at)) return false;
  if (t != od::json_type::number) return type_error(c, v, t, "i64", at);
  od::number_type nt{};
  if (auto e = v.get_number_type().get(nt)) return c.fail(e, at);
  if (nt == od::number_type::signed_integer) {
    if (auto e = v.get_int64().get(out)) return c.fail(e, at);
    return true;
  }
  if (nt == od::number_type::unsigned_integer) {
    std::uint64_t u = 0;
    if (auto e = v.get_uint64().get(u)) return c.fail(e, at);
    return c.fail("invalid value: integer `" + std::to_string(u) + "`, expected i64", at);
  }
  return type_error(c, v, t, "i64", at);
}

bool read_value(Ctx& c, od::value& v, std::uint64_t& out) {
  const char* at = start_of(v);
  od::json_type t;
  if (!peek_type(c, v, t, at)) return false;
  if (t != od::json_type::number) return type_error(c, v, t, "u64", at);
  od::number_type nt{};
  if (auto e = v.get_number_type().get(nt)) return c.fail(e, at);
  if (nt == od::number_type::unsigned_integer || (nt == od::number_type::signed_integer && *at != '-')) {
    if (auto e = v.get_uint64().get(out)) return c.fail(e, at);
    return true;
  }
  if (nt == od::number_type::signed_integer) {
    std::int64_t i = 0;
    if (auto e = v.get_int64().get(i)) return c.fail(e, at);
    if (i >= 0) {  // "-0"
      out = 0;
      return true;
    }
    return c.fail("invalid value: integer `" + std::to_string(i) + "`, expected u64", at);
  }
  return type_error(c, v, t, "u64", at);
}

bool read_value(Ctx& c, od::value& v, Timestamp& out) {
  static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
  const char* at = start_of(v);
  std::string_view s;
  if (auto e = v.get_string().get(s); e != simdjson::SUCCESS) {
    if (e != simdjson::INCORRECT_TYPE) return c.fail(e, at);
    od::json_type t;
    if (!peek_type(c, v, t, at)) return false;
    return type_error(c, v, t, kExpected, at);
  }
  auto parsed = parse_rfc3339(s);
  if (!parsed) return c.fail(parsed.error(), at);
  out = *parsed;
  return true;
}

// An enumeration: a wire text, or an object with exactly one member named by a wire text whose
// value is null. Anything else is the reader's "expected value" fault.
template <WireEnum E>
bool read_value(Ctx& c, od::value& v, E& out) {
  const char* at = start_of(v);
  auto by_name = [&](std::string_view name, const char* name_at) {
    if (auto found = from_wire<E>(name)) {
      out = *found;
      return true;
    }
    return c.fail(unknown_variant_message<E>(name), name_at);
  };
  std::string_view text;
  if (auto e = v.get_string().get(text); e != simdjson::INCORRECT_TYPE)
    return e ? c.fail(e, at) : by_name(text, at);
  od::json_type t;
  if (!peek_type(c, v, t, at)) return false;
  if (t != od::json_type::object) return c.fail("expected value", at);
  if (!c.enter(at)) return false;
  od::object obj;
  if (auto e = v.get_object().get(obj)) return c.fail(e, at);
  bool first = true;
  for (auto member : obj) {
    od::field f;
    if (auto e = std::move(member).get(f)) return c.fail(e, c.here());
    const char* key_at = f.key_raw_json_token().data();
    if (!first) return c.fail("expected `}`", key_at);
    first = false;
    std::string_view name;
    if (auto e = f.unescaped_key().get(name)) return c.fail(e, key_at);
    if (!by_name(name, key_at)) return false;
    od::value& inner = f.value();
    const char* inner_at = start_of(inner);
    bool is_null = false;
    if (auto e = inner.is_null().get(is_null)) return c.fail(e, inner_at);
    if (!is_null) {
      od::json_type it;
      if (!peek_type(c, inner, it, inner_at)) return false;
      return type_error(c, inner, it, "unit", inner_at);
    }
  }
  if (first) return c.fail("expected value", c.last_close());
  c.leave();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Record descriptions: fields in declaration (alphabetical) order.

enum class FieldKind : std::uint8_t { required, optional, nullable, defaulted };

template <class R, class M>
struct FieldDef {
  std::string_view name;
  M R::*member;
  FieldKind kind;
};

template <class R>
struct RecordDef;

using enum FieldKind;

template <class R, class M>
constexpr FieldDef<R, M> field(std::string_view name, M R::*member, FieldKind kind) {
  return {.name = name, .member = member, .kind = kind};
}

#define NIMBET_RECORD(R, EXPECTED, POSITIONAL, ...)              \
  template <>                                                    \
  struct RecordDef<R> {                                          \
    static constexpr std::string_view expected = EXPECTED;       \
    static constexpr std::string_view positional = POSITIONAL;   \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  };

NIMBET_RECORD(NextPull, "struct NextPull", "struct NextPull with 2 elements",
              field("delay_ms", &NextPull::delay_ms, required), field("when", &NextPull::when, required))
NIMBET_RECORD(Notification, "struct Notification", "struct Notification with 8 elements",
              field("application", &Notification::application, required),
              field("date", &Notification::date, required),
              field("description", &Notification::description, optional),
              field("event", &Notification::event, required), field("id", &Notification::id, required),
              field("priority", &Notification::priority, required),
              field("source_id", &Notification::source_id, optional),
              field("url", &Notification::url, optional))
NIMBET_RECORD(SyncOp, "struct SyncOp", "struct SyncOp with 4 elements",
              field("entity", &SyncOp::entity, required), field("id", &SyncOp::id, required),
              field("notification", &SyncOp::notification, optional), field("op", &SyncOp::op, required))
NIMBET_RECORD(SyncNotificationMeta, "struct SyncNotificationMeta",
              "struct SyncNotificationMeta with 3 elements",
              field("delete_watermark", &SyncNotificationMeta::delete_watermark, nullable),
              field("min_id", &SyncNotificationMeta::min_id, required),
              field("read_watermark", &SyncNotificationMeta::read_watermark, nullable))
NIMBET_RECORD(SyncResponse, "struct SyncResponse", "struct SyncResponse with 5 elements",
              field("cursor", &SyncResponse::cursor, required),
              field("next_pull", &SyncResponse::next_pull, required),
              field("notification", &SyncResponse::notification, optional),
              field("ops", &SyncResponse::ops, required), field("reset", &SyncResponse::reset, required))
NIMBET_RECORD(MarkReadResult, "struct MarkReadResult", "struct MarkReadResult with 1 element",
              field("read_watermark", &MarkReadResult::read_watermark, nullable))
NIMBET_RECORD(DeleteAllResult, "struct DeleteAllResult", "struct DeleteAllResult with 1 element",
              field("delete_watermark", &DeleteAllResult::delete_watermark, nullable))
NIMBET_RECORD(InvalidParam, "struct InvalidParam", "struct InvalidParam with 3 elements",
              field("name", &InvalidParam::name, required),
              field("pointer", &InvalidParam::pointer, required),
              field("reason", &InvalidParam::reason, required))
NIMBET_RECORD(Problem, "struct Problem", "struct Problem with 6 elements",
              field("code", &Problem::code, required), field("detail", &Problem::detail, required),
              field("instance", &Problem::instance, required),
              field("invalid_params", &Problem::invalid_params, defaulted),
              field("status", &Problem::status, required), field("title", &Problem::title, required))
NIMBET_RECORD(RawProblem, "struct RawProblem", "struct RawProblem with 3 elements",
              field("code", &RawProblem::code, nullable), field("detail", &RawProblem::detail, nullable),
              field("invalid_params", &RawProblem::invalid_params, defaulted))
NIMBET_RECORD(DeviceAuthorizeOutput, "struct DeviceAuthorizeOutput",
              "struct DeviceAuthorizeOutput with 6 elements",
              field("device_code", &DeviceAuthorizeOutput::device_code, required),
              field("expires_in", &DeviceAuthorizeOutput::expires_in, required),
              field("interval", &DeviceAuthorizeOutput::interval, required),
              field("user_code", &DeviceAuthorizeOutput::user_code, required),
              field("verification_uri", &DeviceAuthorizeOutput::verification_uri, required),
              field("verification_uri_complete", &DeviceAuthorizeOutput::verification_uri_complete, required))
NIMBET_RECORD(DeviceTokenOutput, "struct DeviceTokenOutput", "struct DeviceTokenOutput with 2 elements",
              field("access_token", &DeviceTokenOutput::access_token, required),
              field("token_type", &DeviceTokenOutput::token_type, required))
NIMBET_RECORD(SessionStatus, "struct SessionStatus", "struct SessionStatus with 1 element",
              field("authenticated", &SessionStatus::authenticated, required))
NIMBET_RECORD(WebHandoffOutput, "struct WebHandoffOutput", "struct WebHandoffOutput with 1 element",
              field("handoff_url", &WebHandoffOutput::handoff_url, required))
NIMBET_RECORD(PlanAction, "struct PlanAction", "struct PlanAction with 2 elements",
              field("kind", &PlanAction::kind, required), field("label", &PlanAction::label, nullable))
NIMBET_RECORD(AccountPlan, "struct AccountPlan", "struct AccountPlan with 8 elements",
              field("access_through", &AccountPlan::access_through, optional),
              field("action", &AccountPlan::action, required), field("kind", &AccountPlan::kind, required),
              field("name", &AccountPlan::name, required), field("renews", &AccountPlan::renews, required),
              field("status_label", &AccountPlan::status_label, required),
              field("store", &AccountPlan::store, optional), field("tier", &AccountPlan::tier, required))
NIMBET_RECORD(AccountInfo, "struct AccountInfo", "struct AccountInfo with 5 elements",
              field("created_at", &AccountInfo::created_at, nullable),
              field("email", &AccountInfo::email, nullable), field("locale", &AccountInfo::locale, required),
              field("plan", &AccountInfo::plan, required),
              field("username", &AccountInfo::username, required))
NIMBET_RECORD(QuietHours, "struct QuietHours", "struct QuietHours with 5 elements",
              field("allow_emergency", &QuietHours::allow_emergency, defaulted),
              field("enabled", &QuietHours::enabled, defaulted), field("end", &QuietHours::end, optional),
              field("start", &QuietHours::start, optional),
              field("utc_offset", &QuietHours::utc_offset, optional))
NIMBET_RECORD(SoundSet, "struct SoundSet", "struct SoundSet with 5 elements",
              field("emergency", &SoundSet::emergency, optional), field("high", &SoundSet::high, optional),
              field("moderate", &SoundSet::moderate, optional), field("normal", &SoundSet::normal, optional),
              field("very_low", &SoundSet::very_low, optional))
NIMBET_RECORD(Destination, "struct Destination", "struct Destination with 8 elements",
              field("confirmed", &Destination::confirmed, required),
              field("dnd", &Destination::dnd, required), field("id", &Destination::id, required),
              field("min_priority", &Destination::min_priority, required),
              field("paused", &Destination::paused, required),
              field("quiet_hours", &Destination::quiet_hours, required),
              field("sounds", &Destination::sounds, required), field("type", &Destination::type, required))

#undef NIMBET_RECORD

template <class R>
concept Record = requires {
  RecordDef<R>::fields;
};

template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordDef<R>::fields)>>;

template <Record R>
bool read_record(Ctx& c, od::value& v, R& out);

// Lists of records.
template <class T>
bool read_list(Ctx& c, od::value& v, std::vector<T>& out) {
  const char* at = start_of(v);
  od::array arr;
  if (auto e = v.get_array().get(arr); e != simdjson::SUCCESS) {
    if (e != simdjson::INCORRECT_TYPE) return c.fail(e, at);
    od::json_type t;
    if (!peek_type(c, v, t, at)) return false;
    return type_error(c, v, t, "a sequence", at);
  }
  if (!c.enter(at)) return false;
  // After the first element, room is reserved for as many elements of its size as the rest of the
  // body could hold (at most 1024), which spares a growing list most of its moves without a second
  // pass over the array.
  bool first = true;
  for (auto element : arr) {
    od::value ev;
    if (auto e = std::move(element).get(ev)) return c.fail(e, c.here());
    const char* start = start_of(ev);
    if (!read_record(c, ev, out.emplace_back())) return false;
    if (first) {
      first = false;
      const char* end = c.here();
      if (end > start)
        out.reserve(
            std::min<std::size_t>(1024, 1 + c.bytes_after(end) / static_cast<std::size_t>(end - start)));
    }
  }
  c.leave();
  return true;
}

template <class M>
bool read_member(Ctx& c, od::value& v, M& out) {
  if constexpr (Record<M>) {
    return read_record(c, v, out);
  } else if constexpr (requires { out.emplace_back(); }) {
    return read_list(c, v, out);
  } else if constexpr (requires {
                         out.reset();
                         out.has_value();
                         typename M::value_type;
                       }) {
    using T = typename M::value_type;
    if (*start_of(v) == 'n') {  // only null (or a malformed literal) starts so
      bool is_null = false;
      if (auto e = v.is_null().get(is_null)) return c.fail(e, start_of(v));
      if (is_null) {
        out.reset();
        return true;
      }
    }
    if constexpr (Record<T>) {
      return read_record(c, v, out.emplace());
    } else if constexpr (std::is_default_constructible_v<T>) {
      return read_value(c, v, out.emplace());
    } else {
      // TimeOfDay: made only by validation.
      const char* at = start_of(v);
      std::string text;
      if (!read_value(c, v, text)) return false;
      auto valid = T::from_str(text);
      if (!valid) return c.fail(valid.error().message, at);
      out = std::move(*valid);
      return true;
    }
  } else {
    return read_value(c, v, out);
  }
}

template <Record R, std::size_t I>
bool name_is(std::string_view key) {
  constexpr std::string_view name = std::get<I>(RecordDef<R>::fields).name;
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

// The index of the field named `key`, or -1.
template <Record R>
int field_index(std::string_view key) {
  int index = -1;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((name_is<R, I>(key) ? (index = static_cast<int>(I), true) : false) || ...);
  }
  (std::make_index_sequence<field_count<R>>{});
  return index;
}

// Whether the member name whose text starts at `raw` (just past its opening quote) is field I's name
// written without escapes. The body's padding keeps reading name.size() + 1 bytes within bounds.
template <Record R, std::size_t I>
bool raw_name_is(const char* raw) {
  constexpr std::string_view name = std::get<I>(RecordDef<R>::fields).name;
  return std::memcmp(raw, name.data(), name.size()) == 0 && raw[name.size()] == '"';
}

// The index of the field whose name is written at `raw` without escapes, or -1. Members mostly come
// in declaration order, so the field `expected` is tried first.
template <Record R>
int raw_field_index(const char* raw, int expected) {
  int index = -1;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    if (((static_cast<int>(I) == expected && raw_name_is<R, I>(raw)) || ...)) {
      index = expected;
      return;
    }
    (void)((raw_name_is<R, I>(raw) ? (index = static_cast<int>(I), true) : false) || ...);
  }
  (std::make_index_sequence<field_count<R>>{});
  return index;
}

template <Record R>
bool read_field(Ctx& c, int index, od::value& v, R& out) {
  constexpr auto& fields = RecordDef<R>::fields;
  bool result = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((static_cast<int>(I) == index
                ? (result = read_member(c, v, out.*(std::get<I>(fields).member)), true)
                : false) ||
           ...);
  }
  (std::make_index_sequence<field_count<R>>{});
  return result;
}

template <Record R>
std::string_view field_name(int index) {
  std::string_view name;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((static_cast<int>(I) == index ? (name = std::get<I>(RecordDef<R>::fields).name, true) : false) ||
           ...);
  }
  (std::make_index_sequence<field_count<R>>{});
  return name;
}

[[gnu::cold, gnu::noinline]] bool duplicate_field(Ctx& c, std::string_view name, const char* at) {
  return c.fail("duplicate field `" + std::string(name) + "`", at);
}

[[gnu::cold, gnu::noinline]] bool missing_field(Ctx& c, std::string_view name) {
  return c.fail("missing field `" + std::string(name) + "`", c.last_close());
}

template <Record R>
bool read_fields(Ctx& c, od::object& obj, R& out) {
  constexpr auto& fields = RecordDef<R>::fields;
  constexpr std::size_t n = field_count<R>;
  static_assert(n <= 32);
  std::uint32_t seen = 0;
  int next = 0;  // the field expected next
  for (auto member : obj) {
    od::field f;
    if (auto e = std::move(member).get(f)) return c.fail(e, c.here());
    // Field names hold no escapes: a name is first compared as written, and a name written with an
    // escape is compared once unescaped. Unescaping consumes the key: its position is taken before.
    int index = raw_field_index<R>(f.key().raw(), next);
    const char* key_at = nullptr;
    if (index < 0) {
      std::string_view key = f.escaped_key();
      if (key.find('\\') != std::string_view::npos) {
        key_at = f.key_raw_json_token().data();
        if (auto e = f.unescaped_key().get(key)) return c.fail(e, key_at);
        index = field_index<R>(key);
      }
    }
    od::value& value = f.value();
    if (index < 0) {
      if (!skip(c, value)) return false;
      continue;
    }
    const std::uint32_t bit = 1u << index;
    if (seen & bit) {
      return duplicate_field(c, field_name<R>(index),
                             key_at != nullptr ? key_at : f.key_raw_json_token().data());
    }
    seen |= bit;
    next = index + 1;
    if (!read_field(c, index, value, out)) return false;
  }
  // The first missing required field, in declaration order.
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool result = true;
    (void)(((std::get<I>(fields).kind == required && !(seen & (1u << I)))
                ? (result = missing_field(c, std::get<I>(fields).name), true)
                : false) ||
           ...);
    return result;
  }
  (std::make_index_sequence<n>{});
  return ok;
}

template <Record R>
bool read_positional(Ctx& c, od::array& arr, R& out) {
  constexpr auto& fields = RecordDef<R>::fields;
  constexpr std::size_t n = field_count<R>;
  auto it_result = arr.begin();
  od::array_iterator it;
  if (auto e = std::move(it_result).get(it)) return c.fail(e, c.here());
  od::array_iterator end;
  if (auto e = arr.end().get(end)) return c.fail(e, c.here());
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool result = true;
    auto one = [&](auto index, const auto& def) {
      constexpr std::size_t i = decltype(index)::value;
      if (!(it != end)) {
        if (def.kind == required || def.kind == nullable) {
          return c.fail(
              "invalid length " + std::to_string(i) + ", expected " + std::string(RecordDef<R>::positional),
              c.last_close());
        }
        return true;
      }
      od::value v;
      if (auto e = (*it).get(v)) return c.fail(e, c.here());
      if (!read_member(c, v, out.*(def.member))) return false;
      ++it;
      return true;
    };
    (void)((result = one(std::integral_constant<std::size_t, I>{}, std::get<I>(fields))) && ...);
    return result;
  }
  (std::make_index_sequence<n>{});
  if (!ok) return false;
  if (it != end) {
    // Either a further element or a fault after the last one read (a missing comma).
    od::value extra;
    if (auto e = (*it).get(extra)) return c.fail(e, c.here());
    return c.fail("trailing characters", c.here());
  }
  return true;
}

// A read notification keeps the block its texts were copied into.
template <Record R>
void hold_texts(Ctx& c, R& out) {
  if constexpr (std::same_as<R, Notification>) out.texts.bytes = c.text_block();
}

template <Record R>
bool read_record(Ctx& c, od::value& v, R& out) {
  const char* at = start_of(v);
  od::object obj;
  if (auto e = v.get_object().get(obj); e != simdjson::INCORRECT_TYPE) {
    if (e) return c.fail(e, at);
    if (!c.enter(at)) return false;
    if (!read_fields(c, obj, out)) return false;
    c.leave();
    hold_texts(c, out);
    return true;
  }
  od::json_type t;
  if (!peek_type(c, v, t, at)) return false;
  if (t == od::json_type::array) {
    if (!c.enter(at)) return false;
    od::array arr;
    if (auto e = v.get_array().get(arr)) return c.fail(e, at);
    if (!read_positional(c, arr, out)) return false;
    c.leave();
    hold_texts(c, out);
    return true;
  }
  return type_error(c, v, t, RecordDef<R>::expected, at);
}

od::parser& thread_parser() {
  thread_local od::parser parser;
  return parser;
}

template <Record T>
std::expected<T, ReadError> read_padded(const char* data, std::size_t size, std::size_t capacity) {
  Ctx c(data, size);
  // The iterator passes over a leading byte-order mark, which is no JSON white space.
  if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
    c.fail("expected value", data);
    return std::unexpected(ReadError{std::move(c.message)});
  }
  od::document doc;
  if (auto e = thread_parser().iterate(simdjson::padded_string_view(data, size, capacity)).get(doc)) {
    c.fail(e, data + size);
    return std::unexpected(ReadError{std::move(c.message)});
  }
  c.doc = &doc;
  od::json_type t;
  if (auto e = doc.type().get(t)) {
    c.fail(e, data);
    return std::unexpected(ReadError{std::move(c.message)});
  }
  const char* at = data;
  while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r') ++at;
  T out{};
  if (t == od::json_type::object || t == od::json_type::array) {
    od::value root;
    if (auto e = doc.get_value().get(root)) {
      c.fail(e, at);
      return std::unexpected(ReadError{std::move(c.message)});
    }
    if (!read_record(c, root, out)) return std::unexpected(ReadError{std::move(c.message)});
  } else {
    type_error(c, doc, t, RecordDef<T>::expected, at);
    return std::unexpected(ReadError{std::move(c.message)});
  }
  if (!doc.at_end()) {
    c.fail("trailing characters", c.here());
    return std::unexpected(ReadError{std::move(c.message)});
  }
  return out;
}

std::string& thread_buffer() {
  thread_local std::string buffer;
  return buffer;
}

template <Record T>
std::expected<T, ReadError> read_copied(std::string_view body) {
  std::string& buffer = thread_buffer();
  buffer.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  buffer.assign(body.data(), body.size());
  return read_padded<T>(buffer.data(), buffer.size(), buffer.capacity());
}

}  // namespace

template <ReadableRecord T>
std::expected<T, ReadError> read_json(std::string_view body) {
  return read_copied<T>(body);
}

template <ReadableRecord T>
std::expected<T, ReadError> read_json(const std::string& body) {
  if (body.capacity() - body.size() >= simdjson::SIMDJSON_PADDING) {
    return read_padded<T>(body.data(), body.size(), body.capacity());
  }
  return read_copied<T>(body);
}

#define NIMBET_READER(R)                                                    \
  template std::expected<R, ReadError> read_json<R>(std::string_view body); \
  template std::expected<R, ReadError> read_json<R>(const std::string& body);

NIMBET_READER(SyncResponse)
NIMBET_READER(SyncOp)
NIMBET_READER(SyncNotificationMeta)
NIMBET_READER(NextPull)
NIMBET_READER(Notification)
NIMBET_READER(MarkReadResult)
NIMBET_READER(DeleteAllResult)
NIMBET_READER(Problem)
NIMBET_READER(InvalidParam)
NIMBET_READER(RawProblem)
NIMBET_READER(DeviceAuthorizeOutput)
NIMBET_READER(DeviceTokenOutput)
NIMBET_READER(SessionStatus)
NIMBET_READER(WebHandoffOutput)
NIMBET_READER(AccountInfo)
NIMBET_READER(AccountPlan)
NIMBET_READER(PlanAction)
NIMBET_READER(Destination)
NIMBET_READER(QuietHours)
NIMBET_READER(SoundSet)

#undef NIMBET_READER

}  // namespace nimbet::api
