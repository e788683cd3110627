// The cookie forms the library accepts and the renderings of its cookie list.
#include "automation/functions/cookies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "automation/functions/settings.h"
#include "common/errors.h"
#include "http/client.h"

namespace {

using automation::cookie_to_dict;
using automation::cookies_to_tuple;
using automation::CookiesList;
using automation::format_cookie;

// The attributes of a text belong to no single cookie: they are collected and added to each one,
// so "a=1; b=2; path=/" gives both a and b the path "/". Names are matched by exact case, which is
// why "Path=/" is a cookie named Path.
TEST(CookiesToTuple, MultiCookieTextsShareTheirAttributes) {
  struct Case {
    const char* text;
    Json expected;
  };
  // Empty pieces at the end are dropped, but one between two separators stays as a record with an
  // empty name and the value true, and so does a wholly empty text. A bare attribute such as
  // "secure" gets the value true. A repeated name leaves one record, with the last value.
  const Case cases[] = {
      {"a=1; b=2; path=/", Json::array({{{"name", "a"}, {"value", "1"}, {"path", "/"}},
                                        {{"name", "b"}, {"value", "2"}, {"path", "/"}}})},
      {"a=1; b=2; ; ",
       Json::array({{{"name", "a"}, {"value", "1"}}, {{"name", "b"}, {"value", "2"}}})},
      {"a=1;; b=2", Json::array({{{"name", "a"}, {"value", "1"}},
                                 {{"name", ""}, {"value", true}},
                                 {{"name", "b"}, {"value", "2"}}})},
      {"a=1; secure", Json::array({{{"name", "a"}, {"value", "1"}, {"secure", true}}})},
      {"", Json::array({{{"name", ""}, {"value", true}}})},
      {"Path=/", Json::array({{{"name", "Path"}, {"value", "/"}}})},
      {"a=1; a=2", Json::array({{{"name", "a"}, {"value", "2"}}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json(cookies_to_tuple(std::string_view(c.text))), c.expected) << c.text;
  }
}

// A mapping with a "name" key is one finished record. Without it, each key that is not an
// attribute names a cookie, and the attributes are copied to all of them.
TEST(CookiesToTuple, MappingsAndLists) {
  Json one = {{"name", "a"}, {"value", "1"}, {"domain", "x"}};
  EXPECT_EQ(cookies_to_tuple(one), std::vector<Json>{one});
  // No cookie name at all is not an error: an empty mapping and one holding only attributes both
  // give an empty result.
  EXPECT_TRUE(cookies_to_tuple(Json::object()).empty());
  EXPECT_TRUE(cookies_to_tuple(Json{{"path", "/"}}).empty());
  // The attribute stands between the two names and still reaches both, so its position does not
  // matter. The number 2 is kept as a number at this stage.
  Json several = {{"a", "1"}, {"domain", "d"}, {"b", 2}};
  EXPECT_EQ(Json(cookies_to_tuple(several)),
            Json::array({{{"name", "a"}, {"value", "1"}, {"domain", "d"}},
                         {{"name", "b"}, {"value", 2}, {"domain", "d"}}}));
  // A list item that names several cookies stays one record.
  Json list = Json::array({Json{{"a", "1"}, {"b", "2"}}, "c=3; path=/p"});
  EXPECT_EQ(
      Json(cookies_to_tuple(list)),
      Json::array({{{"a", "1"}, {"b", "2"}}, {{"name", "c"}, {"value", "3"}, {"path", "/p"}}}));
  automation::Settings::set_language("en");
  // The parentheses matter: Json{5} would be the one-element array [5], which is a different case,
  // tested after the loop.
  for (const Json& bad : {Json(5), Json(nullptr), Json(true)}) {
    EXPECT_THROW(cookies_to_tuple(bad), std::invalid_argument) << bad;
  }
  EXPECT_THROW(cookies_to_tuple(Json::array({5})), std::invalid_argument);
}

// A text read as one record has room for one cookie, so a later pair overwrites the name and value
// of an earlier one: "a=1; b=2" ends as b. Explicit "name" and "value" keys are taken as the
// fields themselves.
TEST(CookieToDict, SingleCookieTexts) {
  struct Case {
    const char* text;
    Json expected;
  };
  // A piece is split at its first "=", so "a=b=c" has the value "b=c", and blanks around the "="
  // are kept. A bare HttpOnly becomes an empty text here, not true as in cookies_to_tuple. In the
  // last row the key is not exactly "expires", so its comma does separate: "a=1; xexpires=Wed" is
  // read first, then "21 Oct" replaces it as a name without a value.
  const Case cases[] = {
      {"a=1; b=2", {{"name", "b"}, {"value", "2"}}},
      {"name=a; value=b; path=/p", {{"name", "a"}, {"value", "b"}, {"path", "/p"}}},
      {"a=b=c", {{"name", "a"}, {"value", "b=c"}}},
      {"a = 1", {{"name", "a "}, {"value", " 1"}}},
      {"a=1; HttpOnly", {{"name", "a"}, {"value", "1"}, {"HttpOnly", ""}}},
      {"a=1; Path=/", {{"name", "Path"}, {"value", "/"}}},
      // A comma anywhere makes the comma the separator.
      {"a=1; path=/,", {{"name", "a"}, {"value", "1; path=/"}}},
      // ... except the comma of a date, up to the next ";": it neither chooses
      // the separator nor splits the date.
      {"a=1; expires=Wed, 21 Oct 2015 07:28:00 GMT; path=/",
       {{"name", "a"},
        {"value", "1"},
        {"expires", "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"path", "/"}}},
      {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
       {{"name", "Expires"}, {"value", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
      {"expires=Wed, 21 Oct 2015 07:28:00 GMT;a=1",
       {{"expires", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"name", "a"}, {"value", "1"}}},
      {"a=1, b=2; expires=Wed, 21 Oct 2015 07:28:00 GMT",
       {{"name", "b"}, {"value", "2; expires=Wed, 21 Oct 2015 07:28:00 GMT"}}},
      {"a=1; xexpires=Wed, 21 Oct", {{"name", "21 Oct"}, {"value", ""}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cookie_to_dict(std::string_view(c.text)), c.expected) << c.text;
}

// format_cookie changes the record it is given and also returns it; both results are compared.
TEST(FormatCookie, PreparesRecordsForTheBrowser) {
  struct Case {
    Json in;
    Json out;
  };
  // "expiry" is renamed to "expires" and becomes a number; numeric text and HTTP dates are
  // converted too, the date to seconds since 1970. An expiry of 0 and the text "Session" remove
  // the key, leaving a session cookie. The "__Host-" prefix forces the path to "/" even over a
  // given "/x" and sets secure; "__Secure-" only sets secure. A sameSite in the wrong case is
  // dropped without an error.
  const Case cases[] = {
      {{{"name", "a"}, {"value", "1"}, {"expiry", 42}},
       {{"name", "a"}, {"value", "1"}, {"expires", 42}}},
      {{{"name", "a"}, {"value", "1"}, {"expiry", "42"}},
       {{"name", "a"}, {"value", "1"}, {"expires", 42}}},
      {{{"name", "a"}, {"value", "1"}, {"expiry", 0}}, {{"name", "a"}, {"value", "1"}}},
      {{{"name", "a"}, {"value", "1"}, {"expires", "1445412480"}},
       {{"name", "a"}, {"value", "1"}, {"expires", 1445412480}}},
      {{{"name", "a"}, {"value", "1"}, {"expires", "14.5"}},
       {{"name", "a"}, {"value", "1"}, {"expires", 14.5}}},
      {{{"name", "a"}, {"value", "1"}, {"expires", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       {{"name", "a"}, {"value", "1"}, {"expires", 1445412480.0}}},
      {{{"name", "a"}, {"value", "1"}, {"expires", "Session"}}, {{"name", "a"}, {"value", "1"}}},
      {{{"name", "a"}, {"value", 5}}, {{"name", "a"}, {"value", "5"}}},
      {{{"name", "a"}, {"value", nullptr}}, {{"name", "a"}, {"value", ""}}},
      {{{"name", "__Host-a"}, {"value", "1"}, {"path", "/x"}},
       {{"name", "__Host-a"}, {"value", "1"}, {"path", "/"}, {"secure", true}}},
      {{{"name", "__Secure-a"}, {"value", "1"}},
       {{"name", "__Secure-a"}, {"value", "1"}, {"secure", true}}},
      {{{"name", "a"}, {"value", "1"}, {"sameSite", "lax"}}, {{"name", "a"}, {"value", "1"}}},
      {{{"name", "a"}, {"value", "1"}, {"sameSite", "Lax"}},
       {{"name", "a"}, {"value", "1"}, {"sameSite", "Lax"}}},
      {{{"name", "a"}, {"value", "1"}, {"priority", false}}, {{"name", "a"}, {"value", "1"}}},
  };
  for (const auto& c : cases) {
    // The table row is const and the call modifies its argument, so each case works on a copy.
    Json record = c.in;
    EXPECT_EQ(format_cookie(record), c.out) << c.in;
    EXPECT_EQ(record, c.out) << "changed in place: " << c.in;
  }
  // The message compared below is the English one, so the language has to be set before the call
  // that throws.
  automation::Settings::set_language("en");
  // A false priority is dropped, but a text in the wrong case is an error, unlike a misspelt
  // sameSite.
  Json low = {{"name", "a"}, {"value", "1"}, {"priority", "low"}};
  EXPECT_THROW(format_cookie(low), std::invalid_argument);
  Json scheme = {{"name", "a"}, {"value", "s3cr3t"}, {"sourceScheme", "Other"}};
  try {
    format_cookie(scheme);
    // Without this the test would pass silently if nothing were thrown.
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    // The record is named in the message, its value masked.
    EXPECT_EQ(std::string(e.what()),
              "\nThe sourceScheme parameter value is incorrect.\nAllow Value: \"Unset\", "
              "\"NonSecure\", \"Secure\"\nCurrent Value: Other\ncookie: {'name': 'a', 'value': "
              "'***', 'sourceScheme': 'Other'}\nVersion: 4.1.1.2");
  }
  // A missing name is reported as a missing key, not as an invalid value.
  Json nameless = {{"value", "1"}};
  EXPECT_THROW(format_cookie(nameless), common::KeyError);
}

TEST(FormatCookie, AnExpiryNoNumberCanHoldIsInvalid) {
  // The limit is the signed 64-bit range, about ±9.22e18: twenty nines, 1e30, -1e19 and the
  // largest unsigned value all lie outside it. The text with 400 zeros and a fraction is too large
  // even for a double. Converting such a double, or NaN, to an integer is undefined in C++, so it
  // has to be refused first.
  const std::pair<const char*, Json> invalid[] = {
      {"expires", "99999999999999999999"},
      {"expiry", "99999999999999999999"},
      {"expiry", "-99999999999999999999"},
      {"expires", "1" + std::string(400, '0') + ".5"},
      {"expiry", 1e30},
      {"expiry", -1e19},
      {"expiry", std::numeric_limits<double>::quiet_NaN()},
      {"expiry", std::numeric_limits<double>::infinity()},
      {"expiry", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [key, value] : invalid) {
    Json record = {{"name", "a"}, {"value", "1"}, {key, value}};
    EXPECT_THROW(format_cookie(record), std::invalid_argument) << key << " " << value;
  }
  // 9.2e18 is just under 2^63 and has an exact double, so it must come through as an integer
  // without loss.
  Json largest = {{"name", "a"}, {"value", "1"}, {"expiry", 9.2e18}};
  EXPECT_EQ(format_cookie(largest)["expires"], 9200000000000000000);
}

TEST(CookiesListRenderings, DictStrAndJson) {
  CookiesList list({{{"name", "a"}, {"value", "1"}},
                    {{"name", "b"}, {"value", "é"}},
                    {{"name", "a"}, {"value", "3"}}});
  // For a repeated name the last value wins, while the key keeps the place of its first record.
  EXPECT_EQ(list.as_dict(), (Json{{"a", "3"}, {"b", "é"}}));
  EXPECT_EQ(list.as_dict().begin().key(), "a");
  // The text form keeps both records named a and leaves "é" as it is; the JSON form escapes it to
  // ASCII.
  EXPECT_EQ(list.as_str(), "a=1; b=é; a=3");
  EXPECT_EQ(
      list.as_json(),
      R"([{"name": "a", "value": "1"}, {"name": "b", "value": "\u00e9"}, {"name": "a", "value": "3"}])");
  // Values that are not text are written in Python's spelling.
  EXPECT_EQ(
      CookiesList({{{"name", "t"}, {"value", true}}, {{"name", "n"}, {"value", nullptr}}}).as_str(),
      "t=True; n=None");
  EXPECT_EQ(CookiesList().as_str(), "");
  EXPECT_THROW(CookiesList(std::vector<Json>{Json{{"name", "a"}}}).as_dict(), common::KeyError);
}

}  // namespace

namespace {

TEST(SessionCookies, RecordsIntoTheJarAndBack) {
  http::Session session;
  // Domain and Path are accepted capitalised here, unlike in the text forms. A null value is
  // stored as an empty text and the number 5 as "5".
  Json records =
      Json::array({{{"name", "a"}, {"value", nullptr}, {"Domain", "h.example"}, {"Path", "/p"}},
                   {{"name", "b"},
                    {"value", 5},
                    {"domain", ".h.example"},
                    {"expires", 100},
                    {"expiry", 4102444800},
                    {"HttpOnly", true},
                    {"secure", true}}});
  automation::set_session_cookies(session, records);
  automation::set_session_cookies(session, std::string_view("c=1; d=2; path=/q; domain=h.example"));
  automation::set_session_cookies(session, Json::object());  // nothing, no error
  const std::vector<http::Cookie> jar = session.cookies();
  ASSERT_EQ(jar.size(), 4u);
  // Looking up an absent name in this map creates an empty cookie, so a lost one shows up as a
  // wrong field below.
  std::map<std::string, http::Cookie> by_name;
  for (const auto& c : jar) by_name[c.name] = c;
  EXPECT_EQ(by_name["a"].value, "");
  EXPECT_EQ(by_name["a"].domain, "h.example");
  EXPECT_EQ(by_name["a"].path, "/p");
  EXPECT_EQ(by_name["b"].value, "5");
  EXPECT_EQ(by_name["b"].expires, 4102444800);  // expiry wins over expires
  EXPECT_TRUE(by_name["b"].secure);
  EXPECT_FALSE(by_name["b"].http_only);  // HttpOnly is not taken
  EXPECT_EQ(by_name["d"].path, "/q");

  const Json record = automation::cookie_to_dict(by_name["b"]);
  // Joining the keys as they are iterated checks their order as well as their presence.
  std::string keys;
  for (const auto& [k, v] : record.items()) keys += k + " ";
  EXPECT_EQ(keys,
            "version name value port port_specified domain domain_specified domain_initial_dot "
            "path path_specified secure expires discard comment comment_url ");
  EXPECT_EQ(record["expires"], 4102444800);
  EXPECT_EQ(record["domain_initial_dot"], true);
  // A cookie without an expiry reports null, not 0.
  EXPECT_EQ(automation::cookie_to_dict(by_name["a"])["expires"], nullptr);
  EXPECT_EQ(automation::cookies_to_tuple(jar).size(), 4u);

  Json nameless = Json::array({{{"value", "1"}}});
  EXPECT_THROW(automation::set_session_cookies(session, nameless), common::KeyError);
}

TEST(SessionCookies, TheJarKeepsTheFieldsItDoesNotMatchOn) {
  http::Session session;
  Json full = {{"name", "f"},
               {"value", "1"},
               {"Version", 1},
               {"port", 8080},
               {"domain", ".h.example"},
               {"comment", "why"},
               {"comment_url", "http://h.example/why"},
               {"discard", false},
               {"rest", {{"HttpOnly", nullptr}, {"x", "y"}}}};
  automation::set_session_cookies(session, Json::array({full}));
  ASSERT_EQ(session.cookies().size(), 1u);
  // This is a copy, so the later changes to the session do not affect it.
  const http::Cookie kept = session.cookies()[0];
  EXPECT_TRUE(kept.http_only) << "HttpOnly among the further attributes";
  using Rest = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // A null attribute is kept as a name without a value, distinct from an empty text.
  EXPECT_EQ(kept.rest, (Rest{{"HttpOnly", std::nullopt}, {"x", "y"}}));
  Json record = automation::cookie_to_dict(kept);
  EXPECT_EQ(record["version"], 1);
  EXPECT_EQ(record["port"], "8080");
  EXPECT_EQ(record["port_specified"], true);
  EXPECT_EQ(record["comment"], "why");
  EXPECT_EQ(record["comment_url"], "http://h.example/why");
  EXPECT_EQ(record["discard"], false) << "given, though the cookie has no expiry";

  // Set again with another value and nothing more, the cookie is a plain one.
  automation::set_session_cookies(session,
                                  Json{{"name", "f"}, {"value", "2"}, {"domain", ".h.example"}});
  // The new cookie has the same name and domain, so it replaces the old one whole: fields left out
  // return to their defaults and are not merged from before. With no expiry, discard defaults to
  // true.
  record = automation::cookie_to_dict(session.cookies().at(0));
  EXPECT_EQ(record["value"], "2");
  EXPECT_EQ(record["version"], 0);
  EXPECT_EQ(record["port"], nullptr);
  EXPECT_EQ(record["comment"], nullptr);
  EXPECT_EQ(record["discard"], true);
  // Removed and cleared cookies take their fields with them.
  automation::set_session_cookies(session, Json::array({full}));
  // The cookie set next repeats the removed one's name, domain and value, so any field that
  // outlived the removal would show in its comment.
  session.remove_cookies("f");
  automation::set_session_cookies(session,
                                  Json{{"name", "f"}, {"value", "1"}, {"domain", ".h.example"}});
  EXPECT_EQ(automation::cookie_to_dict(session.cookies().at(0))["comment"], nullptr);
}

}  // namespace
