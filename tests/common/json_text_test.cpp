#include "common/json_text.h"

#include <gtest/gtest.h>

#include <limits>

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
  for (const auto& c : cases) {
    EXPECT_EQ(common::parse_lenient(c.text).get<std::string>(), c.value) << c.text;
  }
}

TEST(ParseLenient, OtherMalformedTextStillFails) {
  for (const char* text : {"{", R"({"a": 1,})", R"("\ud800)", "", "nul"}) {
    EXPECT_THROW(common::parse_lenient(text), Json::parse_error) << text;
  }
}

}  // namespace
