#include "automation/functions/cookies.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "common/unicode.h"
#include "common/value.h"
#include "http/client.h"

namespace automation {
namespace {

constexpr std::array<std::string_view, 7> kSharedKeys = {"domain",   "path",   "expires", "max-age",
                                                         "HttpOnly", "secure", "expiry"};

bool is_shared_key(std::string_view key) {
  for (auto k : kSharedKeys) {
    if (k == key) return true;
  }
  return false;
}

bool is_single_key(std::string_view key) {
  return is_shared_key(key) || key == "name" || key == "value";
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// The dynamic language's name of a JSON value's kind, for messages.
std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    default:
      return "bytes";
  }
}

[[noreturn]] void wrong_type(std::string_view arg, std::string_view allowed, const Json& value) {
  const Texts& t = Settings::_lang();
  throw std::invalid_argument(
      t.join({t.get(txt::INCORRECT_TYPE_), std::string(arg)},
             {{"ALLOW_TYPE", std::string(allowed)}, {"CURR_TYPE", type_name(value)}}));
}

std::vector<Json> dict_cookies_to_tuple(const Json& cookies) {
  if (cookies.contains("name") && cookies.contains("value")) return {cookies};
  Json shared = Json::object();
  for (const auto& [key, value] : cookies.items()) {
    if (is_shared_key(key)) shared[key] = value;
  }
  std::vector<Json> records;
  for (const auto& [key, value] : cookies.items()) {
    if (is_shared_key(key)) continue;
    Json record = {{"name", key}, {"value", value}};
    for (const auto& [k, v] : shared.items()) record[k] = v;
    records.push_back(std::move(record));
  }
  return records;
}

// Seconds since the epoch of "Wed, 21 Oct 2015 07:28:00 GMT"; empty when the
// text does not follow that pattern.
std::optional<double> parse_http_date(std::string_view text) {
  static constexpr std::array<std::string_view, 7> days = {"Mon", "Tue", "Wed", "Thu",
                                                           "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto parts = split(text, ' ');
  std::vector<std::string_view> words;
  for (auto p : parts) {
    if (!p.empty()) words.push_back(p);
  }
  if (words.size() != 6 || words[5] != "GMT" || words[0].size() != 4 || words[0][3] != ',') {
    return std::nullopt;
  }
  bool day_ok = false;
  for (auto d : days) day_ok = day_ok || d == words[0].substr(0, 3);
  if (!day_ok) return std::nullopt;
  auto number = [](std::string_view s, size_t min_len, size_t max_len) -> std::optional<int> {
    if (s.size() < min_len || s.size() > max_len) return std::nullopt;
    int n = 0;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  auto mday = number(words[1], 1, 2);
  auto year = number(words[3], 4, 4);
  int month = -1;
  for (size_t i = 0; i < months.size(); ++i) {
    if (months[i] == words[2]) month = static_cast<int>(i);
  }
  auto hms = split(words[4], ':');
  if (!mday || !year || month < 0 || hms.size() != 3) return std::nullopt;
  auto h = number(hms[0], 1, 2), m = number(hms[1], 1, 2), s = number(hms[2], 1, 2);
  if (!h || !m || !s || *mday < 1 || *mday > 31 || *h > 23 || *m > 59 || *s > 61) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = *mday;
  tm.tm_hour = *h;
  tm.tm_min = *m;
  tm.tm_sec = *s;
  return static_cast<double>(timegm(&tm));
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

[[noreturn]] void invalid_expiry(const std::string& shown) {
  throw std::invalid_argument("invalid cookie expiry: " + shown);
}

// A whole number of seconds as a 64-bit value: one that does not fit (a browser would
// take it as a time no date can name) is invalid like any other unusable value.
std::int64_t whole_number(const Json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      invalid_expiry(value.dump());
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double whole = std::trunc(value.get<double>());
    // 2^63 is the first double past the range; NaN fails both tests.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
      invalid_expiry(common::repr(common::Value(value)));
    return static_cast<std::int64_t>(whole);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    std::string text(trim_ws(value.get<std::string>()));
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    if (all_digits(digits)) {
      try {
        return std::stoll(text);
      } catch (const std::out_of_range&) {
        invalid_expiry(common::repr(common::Value(value)));
      }
    }
  }
  throw std::invalid_argument("invalid literal for int(): " + common::repr(common::Value(value)));
}

void check_choice(Json& cookie, const char* key, std::initializer_list<std::string_view> allowed,
                  std::string_view allowed_text) {
  if (!cookie.contains(key)) return;
  const Json& value = cookie[key];
  if (!common::truthy(value)) {
    cookie.erase(key);
    return;
  }
  for (auto a : allowed) {
    if (value.is_string() && value.get<std::string>() == a) return;
  }
  const Texts& t = Settings::_lang();
  // The record is shown for finding it, not its secret: the value is masked.
  Json shown = cookie;
  if (shown.contains("value")) shown["value"] = "***";
  throw std::invalid_argument(
      t.join({t.get(txt::INCORRECT_VAL_), key}, {{"ALLOW_VAL", std::string(allowed_text)},
                                                 {"CURR_VAL", common::Value(value)},
                                                 {"cookie", common::Value(shown)}}));
}

const Json& member(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) throw common::KeyError(std::string("'") + key + "'");
  return *it;
}

}  // namespace

CookiesList CookiesList::from_json(const Json& records) {
  if (!records.is_array()) throw std::invalid_argument("cookie records must be a JSON array");
  return CookiesList(records.get<std::vector<Json>>());
}

Json CookiesList::as_dict() const {
  Json result = Json::object();
  for (const auto& record : *this) {
    const Json& name = member(record, "name");
    result[name.is_string() ? name.get<std::string>() : common::str(common::Value(name))] =
        member(record, "value");
  }
  return result;
}

std::string CookiesList::as_str() const {
  std::string out;
  for (const auto& record : *this) {
    if (!out.empty()) out += "; ";
    out += common::str(common::Value(member(record, "name")));
    out += '=';
    out += common::str(common::Value(member(record, "value")));
  }
  return out;
}

std::string CookiesList::as_json() const {
  return common::dumps(Json(static_cast<const std::vector<Json>&>(*this)));
}

Json cookie_to_dict(const Json& cookie) {
  if (cookie.is_object()) return cookie;
  if (cookie.is_string())
    return cookie_to_dict(std::string_view(cookie.get_ref<const std::string&>()));
  wrong_type("cookie", "Cookie, str, dict", cookie);
}

namespace {

// Where `text` splits into its parts: at every comma that does not stand in an
// "expires=" value (which runs to the next ";"), when there is such a comma;
// else at every semicolon. A date's own comma ("Wed, 21 Oct 2015 ...") thus
// neither chooses the comma nor cuts the date in two.
std::vector<std::string_view> cookie_parts(std::string_view text) {
  std::vector<bool> in_date(text.size(), false);
  bool part_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ';' || c == ',') {
      part_start = true;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (part_start && text.size() - i >= 8) {
      const std::string key = common::ascii_lower(text.substr(i, 8));
      if (key == "expires=") {
        std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) end = text.size();
        for (std::size_t j = i; j < end; ++j) in_date[j] = true;
        i = end - 1;
        continue;
      }
    }
    part_start = false;
  }
  bool comma = false;
  for (std::size_t i = 0; i < text.size() && !comma; ++i) comma = text[i] == ',' && !in_date[i];
  // The trimmed body keeps its place in `text`, so the marks still apply.
  std::string_view body = trim_ws(text);
  while (!body.empty() && (body.back() == ';' || body.back() == ',')) body.remove_suffix(1);
  const std::size_t from = body.empty() ? 0 : static_cast<std::size_t>(body.data() - text.data());
  const char sep = comma ? ',' : ';';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == sep && !in_date[from + i]) {
      parts.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(body.substr(start));
  return parts;
}

}  // namespace

Json cookie_to_dict(std::string_view text) {
  Json record = Json::object();
  for (auto part : cookie_parts(text)) {
    part = trim_ws(part);
    size_t eq = part.find('=');
    std::string key(eq == std::string_view::npos ? part : part.substr(0, eq));
    std::string rest(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (is_single_key(key)) {
      record[key] = rest;
    } else {
      record["name"] = key;
      record["value"] = rest;
    }
  }
  return record;
}

std::vector<Json> cookies_to_tuple(const Json& cookies) {
  if (cookies.is_array()) {
    std::vector<Json> records;
    for (const auto& item : cookies) records.push_back(cookie_to_dict(item));
    return records;
  }
  if (cookies.is_string()) {
    return cookies_to_tuple(std::string_view(cookies.get_ref<const std::string&>()));
  }
  if (cookies.is_object()) return dict_cookies_to_tuple(cookies);
  wrong_type("cookies", "Cookie, CookieJar, list, tuple, str, dict", cookies);
}

std::vector<Json> cookies_to_tuple(std::string_view text) {
  while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.remove_suffix(1);
  Json mapping = Json::object();
  for (auto part : split(text, ';')) {
    part = trim_ws(part);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      mapping[std::string(part)] = true;
    } else {
      mapping[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
    }
  }
  return dict_cookies_to_tuple(mapping);
}

Json& format_cookie(Json& cookie) {
  if (cookie.contains("expiry")) {
    cookie["expires"] = whole_number(cookie["expiry"]);
    cookie.erase("expiry");
  }
  if (cookie.contains("expires")) {
    Json& expires = cookie["expires"];
    if (!common::truthy(expires)) {
      cookie.erase("expires");
    } else if (expires.is_string()) {
      std::string text = expires.get<std::string>();
      std::string without_points;
      for (char c : text) {
        if (c != '.') without_points += c;
      }
      if (all_digits(text)) {
        expires = whole_number(expires);
      } else if (all_digits(without_points)) {
        if (text.find('.') != text.rfind('.')) {
          throw std::invalid_argument("could not convert string to float: '" + text + "'");
        }
        double seconds = 0;
        try {
          seconds = std::stod(text);
        } catch (const std::out_of_range&) {
          invalid_expiry("'" + text + "'");
        }
        expires = seconds;
      } else if (auto when = parse_http_date(text)) {
        expires = *when;
      } else {
        cookie.erase("expires");
      }
    }
  }
  member(cookie, "value");
  Json& value = cookie["value"];
  if (value.is_null()) {
    value = "";
  } else if (!value.is_string()) {
    value = common::str(common::Value(value));
  }
  const Json& name = member(cookie, "name");
  if (!name.is_string()) throw common::TypeError("cookie name must be a text");
  const std::string& n = name.get_ref<const std::string&>();
  if (n.starts_with("__Host-")) {
    cookie["path"] = "/";
    cookie["secure"] = true;
  } else if (n.starts_with("__Secure-")) {
    cookie["secure"] = true;
  }
  if (cookie.contains("sameSite")) {
    const Json& same = cookie["sameSite"];
    bool valid = same.is_string() &&
                 (same == "None" || same == "Lax" || same == "Strict" || same == "no_restriction");
    if (!valid) cookie.erase("sameSite");
  }
  check_choice(cookie, "priority", {"Low", "Medium", "High"}, R"("Low", "Medium", "High")");
  check_choice(cookie, "sourceScheme", {"Unset", "NonSecure", "Secure"},
               R"("Unset", "NonSecure", "Secure")");
  return cookie;
}

// ---- the HTTP client's cookies ----

Json cookie_to_dict(const http::Cookie& cookie) {
  Json out = Json::object();
  auto text_or_none = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
  };
  out["version"] = cookie.version;
  out["name"] = cookie.name;
  out["value"] = cookie.value;
  out["port"] = text_or_none(cookie.port);
  out["port_specified"] = cookie.port && !cookie.port->empty();
  out["domain"] = cookie.domain;
  out["domain_specified"] = !cookie.domain.empty();
  out["domain_initial_dot"] = cookie.domain.starts_with('.');
  out["path"] = cookie.path;
  out["path_specified"] = true;
  out["secure"] = cookie.secure;
  out["expires"] = cookie.expires ? Json(cookie.expires) : Json();
  out["discard"] = cookie.discard.value_or(cookie.expires == 0);
  out["comment"] = text_or_none(cookie.comment);
  out["comment_url"] = text_or_none(cookie.comment_url);
  return out;
}

std::vector<Json> cookies_to_tuple(const std::vector<http::Cookie>& jar) {
  std::vector<Json> out;
  out.reserve(jar.size());
  for (const http::Cookie& c : jar) out.push_back(cookie_to_dict(c));
  return out;
}

namespace {

std::int64_t expiry_seconds(const Json& v) {
  if (v.is_number()) return static_cast<std::int64_t>(v.get<double>());
  if (v.is_string()) {
    const std::string& t = v.get_ref<const std::string&>();
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos) return std::stoll(t);
  }
  return 0;
}

std::string plain_text(const Json& v) {
  return v.is_string() ? v.get<std::string>() : common::str(common::Value(v));
}

void set_records(http::Session& session, std::vector<Json> records, std::string_view host) {
  for (Json& record : records) {
    if (!record.is_object() || !record.contains("name"))
      throw common::KeyError("cookie record without 'name'");
    if (!record.contains("value")) throw common::KeyError("cookie record without 'value'");
    if (record["value"].is_null()) record["value"] = "";
    http::Cookie cookie;
    cookie.name = plain_text(record["name"]);
    cookie.value = plain_text(record["value"]);
    for (const auto& [key, value] : record.items()) {
      const std::string k = common::ascii_lower(key);
      if (k == "domain" && value.is_string()) cookie.domain = value.get<std::string>();
      if (k == "path" && value.is_string()) cookie.path = value.get<std::string>();
      if (k == "secure") cookie.secure = common::truthy(value);
      if (k == "expires") cookie.expires = expiry_seconds(value);
      if (k == "version" && value.is_number_integer())
        cookie.version =
            static_cast<int>(std::clamp<std::int64_t>(value.get<std::int64_t>(), INT_MIN, INT_MAX));
      if (k == "port" && !value.is_null()) cookie.port = plain_text(value);
      if (k == "discard" && !value.is_null()) cookie.discard = common::truthy(value);
      if (k == "comment" && !value.is_null()) cookie.comment = plain_text(value);
      if (k == "comment_url" && !value.is_null()) cookie.comment_url = plain_text(value);
      if (k == "rest" && value.is_object())
        for (const auto& [attr, v] : value.items())
          cookie.rest.emplace_back(attr, v.is_null() ? std::nullopt : std::optional(plain_text(v)));
    }
    if (record.contains("expiry")) cookie.expires = expiry_seconds(record["expiry"]);
    if (cookie.domain.empty()) cookie.domain = host;
    session.set_cookie(cookie);
  }
}

}  // namespace

void set_session_cookies(http::Session& session, Json cookies, std::string_view host) {
  if (cookies.is_string())
    set_records(session, cookies_to_tuple(std::string_view(cookies.get_ref<const std::string&>())),
                host);
  else
    set_records(session, cookies_to_tuple(cookies), host);
}

void set_session_cookies(http::Session& session, std::string_view cookies, std::string_view host) {
  set_records(session, cookies_to_tuple(cookies), host);
}

}  // namespace automation
