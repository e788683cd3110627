#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "automation/functions/charset.h"
#include "automation/functions/headers.h"
#include "automation/functions/suffixes.h"

namespace {

using automation::content_type_charset;
using automation::decode_text;
using automation::format_headers;
using automation::meta_charset;

TEST(ContentTypeCharset, TakesTheNameUpToItsSemicolon) {
  struct Case {
    const char* content_type;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"text/html; charset=UTF-8", "utf-8;"},
      {"text/html; charset=GBK; format=flowed", "gbk;"},
      {"text/html;charset: = big5;", "big5;"},
      {"TEXT/HTML; CHARSET=\"Shift_JIS\"", "\"shift_jis\";"},
      {"text/html", std::nullopt},
      {"", std::nullopt},
      {"application/json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(content_type_charset(c.content_type), c.name);
  }
  // A later parameter does not spoil the decoding ("你好" in GBK).
  EXPECT_EQ(automation::decode_text("\xc4\xe3\xba\xc3",
                                    *content_type_charset("text/html; charset=GBK; format=flowed")),
            "你好");
}

TEST(MetaCharset, ScansTheBytesCaseSensitively) {
  struct Case {
    const char* body;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"<head><meta charset=\"utf-8\"></head>", "utf-8"},
      {"<meta http-equiv=\"Content-Type\"\n  content=\"text/html;\n charset=gb2312\">", "gb2312"},
      {"<meta charset= ' big5 '/>", "big5"},
      {"<META CHARSET=\"gbk\">", std::nullopt},
      {"<meta charset=\"gbk\"", std::nullopt},  // no closing ">"
      {"<meta name=x><meta charset=koi8-r>", "koi8-r"},
      {"charset=utf-8 <meta>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(meta_charset(c.body), c.name);
  }
}

TEST(DecodeText, MatchesNamesLenientlyAndReplacesBadBytes) {
  const std::string gbk = "\xC4\xE3\xBA\xC3";  // 你好
  EXPECT_EQ(decode_text(gbk, "gbk;"), "你好");
  EXPECT_EQ(decode_text(gbk, "  GBK  "), "你好");
  EXPECT_EQ(decode_text("\xB0\xA1", "gb_2312"), "啊");
  EXPECT_EQ(decode_text("caf\xE9", "ISO-8859-1;"), "café");
  EXPECT_EQ(decode_text("caf\xE9", "latin--1"), "café");
  EXPECT_EQ(decode_text("\x82\xA0", "Shift JIS"), "あ");
  // No such encoding: UTF-8 with U+FFFD for what is not UTF-8.
  EXPECT_EQ(decode_text("ok\xFF", "no-such-thing"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(decode_text("\xE4\xBD", "utf-8;"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Bytes invalid in the named encoding become U+FFFD and decoding goes on.
  EXPECT_EQ(decode_text("a\xFFz", "gbk"), "a\xEF\xBF\xBDz");
  // UTF-8 spelt so that only iconv knows it: a sequence past U+10FFFF is four bad bytes.
  EXPECT_EQ(decode_text("a\xF4\xAC\xAB\xABz", "ut-f-8"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
}

// Every label of the GB2312 family reads as browsers read it, with the GB18030
// decoder: the characters only GBK has (丂, a GBK lead byte GB2312 lacks) and
// the four-byte sequences of GB18030 come through.
TEST(DecodeText, ReadsTheGb2312FamilyAsGb18030) {
  const std::string text = "\x81\x40\xC4\xE3\x81\x30\x81\x30";  // 丂你 U+0080
  for (const char* label : {"gb2312", "GB2312", "gb_2312", "gb_2312-80", "csgb2312", "chinese",
                            "iso-ir-58", "csiso58gb231280", "x-gbk", "gbk", "gb18030;"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(decode_text(text, label), "丂你\xC2\x80");
    // Headless Chromium reads these bytes of such a page as a€b€c�: the
    // lone 0x80 is the euro sign, 0xFF no character.
    EXPECT_EQ(decode_text("a\x80"
                          "b\xA2\xE3"
                          "c\xFF",
                          label),
              "a€b€c\xEF\xBF\xBD");
  }
}

TEST(DetectCharset, NamesTheBytesEncoding) {
  std::string gbk;
  for (int i = 0; i < 20; ++i) gbk += "\xD6\xD0\xCE\xC4\xCD\xF8\xD2\xB3\xB5\xC4\xC4\xDA\xC8\xDD";
  EXPECT_EQ(decode_text(gbk, automation::detect_charset(gbk)).substr(0, 6), "中文");
  EXPECT_EQ(automation::detect_charset("plain"), "UTF-8");
}

TEST(FormatHeaders, Mappings) {
  Json h = {{"Accept", "*/*"}, {"X-Count", 5},      {"X-Zero", 0},
            {"X-One", 1.0},    {"X-None", nullptr}, {"X-Flag", true},
            {":path", "/"},    {":Method", "GET"},  {"X-List", {1, 2}}};
  Json& same = format_headers(h);
  EXPECT_EQ(&same, &h);  // changed in place
  EXPECT_EQ(h, (Json{{"Accept", "*/*"},
                     {"X-Count", "5"},
                     {"X-Zero", 0},
                     {"X-One", 1.0},
                     {"X-None", nullptr},
                     {"X-Flag", true},
                     {":Method", "GET"},  // a plain mapping compares names exactly
                     {"X-List", "[1, 2]"}}));
  Json not_a_mapping = Json::array();
  EXPECT_THROW(format_headers(not_a_mapping), std::invalid_argument);
}

TEST(FormatHeaders, Text) {
  struct Case {
    const char* text;
    Json expected;
  };
  const Case cases[] = {
      {"Accept: */*\n\nX-A: b: c\n", {{"Accept", "*/*"}, {"X-A", "b: c"}}},
      {"A: 1\r\nB: 2\r\n", {{"A", "1\r"}, {"B", "2\r"}}},
      {"A: 1\nB: \nA: 3", {{"A", "3"}, {"B", ""}}},
      {":authority: h\n:method: GET\nUser-Agent: x", {{"User-Agent", "x"}}},
      {" A: 1", {{" A", "1"}}},
      {"", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_headers(std::string_view(c.text)), c.expected);
  }
  EXPECT_THROW(format_headers(std::string_view("A: 1\nbroken")), std::invalid_argument);
  EXPECT_THROW(format_headers(std::string_view("A:1")), std::invalid_argument);
}

TEST(Suffixes, RegistrableDomainUnderTheIcannList) {
  struct Case {
    const char* host;
    const char* domain;
  };
  const Case cases[] = {
      {"www.example.com", "example.com"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"Example.COM.", "example.com"},
      {"co.uk", "co.uk"},
      {"127.0.0.1", "127.0.0.1"},
      {"localhost", "localhost"},
      {"x.unknown-tld-zz", "x.unknown-tld-zz"},  // no implicit "*" rule
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(automation::registrable_domain(c.host), c.domain);
  }
  EXPECT_EQ(automation::url_host("http://u:p@Www.Example.com:8080/x?y"), "Www.Example.com");
  EXPECT_EQ(automation::url_host("http://[::1]:80/"), "::1");
}

}  // namespace
