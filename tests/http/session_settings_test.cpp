/*
 * Checks how session-wide settings combine with the options of a single request, and what copies
 * of a session share. The routes echo what reached the server, so expectations are written as
 * bodies with fields split by a bar. Adapters and a local proxy stand in for hosts that do not
 * exist. In several tests the same session is given new settings between requests, so the order of
 * the steps matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "http/client.h"
#include "tests/http/raw_server.h"
#include "tests/support/http_server.h"

namespace {

using testing_support::HttpServer;

// The routes here report the request as the server received it, so the tests check what was sent
// and not what the session believes it sent.
class SessionSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/who", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.target + "|" + req.get_header_value("Authorization"), "text/plain");
    });
    server.server().Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(server.port()) + "/who");
    });
    // Three fields in order: X-Map, User-Agent, Cookie. A missing header leaves its field empty.
    server.server().Get("/seen", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("X-Map") + "|" + req.get_header_value("User-Agent") +
                          "|" + req.get_header_value("Cookie"),
                      "text/plain");
    });
    server.server().Get("/give", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "given=1; Path=/");
      res.set_content("ok", "text/plain");
    });
  }
  HttpServer server;
};

TEST_F(SessionSettingsTest, AuthAndParamsOnEveryRequest) {
  http::Session s;
  http::SessionSettings settings;
  settings.auth = http::Auth{"user", "pa:ss"};
  settings.params = {{"a", "1 2"}, {"b", "é"}};
  s.set_settings(settings);
  // Session parameters come before the request's own, the space becomes %20, é is sent as its two
  // UTF-8 bytes, and the fragment is not sent. The colon inside the password stays part of the
  // password.
  EXPECT_EQ(s.get(server.url("/who#frag"), {.params = {{"c", "3"}}}).body,
            "/who?a=1%202&b=%C3%A9&c=3|Basic dXNlcjpwYTpzcw==");
  // A query already in the URL stays in front and the parameters follow after an ampersand. The 18
  // characters compared end right after "&b".
  EXPECT_EQ(s.get(server.url("/who?x=0")).body.substr(0, 18), "/who?x=0&a=1%202&b");
  // A request's own auth, then its own header, win.
  EXPECT_TRUE(
      s.get(server.url("/who"), {.auth = http::Auth{"o", "p"}}).body.ends_with("|Basic bzpw"));
  EXPECT_TRUE(s.get(server.url("/who"), {.headers = {{"Authorization", "Bearer x"}}})
                  .body.ends_with("|Bearer x"));
  // Leaving the origin drops the credentials.
  settings.params.clear();
  // auth is still set here, so the empty field after the bar comes from the change of host and not
  // from missing credentials. Without the parameters the target is plain /who.
  s.set_settings(settings);
  EXPECT_EQ(s.get(server.url("/away")).body, "/who|");
}

TEST_F(SessionSettingsTest, RedirectLimitAndCopies) {
  http::Session s;
  http::SessionSettings settings;
  settings.max_redirects = 0;
  s.set_settings(settings);
  // /away needs one redirect, so a limit of 0 fails and the request's own limit of 1 is just
  // enough.
  EXPECT_THROW(s.get(server.url("/away")), http::RequestError);
  EXPECT_NO_THROW(s.get(server.url("/away"), {.max_redirects = 1}));
  http::Session copy = s.copy();
  EXPECT_EQ(copy.settings().max_redirects, 0);
}

// Answers without a network by echoing method, URL and X-Session, or "-" when that header is
// absent. The echo shows whether the session merged its own headers into the options before
// calling the adapter.
struct Canned : http::Adapter {
  http::Response send(std::string_view method, std::string_view url,
                      const http::RequestOptions& options) override {
    http::Response r;
    r.status = 200;
    r.url = std::string(url);
    r.body = std::string(method) + " " + std::string(url) + " " +
             options.headers.get("X-Session").value_or("-");
    return r;
  }
};

TEST_F(SessionSettingsTest, AdaptersByPrefixAndHooks) {
  http::Session s({{"X-Session", "yes"}});
  s.mount("mem://", std::make_shared<Canned>());
  // A prefix can reach into the path of a real server: /who/inner/z goes to the adapter, while
  // /who does not match and goes over the network.
  s.mount(server.url("/who/inner"), std::make_shared<Canned>());
  // Starts from the session's current settings, which include the adapters just mounted, and adds
  // a hook to them.
  http::SessionSettings settings = s.settings();
  int seen = 0;
  // The hook gets the response by reference, so the "!" it appends shows in the body the caller
  // receives. It counts into a local variable, which has to live as long as requests are made.
  settings.hooks["response"].push_back([&](http::Response& r) {
    ++seen;
    r.body += "!";
  });
  s.set_settings(settings);
  // An adapter answers even a scheme the network side refuses.
  EXPECT_EQ(s.get("mem://x/y").body, "GET mem://x/y yes!");
  EXPECT_EQ(s.post(server.url("/who/inner/z")).body,
            "POST " + server.url("/who/inner/z") + " yes!");
  EXPECT_EQ(s.get(server.url("/who")).body, "/who|!");
  // Two adapter answers and one from the network: hooks run for both kinds.
  EXPECT_EQ(seen, 3);
  EXPECT_THROW(s.get("ftp://127.0.0.1/"), http::RequestError);
}

TEST_F(SessionSettingsTest, ShallowCopiesShareJarHeaderMapAndAdapters) {
  // Held by pointer so that the test can destroy the source while the copy lives on.
  auto source = std::make_unique<http::Session>(http::Headers{{"User-Agent", "src"}});
  http::SessionSettings settings;
  settings.max_redirects = 5;
  source->set_settings(settings);
  http::Session copy = source->shallow_copy();
  // Compares the pointers: both sessions use one map, not two with equal contents.
  EXPECT_EQ(copy.header_map(), source->header_map());

  // Cookies, stored by a server or set by hand, show through both.
  copy.get(server.url("/give"));
  // The domain is given so that the cookie matches the test server's address and goes out with the
  // one from /give.
  source->set_cookie({.name = "hand", .value = "2", .domain = "127.0.0.1"});
  EXPECT_EQ(copy.cookies().size(), 2u);
  EXPECT_EQ(source->cookies(), copy.cookies());
  // So does a header set in the mapping, and a mounted adapter.
  source->header_map()->set("X-Map", "m");
  EXPECT_EQ(copy.get(server.url("/seen")).body, "m|src|given=1; hand=2");
  copy.mount("mem://", std::make_shared<Canned>());
  // Mounted on the copy, used through the source. The "-" is there because the shared map has no
  // X-Session.
  EXPECT_EQ(source->get("mem://a").body, "GET mem://a -");

  // Settings and a mapping of its own stay with the session they are given to.
  copy.change_settings([](http::SessionSettings& s) { s.max_redirects = 1; });
  EXPECT_EQ(source->settings().max_redirects, 5);
  ASSERT_EQ(source->settings().adapters.size(), 1u) << "changing settings keeps the adapters";
  // Replaces the copy's map instead of editing the shared one, so the source keeps "src". From
  // here on a header set in one map no longer shows in the other.
  copy.set_headers({{"User-Agent", "own"}});
  EXPECT_EQ(source->headers().get("User-Agent"), "src");
  // Without a mapping a session sends no headers of its own.
  source->set_header_map(nullptr);
  EXPECT_TRUE(source->headers().empty());
  // X-Map and User-Agent are both gone, but the cookies still go out: the jar does not depend on
  // the header map.
  EXPECT_EQ(source->get(server.url("/seen")).body, "||given=1; hand=2");

  // The jar outlives the session that made it.
  source.reset();
  // The copy clears and then uses the shared jar after the source is gone. "own" remains from the
  // copy's separate map, which has no X-Map.
  copy.clear_cookies();
  EXPECT_EQ(copy.get(server.url("/seen")).body, "|own|");
}

// Sets an environment variable for the length of a scope and puts back the earlier state at its
// end, also when a test returns early from a failed assertion.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string before setenv, which may overwrite the storage getenv
    // points to.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // Unset and empty are different states: a variable that did not exist is removed again, not
    // left empty.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name must outlive this object; the string literals used below
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SessionSettingsTest, ProxiesOfTheSessionPerSchemeAndFromTheEnvironment) {
  HttpServer proxy;
  // A proxy gets the whole URL as the request target.
  proxy.server().Get(
      R"(http://([^/]+)(/.*))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("proxied " + std::string(req.matches[1]) + std::string(req.matches[2]),
                        "text/plain");
      });
  ScopedEnv http_proxy("http_proxy", proxy.url(""));
  // Both spellings are emptied so that exceptions set on the machine running the tests cannot
  // bypass the proxy for 127.0.0.1.
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");
  // Nothing listens there: only a proxy answers.
  const std::string host = "127.0.0.1:" + std::to_string(http_testing::closed_port());
  const std::string target = "http://" + host + "/who";

  http::Session s;
  // http_proxy is already set at this point, so a session that read it would get an answer instead
  // of an error.
  EXPECT_THROW(s.get(target), http::RequestError) << "the environment is not read by default";
  http::SessionSettings settings;
  settings.proxies.http = proxy.url("");
  s.set_settings(settings);
  EXPECT_EQ(s.get(target).body, "proxied " + host + "/who");
  // A request's own proxy wins; the https one is not used for http.
  HttpServer other;
  other.server().Get(R"(http://[^/]+/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("other", "text/plain");
  });
  EXPECT_EQ(s.get(target, {.proxies = {.http = other.url("")}}).body, "other");
  // With http empty the http URL goes straight to the server, which sees the target /who. Through
  // the https proxy it would have come back as "proxied".
  settings.proxies = {.http = "", .https = proxy.url("")};
  s.set_settings(settings);
  EXPECT_EQ(s.get(server.url("/who")).body, "/who|");

  settings.trust_env = true;
  s.set_settings(settings);
  // The http entry is still empty, and with trust_env on the environment's proxy is used in its
  // place.
  EXPECT_EQ(s.get(target).body, "proxied " + host + "/who");
}

}  // namespace
