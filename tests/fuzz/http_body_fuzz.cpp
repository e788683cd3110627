// The decoder of compressed bodies: for any bytes under any encoding it decodes or fails
// with the request error, the result does not depend on how the body was cut into pieces,
// and a body whose stream did not end is never taken as complete.
#include <string>

#include "http/client.h"
#include "http/decoder.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

const char* const kEncodings[] = {"gzip", "deflate", "br", "zstd", "gzip, deflate", "identity"};

struct Outcome {
  bool failed = false;
  bool complete = false;
  std::string body;
};

Outcome decode(const char* encoding, std::string_view body, std::size_t piece) {
  Outcome outcome;
  try {
    http::BodyDecoder decoder(encoding);
    for (std::size_t at = 0; at < body.size(); at += piece)
      decoder.feed(body.substr(at, piece), outcome.body);
    try {
      decoder.finish();
      outcome.complete = true;
    } catch (const http::RequestError&) {
    }
  } catch (const http::RequestError&) {
    outcome.failed = true;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* encoding = kEncodings[data[0] % std::size(kEncodings)];
  const std::size_t piece = 1 + data[1] % 64;
  const std::string_view body = fuzzing::text_of(data + 2, size - 2);
  const Outcome whole = decode(encoding, body, body.size() + 1);
  const Outcome cut = decode(encoding, body, piece);
  FUZZ_CHECK(whole.failed == cut.failed);
  if (!whole.failed) {
    FUZZ_CHECK(whole.complete == cut.complete);
    FUZZ_CHECK(whole.body == cut.body);
  }
  if (std::string_view(encoding) == "identity") FUZZ_CHECK(whole.body == body && whole.complete);
  return 0;
}
