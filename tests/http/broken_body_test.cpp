// Bodies and status lines that break the protocol: a compressed stream cut short is a
// failed request even when the framing (Content-Length, the last chunk) says the body
// is complete, and a status that is not three digits is no response.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <stdexcept>
#include <string>

#include "http/client.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/zlib_compress.h"

namespace {

using http::RequestError;
using testing_support::MisbehavingServer;

// The same text on every call, so a test can call it again for the expected body. The numbers look
// shuffled but none repeats, as 7919 and 10007 share no factor and i stays below 10007: 0, 7919,
// 5831 (15838 - 10007) and so on.
std::string sample() {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "row " + std::to_string(i * 7919 % 10007) + " sample\n";
  return text;
}

// The second argument of zlib_compress follows zlib's windowBits: 31 is 15 plus 16 for a gzip
// wrapper, 15 gives the zlib wrapper, -15 a bare deflate stream. A name not tested here falls
// through to Brotli, so a list such as "gzip, gzip" must be built by nesting calls.
std::string compress(const std::string& encoding, const std::string& text) {
  if (encoding == "gzip") return testing_support::zlib_compress(text, 31);
  if (encoding == "deflate") return testing_support::zlib_compress(text, 15);
  if (encoding == "raw-deflate") return testing_support::zlib_compress(text, -15);
  if (encoding == "zstd") {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
  }
  // Goes in as the capacity of out and comes back as the number of bytes written, which the resize
  // below relies on.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// HTTP has one name for both deflate forms, so "raw-deflate" is a label for these tests only, and
// the client has to tell the two apart from the bytes.
std::string header_name(const std::string& encoding) {
  return encoding == "raw-deflate" ? "deflate" : encoding;
}

// Chunks hold at most 1000 bytes, each led by its size in hexadecimal: 2500 bytes go out as 3e8,
// 3e8 and 1f4, then the closing 0. An empty body gives the closing chunk alone.
std::string chunked(std::string_view body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const auto piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    (out += size).append(piece) += "\r\n";
  }
  return out + "0\r\n\r\n";
}

struct Served {
  std::string bytes;
};

const char* kEncodings[] = {"gzip", "deflate", "raw-deflate", "br", "zstd"};

// The counterpart of the tests that expect an error: a client that could not decode an encoding at
// all would pass those, and fail here.
TEST(BrokenBody, WholeCompressedBodiesAreDecodedWithAndWithoutStreaming) {
  for (const std::string encoding : kEncodings) {
    const std::string wire = compress(encoding, sample());
    MisbehavingServer server([&](MisbehavingServer::Connection& c) {
      c.send(MisbehavingServer::response(200, wire,
                                         "Content-Encoding: " + header_name(encoding) + "\r\n"));
    });
    http::Session session;
    // The caller's list is sent as it is; br and zstd are decoded when a server uses them.
    const http::RequestOptions options{.headers = {{"Accept-Encoding", "gzip, deflate, br, zstd"}}};
    EXPECT_EQ(session.get(server.url(), options).body, sample()) << encoding;
    std::string streamed;
    http::RequestOptions streaming = options;
    streaming.on_chunk = [&](const http::Response&, std::string_view piece) {
      streamed += piece;
      return true;
    };
    session.get(server.url(), streaming);
    EXPECT_EQ(streamed, sample()) << encoding;
  }
}

TEST(BrokenBody, ACompressedStreamCutShortIsAnErrorWhateverTheFramingSays) {
  for (const std::string encoding : kEncodings) {
    const std::string wire = compress(encoding, sample());
    const std::string cut = wire.substr(0, wire.size() / 5);
    const std::string encoding_header = "Content-Encoding: " + header_name(encoding) + "\r\n";
    // For gzip the last three bytes belong to the length field of the trailer, for the zlib form
    // of deflate to the Adler-32. All the text can be decoded before the stream turns out to be
    // unfinished.
    const Served cases[] = {
        // Content-Length matches what was sent.
        {MisbehavingServer::response(200, cut, encoding_header)},
        // A chunked body that ends properly.
        {MisbehavingServer::response(200, chunked(cut),
                                     encoding_header + "Transfer-Encoding: chunked\r\n")},
        // The end of the stream is missing by a few bytes only.
        {MisbehavingServer::response(200, wire.substr(0, wire.size() - 3), encoding_header)},
    };
    for (const auto& served : cases) {
      MisbehavingServer server([&](MisbehavingServer::Connection& c) { c.send(served.bytes); });
      http::Session session;
      const http::RequestOptions options{
          .headers = {{"Accept-Encoding", "gzip, deflate, br, zstd"}}};
      EXPECT_THROW(session.get(server.url(), options), RequestError) << encoding;
      http::RequestOptions streaming = options;
      // Accepts each piece, so the error expected below cannot come from the callback.
      streaming.on_chunk = [](const http::Response&, std::string_view) { return true; };
      EXPECT_THROW(session.get(server.url(), streaming), RequestError) << encoding;
    }
  }
}

TEST(BrokenBody, CorruptCompressedDataIsAnError) {
  std::string bad_checksum = compress("gzip", sample());
  // The gzip trailer is eight bytes, the CRC-32 and then the length, so size - 6 is the third byte
  // of the checksum. The data itself still inflates.
  bad_checksum[bad_checksum.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
  std::string bad_data = compress("deflate", sample());
  // A changed byte in the middle may break a code or merely yield other text; in the second case
  // the Adler-32 catches it.
  bad_data[bad_data.size() / 2] ^= 0x55;
  // A frame of zstd's old 0.5 format, which HTTP's zstd is not.
  const std::string legacy_zstd("\x25\xb5\x2f\xfd\x04\x58\x62\x73\x0c\x0b", 10);
  const struct {
    const char* encoding;
    std::string wire;
  } cases[] = {{"gzip", bad_checksum}, {"deflate", bad_data}, {"zstd", legacy_zstd}};
  for (const auto& c : cases) {
    MisbehavingServer server([&](MisbehavingServer::Connection& connection) {
      connection.send(MisbehavingServer::response(
          200, c.wire, std::string("Content-Encoding: ") + c.encoding + "\r\n"));
    });
    http::Session session;
    EXPECT_THROW(
        session.get(server.url(), {.headers = {{"Accept-Encoding", "gzip, deflate, zstd"}}}),
        RequestError)
        << c.encoding;
  }
}

TEST(BrokenBody, ConcatenatedZstdFramesAreOneBody) {
  // A decoder that stops at the end of the first frame would return sample() and silently drop the
  // eight characters of the second.
  const std::string wire = compress("zstd", sample()) + compress("zstd", "and more");
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send(MisbehavingServer::response(200, wire, "Content-Encoding: zstd\r\n"));
  });
  http::Session session;
  EXPECT_EQ(session.get(server.url(), {.headers = {{"Accept-Encoding", "zstd"}}}).body,
            sample() + "and more");
}

TEST(BrokenBody, AnUnknownContentEncodingIsAnError) {
  MisbehavingServer server([](MisbehavingServer::Connection& c) {
    c.send(MisbehavingServer::response(200, "xyz", "Content-Encoding: compress\r\n"));
  });
  http::Session session;
  EXPECT_THROW(session.get(server.url()), RequestError);
  // Without an Accept-Encoding nothing is decoded, so the body comes as it was sent.
  http::Session plain{http::Headers{}};
  EXPECT_EQ(plain.get(server.url()).body, "xyz");
}

// A server may send an encoding the request did not ask for (a stored object served as it
// was uploaded, compressed): the body is decoded all the same, as a browser does, rather
// than the download failing; a response without a body is never refused for its header.
TEST(BrokenBody, AnEncodingTheRequestDidNotAskForIsDecoded) {
  // The encoding sent may be refused, unlisted or admitted, and the result must be the same. Under
  // "br;q=0.5, *;q=0" zstd falls to the wildcard and is refused, yet its body is decoded.
  const struct {
    const char* accepted;
    const char* encoding;
  } cases[] = {
      {"gzip, deflate", "zstd"},
      {"gzip, deflate", "br"},
      {"identity", "gzip"},
      {"identity", "deflate"},
      {"gzip;q=0, deflate", "gzip"},
      {"br;q=0.5, *;q=0", "zstd"},
      {"x-gzip", "gzip"},
      {"*", "zstd"},
      {"identity", "gzip, gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.accepted) + " / " + c.encoding);
    const std::string encoding = c.encoding;
    const std::string wire = encoding == "gzip, gzip" ? compress("gzip", compress("gzip", sample()))
                                                      : compress(encoding, sample());
    MisbehavingServer server([&](MisbehavingServer::Connection& connection) {
      const std::string head = "Content-Encoding: " + encoding + "\r\n";
      // A 204 that names an encoding has no compressed bytes at all, which must not be taken for a
      // stream cut short.
      if (connection.path() == "/none")
        connection.send("HTTP/1.1 204 No Content\r\n" + head + "\r\n");
      else
        connection.send(MisbehavingServer::response(200, wire, head));
    });
    http::Session session;
    const http::RequestOptions options{.headers = {{"Accept-Encoding", c.accepted}}};
    EXPECT_EQ(session.get(server.url(), options).body, sample());
    auto stream = session.get_stream(server.url(), options);
    // Asking for one byte more than the text holds would show a surplus byte, and a single read
    // has to gather the whole body.
    EXPECT_EQ(stream.read(sample().size() + 1), sample());
    EXPECT_EQ(session.head(server.url(), options).status, 200);
    EXPECT_EQ(session.get(server.url("/none"), options).status, 204);
  }
}

// Bodies of several encodings in a row, each expanding far, come whole whatever size the
// reader reads in.
TEST(BrokenBody, ChainedEncodingsAreDecodedWholeInBoundedPieces) {
  // The numbers repeat every 1000 lines, so the 2,667,000 bytes (300 rounds of 8890) compress to
  // very little and decoding expands them far.
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "line " + std::to_string(i % 1000) + "\n";
  // Content-Encoding lists the encodings in the order they were applied, so the first name is the
  // innermost call and the last is undone first: "br, gzip" is Brotli wrapped in gzip.
  const struct {
    const char* header;
    std::string wire;
  } cases[] = {
      {"gzip, zstd", compress("zstd", compress("gzip", text))},
      {"br, gzip", compress("gzip", compress("br", text))},
      {"deflate, br, gzip", compress("gzip", compress("br", compress("deflate", text)))},
  };
  for (const auto& c : cases) {
    MisbehavingServer server([&](MisbehavingServer::Connection& connection) {
      connection.send(MisbehavingServer::response(
          200, c.wire, std::string("Content-Encoding: ") + c.header + "\r\n"));
    });
    http::Session session;
    const http::RequestOptions options{.headers = {{"Accept-Encoding", "gzip, deflate, br, zstd"}}};
    EXPECT_EQ(session.get(server.url(), options).body, text) << c.header;
    for (const std::size_t size : {std::size_t{1000}, std::size_t{1} << 20}) {
      auto stream = session.get_stream(server.url(), options);
      std::string got;
      // An empty piece marks the end of the body. With a size of 1000 the text takes at least 2667
      // reads, with 1 MiB at least three.
      for (std::string piece; !(piece = stream.read(size)).empty();) got += piece;
      // Compared inside EXPECT_TRUE so that a failure prints the length received, not megabytes of
      // text.
      EXPECT_TRUE(got == text) << c.header << " read in " << size << ": " << got.size();
    }
  }
}

TEST(BrokenBody, AShorterBodyThanItsContentLengthStaysAnError) {
  MisbehavingServer server([](MisbehavingServer::Connection& c) {
    // Nine bytes arrive where 100 are announced. No encoding is named, so the framing alone must
    // raise the error.
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\nonly this");
  });
  http::Session session;
  EXPECT_THROW(session.get(server.url()), RequestError);
}

TEST(StatusLine, AStatusThatIsNotThreeDigitsIsNoResponse) {
  // 4294967496 is 2^32 + 200 and would wrap to 200 in 32 bits; the first number does not fit in
  // 64. "2000" catches a parser that reads three digits and ignores the rest.
  for (const char* line : {"HTTP/1.1 20000000000000000000 OK", "HTTP/1.1 4294967496 OK",
                           "HTTP/1.1 2000 OK", "HTTP/1.1 20 OK", "HTTP/1.1 2x0 OK", "HTTP/1.1"}) {
    MisbehavingServer server([&](MisbehavingServer::Connection& c) {
      c.send(std::string(line) + "\r\nConnection: close\r\nContent-Length: 4\r\n\r\nbody");
    });
    http::Session session;
    std::string written;
    EXPECT_THROW(session.get(server.url(), {.on_chunk =
                                                [&](const http::Response&, std::string_view p) {
                                                  written += p;
                                                  return true;
                                                }}),
                 RequestError)
        << line;
    EXPECT_EQ(written, "") << line;
  }
  // Three digits are enough: the reason phrase may be absent or empty, and HTTP/1.0 is accepted
  // too.
  for (const auto& [line, status] :
       {std::pair{"HTTP/1.1 404 Not Found", 404}, std::pair{"HTTP/1.0 200", 200},
        std::pair{"HTTP/1.1 599 ", 599}}) {
    MisbehavingServer server([&](MisbehavingServer::Connection& c) {
      c.send(std::string(line) + "\r\nConnection: close\r\nContent-Length: 4\r\n\r\nbody");
    });
    http::Session session;
    EXPECT_EQ(session.get(server.url()).status, status) << line;
  }
}

}  // namespace
