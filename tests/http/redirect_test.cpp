/*
 * Runs a real session against a loopback server whose routes redirect in known ways, and reads the
 * outcome from the final body, status and URL. The fixture sets up the hop chain and the routes
 * for redirect codes; single tests add routes of their own before sending a request. What is
 * checked is the hop limit, the change of method, what a streaming callback gets to see, which
 * headers cross to another origin, and which schemes are refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "http/client.h"
#include "tests/support/http_server.h"

namespace {

using http::ErrorKind;
using http::RequestError;
using testing_support::HttpServer;

// A new server and session for every test, but the cases inside one test share both. Handlers that
// capture this use server during a request, so the fixture has to outlive the requests.
class Redirects : public ::testing::Test {
 protected:
  void SetUp() override {
    // /hops/<n> redirects n times, alternating relative and absolute locations.
    server.server().Get(R"(/hops/(\d+))",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          int left = std::stoi(req.matches[1]);
                          if (left == 0) return res.set_content("arrived", "text/plain");
                          auto next = "/hops/" + std::to_string(left - 1);
                          // Odd counts redirect with a path, even ones with a full URL. From
                          // /hops/3 the client gets "/hops/2", then the full URL of /hops/1, then
                          // "/hops/0", so both forms are resolved in one chain.
                          res.set_redirect(left % 2 ? next : server.url(next));
                          // A hop has a body of its own, which lets the tests notice if it is
                          // taken for the final answer.
                          res.set_content("hop body", "text/plain");
                        });
    // /status/<code> redirects with that code to /method, which says how it was asked.
    server.server().Post(R"(/status/(\d+))",
                         [](const httplib::Request& req, httplib::Response& res) {
                           res.set_redirect("/method", std::stoi(req.matches[1]));
                         });
    server.server().Get(R"(/status/(\d+))",
                        [](const httplib::Request& req, httplib::Response& res) {
                          res.set_redirect("/method", std::stoi(req.matches[1]));
                        });
    // Writes method, body and content type into the answer. A GET without a body or type reads
    // "GET  []", with two spaces because the body between them is empty.
    auto method = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          req.method + " " + req.body + " [" + req.get_header_value("Content-Type") + "]",
          "text/plain");
    };
    server.server().Get("/method", method);
    server.server().Post("/method", method);
  }

  HttpServer server;
  http::Session session;
};

TEST_F(Redirects, FollowedUpToTheLimit) {
  // The limit is inclusive: 30 redirects under a limit of 30 arrive, 31 fail. A limit of 0 makes
  // the first redirect an error, while allow_redirects = false hands back the 302 itself. A case
  // with an error leaves status and path unused.
  const struct {
    int hops;
    int max_redirects;
    bool allow_redirects;
    int status;
    std::string path;  // where the response came from
    std::optional<ErrorKind> error;
  } cases[] = {
      {0, 30, true, 200, "/hops/0", {}},
      {3, 30, true, 200, "/hops/0", {}},
      {30, 30, true, 200, "/hops/0", {}},
      {31, 30, true, 0, "", ErrorKind::too_many_redirects},
      {3, 3, true, 200, "/hops/0", {}},
      {4, 3, true, 0, "", ErrorKind::too_many_redirects},
      {1, 0, true, 0, "", ErrorKind::too_many_redirects},
      {3, 30, false, 302, "/hops/3", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hops) + " hops, limit " + std::to_string(c.max_redirects));
    auto url = server.url("/hops/" + std::to_string(c.hops));
    const http::RequestOptions options{.allow_redirects = c.allow_redirects,
                                       .max_redirects = c.max_redirects};
    if (c.error) {
      try {
        session.get(url, options);
        ADD_FAILURE() << "no error";
      } catch (const RequestError& e) {
        EXPECT_EQ(e.kind(), *c.error);
      }
      // There is no response to look at after an error.
      continue;
    }
    auto response = session.get(url, options);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.url, server.url(c.path));
    EXPECT_EQ(response.body, c.status == 200 ? "arrived" : "hop body");
    if (!c.allow_redirects) {
      // The header is left as the server sent it: 3 is odd, so it is the relative form and not a
      // resolved URL.
      EXPECT_EQ(response.headers.get("location"), "/hops/2");
    }
  }
}

TEST_F(Redirects, StreamedBodyIsTheLastResponseOnly) {
  std::string streamed;
  auto response = session.get(server.url("/hops/2"),
                              {.on_chunk = [&](const http::Response& r, std::string_view chunk) {
                                // Both hops send "hop body" with a 302, so a chunk from either
                                // would fail this check and also show up in streamed.
                                EXPECT_EQ(r.status, 200);
                                streamed += chunk;
                                return true;
                              }});
  EXPECT_EQ(streamed, "arrived");
  // What went to the callback is not kept in the response as well.
  EXPECT_EQ(response.body, "");
}

TEST_F(Redirects, PostBecomesGetWhereBrowsersDoSo) {
  // For 301, 302 and 303 the POST turns into a GET and loses its body together with the
  // Content-Type that described it. 307 and 308 repeat method, body and type unchanged. A request
  // that starts as a GET stays one for all five codes.
  const struct {
    int status;
    const char* post;
    const char* get;
  } cases[] = {
      {301, "GET  []", "GET  []"},
      {302, "GET  []", "GET  []"},
      {303, "GET  []", "GET  []"},
      {307, "POST payload [text/plain]", "GET  []"},
      {308, "POST payload [text/plain]", "GET  []"},
  };
  for (const auto& c : cases) {
    auto url = server.url("/status/" + std::to_string(c.status));
    EXPECT_EQ(
        session.post(url, {.headers = {{"Content-Type", "text/plain"}}, .body = "payload"}).body,
        c.post)
        << c.status;
    EXPECT_EQ(session.get(url).body, c.get) << c.status;
    // A HEAD answer has no body to tell how /method was asked, so status and final URL show that
    // the redirect was followed. The server's Get routes answer HEAD as well.
    auto head = session.head(url);
    EXPECT_EQ(head.status, 200) << c.status;
    EXPECT_EQ(head.url, server.url("/method")) << c.status;
  }
}

TEST_F(Redirects, CredentialsStayWithTheirOrigin) {
  // A second server running at the same time gives a second origin to redirect to.
  HttpServer other;
  auto show = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        "[" + req.get_header_value("Authorization") + "][" + req.get_header_value("Cookie") + "]",
        "text/plain");
  };
  server.server().Get("/show", show);
  other.server().Get("/show", show);
  server.server().Get("/to-same", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/show");
  });
  server.server().Get("/to-other", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/show"));
  });
  // Both headers are set on the request by hand, so this covers caller-given headers and not the
  // session's cookie jar.
  const http::RequestOptions options{
      .headers = {{"Authorization", "Bearer secret"}, {"Cookie", "c=1"}}};
  EXPECT_EQ(session.get(server.url("/to-same"), options).body, "[Bearer secret][c=1]");
  // The request still arrives and is answered; it just comes without the two headers.
  EXPECT_EQ(session.get(server.url("/to-other"), options).body, "[][]");
}

TEST_F(Redirects, RefusesARedirectToAnotherScheme) {
  // Atomic because the handler runs on a server thread while the test reads the count on its own.
  std::atomic<int> followed = 0;
  server.server().Get("/landing", [&](const httplib::Request&, httplib::Response&) { ++followed; });
  // The ftp target names this server's own port and /landing, so a client that ignored the scheme
  // and connected anyway would be counted in followed.
  const std::vector<std::string> targets = {
      "file:///etc/passwd", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/landing",
      "gopher://127.0.0.1/", "javascript:alert(1)"};
  // The number in the path picks the target: /away/1 redirects to the ftp one. The handler holds
  // its own copy of the list.
  server.server().Get(R"(/away/(\d+))",
                      [targets](const httplib::Request& req, httplib::Response& res) {
                        res.status = 302;
                        res.set_header("Location", targets.at(std::stoul(req.matches[1])));
                      });
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto url = server.url("/away/" + std::to_string(i));
    try {
      session.get(url);
      ADD_FAILURE() << "followed " << targets[i];
    } catch (const RequestError& e) {
      // The kind matters, not just the throw: a failed connection or a missing page must not pass
      // for a refusal.
      EXPECT_EQ(e.kind(), ErrorKind::bad_scheme) << targets[i] << ": " << e.what();
    }
    // Not followed, the redirect itself is an answer like any other.
    EXPECT_EQ(session.get(url, {.allow_redirects = false}).status, 302);
  }
  EXPECT_EQ(followed, 0);
}

}  // namespace
