#include "common/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/errors.h"

namespace common {

namespace {

std::string kind_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::none:
      return "None";
    case Value::Kind::boolean:
      return "bool";
    case Value::Kind::integer:
      return "int";
    case Value::Kind::real:
      return "float";
    case Value::Kind::text:
      return "str";
    case Value::Kind::bytes:
      return "bytes";
    case Value::Kind::list:
      return "list";
    case Value::Kind::tuple:
      return "tuple";
    case Value::Kind::set:
      return "set";
    case Value::Kind::dict:
      return "dict";
  }
  return "?";
}

[[noreturn]] void wrong_kind(Value::Kind have, const char* want) {
  throw TypeError(std::string("expected ") + want + ", got " + kind_name(have));
}

// Characters that a text's quoted form shows as an escape: controls, format
// characters, surrogates, private-use and unassigned code points, and every
// separator except the plain space.
bool printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Quotes a text the way the dynamic language shows it: single quotes unless
// the text holds a single quote and no double quote.
std::string quote(std::string_view s, bool bytes) {
  const bool dq = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
  const char q = dq ? '"' : '\'';
  std::string out = bytes ? "b" : "";
  out += q;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!bytes && c >= 0x80) {
      // A whole UTF-8 character; invalid bytes are kept as they are.
      auto n = static_cast<int32_t>(s.size()), j = static_cast<int32_t>(i);
      UChar32 cp;
      U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), j, n, cp);
      if (cp < 0 || printable(cp)) {
        out.append(s.substr(i, static_cast<std::size_t>(j) - i));
      } else {
        char buf[16];
        if (cp < 0x100)
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
        else if (cp < 0x10000)
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
        else
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
        out += buf;
      }
      i = static_cast<std::size_t>(j) - 1;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == static_cast<unsigned char>(q)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || (bytes && c >= 0x80)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += q;
  return out;
}

// Counts the containers a recursive walk (conversion, text form) is inside on this
// thread, so that a value nested deeper than kMaxNesting is refused rather than
// overflowing the stack.
class NestingGuard {
 public:
  NestingGuard() {
    if (++depth_ > kMaxNesting) {
      --depth_;
      throw std::invalid_argument("value nested deeper than " + std::to_string(kMaxNesting) +
                                  " levels");
    }
  }
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  static thread_local int depth_;
};

thread_local int NestingGuard::depth_ = 0;

}  // namespace

Value::Value(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    case Json::value_t::boolean:
      *this = Value(j.get<bool>());
      break;
    case Json::value_t::number_integer:
      *this = Value(j.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      *this = u > static_cast<std::uint64_t>(INT64_MAX) ? Value(static_cast<double>(u))
                                                        : Value(static_cast<std::int64_t>(u));
      break;
    }
    case Json::value_t::number_float:
      *this = Value(j.get<double>());
      break;
    case Json::value_t::string:
      *this = Value(j.get<std::string>());
      break;
    case Json::value_t::binary:
      *this = bytes(std::string(j.get_binary().begin(), j.get_binary().end()));
      break;
    case Json::value_t::array: {
      const NestingGuard nesting;
      Items items;
      items.reserve(j.size());
      for (const auto& e : j) items.emplace_back(e);
      *this = list(std::move(items));
      break;
    }
    case Json::value_t::object: {
      const NestingGuard nesting;
      Entries entries;
      entries.reserve(j.size());
      for (const auto& [k, v] : j.items()) entries.emplace_back(Value(k), Value(v));
      *this = dict(std::move(entries));
      break;
    }
  }
}

Value Value::list(Items items) {
  Value v;
  v.kind_ = Kind::list;
  v.data_ = std::make_shared<Items>(std::move(items));
  return v;
}

Value Value::tuple(Items items) {
  Value v = list(std::move(items));
  v.kind_ = Kind::tuple;
  return v;
}

Value Value::set(Items items) {
  Items unique;
  // Positions in `unique` by hash, so that each item is compared with its equals only.
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_hash;
  for (auto& item : items) {
    auto& same_hash = by_hash[hash_value(item)];
    bool seen = false;
    for (std::size_t at : same_hash) seen = seen || unique[at] == item;
    if (seen) continue;
    same_hash.push_back(unique.size());
    unique.push_back(std::move(item));
  }
  Value v = list(std::move(unique));
  v.kind_ = Kind::set;
  return v;
}

Value Value::dict(Entries entries) {
  Value v;
  v.kind_ = Kind::dict;
  v.data_ = std::make_shared<Entries>(std::move(entries));
  return v;
}

Value Value::bytes(std::string data) {
  Value v(std::move(data));
  v.kind_ = Kind::bytes;
  return v;
}

bool Value::as_bool() const {
  if (!is_bool()) wrong_kind(kind_, "bool");
  return std::get<bool>(data_);
}

std::int64_t Value::as_int() const {
  if (is_bool()) return std::get<bool>(data_) ? 1 : 0;
  if (!is_int()) wrong_kind(kind_, "int");
  return std::get<std::int64_t>(data_);
}

double Value::as_double() const {
  if (is_real()) return std::get<double>(data_);
  if (is_int() || is_bool()) return static_cast<double>(as_int());
  wrong_kind(kind_, "float");
}

const std::string& Value::as_text() const {
  if (!is_text() && !is_bytes()) wrong_kind(kind_, "str");
  return std::get<std::string>(data_);
}

const Value::Items& Value::items() const {
  if (!is_sequence()) wrong_kind(kind_, "list");
  return *std::get<std::shared_ptr<Items>>(data_);
}

Value::Items& Value::items() {
  if (!is_sequence()) wrong_kind(kind_, "list");
  own();
  return *std::get<std::shared_ptr<Items>>(data_);
}

const Value::Entries& Value::entries() const {
  if (!is_dict()) wrong_kind(kind_, "dict");
  return *std::get<std::shared_ptr<Entries>>(data_);
}

Value::Entries& Value::entries() {
  if (!is_dict()) wrong_kind(kind_, "dict");
  own();
  return *std::get<std::shared_ptr<Entries>>(data_);
}

void Value::own() {
  if (auto* p = std::get_if<std::shared_ptr<Items>>(&data_); p && p->use_count() > 1)
    *p = std::make_shared<Items>(**p);
  if (auto* p = std::get_if<std::shared_ptr<Entries>>(&data_); p && p->use_count() > 1)
    *p = std::make_shared<Entries>(**p);
}

const Value* Value::find(const Value& key) const {
  if (!is_dict()) return nullptr;
  for (const auto& [k, v] : entries())
    if (k == key) return &v;
  return nullptr;
}

Json Value::to_json() const {
  switch (kind_) {
    case Kind::none:
      return nullptr;
    case Kind::boolean:
      return as_bool();
    case Kind::integer:
      return as_int();
    case Kind::real:
      return as_double();
    case Kind::text:
    case Kind::bytes:
      return as_text();
    case Kind::list:
    case Kind::tuple:
    case Kind::set: {
      const NestingGuard nesting;
      Json a = Json::array();
      for (const auto& item : items()) a.push_back(item.to_json());
      return a;
    }
    case Kind::dict: {
      const NestingGuard nesting;
      Json o = Json::object();
      for (const auto& [k, v] : entries()) o[str(k)] = v.to_json();
      return o;
    }
  }
  return nullptr;
}

Value::operator bool() const noexcept {
  switch (kind_) {
    case Kind::none:
      return false;
    case Kind::boolean:
      return std::get<bool>(data_);
    case Kind::integer:
      return std::get<std::int64_t>(data_) != 0;
    case Kind::real:
      return std::get<double>(data_) != 0.0;
    case Kind::text:
    case Kind::bytes:
      return !std::get<std::string>(data_).empty();
    case Kind::list:
    case Kind::tuple:
    case Kind::set:
      return !std::get<std::shared_ptr<Items>>(data_)->empty();
    case Kind::dict:
      return !std::get<std::shared_ptr<Entries>>(data_)->empty();
  }
  return false;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers compare by value across kinds, as 1 == 1.0 == True there.
  const bool an = a.is_number() || a.is_bool(), bn = b.is_number() || b.is_bool();
  if (an && bn) {
    if (a.is_real() || b.is_real()) return a.as_double() == b.as_double();
    return a.as_int() == b.as_int();
  }
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::none:
      return true;
    case Value::Kind::text:
    case Value::Kind::bytes:
      return a.as_text() == b.as_text();
    case Value::Kind::list:
    case Value::Kind::tuple:
      return a.items() == b.items();
    case Value::Kind::set: {
      if (a.items().size() != b.items().size()) return false;
      for (const auto& x : a.items()) {
        bool found = false;
        for (const auto& y : b.items()) found = found || x == y;
        if (!found) return false;
      }
      return true;
    }
    case Value::Kind::dict: {
      if (a.entries().size() != b.entries().size()) return false;
      for (const auto& [k, v] : a.entries()) {
        const Value* other = b.find(k);
        if (!other || !(*other == v)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

std::size_t hash_value(const Value& v) {
  const auto mix = [](std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  switch (v.kind()) {
    case Value::Kind::none:
      return 0x6e6f6e65;
    case Value::Kind::boolean:
    case Value::Kind::integer:
      return std::hash<std::int64_t>{}(v.as_int());
    case Value::Kind::real: {
      // A whole double hashes as the integer it equals.
      const double d = v.as_double();
      if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
      return std::hash<double>{}(d);
    }
    case Value::Kind::text:
      return mix(1, std::hash<std::string_view>{}(v.as_text()));
    case Value::Kind::bytes:
      return mix(2, std::hash<std::string_view>{}(v.as_text()));
    case Value::Kind::list:
    case Value::Kind::tuple: {
      const NestingGuard nesting;
      std::size_t h = v.is_list() ? 3 : 4;
      for (const auto& item : v.items()) h = mix(h, hash_value(item));
      return h;
    }
    case Value::Kind::set: {
      const NestingGuard nesting;
      std::size_t h = 5;  // in any order
      for (const auto& item : v.items()) h += mix(0, hash_value(item));
      return h;
    }
    case Value::Kind::dict: {
      const NestingGuard nesting;
      std::size_t h = 6;
      for (const auto& [key, item] : v.entries()) h += mix(hash_value(key), hash_value(item));
      return h;
    }
  }
  return 0;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // The shortest digits that read back, then the dynamic language's layout:
  // positional for exponents -4..15, scientific otherwise.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, end);  // e.g. "-1.2345e+02"
  const auto epos = sci.find('e');
  const int exp = std::stoi(sci.substr(epos + 1));
  std::string mant = sci.substr(0, epos);
  const bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  if (exp >= -5 + 1 && exp < 16) {
    if (exp < 0) {
      out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exp + 1) {
      out += digits + std::string(static_cast<std::size_t>(exp + 1 - digits.size()), '0') + ".0";
    } else {
      out += digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  return out + ebuf;
}

std::string repr(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::none:
      return "None";
    case K::boolean:
      return v.as_bool() ? "True" : "False";
    case K::integer:
      return std::to_string(v.as_int());
    case K::real:
      return format_float(v.as_double());
    case K::text:
      return quote(v.as_text(), false);
    case K::bytes:
      return quote(v.as_text(), true);
    case K::list:
    case K::tuple:
    case K::set: {
      const NestingGuard nesting;
      const auto& items = v.items();
      if (v.is_set() && items.empty()) return "set()";
      const char* open = v.is_list() ? "[" : v.is_tuple() ? "(" : "{";
      const char* close = v.is_list() ? "]" : v.is_tuple() ? ")" : "}";
      std::string out = open;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += repr(items[i]);
      }
      if (v.is_tuple() && items.size() == 1) out += ",";
      return out + close;
    }
    case K::dict: {
      const NestingGuard nesting;
      std::string out = "{";
      bool first = true;
      for (const auto& [k, val] : v.entries()) {
        if (!first) out += ", ";
        first = false;
        out += repr(k) + ": " + repr(val);
      }
      return out + "}";
    }
  }
  return "None";
}

std::string str(const Value& v) { return v.is_text() ? v.as_text() : repr(v); }

bool truthy(const Json& j) noexcept {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return j.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return j.get<double>() != 0.0;
    case Json::value_t::string:
      return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !j.empty();
    case Json::value_t::binary:
      return !j.get_binary().empty();
  }
  return false;
}

}  // namespace common
