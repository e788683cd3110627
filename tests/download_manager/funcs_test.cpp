// The download manager's pure helpers: modes, block sizes, names, decoding, charsets,
// headers and text forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/errors.h"
#include "download_manager/headers.h"
#include "download_manager/mission.h"
#include "download_manager/modes.h"
#include "download_manager/naming.h"
#include "download_manager/response.h"
#include "download_manager/session.h"
#include "download_manager/target.h"
#include "download_manager/text.h"

namespace {

namespace dm = download_manager;
using std::nullopt;
using std::optional;
using std::string;

template <class F>
string error_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(FileExistsMode, FullNamesAndTheRefusal) {
  for (auto [given, full] : {std::pair{"rename", "rename"},
                             {"o", "overwrite"},
                             {"s", "skip"},
                             {"a", "add"},
                             {"add", "add"}})
    EXPECT_EQ(dm::get_file_exists_mode(given), full);
  EXPECT_EQ(
      error_text([] { dm::get_file_exists_mode("x"); }),
      "mode参数只能是 'rename', 'overwrite', 'skip', 'add', 'r', 'o', 's', 'a' 之一，现在是：x");
  EXPECT_THROW(dm::get_file_exists_mode("O"), std::invalid_argument);
}

TEST(BlockSize, NumbersAndUnitTexts) {
  struct Case {
    dm::BlockSize given;
    std::int64_t bytes;
  };
  for (const Case& c : {Case{string("50M"), 52428800},
                        {string("50m"), 52428800},
                        {string("2g"), 2147483648},
                        {string("512k"), 524288},
                        {string("100b"), 100},
                        {string(" +3 K"), 3072},
                        {std::int64_t{4096}, 4096}})
    EXPECT_EQ(dm::block_size_bytes(c.given), c.bytes);

  const string unit = "单位只支持B、K、M、G，数字必须为大于0的整数。";
  const string type = "split_size只能传入int或str，数字必须为大于0的整数。";
  EXPECT_EQ(error_text([] { dm::block_size_bytes(string("50")); }), unit);
  EXPECT_EQ(error_text([] { dm::block_size_bytes(string("0M")); }), unit);
  EXPECT_EQ(error_text([] { dm::block_size_bytes(string("-1M")); }), unit);
  EXPECT_EQ(error_text([] { dm::block_size_bytes(string("10X")); }), unit);
  EXPECT_THROW(dm::block_size_bytes(string("1.5M")), std::invalid_argument);
  EXPECT_THROW(dm::block_size_bytes(string("M")), std::invalid_argument);
  EXPECT_THROW(dm::block_size_bytes(string("")), std::invalid_argument);
  for (std::int64_t bad : {0, -5}) {
    EXPECT_THROW(dm::block_size_bytes(bad), common::TypeError);
    EXPECT_EQ(error_text([&] { dm::block_size_bytes(bad); }), type);
  }
}

TEST(FileNames, FromContentDispositionAndTheUrl) {
  struct Case {
    const char* disposition;  // nullptr: no header
    const char* url;
    optional<string> encoding;
    const char* name;
  };
  const Case cases[] = {
      {"attachment; filename=\"my report.pdf\"", "http://h/x", nullopt, "myreport.pdf"},
      {"attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt", "http://h/x", string("gbk"),
       "中文.txt"},
      {"attachment; filename*=UTF-8'en'%E2%82%AC.txt", "http://h/x", nullopt, "UTF-8'en'€.txt"},
      {"attachment; filename='a.txt'", "http://h/x", nullopt, "a.txt"},
      {"attachment; filename=%D6%D0.txt", "http://h/x", string("gbk"), "中.txt"},
      {"attachment; filename=a%zz%2.txt", "http://h/x", nullopt, "a%zz%2.txt"},
      {"attachment; filename=a+b.txt", "http://h/x", nullopt, "a+b.txt"},
      {"attachment; filename*=\"UTF-8''b.bin\"; filename=a.bin", "http://h/x", nullopt, "b.bin"},
      {nullptr, "http://h/files/a.zip?token=1", nullopt, "a.zip"},
      {nullptr, "http://h/d/?next=/x/y.zip", nullopt, "y.zip"},
      {"inline", "http://h/files/%E6%96%87.txt", nullopt, "文.txt"},
      {"attachment; filename=%FF.txt", "http://h/x", nullopt, "\xEF\xBF\xBD.txt"},
      // Names are valid UTF-8 without control characters, raw or escaped.
      {"attachment; filename=a\xff\xc3.txt", "http://h/x", nullopt,
       "a\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
      {"attachment; filename=\"a\tb\x7f\xc2\x85.txt\"", "http://h/x", nullopt, "ab.txt"},
      {"attachment; filename*=UTF-8''a%09%C2%9F%1B%C2%A0.txt", "http://h/x", nullopt,
       "a\xC2\xA0.txt"},
      {nullptr, "http://h/files/a%09b%0D.zip", nullopt, "ab.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition ? c.disposition : c.url);
    http::Headers headers;
    if (c.disposition) headers.set("Content-Disposition", c.disposition);
    EXPECT_EQ(dm::file_name_from(headers, c.url, c.encoding, string("utf-8")), c.name);
  }
}

TEST(FileNames, NamesThatWouldLeaveTheFolderFallBackToUntitled) {
  for (const char* disposition : {"attachment; filename=\"..\"", "attachment; filename=.",
                                  "attachment; filename*=UTF-8''%2E%2E"}) {
    http::Headers headers{{"Content-Disposition", disposition}};
    EXPECT_TRUE(
        dm::file_name_from(headers, "http://h/x", nullopt, nullopt).starts_with("untitled_"))
        << disposition;
  }
  EXPECT_TRUE(dm::file_name_from({}, "http://h/files/", nullopt, nullopt).starts_with("untitled_"));
  // An unknown charset cannot decode the escapes; without escapes it is never consulted.
  http::Headers unknown{{"Content-Disposition", "attachment; filename*=foo''%41"}};
  EXPECT_THROW(dm::file_name_from(unknown, "http://h/x", nullopt, nullopt), std::invalid_argument);
  http::Headers plain{{"Content-Disposition", "attachment; filename*=foo''A.txt"}};
  EXPECT_EQ(dm::file_name_from(plain, "http://h/x", nullopt, nullopt), "A.txt");
}

TEST(FileNames, UntitledNameShape) {
  const string name = dm::untitled_name();
  ASSERT_TRUE(name.starts_with("untitled_"));
  const auto last = name.rfind('_');
  EXPECT_NE(name.substr(9, last - 9).find('.'), string::npos);
  const int n = std::stoi(name.substr(last + 1));
  EXPECT_GE(n, 0);
  EXPECT_LE(n, 100);
}

TEST(FileNames, FinalNameFromRenameAndSuffix) {
  struct Case {
    const char* server;
    optional<string> rename, suffix;
    const char* name;
  };
  const Case cases[] = {
      {"a.tar.gz", nullopt, string(""), "a.tar"},
      {"a.tar.gz", nullopt, string("zip"), "a.tar.zip"},
      {"a.mp4", string("b"), nullopt, "b.mp4"},
      {"a.mp4", string("b.mp4"), nullopt, "b.mp4"},
      {"a.mp4", string("b.MP4"), nullopt, "b.MP4.mp4"},
      {"a.mp4", string("b"), string("mkv"), "b.mkv"},
      {"a.mp4", string("b.txt"), string("zip"), "b.txt.zip"},
      {"a.mp4", string("b"), string(""), "b"},
      {"a", string("b.c"), nullopt, "b.c"},
      {"a.mp4", string(""), nullopt, "a.mp4"},
      {"a.mp4", nullopt, nullopt, "a.mp4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dm::final_file_name(c.server, c.rename, c.suffix), c.name)
        << c.server << " " << c.rename.value_or("-") << " " << c.suffix.value_or("-");
}

TEST(PercentDecoding, RunsOfEscapesWithTheCharset) {
  struct Case {
    const char* text;
    const char* charset;
    const char* decoded;
  };
  for (const Case& c : {Case{"a%20b", "", "a b"},
                        {"%E4%B8%AD", "utf-8;", "中"},
                        {"%E4%B8%AD", "UTF_8", "中"},
                        {"%D6%D0", "GBK", "中"},
                        {"%e9", "latin-1", "é"},
                        {"100%", "", "100%"},
                        {"%4", "", "%4"},
                        {"%%41", "", "%A"},
                        {"plain", "no-such-codec", "plain"}})
    EXPECT_EQ(dm::percent_decode(c.text, c.charset), c.decoded) << c.text << " " << c.charset;
  EXPECT_THROW(dm::percent_decode("%41", "no-such-codec"), std::invalid_argument);
}

TEST(Charset, ForcedHeaderMetaAndDetection) {
  struct Case {
    optional<string> forced;
    const char* content_type;  // nullptr: none
    const char* body;
    optional<string> expected;
    bool body_read;
  };
  const Case cases[] = {
      {string("gbk"), "text/html; charset=UTF-8", "", string("gbk"), false},
      {nullopt, "text/html; charset=UTF-8", "", string("utf-8;"), false},
      {nullopt, "application/octet-stream; charset=utf-8; x=1", "", string("utf-8; x=1;"), false},
      {nullopt, "application/json", "", string("current"), false},
      {nullopt, nullptr, "", string("current"), false},
      {nullopt, "Text/HTML", "<html><meta http-equiv=x content=\"text/html; charset=gb2312\">",
       string("gb2312"), true},
      {nullopt, "text/html", "<meta charset='big5' />", string("big5"), true},
      {nullopt, "text/html", "<META CHARSET=gb2312>plain ascii text", string("ASCII"), true},
      {nullopt, "text/html", "<meta\ncharset=gb2312>plain ascii text", string("ASCII"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type ? c.content_type : "(none)");
    http::Headers headers;
    if (c.content_type) headers.set("Content-Type", c.content_type);
    bool read = false;
    const auto got = dm::choose_charset(
        c.forced, headers,
        [&] {
          read = true;
          return string(c.body);
        },
        string("current"));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(read, c.body_read);
  }
  http::Headers html{{"Content-Type", "text/html"}};
  EXPECT_THROW(dm::choose_charset(
                   nullopt, html, [] { return string("<meta charset=\xff>"); }, nullopt),
               std::invalid_argument);
}

TEST(Urls, QuotingAndFolderCleaning) {
  EXPECT_EQ(dm::quote_url("/dl/文 1.zip?a=1&b=%20"), "/dl/%E6%96%87%201.zip?a=1&b=%20");
  EXPECT_EQ(dm::quote_url("a b|c^d"), "a%20b%7Cc%5Ed");
  EXPECT_EQ(dm::quote_url("ü"), "%C3%BC");
  for (auto [given, cleaned] : {std::pair{"/dl*/new?folder ", "/dl/newfolder"},
                                {"/a:b", "/ab"},
                                {"downloads/2024", "downloads/2024"},
                                {".", "."},
                                {"./a/./b", "a/b"},
                                {"out", "out"},
                                {"x<>|\"", "x"},
                                {"", "."}})
    EXPECT_EQ(dm::clean_folder(given), cleaned) << given;
}

TEST(Headers, FormattingAndContentLength) {
  dm::HeaderMap headers{{":authority", "h"}, {":method", "GET"},  {"X-Num", 8},   {"X-True", true},
                        {"X-One", 1},        {"X-None", nullptr}, {"X-Text", "t"}};
  dm::format_headers(headers);
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers.entries()[0].name, "X-Num");
  EXPECT_EQ(*headers.get("x-num"), "8");
  EXPECT_EQ(*headers.get("X-True"), true);
  EXPECT_EQ(*headers.get("X-One"), 1);
  // None values stay out of what goes on the wire.
  EXPECT_FALSE(headers.to_http().contains("X-None"));

  headers.set("x-text", "u");
  EXPECT_EQ(headers.entries().back().name, "x-text");
  EXPECT_EQ(headers.size(), 5u);

  EXPECT_EQ(dm::content_length({}), nullopt);
  EXPECT_EQ(dm::content_length({{"Content-Length", "12345"}}), 12345);
  for (const char* bad : {"12, 12", "abc", "-5", "1.5", ""})
    EXPECT_THROW(dm::content_length({{"Content-Length", bad}}), std::invalid_argument) << bad;
}

TEST(FileNames, TemporaryNamesBesideTheFileWithinOneNamesLimit) {
  const std::string wide = [] {
    std::string out;
    while (out.size() < 252) out += "\xe6\x96\x87";  // three bytes a letter
    return out;
  }();
  struct Case {
    std::string name;
    unsigned n;
    std::string expected;
  };
  const Case cases[] = {
      {"a.bin", 0, "a.bin.part"},
      {"a.bin", 2, "a.bin.2.part"},
      {string(250, 'n'), 0, string(250, 'n') + ".part"},
      {string(255, 'n'), 0, string(250, 'n') + ".part"},
      {string(255, 'n'), 12, string(247, 'n') + ".12.part"},
      // Cut before the letter that the limit would split.
      {wide + ".b", 0, wide.substr(0, 249) + ".part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const auto got = dm::temporary_path(std::filesystem::path("/d") / c.name, c.n);
    EXPECT_EQ(got.parent_path(), "/d");
    EXPECT_EQ(got.filename().string(), c.expected);
  }
}

TEST(Sessions, AMissionsCopyHasNeitherAdaptersNorHooks) {
  class Answering : public http::Adapter {
   public:
    http::Response send(std::string_view, std::string_view, const http::RequestOptions&) override {
      return {};
    }
  };
  http::Session source;
  source.mount("http://example.test/", std::make_shared<Answering>());
  source.change_settings([](http::SessionSettings& settings) {
    settings.hooks["response"].push_back([](http::Response&) {});
    settings.max_redirects = 4;
    settings.auth = http::Auth{.user = "u", .password = "p"};
  });
  source.set_headers({{"X-Kept", "1"}});
  source.set_cookie({.name = "sid", .value = "abc", .domain = "example.test"});

  const auto copy = dm::copy_session(source);
  const http::SessionSettings got = copy->settings();
  EXPECT_TRUE(got.adapters.empty());
  EXPECT_TRUE(got.hooks.empty());
  EXPECT_TRUE(got.stream);
  EXPECT_EQ(got.max_redirects, 4);
  EXPECT_EQ(got.auth, (http::Auth{.user = "u", .password = "p"}));
  EXPECT_EQ(copy->headers().get("X-Kept"), "1");
  ASSERT_EQ(copy->cookies().size(), 1u);
  EXPECT_EQ(copy->cookies()[0].value, "abc");
  // The source keeps what it had.
  EXPECT_EQ(source.settings().adapters.size(), 1u);
  EXPECT_EQ(source.settings().hooks.at("response").size(), 1u);
}

TEST(Results, DisplayAndTextForms) {
  using dm::Result;
  struct Case {
    Result result;
    const char* display;
    const char* name;
  };
  for (const Case& c : {Case{Result::success, "成功", "success"},
                        {Result::skipped, "跳过", "skipped"},
                        {Result::canceled, "取消", "canceled"},
                        {Result::failed, "失败", "False"},
                        {Result::none, "未知", "None"}}) {
    EXPECT_EQ(dm::result_text(c.result), c.display);
    EXPECT_EQ(dm::result_name(c.result), c.name);
  }
}

TEST(LogRow, SecretsAreMasked) {
  dm::RequestArgs args{.headers = dm::HeaderMap{{"authorization", "Basic c2VjcmV0"},
                                                {"Proxy-Authorization", "x"},
                                                {"Cookie", "sid=1"},
                                                {"Referer", "http://h/"}},
                       .timeout = std::optional<double>(20.0)};
  const Json shown = args.to_log_json();
  EXPECT_EQ(shown["headers"]["authorization"], "***");
  EXPECT_EQ(shown["headers"]["Proxy-Authorization"], "***");
  EXPECT_EQ(shown["headers"]["Cookie"], "***");
  EXPECT_EQ(shown["headers"]["Referer"], "http://h/");
  EXPECT_EQ(shown["timeout"], 20.0);
  EXPECT_EQ(shown.dump().find("c2VjcmV0"), string::npos);
}

}  // namespace
