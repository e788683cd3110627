// Bodies: content encodings, streaming in chunks, and the per-read time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "tests/support/http_server.h"
#include "tests/support/zlib_compress.h"

namespace {

using http::ErrorKind;
using http::RequestError;
using testing_support::HttpServer;

// Gives the same text on each call, so tests compare a body with a fresh call instead of keeping a
// copy. It is 118890 bytes long: 5000 lines of 20 fixed characters plus 18890 digits.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of the sample\n";
  return text;
}

// The test server compresses text for clients that accept it, and so would hold back a
// slow body and encode an encoded one again; it leaves this type alone.
constexpr const char* kUncompressed = "application/octet-stream";

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Compressed with whatever /encoded/<name> names, if the request accepts it.
    server.server().Get(
        R"(/encoded/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
          const std::string name = req.matches[1];
          // The request's Accept-Encoding and the number of such headers are sent back, so a test
          // can see what really went over the wire.
          res.set_header("X-Accepted", req.get_header_value("Accept-Encoding"));
          res.set_header("X-Accept-Count",
                         std::to_string(req.get_header_value_count("Accept-Encoding")));
          // A plain substring search that ignores q values: "deflate;q=1.0, gzip;q=0.5" accepts
          // both names, while "identity" contains neither and gets the text unencoded.
          if (req.get_header_value("Accept-Encoding").find(name) == std::string::npos)
            return res.set_content(sample_text(), kUncompressed);
          res.set_header("Content-Encoding", name);
          // In zlib's window-bits convention 31 gives the gzip format and 15 the zlib format,
          // which is what HTTP calls deflate.
          res.set_content(testing_support::zlib_compress(sample_text(), name == "gzip" ? 31 : 15),
                          kUncompressed);
        });
    server.server().Get("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(sample_text(), "text/plain");
    });
    // Writes one byte every `gap` for `count` bytes, or stalls for `stall` at `stall_at`.
    server.server().Get("/drip", [](const httplib::Request& req, httplib::Response& res) {
      auto gap = std::chrono::milliseconds(std::stoi(req.get_param_value("gap_ms")));
      int count = std::stoi(req.get_param_value("count"));
      // The provider runs after this handler has returned, so it captures gap and count by value;
      // references to the locals would dangle.
      res.set_chunked_content_provider(kUncompressed, [=](std::size_t, httplib::DataSink& sink) {
        for (int i = 0; i < count && sink.is_writable(); ++i) {
          std::this_thread::sleep_for(gap);
          char byte = static_cast<char>('0' + i % 10);
          if (!sink.write(&byte, 1)) return false;
        }
        // A chunked body has no length announced ahead, so this call is what marks its end for the
        // client.
        sink.done();
        return true;
      });
    });
    server.server().Get("/late", [](const httplib::Request&, httplib::Response& res) {
      // The pause comes before any part of the answer, so the client waits for the headers,
      // whereas /drip pauses within the body.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      res.set_content("late", "text/plain");
    });
  }

  HttpServer server;
  http::Session session;
};

TEST_F(Transfer, ContentEncodingsAreRemoved) {
  for (const char* name : {"gzip", "deflate"}) {
    auto response = session.get(server.url("/encoded/") + name);
    // The test names no encoding itself, so the session has to offer both on its own; otherwise
    // the server would answer unencoded and without this header. The header stays in place
    // although the body is handed out decoded.
    EXPECT_EQ(response.headers.get("content-encoding"), name);
    EXPECT_EQ(response.body, sample_text()) << name;
  }
}

TEST_F(Transfer, TheCallersAcceptEncodingIsSentAsItIs) {
  const struct {
    const char* accept;
    const char* path;
  } cases[] = {
      {"gzip", "/encoded/gzip"},
      {"deflate;q=1.0, gzip;q=0.5", "/encoded/deflate"},
      {"identity", "/encoded/gzip"},
  };
  for (const auto& c : cases) {
    // The lower-case name checks that the caller's header replaces the session's own whatever its
    // case. A second header sent next to it would make the count 2.
    auto response = session.get(server.url(c.path), {.headers = {{"accept-encoding", c.accept}}});
    EXPECT_EQ(response.headers.get("X-Accepted"), c.accept);
    EXPECT_EQ(response.headers.get("X-Accept-Count"), "1");
    EXPECT_EQ(response.body, sample_text()) << c.accept;
  }
}

TEST_F(Transfer, StreamsTheBodyInChunks) {
  std::vector<std::string> chunks;
  auto response = session.get(server.url("/encoded/gzip"),
                              {.on_chunk = [&](const http::Response& r, std::string_view chunk) {
                                EXPECT_EQ(r.status, 200);
                                EXPECT_EQ(r.headers.get("Content-Type"), kUncompressed);
                                // The chunk is a view, so its bytes are copied to be kept beyond
                                // the callback.
                                chunks.emplace_back(chunk);
                                return true;
                              }});
  EXPECT_GT(chunks.size(), 1u);
  std::string joined;
  for (const auto& c : chunks) joined += c;
  EXPECT_EQ(joined, sample_text());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "") << "a streamed body is not kept as well";
}

TEST_F(Transfer, TheCallbackCanStopTheTransfer) {
  std::size_t received = 0;
  int calls = 0;
  auto response = session.get(server.url("/large"),
                              {.on_chunk = [&](const http::Response&, std::string_view chunk) {
                                received += chunk.size();
                                // The first call returns true and the second false, so exactly two
                                // chunks arrive. Stopping this way is no error: get returns
                                // normally with the status it received.
                                return ++calls < 2;
                              }});
  EXPECT_EQ(calls, 2);
  EXPECT_LT(received, sample_text().size());
  EXPECT_EQ(response.status, 200);
  // The session goes on working after a transfer cut short.
  EXPECT_EQ(session.get(server.url("/large")).body, sample_text());
}

TEST_F(Transfer, AnExceptionFromTheCallbackLeavesTheRequest) {
  // A type of its own, unrelated to RequestError, so the test passes only if the callback's
  // exception comes out unchanged rather than wrapped.
  struct DiskFull : std::runtime_error {
    DiskFull() : std::runtime_error("disk full") {}
  };
  auto request = [&] {
    session.get(
        server.url("/large"),
        {.on_chunk = [](const http::Response&, std::string_view) -> bool { throw DiskFull(); }});
  };
  EXPECT_THROW(request(), DiskFull);
}

TEST_F(Transfer, ASlowButSteadyBodyIsNoTimeout) {
  // Ten bytes at 200 ms each take about 2 seconds, twice the limit, but no single gap comes near 1
  // second. A limit on the whole transfer would fail here.
  auto response = session.get(server.url("/drip?gap_ms=200&count=10"), {.read_timeout = 1});
  EXPECT_EQ(response.body, "0123456789");
  std::string streamed;
  session.get(server.url("/drip?gap_ms=200&count=10"),
              {.read_timeout = 1, .on_chunk = [&](const http::Response&, std::string_view chunk) {
                 streamed += chunk;
                 return true;
               }});
  EXPECT_EQ(streamed, "0123456789");
}

TEST_F(Transfer, AStallIsATimeout) {
  // Both paths stay silent for 3 seconds against a limit of 1. /drip sleeps before its first byte,
  // so no body byte arrives in time, and /late holds back the whole answer.
  for (const char* path : {"/drip?gap_ms=3000&count=2", "/late"}) {
    try {
      session.get(server.url(path), {.read_timeout = 1});
      ADD_FAILURE() << path << " did not time out";
    } catch (const RequestError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::timeout) << path << ": " << e.what();
    }
  }
}

}  // namespace
