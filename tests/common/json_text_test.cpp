#include "common/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "common/value.h"

namespace {

TEST(Dumps, LayoutOfDevToolsCommands) {
  const struct {
    Json value;
    const char* text;
  } cases[] = {
      {Json::parse(R"({"id": 1, "method": "Runtime.evaluate", "params": {"expression": "1+1"}})"),
       R"({"id": 1, "method": "Runtime.evaluate", "params": {"expression": "1+1"}})"},
      {Json::parse(R"({"b": 1, "a": [1, 2, []], "c": {}})"),
       R"({"b": 1, "a": [1, 2, []], "c": {}})"},
      {Json(10.0), "10.0"},
      {Json(1e-05), "1e-05"},
      {Json(0.5), "0.5"},
      {Json(-7), "-7"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Json(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {Json("é中"), R"("\u00e9\u4e2d")"},
      {Json("😀"), R"("\ud83d\ude00")"},
      {Json("q\"\\\n\t\x01/"), R"("q\"\\\n\t\u0001/")"},
      {Json("del\x7f"), R"("del\u007f")"},
      {Json(nullptr), "null"},
      {Json(true), "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::dumps(c.value), c.text);
}

TEST(Dumps, RoundTripsThroughTheParser) {
  const Json j = Json::parse(R"({"text": "🙂 ü \u0000 end", "n": [0.1, 3, -2.5e-12]})");
  EXPECT_EQ(Json::parse(common::dumps(j)), j);
}

TEST(ParseLenient, ReadsWhatTheLibrarysOwnReaderReads) {
  const std::string long_text(10000, 'x');
  const std::string documents[] = {
      "null",
      "[]",
      "{}",
      R"("just text")",
      R"({"a": {"b": [1, -2, 18446744073709551615, 2.5, true, false, null]}, "c": []})",
      R"([[[]], [{}], [1, [2, [3]]], {"k": [{"k": {}}]}])",
      // A repeated member keeps its last value, as the library's reader does.
      R"({"k": 1, "k": [2], "other": "o", "k": {"last": true}})",
      // Long strings, which are moved rather than copied, as values, members
      // and keys, with short ones between them.
      R"({"body": ")" + long_text + R"(", "short": "s", ")" + long_text + R"(": [")" + long_text +
          R"(", "t", ")" + long_text + R"("]})",
      R"({"escaped": "a\"b\\c\nd\u00fc\ud83d\ude42"})",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_EQ(common::parse_lenient(text), Json::parse(text));
  }
  for (const char* broken : {"", "[1,", R"({"a" 1})", "[1] 2", R"({"a": [}])"}) {
    SCOPED_TRACE(broken);
    EXPECT_THROW(common::parse_lenient(broken), Json::parse_error);
  }
}

TEST(ParseLenient, LoneSurrogatesBecomeReplacementCharacters) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {R"("a\ud800b")",
       "a\xef\xbf\xbd"
       "b"},
      {R"("\udc00")", "\xef\xbf\xbd"},
      {R"("x\ud83d")", "x\xef\xbf\xbd"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\ud800\ud800\udc00")", "\xef\xbf\xbd\xf0\x90\x80\x80"},
      {R"("\u00e9")", "\xc3\xa9"},
  };
  // A string of 64 KiB and more is read by hand: the same there.
  const std::string y(65536, 'y');
  for (const auto& c : cases) {
    EXPECT_EQ(common::parse_lenient(c.text).get<std::string>(), c.value) << c.text;
    const std::string text = c.text;
    EXPECT_EQ(common::parse_lenient("\"" + y + text.substr(1)).get<std::string>(), y + c.value)
        << c.text;
  }
}

// The escapes of a JSON string, read by the lenient reader and the workbook
// rows' own: what each reads, or where it goes wrong.
TEST(DecodeJsonEscape, ReadsEachEscapeOrPointsAtItsFault) {
  const struct {
    const char* text;  // the escape at 1
    std::size_t length;
    std::string out;
    std::size_t fault;
  } cases[] = {
      {R"(x\"y)", 2, "\"", 0},
      {R"(x\\)", 2, "\\", 0},
      {R"(x\/)", 2, "/", 0},
      {R"(x\b\f)", 2, "\b", 0},
      {R"(x\f)", 2, "\f", 0},
      {R"(x\n)", 2, "\n", 0},
      {R"(x\r)", 2, "\r", 0},
      {R"(x\t)", 2, "\t", 0},
      {R"(x\u00e9z)", 6, "\xc3\xa9", 0},
      {R"(x\u4E2D)", 6, "\xe4\xb8\xad", 0},
      {R"(x\u0000)", 6, std::string(1, '\0'), 0},
      {R"(x\ud83d\ude00)", 12, "\xf0\x9f\x98\x80", 0},
      {R"(x\ud83dz)", 6, "\xef\xbf\xbd", 0},       // a lone high surrogate
      {R"(x\ude00)", 6, "\xef\xbf\xbd", 0},        // a lone low one
      {R"(x\ud83d\ud83d)", 6, "\xef\xbf\xbd", 0},  // two high ones: the first alone
      {R"(x\ud83d\n)", 6, "\xef\xbf\xbd", 0},
      {R"(x\q)", 0, "", 1},
      {R"(x\U00e9)", 0, "", 1},
      {R"(x\)", 0, "", 1},
      {R"(x\u00g9)", 0, "", 3},
      {R"(x\u00e)", 0, "", 3},
      {R"(x\ud83d\u12)", 0, "", 9},  // the pair's second half is cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "<";
    const common::JsonEscape escape = common::decode_json_escape(c.text, 1, out);
    EXPECT_EQ(escape.length, c.length);
    if (c.length > 0)
      EXPECT_EQ(out, "<" + c.out);
    else
      EXPECT_EQ(escape.fault, c.fault);
  }
}

// String values of 64 KiB and more are read by hand, beside the full reader:
// each case must read as the full reader reads it, or fail as it fails.
TEST(ParseLenient, LongStringValuesReadAsTheFullReaderReadsThem) {
  const std::string x(70000, 'x');
  const std::string y(65536, 'y');
  const std::string valid[] = {
      // The reply of a response body, beside short strings and names.
      R"({"id": 7, "result": {"body": ")" + x + R"(", "base64Encoded": false}, "sessionId": "S"})",
      // Escapes of every kind, UTF-8 of two to four bytes, the string at the
      // very start and end of a part.
      R"(["\"\\\/\b\f\n\r\t\u0000\u00e9\u4e2d)" + y + R"(é中😀", "", ")" + y + R"("])",
      // An escaped pair of surrogates, which the full reader reads.
      R"([")" + y + R"(\ud83d\ude00"])",
      // A long name stays a name; long and short values around it keep their places.
      R"({")" + x + R"(": ")" + y + R"(", "s": ["a", ")" + x + R"(", "b"], "t" : ")" + y + R"("})",
      // Room between a string and what follows it.
      "[\"" + x + "\" \n\t, \"" + y + "\"\r\n]",
  };
  for (const std::string& text : valid) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(common::parse_lenient(text), Json::parse(text));
  }
  // A lone surrogate in a long string is mended as in a short one.
  EXPECT_EQ(common::parse_lenient(R"([")" + y + R"(\ud800"])")[0].get<std::string>(),
            y + "\xef\xbf\xbd");
  const std::string malformed[] = {
      "[\"" + x + "\x01\"]",              // a control character
      "[\"" + x + "\\q\"]",               // an unknown escape
      "[\"" + x + "\\u12\"]",             // a short \u escape
      "[\"" + x + "\xc3\"]",              // a cut UTF-8 sequence
      "[\"" + x + "\xc0\xaf\"]",          // an overlong one
      "[\"" + x + "\xed\xa0\x80\"]",      // an encoded surrogate
      "[\"" + x + "\xf4\x90\x80\x80\"]",  // past U+10FFFF
      "[\"" + x + "\", ]",                // malformed around the string
      "{\"a\": \"" + x + "\" \"b\": 1}",  // a missing comma
      "[\"" + x,                          // never ends
  };
  for (const std::string& text : malformed) {
    SCOPED_TRACE(text.substr(text.size() - 12));
    EXPECT_THROW(Json::parse(text), Json::parse_error);
    EXPECT_THROW(common::parse_lenient(text), Json::parse_error);
  }
}

// A decoded document of megabytes is mostly its strings: each is made in
// room of its own size, a long one not in the room of its escaped text, a
// short one not in twice the short-string room.
TEST(ParseLenient, DecodedStringsTakeTheRoomOfTheirSize) {
  std::string escaped;
  for (int i = 0; i < 10000; ++i) escaped += R"(seven\"\u00e9\u4e2d\n)";
  const std::string expected_long = [] {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "seven\"\xc3\xa9\xe4\xb8\xad\n";
    return text;
  }();
  const std::string name_20 = "work number 12345678";
  const Json document =
      common::parse_lenient(R"({"body": ")" + escaped + R"(", "name": ")" + name_20 + R"("})");
  const auto& long_value = document["body"].get_ref<const std::string&>();
  const auto& short_value = document["name"].get_ref<const std::string&>();
  ASSERT_EQ(long_value, expected_long);
  ASSERT_EQ(short_value, name_20);
  EXPECT_EQ(long_value.capacity(), long_value.size());
  EXPECT_EQ(short_value.capacity(), short_value.size());
}

// Large objects are put together through a name index: their members, the
// order of first appearance and the last value of a repeated name must be
// what the full reader gives, on both sides of the size where the index starts.
TEST(ParseLenient, ObjectsOfEverySizeKeepOrderAndTheLastOfARepeatedName) {
  for (const int members : {3, 16, 17, 40, 5000}) {
    SCOPED_TRACE(members);
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
      // Names come back out of order, and every fifth repeats an earlier one.
      const int name = i % 5 == 4 ? i / 2 : (i * 7919) % (members * 3);
      text += (i ? ",\"k" : "\"k") + std::to_string(name) + "\": [" + std::to_string(i) + "]";
    }
    text += "}";
    const Json full = Json::parse(text);
    const Json ours = common::parse_lenient(text);
    EXPECT_EQ(ours, full);  // ordered: the same members in the same order
    EXPECT_EQ(ours.size(), full.size());
  }
}

TEST(ParseLenient, OtherMalformedTextStillFails) {
  for (const char* text : {"{", R"({"a": 1,})", R"("\ud800)", "", "nul"}) {
    EXPECT_THROW(common::parse_lenient(text), Json::parse_error) << text;
  }
}

}  // namespace

namespace {

std::string nested_text(int depth, const char* open = "[", const char* close = "]",
                        const char* inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

Json nested_json(int depth) {
  Json j = Json::array();
  for (int i = 1; i < depth; ++i) j = Json::array({std::move(j)});
  return j;
}

TEST(ParseLenient, NestingDeeperThanTheLimitIsAParseError) {
  EXPECT_NO_THROW(common::parse_lenient(nested_text(common::kMaxNesting)));
  EXPECT_NO_THROW(common::parse_lenient(nested_text(common::kMaxNesting, R"({"a": )", "}", "1")));
  for (int depth : {common::kMaxNesting + 1, 20000, 100000})
    EXPECT_THROW(common::parse_lenient(nested_text(depth)), Json::parse_error) << depth;
  EXPECT_THROW(common::parse_lenient(nested_text(common::kMaxNesting + 1, R"({"a": )", "}", "1")),
               Json::parse_error);
  // Brackets inside texts are no nesting, escaped quotes included.
  const std::string brackets(5000, '[');
  const Json text = common::parse_lenient(R"(["\")" + brackets + R"("])");
  EXPECT_EQ(text[0], "\"" + brackets);
}

TEST(ParseLenient, ANumberTooLargeForADoubleIsAParseError) {
  for (const char* text :
       {"1e400", R"({"a": 1e400})", "[-1e400]", R"({"a": "\ud800", "b": 1e999})"})
    EXPECT_THROW(common::parse_lenient(text), Json::parse_error) << text;
  EXPECT_EQ(common::parse_lenient("1e300"), Json(1e300));
}

TEST(Nesting, WalksOverValuesStopAtTheLimitInsteadOfOverflowingTheStack) {
  const Json deepest = nested_json(common::kMaxNesting);
  EXPECT_EQ(common::parse_lenient(common::dumps(deepest)), deepest);
  EXPECT_EQ(common::Value(deepest).to_json(), deepest);
  EXPECT_NO_THROW(common::repr(common::Value(deepest)));

  const Json deeper = nested_json(common::kMaxNesting + 1);
  EXPECT_THROW(common::dumps(deeper), std::invalid_argument);
  EXPECT_THROW(common::Value{deeper}, std::invalid_argument);
  common::Value value = common::Value::list();
  for (int i = 0; i < common::kMaxNesting; ++i) value = common::Value::tuple({value});
  EXPECT_THROW(common::repr(value), std::invalid_argument);
  EXPECT_THROW(value.to_json(), std::invalid_argument);
  // The count is per walk: a refused one leaves nothing behind.
  EXPECT_EQ(common::repr(common::Value::list({1})), "[1]");
}

}  // namespace
