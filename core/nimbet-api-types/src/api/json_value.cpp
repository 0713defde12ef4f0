/*
 * Parses, checks, writes, describes and destroys JSON trees with explicit stacks on the heap, so
 * deep nesting does not use up the call stack. One Parser class serves both parse_json_value,
 * which builds a tree up to a depth limit, and check_json_text, which builds none and has no
 * limit. Both share the same token methods, which move one position forward and record the first
 * fault. The writer and the describer share the number and string formatting, and
 * priority_from_value uses the describer for its error texts.
 */
#include "api/json_value.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "api/json_check.hpp"
#include "api/json_writer.hpp"

namespace nimbet::api {

namespace {

// Scalars and empty containers count as childless; destroying one of them needs no unwinding.
bool has_children(const JsonValue& v) {
  if (const auto* a = v.if_array()) return !a->empty();
  if (const auto* o = v.if_object()) return !o->empty();
  return false;
}

}  // namespace

// Moves every child that has children of its own into `out`, then drops the rest, so that no
// destructor below this one ever recurses.
void take_children(JsonValue& v, std::vector<JsonValue>& out) {
  // The indexes 6 and 7 are the array and object alternatives of storage_; reordering that variant
  // means changing them here too.
  if (auto* a = std::get_if<6>(&v.storage_)) {
    for (auto& child : *a) {
      if (has_children(child)) out.push_back(std::move(child));
    }
    a->clear();
  } else if (auto* o = std::get_if<7>(&v.storage_)) {
    for (auto& member : *o) {
      if (has_children(member.second)) out.push_back(std::move(member.second));
    }
    o->clear();
  }
}

// Takes the tree apart through a worklist. For [[[1]]] the list receives [[1]], then [1], and then
// nothing, because 1 is childless. Each value is emptied before it dies, so its own destructor
// returns at the first test.
JsonValue::~JsonValue() {
  if (!has_children(*this)) return;
  std::vector<JsonValue> pending;
  take_children(*this, pending);
  while (!pending.empty()) {
    // Moved out before the pop because take_children pushes onto the same vector, which may
    // reallocate under a reference to its last element.
    JsonValue v = std::move(pending.back());
    pending.pop_back();
    take_children(v, pending);
  }
}

// Linear search in which the first match wins, which matters because the parser keeps repeated
// names. Null means either a missing member or a value that is no object. The pointer leads into
// this tree and is good only while the object stays unchanged.
const JsonValue* JsonValue::find(std::string_view name) const {
  const Object* o = if_object();
  if (o == nullptr) return nullptr;
  for (const auto& [key, value] : *o) {
    if (key == name) return &value;
  }
  return nullptr;
}

namespace {

void append_double(std::string& out, double d) {
  // JSON has no notation for infinity or NaN, so these come out as null and do not read back as
  // numbers.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // The shortest round-trip form of a double is far below 64 characters, so ec needs no test.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // Keeps a whole double a double when read back: 3.0 is formatted as "3" and becomes "3.0", while
  // "1e+30" already has its mark.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_key(std::string& out, const std::string& key) {
  append_json_string(out, key);
  out += ':';
}

// Reader for one pass over borrowed text, which must outlive it. Token methods start with pos_ on
// the first character of the token and leave it just past the last. On a fault they return false
// with the error fields set.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Checks that the text is one well-formed JSON value (white space around it allowed), at any
  // depth, building nothing.
  std::optional<JsonFault> check(bool whole, std::size_t* end) {
    std::vector<bool> open;  // true for an object
    // The token methods need somewhere to put their results; these two are overwritten again and
    // again and never read.
    std::string scratch;
    JsonValue number_scratch;
    // Faults found in this method skip set_error and its line count; those from token methods
    // arrive in fault_pos_ and reason_.
    auto fault = [this](std::string_view reason) { return JsonFault{pos_, std::string(reason)}; };
    auto key = [&]() -> bool {
      scratch.clear();
      return read_key(scratch);
    };
    for (;;) {
      skip_ws();
      if (at_end()) return fault("EOF while parsing a value");
      char c = s_[pos_];
      if (c == '[' || c == '{') {
        ++pos_;
        bool object = c == '{';
        open.push_back(object);
        skip_ws();
        if (at_end()) return fault(object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (s_[pos_] != (object ? '}' : ']')) {
          // The name and colon are consumed here, so the outer loop begins at a value for arrays
          // and objects alike.
          if (object && !key()) return JsonFault{fault_pos_, std::move(reason_)};
          continue;
        }
        ++pos_;
        open.pop_back();
      } else {
        // A string goes straight into the scratch buffer, without a JsonValue around it; the
        // buffer is cleared first because string() appends.
        bool ok = c == '"' ? (scratch.clear(), string(scratch)) : scalar(number_scratch);
        if (!ok) return JsonFault{fault_pos_, std::move(reason_)};
      }
      bool next_value = false;
      while (!next_value) {
        if (open.empty()) {
          // What follows the value is not looked at, not even white space: for "1 ,2" the offset
          // stored is 1.
          if (!whole) {
            if (end != nullptr) *end = pos_;
            return std::nullopt;
          }
          skip_ws();
          if (!at_end()) return fault("trailing characters");
          return std::nullopt;
        }
        bool object = open.back();
        skip_ws();
        if (at_end()) return fault(object ? "EOF while parsing an object" : "EOF while parsing a list");
        char d = s_[pos_];
        char close = object ? '}' : ']';
        if (d == ',') {
          ++pos_;
          skip_ws();
          // Catches "[1,]" by name; "[1,,2]" passes this test and fails as "expected value" at the
          // second comma.
          if (!at_end() && s_[pos_] == close) return fault("trailing comma");
          if (object && !key()) return JsonFault{fault_pos_, std::move(reason_)};
          next_value = true;
        } else if (d == close) {
          ++pos_;
          // The loop goes on without a new value, because the closed container is itself a
          // finished value inside its parent.
          open.pop_back();
        } else {
          return fault(object ? "expected `,` or `}`" : "expected `,` or `]`");
        }
      }
    }
  }

  // The stack holds the open containers and `value` the value finished last. For {"a":[1]} the
  // object and the array are pushed, 1 is put into the array, the closed array becomes `value` and
  // is stored under "a", and the closed object is returned once the stack is empty.
  std::expected<JsonValue, std::string> run(std::size_t max_depth) {
    struct Frame {
      JsonValue container;
      // The name that waits for its value; it stays empty for arrays.
      std::string key{};
      bool object;
    };
    std::vector<Frame> stack;
    JsonValue value;
    for (;;) {
      // A value starts here.
      skip_ws();
      if (at_end()) return fail("EOF while parsing a value");
      char c = s_[pos_];
      if (c == '[' || c == '{') {
        // The limit counts containers open at once: with 1, "[]" passes and "[[]]" is refused;
        // with 0, only scalars pass.
        if (stack.size() >= max_depth) return fail("recursion limit exceeded");
        ++pos_;
        bool object = c == '{';
        stack.push_back(Frame{.container = object ? JsonValue::object() : JsonValue::array(), .object = object});
        skip_ws();
        if (at_end()) return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (s_[pos_] == (object ? '}' : ']')) {
          ++pos_;
          // An empty container is finished at once and goes on to the placing loop like a scalar.
          // It is moved out first, since the pop destroys its frame.
          value = std::move(stack.back().container);
          stack.pop_back();
        } else {
          if (object && !read_key(stack.back().key)) return std::unexpected(std::move(error_));
          continue;
        }
      } else if (!scalar(value)) {
        return std::unexpected(std::move(error_));
      }
      // A value is complete: put it into its container and find what comes next.
      bool next_value = false;
      while (!next_value) {
        if (stack.empty()) {
          skip_ws();
          if (!at_end()) return fail("trailing characters");
          return value;
        }
        // Fetched anew in each round, because closing a container pops its frame and makes the
        // parent the top.
        Frame& top = stack.back();
        if (top.object) {
          // Names are not compared with earlier ones: a repeated name adds another member, and
          // text order is kept.
          top.container.if_object()->emplace_back(std::move(top.key), std::move(value));
        } else {
          top.container.if_array()->push_back(std::move(value));
        }
        skip_ws();
        if (at_end()) return fail(top.object ? "EOF while parsing an object" : "EOF while parsing a list");
        char d = s_[pos_];
        char close = top.object ? '}' : ']';
        if (d == ',') {
          ++pos_;
          skip_ws();
          if (!at_end() && s_[pos_] == close) return fail("trailing comma");
          if (top.object) {
            // The old name has been moved from and string() appends, so the key must be emptied
            // before the next one is read.
            top.key.clear();
            if (!read_key(top.key)) return std::unexpected(std::move(error_));
          }
          next_value = true;
        } else if (d == close) {
          ++pos_;
          value = std::move(top.container);
          stack.pop_back();
        } else {
          return fail(top.object ? "expected `,` or `}`" : "expected `,` or `]`");
        }
      }
    }
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }

  // Skips just the four white space characters that JSON allows; any other, such as a form feed,
  // is left to fail as an unexpected character.
  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  std::unexpected<std::string> fail(std::string_view reason) {
    set_error(reason);
    return std::unexpected(std::move(error_));
  }

  // Records the fault in two forms: offset and bare reason for check, and a text with line and
  // column for run. The result is false every time, so that callers can return the call itself.
  bool set_error(std::string_view reason) {
    fault_pos_ = pos_;
    reason_ = reason;
    std::size_t line = 1;
    std::size_t line_start = 0;
    std::size_t end = pos_ < s_.size() ? pos_ : s_.size();
    for (std::size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    // Columns count bytes from 1. At the end of the text the column is that of the last byte: "[1"
    // fails at column 2, and an empty text at column 0.
    std::size_t column = pos_ < s_.size() ? pos_ - line_start + 1 : end - line_start;
    error_ = std::string(reason) + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }

  // Reads a name and its colon, and leaves pos_ just after the colon. The name is appended to
  // `key`, so callers pass it empty.
  bool read_key(std::string& key) {
    skip_ws();
    if (at_end()) return set_error("EOF while parsing an object");
    if (s_[pos_] != '"') return set_error("key must be a string");
    if (!string(key)) return false;
    skip_ws();
    if (at_end()) return set_error("EOF while parsing an object");
    if (s_[pos_] != ':') return set_error("expected `:`");
    ++pos_;
    return true;
  }

  // Compares letter by letter so that the fault lies on the first wrong one: offset 3 for "nulx".
  // What follows the word is left to the caller, which refuses "nullx" when it checks the whole
  // text.
  bool literal(std::string_view word) {
    for (char w : word) {
      if (at_end()) return set_error("EOF while parsing a value");
      if (s_[pos_] != w) return set_error("expected ident");
      ++pos_;
    }
    return true;
  }

  // Needs white space skipped and at least one character left, since it reads s_[pos_] without a
  // test. The first character alone decides the kind, so "+1" and ".5" fail as "expected value".
  bool scalar(JsonValue& out) {
    char c = s_[pos_];
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        out = JsonValue();
        return true;
      case 't':
        if (!literal("true")) return false;
        out = JsonValue::boolean(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = JsonValue::boolean(false);
        return true;
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = JsonValue::string(std::move(text));
        return true;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return set_error("expected value");
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Walks the JSON grammar by hand first and converts the span afterwards, because std::from_chars
  // alone would also take forms that JSON forbids, such as "1." or "01".
  bool number(JsonValue& out) {
    std::size_t start = pos_;
    bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    if (at_end()) return set_error("EOF while parsing a value");
    if (s_[pos_] == '0') {
      ++pos_;
      if (!at_end() && digit(s_[pos_])) return set_error("invalid number");
    } else if (digit(s_[pos_])) {
      while (!at_end() && digit(s_[pos_])) ++pos_;
    } else {
      return set_error("invalid number");
    }
    bool integral = true;
    bool negative_exponent = false;
    if (!at_end() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (at_end() || !digit(s_[pos_]))
        return set_error(at_end() ? "EOF while parsing a value" : "invalid number");
      while (!at_end() && digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      // The exponent sign is remembered for the out-of-range case below.
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) negative_exponent = s_[pos_++] == '-';
      if (at_end() || !digit(s_[pos_]))
        return set_error(at_end() ? "EOF while parsing a value" : "invalid number");
      while (!at_end() && digit(s_[pos_])) ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    // Tries the narrowest kind first: 9223372036854775807 is signed, 9223372036854775808 is
    // unsigned, and 18446744073709551616 fits neither and falls through to double. A negative
    // number below the signed range skips the unsigned attempt.
    if (integral) {
      std::int64_t i = 0;
      if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
        out = JsonValue::integer(i);
        return true;
      }
      std::uint64_t u = 0;
      if (!negative) {
        if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
          out = JsonValue::unsigned_integer(u);
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // std::from_chars gives the same code for too large and too small, so the exponent sign
    // decides: 1e400 is refused and 1e-400 becomes 0.0.
    if (r.ec == std::errc::result_out_of_range) {
      // Too small to represent rounds to zero; too large is refused.
      if (!negative_exponent) {
        // Steps back so that the error points at the first character of the number, not past its
        // end.
        pos_ = start;
        return set_error("number out of range");
      }
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      pos_ = start;
      return set_error("invalid number");
    }
    out = JsonValue::floating(d);
    return true;
  }

  // Reads exactly four hex digits of either case, so the value is at most 0xFFFF. On a fault pos_
  // stays on the offending character.
  bool hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return set_error("EOF while parsing a string");
      char c = s_[pos_];
      std::uint32_t v;
      if (c >= '0' && c <= '9')
        v = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v = static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return set_error("invalid escape");
      // Shifts in one digit: "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233.
      value = value * 16 + v;
      ++pos_;
    }
    return true;
  }

  // Encodes a code point in one to four bytes: 0x20AC becomes E2 82 AC. Surrogates are not refused
  // here; string() has to sort them out before the call.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of the valid UTF-8 sequence at pos_ (a non-ASCII lead byte), or 0.
  std::size_t utf8_sequence() const {
    // Past the end this yields 0, which is no continuation byte, so a sequence cut off by the end
    // of the text fails without a length test.
    auto byte = [this](std::size_t i) -> unsigned {
      return pos_ + i < s_.size() ? static_cast<unsigned char>(s_[pos_ + i]) : 0u;
    };
    auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    unsigned b0 = byte(0);
    // Leads C0 and C1 could only start overlong forms and are left out; they end at the final 0,
    // as do stray continuation bytes and leads above F4.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(byte(1)) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      unsigned b1 = byte(1);
      if (!cont(b1) || !cont(byte(2))) return 0;
      if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
      if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      unsigned b1 = byte(1);
      if (!cont(b1) || !cont(byte(2)) || !cont(byte(3))) return 0;
      if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
      if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
      return 4;
    }
    return 0;
  }

  // Decodes the string at pos_ and appends it to `out` without clearing it. After a fault `out`
  // keeps the part decoded so far.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      std::size_t run = pos_;
      while (pos_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      // Copies the plain ASCII run in one go, before the character that ended it is handled, so
      // the output keeps its order. The run may be empty.
      out.append(s_.data() + run, pos_ - run);
      if (at_end()) return set_error("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return set_error("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t n = utf8_sequence();
        if (n == 0) return set_error("invalid UTF-8 in string");
        out.append(s_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      ++pos_;  // backslash
      if (at_end()) return set_error("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          // A trailing half is valid only after a leading one, and that case consumes it below;
          // one met here stands alone.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The size test comes first because both of the next two characters are read.
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              return set_error("lone leading surrogate in hex escape");
            }
            pos_ += 2;
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return set_error("lone leading surrogate in hex escape");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          // The escape letter was already passed; stepping back puts the fault on it.
          --pos_;
          return set_error("invalid escape");
      }
    }
  }

  std::string_view s_;
  // Offset of the next unread byte; it equals the text size at the end.
  std::size_t pos_ = 0;
  // Moved out when run returns it, so it can be taken only once.
  std::string error_;
  std::size_t fault_pos_ = 0;
  std::string reason_;
};

}  // namespace

std::expected<JsonValue, std::string> parse_json_value(std::string_view text, std::size_t max_depth) {
  // Each call makes its own Parser, because position and error fields are never reset.
  return Parser(text).run(max_depth);
}

std::optional<JsonFault> check_json_text(std::string_view text, bool whole, std::size_t* end) {
  return Parser(text).check(whole, end);
}

// Appends compact JSON to `out`, keeping what is already there. `v` and the stack point into
// `root`, which must not change meanwhile.
void write_json_value(std::string& out, const JsonValue& root) {
  struct Open {
    const JsonValue* container;
    // Index of the child to write after the current one.
    std::size_t next;
  };
  std::vector<Open> stack;
  const JsonValue* v = &root;
  for (;;) {
    switch (v->kind()) {
      case JsonValue::Kind::null:
        out += "null";
        break;
      case JsonValue::Kind::boolean:
        out += *v->if_bool() ? "true" : "false";
        break;
      case JsonValue::Kind::signed_integer:
        out += std::to_string(*v->if_signed());
        break;
      case JsonValue::Kind::unsigned_integer:
        out += std::to_string(*v->if_unsigned());
        break;
      case JsonValue::Kind::floating:
        append_double(out, *v->if_floating());
        break;
      case JsonValue::Kind::string:
        append_json_string(out, *v->if_string());
        break;
      case JsonValue::Kind::array: {
        const auto& a = *v->if_array();
        out += '[';
        if (!a.empty()) {
          // Starts at 1 because child 0 is written next, by the `continue` that skips the sibling
          // step.
          stack.push_back({v, 1});
          v = &a[0];
          continue;
        }
        out += ']';
        break;
      }
      case JsonValue::Kind::object: {
        const auto& o = *v->if_object();
        out += '{';
        if (!o.empty()) {
          stack.push_back({v, 1});
          append_key(out, o[0].first);
          v = &o[0].second;
          continue;
        }
        out += '}';
        break;
      }
    }
    // `v` is written: move on to the next sibling, closing finished containers.
    for (;;) {
      // For [1,[2]] the 1 is followed by a comma and the inner array; after the 2 this loop closes
      // both arrays in turn and returns on the empty stack.
      if (stack.empty()) return;
      Open& top = stack.back();
      if (const auto* a = top.container->if_array()) {
        if (top.next < a->size()) {
          out += ',';
          // The break leaves only this inner loop; the outer one then writes the child.
          v = &(*a)[top.next++];
          break;
        }
        out += ']';
      } else {
        const auto& o = *top.container->if_object();
        if (top.next < o.size()) {
          out += ',';
          append_key(out, o[top.next].first);
          v = &o[top.next++].second;
          break;
        }
        out += '}';
      }
      // Goes round again, since the container just closed may have been the last child of its
      // parent.
      stack.pop_back();
    }
  }
}

std::string write_json_value(const JsonValue& value) {
  std::string out;
  write_json_value(out, value);
  return out;
}

// Names a value for "invalid type" messages. Scalars show their content, with strings quoted and
// escaped, while containers give only their kind, which keeps the message short.
std::string describe_json_value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return *value.if_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::signed_integer:
      return "integer `" + std::to_string(*value.if_signed()) + "`";
    case JsonValue::Kind::unsigned_integer:
      return "integer `" + std::to_string(*value.if_unsigned()) + "`";
    case JsonValue::Kind::floating: {
      std::string out = "floating point `";
      append_double(out, *value.if_floating());
      out += '`';
      return out;
    }
    case JsonValue::Kind::string: {
      std::string out = "string ";
      append_json_string(out, *value.if_string());
      return out;
    }
    case JsonValue::Kind::array:
      return "sequence";
    case JsonValue::Kind::object:
      return "map";
  }
  return "value";
}

// Accepts a priority as "high" or as {"high":null}, matching the wire text exactly.
std::expected<Priority, std::string> priority_from_value(const JsonValue& value) {
  auto by_name = [](std::string_view name) -> std::expected<Priority, std::string> {
    if (auto p = from_wire<Priority>(name)) return *p;
    return std::unexpected(unknown_variant_message<Priority>(name));
  };
  if (const std::string* s = value.if_string()) return by_name(*s);
  if (const JsonValue::Object* o = value.if_object()) {
    // Refuses empty objects too, so front() below has a member to read. A repeated name counts
    // twice, because the parser keeps both.
    if (o->size() != 1)
      return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    // The name is judged before its value: {"loud":1} reports the unknown variant, and {"high":1}
    // reports the integer.
    auto p = by_name(o->front().first);
    if (!p) return p;
    if (!o->front().second.is_null()) {
      return std::unexpected("invalid type: " + describe_json_value(o->front().second) + ", expected unit");
    }
    return p;
  }
  return std::unexpected("invalid type: " + describe_json_value(value) + ", expected string or map");
}

}  // namespace nimbet::api
