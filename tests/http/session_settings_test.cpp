#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/client.h"
#include "tests/support/http_server.h"

namespace {

using testing_support::HttpServer;

class SessionSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/who", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.target + "|" + req.get_header_value("Authorization"), "text/plain");
    });
    server.server().Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(server.port()) + "/who");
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
  EXPECT_EQ(s.get(server.url("/who#frag"), {.params = {{"c", "3"}}}).body,
            "/who?a=1%202&b=%C3%A9&c=3|Basic dXNlcjpwYTpzcw==");
  EXPECT_EQ(s.get(server.url("/who?x=0")).body.substr(0, 18), "/who?x=0&a=1%202&b");
  // A request's own auth, then its own header, win.
  EXPECT_TRUE(
      s.get(server.url("/who"), {.auth = http::Auth{"o", "p"}}).body.ends_with("|Basic bzpw"));
  EXPECT_TRUE(s.get(server.url("/who"), {.headers = {{"Authorization", "Bearer x"}}})
                  .body.ends_with("|Bearer x"));
  // Leaving the origin drops the credentials.
  settings.params.clear();
  s.set_settings(settings);
  EXPECT_EQ(s.get(server.url("/away")).body, "/who|");
}

TEST_F(SessionSettingsTest, RedirectLimitAndCopies) {
  http::Session s;
  http::SessionSettings settings;
  settings.max_redirects = 0;
  s.set_settings(settings);
  EXPECT_THROW(s.get(server.url("/away")), http::RequestError);
  EXPECT_NO_THROW(s.get(server.url("/away"), {.max_redirects = 1}));
  http::Session copy = s.copy();
  EXPECT_EQ(copy.settings().max_redirects, 0);
}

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
  s.mount(server.url("/who/inner"), std::make_shared<Canned>());
  http::SessionSettings settings = s.settings();
  int seen = 0;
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
  EXPECT_EQ(seen, 3);
  EXPECT_THROW(s.get("ftp://127.0.0.1/"), http::RequestError);
}

}  // namespace
