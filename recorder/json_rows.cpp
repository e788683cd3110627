/*
 * Turns values into JSON text, and reads existing JSON text back into that same form. Writing
 * walks a value tree and appends as it goes; reading never builds such a tree, since the parser
 * emits normalised text directly while a cursor moves over the input. Both sides share the helpers
 * for reals and for quoted strings, so elements taken from an old file and rows added beside them
 * look alike. A parse error takes its position from the cursor, so the cursor has to stand on the
 * offending character before the failure is raised.
 */
#include "recorder/json_rows.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "common/errors.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/unicode.h"
#include "recorder/codec.h"

namespace recorder {

using common::Value;

namespace {

// Serves values, mapping keys and numbers read back. The infinity branch also catches overflow on
// reading: 1e999 becomes infinite in strtod and comes out as Infinity.
std::string real_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return common::format_float(d);
}

// Names a kind for the error messages of write_value. A date-time is split by its form, so a bare
// date is reported as "date" and not "datetime".
const char* kind_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::bytes:
      return "bytes";
    case Value::Kind::set:
      return "set";
    case Value::Kind::datetime:
      switch (v.as_datetime().form()) {
        case common::DateTime::Form::date:
          return "date";
        case common::DateTime::Form::time:
          return "time";
        case common::DateTime::Form::duration:
          return "timedelta";
        default:
          return "datetime";
      }
    case Value::Kind::tuple:
      return "tuple";
    default:
      return "object";
  }
}

// Appends while it descends, so a throw part way leaves the text written so far in `out`. The row
// writers fill a local string and touch the file after it is complete, which keeps such a fragment
// out of the target.
void write_value(std::string& out, const Value& v, int depth) {
  if (depth > common::kMaxNesting) throw std::invalid_argument("JSON nested too deep");
  switch (v.kind()) {
    case Value::Kind::none:
      out += "null";
      return;
    case Value::Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::integer:
      out += std::to_string(v.as_int());
      return;
    case Value::Kind::real:
      out += real_text(v.as_double());
      return;
    case Value::Kind::text:
      common::append_json_string(out, v.as_text());
      return;
    case Value::Kind::list:
    case Value::Kind::tuple: {
      out += '[';
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += ", ";
        first = false;
        write_value(out, item, depth + 1);
      }
      out += ']';
      return;
    }
    case Value::Kind::dict: {
      out += '{';
      bool first = true;
      for (const auto& [k, item] : v.entries()) {
        if (!first) out += ", ";
        first = false;
        switch (k.kind()) {
          case Value::Kind::text:
            common::append_json_string(out, k.as_text());
            break;
          case Value::Kind::integer:
            common::append_json_string(out, std::to_string(k.as_int()));
            break;
          case Value::Kind::real:
            common::append_json_string(out, real_text(k.as_double()));
            break;
          case Value::Kind::boolean:
            common::append_json_string(out, k.as_bool() ? "true" : "false");
            break;
          case Value::Kind::none:
            common::append_json_string(out, "null");
            break;
          default:
            throw common::TypeError(
                std::string("keys must be str, int, float, bool or None, not ") + kind_name(k));
        }
        out += ": ";
        write_value(out, item, depth + 1);
      }
      out += '}';
      return;
    }
    default:
      throw common::TypeError(std::string("Object of type ") + kind_name(v) +
                              " is not JSON serializable");
  }
}

// Reads one document and writes it back in the writer's form.
class Reader {
 public:
  // Keeps a view, so the text must outlive the reader. Checking UTF-8 once here lets string() copy
  // bytes above ASCII without decoding them.
  explicit Reader(std::string_view text) : s_(text) {
    if (!common::is_valid_utf8(text)) throw std::invalid_argument("JSON text is not valid UTF-8");
  }

  // Line, column and char are worked out from i_ at the moment of the call, and count bytes, not
  // characters.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument(what + ": line " + std::to_string(line()) + " column " +
                                std::to_string(column()) + " (char " + std::to_string(i_) + ")");
  }

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool at_end() {
    skip_space();
    return i_ >= s_.size();
  }
  char peek() {
    skip_space();
    if (i_ >= s_.size()) fail("Expecting value");
    return s_[i_];
  }
  // Skips no spaces, so the caller peeks first. Nothing checks what follows the word: in "[nullx]"
  // the null is taken, and the x then fails as a missing delimiter.
  bool take(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  void value(std::string& out, int depth) {
    if (depth > common::kMaxNesting)
      fail("JSON nested deeper than " + std::to_string(common::kMaxNesting));
    const char c = peek();
    if (c == '[') {
      ++i_;
      out += '[';
      if (peek() == ']') {
        ++i_;
        out += ']';
        return;
      }
      // A comma leads straight to another value, so "[1,]" is refused: value() meets the bracket
      // and number() finds no digit there.
      for (bool first = true;; first = false) {
        if (!first) out += ", ";
        value(out, depth + 1);
        const char d = peek();
        ++i_;
        if (d == ']') break;
        if (d != ',') {
          // Steps back so that the error points at the unexpected character and not past it.
          --i_;
          fail("Expecting ',' delimiter");
        }
      }
      out += ']';
    } else if (c == '{') {
      object(out, depth);
    } else if (c == '"') {
      std::string text = string();
      common::append_json_string(out, text);
    } else if (take("null")) {
      out += "null";
    } else if (take("true")) {
      out += "true";
    } else if (take("false")) {
      out += "false";
    } else if (take("NaN")) {
      out += "NaN";
    } else if (take("Infinity")) {
      // Has to come before number(), which would take the minus sign, find no digit and fail.
      out += "Infinity";
    } else if (take("-Infinity")) {
      out += "-Infinity";
    } else {
      number(out);
    }
  }

  void object(std::string& out, int depth) {
    ++i_;
    // Members are held back until the closing brace because a repeated key replaces an earlier
    // value in place: {"a":1,"b":2,"a":3} gives {"a": 3, "b": 2}. Keys are compared after their
    // escapes are decoded.
    std::vector<std::pair<std::string, std::string>> members;
    if (peek() == '}') {
      ++i_;
    } else {
      for (;;) {
        if (peek() != '"') fail("Expecting property name enclosed in double quotes");
        std::string key = string();
        if (peek() != ':') fail("Expecting ':' delimiter");
        ++i_;
        std::string item;
        value(item, depth + 1);
        bool found = false;
        for (auto& m : members)
          if (m.first == key) {
            m.second = std::move(item);
            found = true;
            break;
          }
        if (!found) members.emplace_back(std::move(key), std::move(item));
        const char d = peek();
        ++i_;
        if (d == '}') break;
        if (d != ',') {
          --i_;
          fail("Expecting ',' delimiter");
        }
      }
    }
    out += '{';
    bool first = true;
    for (const auto& [k, v] : members) {
      if (!first) out += ", ";
      first = false;
      common::append_json_string(out, k);
      out += ": ";
      out += v;
    }
    out += '}';
  }

  // Expects i_ on the opening quote and leaves it just past the closing one. The result is decoded
  // text, which the callers escape again.
  std::string string() {
    ++i_;  // the opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("Unterminated string starting at");
      const char c = s_[i_++];
      if (c == '"') return out;
      // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
      // negative and refuse them as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        --i_;
        fail("Invalid control character at");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail("Unterminated string starting at");
      // i_ is already past the backslash, while the decoder wants the backslash itself, hence i_ -
      // 1.
      const common::JsonEscape escape = common::decode_json_escape(s_, i_ - 1, out);
      if (escape.length == 0) {
        // Read before i_ moves to the fault, since the letter after the backslash picks the
        // message.
        const bool unicode = s_[i_] == 'u';
        i_ = escape.fault;
        fail(unicode ? "Invalid \\uXXXX escape" : "Invalid \\escape");
      }
      // The length counts the backslash, already passed: \n has length 2 and moves i_ by 1.
      i_ += escape.length - 1;
    }
  }

  void number(std::string& out) {
    const std::size_t begin = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    const std::size_t digits = i_;
    // A leading zero stands alone: "01" reads as 0, and the 1 is left for the caller to reject.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ == digits) {
      i_ = begin;
      fail("Expecting value");
    }
    bool real = false;
    if (i_ + 1 < s_.size() && s_[i_] == '.' && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
      real = true;
      ++i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // Probes ahead with j, so that "1e+" without digits leaves i_ on the e and the caller
      // reports it there.
      std::size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') {
        real = true;
        i_ = j;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      }
    }
    const std::string text(s_.substr(begin, i_ - begin));
    // Whole numbers are copied as text, never converted, so their size has no limit here.
    if (!real) {
      // "-0" is the whole number 0.
      out += text == "-0" ? "0" : text;
      return;
    }
    out += real_text(std::strtod(text.c_str(), nullptr));
  }

  std::size_t pos() const { return i_; }
  void set_pos(std::size_t p) { i_ = p; }

 private:
  std::size_t line() const {
    std::size_t n = 1;
    for (std::size_t k = 0; k < i_ && k < s_.size(); ++k) n += s_[k] == '\n';
    return n;
  }
  std::size_t column() const {
    const auto nl = s_.rfind('\n', i_ == 0 ? 0 : i_ - 1);
    return nl == std::string_view::npos || i_ == 0 ? i_ + 1 : i_ - nl;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

void write_json(std::string& out, const Value& v) { write_value(out, v, 0); }

std::string json_text(const Value& v) {
  std::string out;
  write_json(out, v);
  return out;
}

std::vector<std::string> read_json_array(std::string_view text) {
  Reader r(text);
  // Empty text fails in this peek. A top value that is no array is still parsed to its end, so
  // broken JSON is reported as such before the type error: "{" gives the first, "{}" the second.
  if (r.peek() != '[') {
    std::string doc;
    r.value(doc, 0);
    if (!r.at_end()) r.fail("Extra data");
    throw common::TypeError("JSON文件的内容不是列表，不能添加数据。");
  }
  r.set_pos(r.pos() + 1);
  std::vector<std::string> out;
  if (r.peek() == ']') {
    r.set_pos(r.pos() + 1);
  } else {
    for (;;) {
      std::string item;
      // Starts at depth 1 because the outer array, walked here to keep its elements apart, is
      // level 0.
      r.value(item, 1);
      out.push_back(std::move(item));
      const char d = r.peek();
      r.set_pos(r.pos() + 1);
      if (d == ']') break;
      if (d != ',') {
        r.set_pos(r.pos() - 1);
        r.fail("Expecting ',' delimiter");
      }
    }
  }
  if (!r.at_end()) r.fail("Extra data");
  return out;
}

std::string normal_json(std::string_view text) {
  Reader r(text);
  std::string out;
  r.value(out, 0);
  if (!r.at_end()) r.fail("Extra data");
  return out;
}

}  // namespace recorder
