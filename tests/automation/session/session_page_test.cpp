/*
 * Drives SessionPage against HTTP servers inside the test process and checks both what the page
 * reports and what the server received. The fixture starts a fresh server for each test, with
 * routes that answer in various charsets, fail, redirect, or echo the request as the body, so that
 * the page's own html() shows the target and headers as sent. Tests add routes where these don't
 * suffice, then make a page, send requests and look at its response, address and cookies. A page
 * keeps headers, cookies and settings between requests, so the order of calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/configs/options_manage.h"
#include "automation/configs/session_options.h"
#include "automation/elements/session_element.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/session/session_page.h"
#include "automation/session/session_page_setter.h"
#include "common/errors.h"
#include "tests/support/http_server.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/work_dir.h"
#include "tests/support/zlib_compress.h"

namespace {

namespace fs = std::filesystem;
using automation::RequestArgs;
using automation::SessionOptions;
using automation::SessionPage;
using testing_support::HttpServer;
using testing_support::MisbehavingServer;

// Spelled as bytes because the source text itself is UTF-8; a plain literal would put UTF-8 bytes
// on the wire under a GBK label.
const std::string kGbkHello = "\xC4\xE3\xBA\xC3";  // 你好 in GBK

// The request headers as one "name: value" line each, lower-case names.
std::string echo_headers(const httplib::Request& req) {
  std::string out;
  for (const auto& [name, value] : req.headers) {
    // httplib adds these four entries to the request itself; the client never sent them, so they
    // would be noise in the echo.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT")
      continue;
    // The name is copied in the case it arrived in. Tests rely on that when they look for "x-CASE:
    // 2" or "user-agent: agent/1".
    out += name + ": " + value + "\n";
  }
  return out;
}

class SessionPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests compare messages and console output with English text, and the language is a
    // global setting that another test may have changed.
    automation::Settings::set_language("en");
    auto& s = server.server();
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // target is the request line's address before any decoding, so the echo shows how the query
      // was escaped. It comes first, which lets a test check it with starts_with.
      std::string body = "target: " + req.target + "\n" + echo_headers(req);
      res.set_content(body, "text/plain; charset=utf-8");
    });
    s.Get("/charset/header", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>" + kGbkHello + "</title></html>",
                      "text/html; charset=GBK; format=x");
    });
    s.Get("/charset/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>" + kGbkHello + "</title></html>", "text/html; charset=GBK");
    });
    // The header names no charset here, so the page has to find it in the markup, where the tag
    // and its content are each broken across two lines.
    s.Get("/charset/meta", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><meta http-equiv=\"Content-Type\"\n content=\"text/html;\n"
          " charset=gbk\"><title>" +
              kGbkHello + "</title></head></html>",
          "text/html");
    });
    // The tag claims iso-8859-1 while the bytes are UTF-8. The text is long so that detection has
    // enough to work on.
    s.Get("/charset/upper", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><META CHARSET=\"iso-8859-1\"><title>你好，世界。这是一个用"
          "来检测编码的较长的中文句子。</title></head></html>",
          "text/html");
    });
    s.Get("/charset/json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"k\": \"你好\"}", "application/json");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html><title>gone</title></html>", "text/html");
    });
    s.Get("/empty", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 200;
    });
    s.Get("/flaky", [this](const httplib::Request&, httplib::Response& res) {
      // Requests 1 and 2 get a 503 and request 3 gets the page, so a caller needs at least two
      // retries to succeed.
      if (++hits < 3) {
        res.status = 503;
        res.set_content("busy", "text/plain");
        return;
      }
      res.set_content("<p>done</p>", "text/html; charset=utf-8");
    });
    s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(testing_support::zlib_compress("<b>packed</b>", 31), "text/html");
      res.set_header("Content-Encoding", "gzip");
    });
    s.Get("/list", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>List</title><ul><li>a</li><li class='x'>b</li></ul></html>",
                      "text/html; charset=utf-8");
    });
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // Each hop redirects to the next lower number, so /hop/3 takes exactly three redirects
      // before it answers "end".
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("end", "text/plain");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    });
  }

  // Makes a page that by default tries once, so a failing request ends at once, and gives up on a
  // silent server after 5 seconds rather than hang the test.
  std::shared_ptr<SessionPage> page(int retry = 0, double interval = 0) {
    auto options = std::make_shared<SessionOptions>(false);
    options->set_retry(retry, interval).set_timeout(5);
    return SessionPage::create(options);
  }

  testing_support::WorkDir dir;
  HttpServer server;
  // Atomic because the handlers count on server threads. Tests set it back to 0 before a phase
  // whose requests they count.
  std::atomic<int> hits{0};
};

TEST_F(SessionPageTest, CharsetMatrix) {
  struct Case {
    const char* path;
    const char* encoding;  // empty: whatever detection gives
    const char* expect_in_text;
  };
  // A name taken from the header is expected in lower case with a ";" after it, and one taken from
  // a meta tag without it. The order matters too: /charset/json has to stay last, since the check
  // after the loop reads json() from the response the loop leaves behind.
  const Case cases[] = {
      {"/charset/plain", "gbk;", "你好"},
      // A later parameter is not part of the name.
      {"/charset/header", "gbk;", "你好"},
      {"/charset/meta", "gbk", "你好"},
      {"/charset/upper", "", "你好，世界"},  // the capital META is not read
      {"/charset/json", "utf-8", "你好"},
  };
  auto p = page();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(p->get(server.url(c.path)));
    const auto r = p->response();
    if (*c.encoding) {
      EXPECT_EQ(r->encoding(), c.encoding);
    }
    EXPECT_NE(r->encoding(), "iso-8859-1");
    EXPECT_NE(p->html().find(c.expect_in_text), std::string::npos) << p->html();
  }
  EXPECT_EQ(p->json(), (Json{{"k", "你好"}}));
  ASSERT_TRUE(p->get(server.url("/charset/plain")));
  EXPECT_EQ(p->title(), "你好");
}

TEST_F(SessionPageTest, ForcedEncodingAndReDecoding) {
  auto p = page();
  ASSERT_TRUE(p->get(server.url("/charset/plain")));
  // Changes the encoding of the response already held and of those to come, so the GBK bytes stop
  // reading as 你好 without a new request.
  p->set().encoding("latin-1");  // also the current response
  EXPECT_EQ(p->response()->encoding(), "latin-1");
  EXPECT_EQ(p->html().find("你好"), std::string::npos);
  ASSERT_TRUE(p->get(server.url("/charset/meta")));
  EXPECT_EQ(p->response()->encoding(), "latin-1");  // forced: no detection
  // Passing no encoding lifts the forced one; the next response is detected again, here from its
  // meta tag.
  p->set().encoding(std::nullopt);
  ASSERT_TRUE(p->get(server.url("/charset/meta")));
  EXPECT_EQ(p->response()->encoding(), "gbk");

  // An error response keeps its encoding.
  EXPECT_FALSE(p->get(server.url("/missing")));
  const auto before = p->response()->encoding();
  p->set().encoding("gbk", false);
  EXPECT_EQ(p->response()->encoding(), before);
}

TEST_F(SessionPageTest, RetriesPausesAndFailures) {
  // Three retries are allowed and two are used: 503, pause, 503, pause, 200. That makes 3 hits,
  // two "Retry" lines and at least 2 x 0.2 = 0.4 seconds.
  auto p = page(3, 0.2);
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(p->get(server.url("/flaky"), true));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(hits, 3);
  EXPECT_GE(took, 0.4);
  EXPECT_EQ(out, "Retry " + server.url("/flaky") + "\nRetry " + server.url("/flaky") + "\n");
  EXPECT_EQ(p->url_available(), true);

  // 404 with a body: every attempt, then kept; its html is empty.
  auto q = page(1, 0);
  // Without the second argument a failure comes back as false; with it set to true the same
  // failure is thrown.
  EXPECT_FALSE(q->get(server.url("/missing")));
  ASSERT_TRUE(q->response());
  EXPECT_EQ(q->response()->status(), 404);
  EXPECT_EQ(q->html(), "");
  EXPECT_EQ(q->raw_data(), "");
  EXPECT_THROW(q->get(server.url("/missing"), true), common::ConnectionError);

  // An empty 200 is retried and ends in CONTENT_IS_EMPTY.
  hits = 0;
  try {
    q->get(server.url("/empty"), true);
    // FAIL returns from the test and does not throw, so the catch below can't swallow it.
    FAIL() << "no error";
  } catch (const common::ConnectionError& e) {
    EXPECT_EQ(std::string(e.what()), "\nThe returned content is empty.\nVersion: 4.1.1.2");
  }
  // One attempt and one retry, as q was made with retry 1.
  EXPECT_EQ(hits, 2);
  EXPECT_FALSE(q->get(server.url("/empty")));
  // Unlike the 404 above, which is kept, an empty answer leaves the page with no response, so the
  // pointer must be tested before use.
  EXPECT_FALSE(q->response());

  // No request at all for a negative retry.
  hits = 0;
  // The third argument replaces the page's retry count for this call. With -1 not even the first
  // attempt is made, yet the call still counts as failed, and the throwing form throws.
  EXPECT_FALSE(q->get(server.url("/empty"), false, -1));
  EXPECT_EQ(hits, 0);
  EXPECT_THROW(q->get(server.url("/empty"), true, -1), common::ConnectionError);

  // A scheme the client refuses, or no server: the request failure after the retries.
  EXPECT_FALSE(q->get("ftp://127.0.0.1/x"));
  // Where no HTTP answer came at all the error is http::RequestError; the answered but
  // unacceptable requests above gave common::ConnectionError.
  EXPECT_THROW(q->get("ftp://127.0.0.1/x", true), http::RequestError);
  EXPECT_FALSE(q->get("http://127.0.0.1:1/"));
  EXPECT_THROW(q->post("not a url at all", true), http::RequestError);
}

TEST_F(SessionPageTest, RefererAndHostFilledAndSuppressed) {
  auto p = page();
  const std::string url = server.url("/echo");
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // The page has set no Referer, so the request's own address is filled in as one, and its host
  // and port as Host.
  ASSERT_TRUE(p->get(url));
  EXPECT_NE(p->html().find("Referer: " + url + "\n"), std::string::npos) << p->html();
  EXPECT_NE(p->html().find("Host: " + host + "\n"), std::string::npos);

  // Null and the empty string both keep the automatic value from being filled in, and the name is
  // matched whatever its case: "host" stands for Host.
  ASSERT_TRUE(p->get(url, false, {}, {}, {.headers = Json{{"Referer", nullptr}, {"host", ""}}}));
  EXPECT_EQ(p->html().find("Referer:"), std::string::npos) << p->html();
  // Without a Host header of our own, libcurl still sends the real one.
  EXPECT_NE(p->html().find("Host: " + host + "\n"), std::string::npos);

  // User information never reaches the Referer.
  const std::string with_user = "http://me:secret@" + host + "/echo";
  ASSERT_TRUE(p->get(with_user));
  EXPECT_NE(p->html().find("Referer: http://" + host + "/echo\n"), std::string::npos);

  // A page Referer is sent as it is; a call's one replaces it.
  p->set().header("Referer", "http://page/");
  // Null holds back the automatic Referer, but the one set on the page still goes out.
  ASSERT_TRUE(p->get(url, false, {}, {}, {.headers = Json{{"Referer", nullptr}}}));
  EXPECT_NE(p->html().find("Referer: http://page/\n"), std::string::npos);
  ASSERT_TRUE(p->get(url, false, {}, {}, {.headers = Json("Referer: http://call/")}));
  EXPECT_NE(p->html().find("Referer: http://call/\n"), std::string::npos);
}

TEST_F(SessionPageTest, HeadersAsTheServerSeesThem) {
  auto p = page();
  p->set().header("X-Case", "1");
  // Names that differ in case alone are one header, so this replaces the value and the spelling
  // instead of adding a second line.
  p->set().header("x-CASE", "2");  // the latest name's case
  p->set().user_agent("agent/1");
  ASSERT_TRUE(p->get(server.url("/echo")));
  EXPECT_NE(p->html().find("x-CASE: 2\n"), std::string::npos) << p->html();
  EXPECT_NE(p->html().find("user-agent: agent/1\n"), std::string::npos) << p->html();
  EXPECT_EQ(p->user_agent(), "agent/1");

  // Replaces the page's whole set of headers and does not merge into it. The text form holds one
  // "Name: value" per line.
  p->set().headers(Json("Accept: text/x\nX-Only: yes"));  // drops the user agent
  ASSERT_TRUE(p->get(server.url("/echo")));
  EXPECT_NE(p->html().find("X-Only: yes\n"), std::string::npos);
  EXPECT_EQ(p->html().find("agent/1"), std::string::npos);
  EXPECT_EQ(p->user_agent(), "");

  // A call's header given as none takes a page header out.
  ASSERT_TRUE(p->get(server.url("/echo"), false, {}, {}, {.headers = Json{{"x-only", nullptr}}}));
  EXPECT_EQ(p->html().find("X-Only"), std::string::npos);

  p->set().params(Json{{"s", "a b"}});
  // The query is joined in the order address, page, call: x=1 from the address, then s from the
  // page, then c from this call. The space becomes %20 and the ampersand %26, so the value "&"
  // can't be taken for a separator.
  ASSERT_TRUE(p->get(server.url("/echo?x=1"), false, {}, {}, {.params = Json{{"c", "&"}}}));
  EXPECT_NE(p->html().find("target: /echo?x=1&s=a%20b&c=%26\n"), std::string::npos) << p->html();
}

TEST_F(SessionPageTest, RedirectLimits) {
  auto p = page();
  ASSERT_TRUE(p->get(server.url("/hop/3")));
  EXPECT_EQ(p->html(), "end");
  // The limit is inclusive: with 2 allowed, /hop/3 fails because it needs three redirects, while
  // /hop/2 needs exactly two and passes.
  p->set().max_redirects(2);
  EXPECT_FALSE(p->get(server.url("/hop/3")));
  EXPECT_THROW(p->get(server.url("/hop/3"), true), http::RequestError);
  ASSERT_TRUE(p->get(server.url("/hop/2")));
}

TEST_F(SessionPageTest, RedirectAcrossOriginsKeepsCookiesDropsCredentials) {
  HttpServer other;
  other.server().Get("/land", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Set-Cookie", "landed=1; Path=/");
    res.set_content(echo_headers(req), "text/plain");
  });
  server.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Set-Cookie", "first=1; Path=/");
    res.set_header("Location", "http://localhost:" + std::to_string(other.port()) + "/land");
  });
  auto p = page();
  // Authorization and Host are given for the first address. Sent on to the second, one would hand
  // the token to another site and the other would name the wrong host.
  ASSERT_TRUE(p->get(server.url("/away"), false, {}, {},
                     {.headers = Json{{"Authorization", "Bearer t"},
                                      {"Host", "127.0.0.1:" + std::to_string(server.port())}}}));
  EXPECT_EQ(p->html().find("Authorization"), std::string::npos) << p->html();
  EXPECT_NE(p->html().find("Host: localhost:" + std::to_string(other.port())), std::string::npos)
      << p->html();
  std::vector<std::string> names;
  // cookies(true) lists the whole jar, including the cookie that came with the 302 itself;
  // cookies() without it keeps to the site the page stands on.
  for (const Json& c : p->cookies(true)) names.push_back(c["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first", "landed"}));
  // Each cookie is kept under the host that set it, whatever Host header the first hop
  // was given; the page stands at the address it ended on and shows that site's.
  EXPECT_EQ(p->url(), "http://localhost:" + std::to_string(other.port()) + "/land");
  for (const Json& c : p->cookies(true))
    EXPECT_EQ(c["domain"], c["name"] == "first" ? "127.0.0.1" : "localhost") << c.dump();
  ASSERT_EQ(p->cookies().size(), 1u);
  EXPECT_EQ(p->cookies()[0]["name"], "landed");
}

TEST_F(SessionPageTest, AfterARedirectThePageStandsAtTheFinalAddress) {
  // The start and the target lie in one folder but differ in their last part. "y" in the page at
  // /sub/target2 therefore resolves to /sub/y.
  server.server().Get("/sub/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/sub/target2");
  });
  server.server().Get("/sub/target2", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><a id=rel href='y'>y</a><img src='i.png'></body></html>",
                    "text/html");
  });
  auto p = page();
  ASSERT_TRUE(p->get(server.url("/sub/start")));
  EXPECT_EQ(p->url(), server.url("/sub/target2"));
  EXPECT_EQ(p->_session_url(), server.url("/sub/target2"));
  // Links resolve against it, as a browser resolves them.
  EXPECT_EQ(p->ele("#rel")->attr("href"), server.url("/sub/y"));
  EXPECT_EQ(p->ele("tag:img")->link(), server.url("/sub/i.png"));
  EXPECT_EQ(p->to_string(), "<SessionPage url=" + server.url("/sub/target2") + ">");

  // The request still names itself as its referrer.
  ASSERT_TRUE(p->get(server.url("/echo")));
  EXPECT_NE(p->html().find("Referer: " + server.url("/echo") + "\n"), std::string::npos)
      << p->html();

  // With no response the page stands at the address it asked for.
  const std::string nowhere = "http://127.0.0.1:1/x";
  EXPECT_FALSE(p->get(nowhere));
  EXPECT_FALSE(p->response());
  EXPECT_EQ(p->url(), nowhere);
}

TEST_F(SessionPageTest, ConnectionErrorsSayWhatHappenedAndOnlyThat) {
  // A server that answered is no refused connection, and the message is the
  // catalogue's text with nothing appended.
  const auto& t = automation::Settings::_lang();
  struct Row {
    std::string path, what;
  };
  const Row rows[] = {
      {"/missing", t.join({t.get("STATUS_CODE_"), 404})},
      {"/empty", t.join({t.get("CONTENT_IS_EMPTY")})},
  };
  auto p = page();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    try {
      p->get(server.url(row.path), true);
      FAIL() << "no error";
    } catch (const common::ConnectionError& e) {
      EXPECT_EQ(std::string(e.what()), row.what);
      // Both rows had an answer from the server, so both carry protocol_error.
      EXPECT_EQ(e.code(), std::errc::protocol_error);
    }
  }
}

TEST_F(SessionPageTest, CookiesWithoutADomainGoToThePagesHost) {
  auto p = page();
  // No address yet: bound to the host of the next request.
  p->set().cookies()("early=1");
  ASSERT_TRUE(p->get(server.url("/echo")));
  EXPECT_NE(p->html().find("Cookie: early=1\n"), std::string::npos) << p->html();
  // On a page with an address: bound to its host at once.
  p->set().cookies()("a=1");
  ASSERT_EQ(p->cookies().size(), 2u);
  for (const Json& c : p->cookies()) EXPECT_EQ(c["domain"], "127.0.0.1") << c;
  ASSERT_TRUE(p->get(server.url("/echo")));
  const std::string both = p->html();
  // Both orders are accepted, because the test does not depend on the order in which the jar sends
  // cookies.
  EXPECT_TRUE(both.find("Cookie: early=1; a=1\n") != std::string::npos ||
              both.find("Cookie: a=1; early=1\n") != std::string::npos)
      << both;
  // Its host alone: the same server under another name gets neither.
  ASSERT_TRUE(p->get("http://localhost:" + std::to_string(server.port()) + "/echo"));
  EXPECT_EQ(p->html().find("Cookie:"), std::string::npos) << p->html();

  // Cookies of the option set, made into the session before any address.
  auto options = std::make_shared<SessionOptions>(false);
  // The option set has no address either, so this cookie is tied to a host at q's first request,
  // like "early" above.
  options->set_timeout(5).set_cookies("opt=2");
  auto q = SessionPage::create(options);
  ASSERT_TRUE(q->get(server.url("/echo")));
  EXPECT_NE(q->html().find("Cookie: opt=2\n"), std::string::npos) << q->html();
  ASSERT_EQ(q->cookies().size(), 1u);
  EXPECT_EQ(q->cookies()[0]["domain"], "127.0.0.1");
}

TEST_F(SessionPageTest, SlowBodiesAndStalls) {
  MisbehavingServer slow([](MisbehavingServer::Connection& c) {
    if (c.path() == "/stall") {
      // Promises 10 bytes, sends 2 and then stays silent for far longer than the page's 0.5 second
      // limit.
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: text/plain\r\n\r\nab");
      c.wait(5);
      return;
    }
    testing_support::FileAnswer how;
    // Ten bytes in pieces of two make five pieces with gaps of 0.2 seconds between them. Each gap
    // is shorter than the 0.5 second limit, though the whole body takes longer than that.
    how.trickle_piece = 2;
    how.trickle_gap = 0.2;
    c.send_file("0123456789", how);
  });
  auto p = page();
  p->set().timeout(0.5);
  EXPECT_TRUE(p->get(slow.url("/steady")));  // 1 s in all, never 0.5 s without a byte
  EXPECT_EQ(p->html(), "0123456789");
  EXPECT_THROW(p->get(slow.url("/stall"), true), http::RequestError);
  // The call's none means no limit at all; its seconds replace the page's.
  EXPECT_TRUE(p->get(slow.url("/steady"), false, {}, {}, {.timeout = nullptr}));
  EXPECT_FALSE(p->get(slow.url("/stall"), false, {}, {}, {.timeout = 0.3}));
}

TEST_F(SessionPageTest, LocalFilesAndGzip) {
  const fs::path file = dir.write("page.html", "<html><title>Local</title></html>");
  auto p = page();
  ASSERT_TRUE(p->get(server.url("/list")));
  // A local file needs no request: the page makes up a response with status 200, and its url is
  // the plain path without the scheme.
  ASSERT_TRUE(p->get("file://" + file.string()));
  EXPECT_EQ(p->url(), file.string());
  EXPECT_EQ(p->response()->status(), 200);
  EXPECT_EQ(p->title(), "Local");
  EXPECT_EQ(p->url_available(), true);  // left as the last request made it
  EXPECT_TRUE(p->get(file));

  // The body comes compressed and labelled gzip; html() has to show it unpacked.
  ASSERT_TRUE(p->get(server.url("/gzip")));
  EXPECT_EQ(p->html(), "<b>packed</b>");

  // "file:///" only at the start counts.
  ASSERT_TRUE(p->get(server.url("/echo?u=file:///x")));
  EXPECT_NE(p->html().find("target: /echo?u=file:///x"), std::string::npos);
}

TEST_F(SessionPageTest, LookupsOnTheParsedPage) {
  auto p = page();
  ASSERT_TRUE(p->get(server.url("/list")));
  EXPECT_EQ(p->ele("tag:li")->text(), "a");
  EXPECT_EQ(p->ele(".x")->text(), "b");
  EXPECT_EQ(p->eles("tag:li").size(), 2u);
  EXPECT_EQ(p->s_eles("tag:li").size(), 2u);
  // Without a locator s_ele gives the root of the parsed page.
  EXPECT_EQ(p->s_ele()->tag(), "html");
  // The second argument is a position that counts from 1, so 2 picks the second li.
  EXPECT_EQ((*p)("tag:li", 2)->text(), "b");
  // A lookup that finds nothing gives a value that tests false, and nothing is thrown.
  EXPECT_FALSE(p->ele("tag:table"));
  EXPECT_EQ(p->title(), "List");
  EXPECT_TRUE(p->to_string().starts_with("<SessionPage url=http://127.0.0.1:"));
}

TEST_F(SessionPageTest, CookiesSetterAsTheServerSeesThem) {
  auto p = page();
  // The setter is held by reference and used across several requests; what it changes shows in the
  // next request.
  auto& jar = p->set().cookies();
  jar("a=1; domain=127.0.0.1");
  // Field names of a record are accepted with capitals, and a null value is sent as an empty one,
  // "b=".
  Json record = {{"name", "b"}, {"value", nullptr}, {"Domain", "127.0.0.1"}, {"Path", "/"}};
  jar(Json::array({record}));
  ASSERT_TRUE(p->get(server.url("/echo")));
  const std::string both = p->html();
  EXPECT_TRUE(both.find("Cookie: a=1; b=\n") != std::string::npos ||
              both.find("Cookie: b=; a=1\n") != std::string::npos)
      << both;
  jar.remove("a");
  ASSERT_TRUE(p->get(server.url("/echo")));
  EXPECT_NE(p->html().find("Cookie: b=\n"), std::string::npos) << p->html();
  jar.clear();
  ASSERT_TRUE(p->get(server.url("/echo")));
  EXPECT_EQ(p->html().find("Cookie:"), std::string::npos);
}

TEST_F(SessionPageTest, PostBodies) {
  server.server().Post("/body", [](const httplib::Request& req, httplib::Response& res) {
    // The answer is the Content-Type the server got, a line break, then the body. For multipart,
    // httplib has parsed the parts into req.files, so they are listed as name=filename:content.
    std::string out = req.get_header_value("Content-Type") + "\n";
    if (req.is_multipart_form_data())
      for (const auto& [name, file] : req.files)
        out += name + "=" + file.filename + ":" + file.content + "\n";
    else
      out += req.body;
    res.set_content(out, "text/plain");
  });
  struct Case {
    const char* what;
    RequestArgs args;
    std::string expected;
  };
  // The raw body is given with its length of 3, since a plain literal would end at the NUL. Its
  // expected answer is 4 bytes: the line break after an empty Content-Type, then the three. In the
  // form, the space becomes "+", the ampersand %26, and the number 1 its digits.
  const Case cases[] = {
      {"raw", {.data = std::string("a\0b", 3)}, std::string("\na\0b", 4)},
      {"form",
       {.form = Json{{"k", "a b&"}, {"n", 1}}},
       "application/x-www-form-urlencoded\nk=a+b%26&n=1"},
      {"json", {.json = Json{{"k", "v"}}}, "application/json\n{\"k\":\"v\"}"},
  };
  auto p = page();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(p->post(server.url("/body"), false, {}, {}, c.args));
    EXPECT_EQ(p->html(), c.expected);
  }
  // A form field beside a file travels as a part too. It has no file name, hence "f=:v" with
  // nothing between the equals sign and the colon.
  ASSERT_TRUE(p->post(server.url("/body"), false, {}, {},
                      {.form = Json{{"f", "v"}},
                       .files = {{.name = "up", .filename = "x.txt", .content = "data"}}}));
  EXPECT_TRUE(p->html().starts_with("multipart/form-data; boundary=")) << p->html();
  EXPECT_NE(p->html().find("up=x.txt:data\n"), std::string::npos) << p->html();
  EXPECT_NE(p->html().find("f=:v\n"), std::string::npos) << p->html();
}

// The Content-Disposition line of each part as the server received it: a
// quote or line break in a name can neither end the name early nor add a
// header line of its own.
TEST_F(SessionPageTest, MultipartNamesArePercentEncodedAsFormsDo) {
  // The handler writes received on a server thread, and the test reads it on its own.
  std::mutex mutex;
  std::string received;
  server.server().Post("/raw", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    received = req.body;
    res.set_content("ok", "text/plain");
  });
  // Told a plain type, the server keeps the body's bytes as they came
  // rather than parse the parts.
  const Json plain = Json{{"Content-Type", "application/octet-stream"}};
  struct Case {
    std::string field, filename, line;
  };
  // Quotes become %22 everywhere. Line breaks differ: a lone LF in a field name goes out as
  // %0D%0A, in a file name as %0A. Backslashes, non-ASCII text and percent signs stay as they are,
  // so a name that already holds %22 is not escaped again.
  const Case cases[] = {
      {"up", "x.txt", "Content-Disposition: form-data; name=\"up\"; filename=\"x.txt\""},
      {"f\"2", "a\r\nX-Injected: 1.txt",
       "Content-Disposition: form-data; name=\"f%222\"; filename=\"a%0D%0AX-Injected: 1.txt\""},
      {"f", "报告 \"q\".bin",
       "Content-Disposition: form-data; name=\"f\"; filename=\"报告 %22q%22.bin\""},
      // Headless Chromium's own form sends these bytes: a field name's lone
      // line breaks go as CR LF, a file name's as they are.
      {"a\nb", "lone\rcr",
       "Content-Disposition: form-data; name=\"a%0D%0Ab\"; filename=\"lone%0Dcr\""},
      {"lone\rcr", "a\nb",
       "Content-Disposition: form-data; name=\"lone%0D%0Acr\"; filename=\"a%0Ab\""},
      {"back\\slash", "back\\slash",
       "Content-Disposition: form-data; name=\"back\\slash\"; filename=\"back\\slash\""},
      {"pct%22", "%0D.txt",
       "Content-Disposition: form-data; name=\"pct%22\"; filename=\"%0D.txt\""},
  };
  auto p = page();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(p->post(server.url("/raw"), false, {}, {},
                        {.headers = plain,
                         .files = {{.name = c.field, .filename = c.filename, .content = "data"}}}));
    std::string body;
    {
      // The lock covers the copy alone. Held across the next post, it would block the handler,
      // which takes the same mutex, and the request could not finish.
      std::lock_guard lock(mutex);
      body = received;
    }
    std::vector<std::string> lines;
    // Splits the body at each CR LF: boundary, disposition, type, blank line, data, closing
    // boundary, which makes the six lines asked for below. A line break that escaped from a name
    // would add a line and shift the ones after it, so the checks by position would fail.
    for (std::size_t at = 0, end; (end = body.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(body.substr(at, end - at));
    ASSERT_GE(lines.size(), 6u) << body;
    EXPECT_EQ(lines[1], c.line);
    EXPECT_EQ(lines[2], "Content-Type: application/octet-stream");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "data");
  }
  // A form field's name goes the same way; its value is the caller's bytes.
  ASSERT_TRUE(p->post(server.url("/raw"), false, {}, {},
                      {.headers = plain,
                       .form = Json{{"k\"\r\nX: 1", "v\"1"}},
                       .files = {{.name = "up", .filename = "x", .content = "d"}}}));
  std::lock_guard lock(mutex);
  EXPECT_NE(
      received.find("\r\nContent-Disposition: form-data; name=\"k%22%0D%0AX: 1\"\r\n\r\nv\"1\r\n"),
      std::string::npos)
      << received;
}

TEST_F(SessionPageTest, ThreadsSendOnOneSession) {
  // One page, and so one session, serves all the threads: 4 threads with 5 requests each must give
  // 20 good answers.
  auto p = page();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k)
        if (p->get(server.url("/list"))) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 20);
}

TEST_F(SessionPageTest, MadeFromASessionSharesItsJarAndHeaderMapping) {
  server.server().Get("/give", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "from_page=1; Path=/");
    res.set_content("ok", "text/plain");
  });
  auto given = std::make_shared<http::Session>(http::Headers{{"X-Given", "g"}});
  // The page gets its own session object, but its cookie jar is the given one's. The headers move
  // to the page's side as a shared mapping, which is why the page's own session shows none: with
  // them in both places they would be sent twice.
  auto p = SessionPage::create(given);
  ASSERT_NE(p->session(), given) << "a session object of its own";
  EXPECT_TRUE(p->session()->headers().empty());
  EXPECT_EQ(given->headers().get("X-Given"), "g") << "the given session keeps its headers";

  // One jar: a cookie stored through either is seen by both.
  given->set_cookie({.name = "from_given", .value = "2", .domain = "127.0.0.1"});
  ASSERT_TRUE(p->get(server.url("/give")));
  // One cookie was stored through the given session and one came from the server by way of the
  // page; both sides count 2.
  EXPECT_EQ(given->cookies().size(), 2u);
  EXPECT_EQ(p->cookies(true).size(), 2u);

  // The page's headers are the given session's mapping: they are sent once, and a header
  // the page sets shows on the given session.
  p->set().header("X-Later", "l");
  EXPECT_EQ(given->headers().get("X-Later"), "l");
  ASSERT_TRUE(p->get(server.url("/echo")));
  EXPECT_NE(p->html().find("X-Given: g\n"), std::string::npos) << p->html();
  EXPECT_NE(p->html().find("X-Later: l\n"), std::string::npos) << p->html();
  EXPECT_EQ(p->html().find("User-Agent"), std::string::npos) << "no session defaults";
  // New headers for the page are its own.
  p->set().headers(Json{{"X-Own", "o"}});
  EXPECT_FALSE(given->headers().contains("X-Own"));
  EXPECT_TRUE(given->headers().contains("X-Later"));
}

TEST_F(SessionPageTest, ProxiesOfThePageAndOfItsOptionSet) {
  HttpServer proxy;
  proxy.server().Get(R"(http://([^/]+)(/.*))",
                     [](const httplib::Request& req, httplib::Response& res) {
                       res.set_content("proxied " + std::string(req.matches[2]), "text/plain");
                     });
  const std::string target = server.url("/echo");
  auto options = std::make_shared<SessionOptions>(false);
  // The first argument is the proxy for http and the second the one for https, none here. A
  // request that bypassed the proxy would answer with the echo text and not with "proxied".
  options->set_timeout(5).set_retry(0).set_proxies(proxy.url(""), nullptr);
  auto p = SessionPage::create(options);
  ASSERT_TRUE(p->get(target));
  EXPECT_EQ(p->html(), "proxied /echo");
  p->set().proxies(std::nullopt, proxy.url(""));  // an https proxy only: http goes direct
  ASSERT_TRUE(p->get(target));
  EXPECT_TRUE(p->html().starts_with("target: /echo\n")) << p->html();
  p->set().proxies(proxy.url(""));
  ASSERT_TRUE(p->get(target));
  EXPECT_EQ(p->html(), "proxied /echo");
}

// Stands in for a server: any address sent to it gets a fixed 200 page and is given back as the
// final address. The page can thus stand at a host name that the test does not serve, with no name
// lookup.
struct Answer : http::Adapter {
  http::Response send(std::string_view, std::string_view url,
                      const http::RequestOptions&) override {
    return {.status = 200, .url = std::string(url), .headers = {}, .body = "<p>here</p>"};
  }
};

TEST_F(SessionPageTest, CookiesFilteredToTheRegistrableDomainOfTheAddress) {
  auto p = page();
  auto s = p->session();
  // Each cookie is named after its domain, with "at " in front so that the one without a domain
  // still has a name.
  for (const char* domain : {"shop.example.co.uk", ".example.co.uk", "a.b.example.co.uk",
                             "notexample.co.uk", "example.com", ""})
    s->set_cookie({.name = std::string("at ") + domain, .value = "1", .domain = domain});
  auto names = [](const automation::CookiesList& list) {
    std::vector<std::string> out;
    for (const Json& c : list) out.push_back(c["name"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(p->cookies().size(), 6u) << "no address yet: every cookie";
  // Mounted before the request, so that addresses with this prefix go to the adapter and not to
  // the network.
  s->mount("http://www.shop.example.co.uk/", std::make_shared<Answer>());
  ASSERT_TRUE(p->get("http://www.shop.example.co.uk/x"));
  // co.uk is a public suffix, so the registrable domain of the address is example.co.uk. A cookie
  // of the sibling a.b.example.co.uk is listed as well, one without a domain is kept, and
  // example.com is left out.
  EXPECT_EQ(names(p->cookies()),
            (std::vector<std::string>{"at ", "at .example.co.uk", "at a.b.example.co.uk",
                                      "at notexample.co.uk", "at shop.example.co.uk"}));
  EXPECT_EQ(p->cookies(true).size(), 6u);

  // Kept in a variable because items() refers to the record it is called on; looped over straight
  // from the call's result, the list would be gone before the loop read it.
  const automation::CookiesList brief = p->cookies(true);
  std::string keys;
  for (const auto& [k, v] : brief[0].items()) keys += k + " ";
  EXPECT_EQ(keys, "name value domain ");
  // The second argument asks for complete records in place of the name, value and domain checked
  // above.
  EXPECT_EQ(p->cookies(true, true)[0].size(), 15u) << "every field of the jar's cookie";
}

}  // namespace
