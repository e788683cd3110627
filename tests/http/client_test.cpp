/*
 * Drives http::Session against servers in the same process and checks what goes over the wire and
 * what comes back. Nearly all tests share a fixture with one server and one session, and many
 * routes report the request they got, so a test reads from the response body what the client
 * really sent. Where exact bytes or a count of connections matter, a raw server is used instead. A
 * session keeps cookies and connections between requests, so the order of calls within a test is
 * part of what it checks.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/http/raw_server.h"
#include "tests/support/http_server.h"

namespace {

using http::ErrorKind;
using http::Headers;
using http::RequestError;
using testing_support::HttpServer;

// Gives nullopt when the request succeeds, so a comparison with a kind fails then too. Exceptions
// other than RequestError pass through and fail the test.
std::optional<ErrorKind> error_of(const std::function<void()>& request) {
  try {
    request();
  } catch (const RequestError& e) {
    return e.kind();
  }
  return std::nullopt;
}

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get(R"(/status/(\d+))",
                        [](const httplib::Request& req, httplib::Response& res) {
                          res.status = std::stoi(req.matches[1]);
                          // (cpp-httplib would write a body after a 204 too)
                          if (res.status != 204)
                            res.set_content("body of " + std::string(req.matches[1]), "text/plain");
                        });
    // Answers with the request headers it was asked about, one "name=value" line each.
    server.server().Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
      std::string out;
      // req.params is sorted by name, so the expected bodies below are in alphabetical order, not
      // that of the query. A header sent twice shows as "name=a|b", and an absent one as "name="
      // with nothing after it.
      for (const auto& [name, value] : req.params) {
        out += name + "=";
        for (std::size_t i = 0; i < req.get_header_value_count(name); ++i)
          out += (i ? "|" : "") + req.get_header_value(name, i);
        out += "\n";
      }
      res.set_content(out, "text/plain");
    });
  }

  // Declared before session so that it is destroyed after it: the session drops its kept
  // connections first and the server does not wait for them.
  HttpServer server;
  http::Session session;
};

TEST_F(Client, StatusAndBodyOfEveryStatusWithoutError) {
  for (int status : {200, 201, 204, 404, 500, 503}) {
    auto url = server.url("/status/" + std::to_string(status));
    auto response = session.get(url);
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.url, url);
    EXPECT_EQ(response.body, status == 204 ? "" : "body of " + std::to_string(status));
    EXPECT_EQ(response.headers.get("content-type"),
              status == 204 ? std::nullopt : std::optional<std::string>("text/plain"));
  }
}

TEST_F(Client, SendsSessionHeadersUnderRequestHeaders) {
  session.set_headers({{"User-Agent", "agent/1"}, {"X-Session", "s"}, {"Accept", "*/*"}});
  auto response =
      session.get(server.url("/headers?User-Agent&X-Session&X-Request&X-Empty&Accept"),
                  {.headers = {{"user-agent", "mine"}, {"X-Request", "r"}, {"X-Empty", ""}}});
  // The request's "user-agent" replaces the session's "User-Agent" although the case differs; if
  // both were sent, the two values would show here joined by "|".
  EXPECT_EQ(response.body, "Accept=*/*\nUser-Agent=mine\nX-Empty=\nX-Request=r\nX-Session=s\n");
  EXPECT_EQ(session.headers().get("User-Agent"), "agent/1")
      << "a request leaves the session as it was";
}

TEST_F(Client, SendsOnlyTheHeadersItIsGiven) {
  session.set_headers({});
  auto response = session.get(server.url("/headers?Accept&User-Agent&Accept-Encoding&Expect"));
  EXPECT_EQ(response.body, "Accept=\nAccept-Encoding=\nExpect=\nUser-Agent=\n");
}

TEST_F(Client, DefaultHeadersAreSent) {
  auto response = session.get(server.url("/headers?User-Agent&Accept&Accept-Encoding&Connection"));
  EXPECT_EQ(response.body,
            "Accept=*/*\nAccept-Encoding=gzip, deflate\nConnection=keep-alive\n"
            "User-Agent=reelharbor-http/0.1\n");
}

TEST_F(Client, RefusesHeaderTextThatWouldStartAnotherLine) {
  std::atomic<int> requests = 0;
  server.server().Get("/count", [&](const httplib::Request&, httplib::Response&) { ++requests; });
  // CR and LF would end the header line, and a space or a colon is not allowed in a name. The
  // explicit length 3 keeps the zero byte, at which a plain literal would end.
  const Headers bad[] = {
      {{"X-Bad", "a\r\nInjected: yes"}},
      {{"X-Bad", "a\nb"}},
      {{"X-Bad", std::string("a\0b", 3)}},
      {{"Bad Name", "v"}},
      {{"Bad:Name", "v"}},
      {{"", "v"}},
  };
  for (const auto& headers : bad) {
    EXPECT_EQ(error_of([&] { session.get(server.url("/count"), {.headers = headers}); }),
              ErrorKind::other)
        << headers.begin()->name;
  }
  // An error alone could also come after sending; the count shows that nothing reached the route.
  EXPECT_EQ(requests, 0);
}

TEST(ClientHeaders, ReceivedInWireOrderWithRepeatsAndAnyCase) {
  // Fixed bytes, since the order, the case of the names and the folded line have to arrive just as
  // written.
  http_testing::RawServer raw(
      "HTTP/1.1 200 OK\r\n"
      "Zeta: 1\r\n"
      "alpha: 2\r\n"
      "Set-Cookie: a=1\r\n"
      "X-Folded: one\r\n"
      "  two\r\n"
      "set-cookie: b=2\r\n"
      "Content-Length: 2\r\n"
      "Connection: close\r\n"
      "\r\n"
      "ok");
  http::Session session;
  auto response = session.get(raw.url());
  std::vector<std::string> names;
  for (const auto& entry : response.headers) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "Set-Cookie", "X-Folded",
                                             "set-cookie", "Content-Length", "Connection"}));
  EXPECT_EQ(response.headers.get("ZETA"), "1");
  EXPECT_EQ(response.headers.get_all("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  // The continuation line is joined to its value with a single space, its indent dropped, and adds
  // no entry of its own to the names above.
  EXPECT_EQ(response.headers.get("x-folded"), "one two");
  EXPECT_EQ(response.body, "ok");
}

TEST_F(Client, PostSendsTheBodyAsGiven) {
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " [" + req.get_header_value("Content-Type") + "] " + req.body,
                    "text/plain");
  });
  // The brackets show the Content-Type received. libcurl gives a POST the form type by default, so
  // "[]" proves that the client adds none of its own.
  const struct {
    Headers headers;
    std::string body;
    const char* expected;
  } cases[] = {
      {{{"Content-Type", "application/x-www-form-urlencoded"}},
       "a=1&b=2",
       "POST [application/x-www-form-urlencoded] a=1&b=2"},
      {{{"Content-Type", "application/json"}},
       R"({"k": "v"})",
       R"(POST [application/json] {"k": "v"})"},
      {{}, "raw text", "POST [] raw text"},
      {{}, "", "POST [] "},
      {{}, std::string(3 << 20, 'x'), nullptr},  // large enough for libcurl to want Expect
  };
  for (const auto& c : cases) {
    auto response = session.post(server.url("/echo"), {.headers = c.headers, .body = c.body});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.expected ? c.expected : "POST [] " + c.body);
  }
}

TEST_F(Client, HeadGetsHeadersWithoutBody) {
  // cpp-httplib answers HEAD from the Get route, so Content-Length says 1000 while no body
  // follows.
  server.server().Get("/resource", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Resource", "yes");
    res.set_content(std::string(1000, 'r'), "text/plain");
  });
  session.set_headers({});  // the test server compresses what a client accepts compressed
  auto response = session.head(server.url("/resource"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("x-resource"), "yes");
  EXPECT_EQ(response.headers.get("content-length"), "1000");
  EXPECT_EQ(response.body, "");
}

TEST_F(Client, CloseLetsTheKeptConnectionGoAndTheSessionGoesOn) {
  // The client's port identifies its connection: the same port twice means the connection was
  // reused. The body is the port, a space and the Cookie header, which is empty on the first
  // request, so the tests below compare only what stands before the space.
  server.server().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Set-Cookie", "kept=1; Path=/");
    res.set_content(std::to_string(req.remote_port) + " " + req.get_header_value("Cookie"),
                    "text/plain");
  });
  const std::string first = session.get(server.url("/port")).body;
  const std::string reused = session.get(server.url("/port")).body;
  EXPECT_EQ(reused.substr(0, reused.find(' ')), first.substr(0, first.find(' ')));
  session.close();
  const std::string fresh = session.get(server.url("/port")).body;
  EXPECT_NE(fresh.substr(0, fresh.find(' ')), first.substr(0, first.find(' ')));
  // Closing drops the connection and not the cookies.
  EXPECT_EQ(fresh.substr(fresh.find(' ') + 1), "kept=1");
  session.close();
  session.close();  // nothing kept: nothing to do
}

TEST_F(Client, CookiesStayWithTheirSession) {
  server.server().Get("/set", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Set-Cookie", "token=" + req.get_param_value("v") + "; Path=/");
  });
  server.server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "login=yes; Path=/");
    res.set_redirect("/cookie");
  });
  server.server().Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  http::Session other;
  session.get(server.url("/set?v=first"));
  other.get(server.url("/set?v=second"));
  EXPECT_EQ(session.get(server.url("/cookie")).body, "token=first");
  EXPECT_EQ(other.get(server.url("/cookie")).body, "token=second");
  EXPECT_EQ(http::Session().get(server.url("/cookie")).body, "");

  // A cookie set by a redirecting response counts for the next hop.
  auto both = other.get(server.url("/login")).body;
  EXPECT_TRUE(both == "token=second; login=yes" || both == "login=yes; token=second") << both;

  auto cookies = session.cookies();
  // The login cookie went to other alone, so this jar still holds just its own.
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name, "token");
  EXPECT_EQ(cookies[0].value, "first");
  EXPECT_EQ(cookies[0].domain, "127.0.0.1");
  EXPECT_EQ(cookies[0].path, "/");

  session.clear_cookies();
  EXPECT_TRUE(session.cookies().empty());
  session.set_cookie({.name = "given", .value = "v1", .domain = "127.0.0.1"});
  EXPECT_EQ(session.get(server.url("/cookie")).body, "given=v1");
  EXPECT_EQ(session.cookies(),
            (std::vector<http::Cookie>{{.name = "given", .value = "v1", .domain = "127.0.0.1"}}));
  // A control character such as a tab is refused as a bad argument, before a request is made.
  EXPECT_THROW(session.set_cookie({.name = "bad", .value = "a\tb", .domain = "127.0.0.1"}),
               std::invalid_argument);

  // A cookie without a domain is kept as it is given until a request binds it to its host.
  const http::Cookie domainless{.name = "nowhere", .value = "1", .domain = "", .path = "/p"};
  session.set_cookie(domainless);
  // Same name, domain and path, so this call replaces the one before: the count is two because
  // "given" is still there.
  session.set_cookie({.name = "nowhere", .value = "2", .domain = "", .path = "/p"});
  ASSERT_EQ(session.cookies().size(), 2u);
  EXPECT_EQ(session.cookies()[1].domain, "");
  EXPECT_EQ(session.cookies()[1].value, "2") << "set again, it is replaced";
  EXPECT_EQ(session.get(server.url("/cookie")).body, "given=v1") << "its path is /p";
  ASSERT_EQ(session.cookies().size(), 2u);
  // The request bound the cookie to its host although the path kept it from being sent.
  EXPECT_EQ(session.cookies()[1].domain, "127.0.0.1");
  session.remove_cookies("nowhere");
  EXPECT_EQ(session.cookies().size(), 1u);
}

TEST_F(Client, ACookieWithoutADomainGoesToTheHostOfTheNextRequestAlone) {
  // Hosts of their own through the server as a proxy, so that a subdomain can be asked.
  server.server().Get(R"(http://(www\.)?jar\.test/cookie)",
                      [](const httplib::Request& req, httplib::Response& res) {
                        res.set_content(req.get_header_value("Cookie"), "text/plain");
                      });
  auto sent = [&](const std::string& host) {
    return session.get("http://" + host + "/cookie", {.proxies = {.http = server.url("")}}).body;
  };
  session.set_cookie({.name = "login", .value = "1", .domain = ""});
  EXPECT_EQ(sent("jar.test"), "login=1") << "sent with the request that binds it";
  ASSERT_EQ(session.cookies().size(), 1u);
  EXPECT_EQ(session.cookies()[0].domain, "jar.test");
  EXPECT_EQ(sent("jar.test"), "login=1");
  EXPECT_EQ(sent("www.jar.test"), "") << "the host alone, not its subdomains";
  // Bound once: a later host does not take it over.
  session.set_cookie({.name = "second", .value = "2", .domain = ""});
  EXPECT_EQ(sent("www.jar.test"), "second=2");
  EXPECT_EQ(sent("jar.test"), "login=1");
}

TEST_F(Client, CookiesGoWhereTheirDomainPathSecureFlagAndExpiryAllow) {
  // The requests name a host of their own through the server as a proxy: libcurl counts
  // plain http to 127.0.0.1 and localhost as secure, as browsers do.
  server.server().Get(R"(http://jar\.test/(a/)?cookie)",
                      [](const httplib::Request& req, httplib::Response& res) {
                        res.set_content(req.get_header_value("Cookie"), "text/plain");
                      });
  struct Case {
    http::Cookie cookie;
    bool on_root, under_a;
  };
  // The two flags are for /cookie and /a/cookie. A leading dot in the domain changes nothing for
  // the host itself. "secure" is kept back because the request is plain http, and expires counts
  // seconds since 1970, so 1000 is long past and 4102444800 far ahead.
  const Case cases[] = {
      {{.name = "plain", .value = "1", .domain = "jar.test"}, true, true},
      {{.name = "sub", .value = "1", .domain = ".jar.test"}, true, true},
      {{.name = "under_a", .value = "1", .domain = "jar.test", .path = "/a"}, false, true},
      {{.name = "secure", .value = "1", .domain = "jar.test", .secure = true}, false, false},
      {{.name = "expired", .value = "1", .domain = "jar.test", .expires = 1000}, false, false},
      {{.name = "future", .value = "1", .domain = "jar.test", .expires = 4102444800}, true, true},
      {{.name = "other_host", .value = "1", .domain = "other.test"}, false, false},
      {{.name = "child_only", .value = "1", .domain = "www.jar.test"}, false, false},
  };
  for (const Case& c : cases) session.set_cookie(c.cookie);
  auto sent = [&](const std::string& path) {
    std::vector<std::string> names;
    const std::string header =
        session.get("http://jar.test" + path, {.proxies = {.http = server.url("")}}).body;
    // Walks a header such as "plain=1; sub=1": the first pair ends at 7 and the next starts at 9,
    // past the separator. After the last pair find gives npos, min turns it into the length, and
    // end + 2 ends the loop. An empty header yields no names.
    for (std::size_t start = 0; start < header.size();) {
      const std::size_t end = std::min(header.find("; ", start), header.size());
      const std::string pair = header.substr(start, end - start);
      names.push_back(pair.substr(0, pair.find('=')));
      start = end + 2;
    }
    return names;
  };
  const std::vector<std::string> root = sent("/cookie"), under_a = sent("/a/cookie");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie.name);
    // The bool counts as 0 or 1, so a cookie sent twice fails as well.
    EXPECT_EQ(std::count(root.begin(), root.end(), c.cookie.name), c.on_root);
    EXPECT_EQ(std::count(under_a.begin(), under_a.end(), c.cookie.name), c.under_a);
  }
  std::vector<std::string> listed;
  for (const http::Cookie& c : session.cookies()) listed.push_back(c.name);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "expired"), 0) << "an expired cookie is gone";
  // Cookies that matched neither request stay in the jar; only the expired one is left out, so 7
  // of 8 remain.
  EXPECT_EQ(listed.size(), std::size(cases) - 1);
}

TEST_F(Client, RefusesOtherSchemesBeforeConnecting) {
  http_testing::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const std::string port = std::to_string(raw.port());
  // The port is that of a listening server, so an attempt to connect would raise its count.
  const std::string urls[] = {
      "ftp://127.0.0.1:" + port + "/",
      "gopher://127.0.0.1:" + port + "/",
      "telnet://127.0.0.1:" + port,
      "file:///etc/hostname",
      "127.0.0.1:" + port + "/",
      "localhost/",
      "",
  };
  for (const auto& url : urls) {
    EXPECT_EQ(error_of([&] { session.get(url); }), ErrorKind::bad_scheme) << url;
    EXPECT_EQ(error_of([&] { session.post(url); }), ErrorKind::bad_scheme) << url;
  }
  // Has to come before the last request, which does connect.
  EXPECT_EQ(raw.connections(), 0);
  EXPECT_EQ(session.get("HTTP://127.0.0.1:" + port + "/").status, 200) << "schemes ignore case";
}

TEST_F(Client, ConnectFailureToAClosedPort) {
  auto url = "http://127.0.0.1:" + std::to_string(http_testing::closed_port()) + "/";
  try {
    session.get(url, {.connect_timeout = 5});
    FAIL() << "connected to a closed port";
  } catch (const RequestError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::connect);
    EXPECT_NE(std::string(e.what()), "");
  }
}

TEST_F(Client, RefusesTimeLimitsThatAreNotPositive) {
  // To libcurl a connect timeout of zero means its default, not no time at all, so zero is refused
  // like a negative value. The exception is invalid_argument, which error_of would not catch.
  for (double limit : {0.0, -1.0}) {
    EXPECT_THROW(session.get(server.url("/status/200"), {.connect_timeout = limit}),
                 std::invalid_argument);
    EXPECT_THROW(session.get(server.url("/status/200"), {.read_timeout = limit}),
                 std::invalid_argument);
  }
}

// Sets one environment variable for a test's length.
class ScopedEnv {
 public:
  // The old value is copied at once because setenv may invalidate the pointer getenv returned.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // An empty old_ means the variable was not set, which differs from set to an empty string, so
    // it is removed again.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the object; the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(Client, ProxiesOnlyWhenGivenOrAskedForFromTheEnvironment) {
  HttpServer proxy;
  // A proxy gets the whole URL as the request target.
  proxy.server().Get(R"(http://[^/]+(/.*))",
                     [](const httplib::Request& req, httplib::Response& res) {
                       res.set_content("proxied " + std::string(req.matches[1]), "text/plain");
                     });
  server.server().Get("/where", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  // libcurl reads these variables by itself, so the "direct" answer below shows that the client
  // overrides that unless asked.
  ScopedEnv http_proxy("http_proxy", proxy.url(""));
  ScopedEnv all_proxy("ALL_PROXY", proxy.url(""));
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");

  // Destroyed before the servers, so that they need not wait for its idle connections.
  http::Session local;
  const auto url = server.url("/where");
  EXPECT_EQ(local.get(url).body, "direct");
  EXPECT_EQ(local.get(url, {.proxies_from_environment = true}).body, "proxied /where");
  EXPECT_EQ(local.get(url, {.proxies = {.http = proxy.url("")}}).body, "proxied /where");
  EXPECT_EQ(local.get(url, {.proxies = {.https = proxy.url("")}}).body, "direct")
      << "an https proxy is not used for http";
  // The .invalid domain is reserved and never resolves, so this succeeds only if the name goes to
  // the proxy unresolved.
  EXPECT_EQ(local.get("http://example.invalid/where", {.proxies = {.http = proxy.url("")}}).body,
            "proxied /where");
}

}  // namespace
