// Removal of the content encodings of a response body (gzip, deflate, br, zstd), fed
// piece by piece as the body arrives.
//
// libcurl's own decoders pass an unfinished compressed stream off as a complete body, so a
// body cut inside its compressed data would count as received. This decoder knows where
// each stream ends: `finish` refuses a body whose stream did not reach its end marker.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http {

class BodyDecoder {
 public:
  // `content_encoding` as the header gives it: a comma-separated list of the encodings
  // in the order they were applied ("identity" and empty entries mean none). Throws
  // RequestError (ErrorKind::other) for an encoding it does not know, or a list longer
  // than five.
  explicit BodyDecoder(std::string_view content_encoding);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // True when the body passes unchanged.
  bool identity() const { return stages_.empty(); }

  // Decodes from the front of `in`, taking off what it used, and appends at most `room`
  // bytes to `out`, however much the piece expands. Fewer than `room` appended means all
  // of `in` was used and nothing decoded is held back: the next call needs more of the
  // body. Throws RequestError for data that is not of its encoding (a bad checksum
  // included).
  void decode(std::string_view& in, std::string& out, std::size_t room);
  // Decodes the whole of the next piece of the body and appends the result to `out`.
  void feed(std::string_view piece, std::string& out);
  // The body has ended: throws RequestError unless every stream reached its end, or
  // the body was empty.
  void finish();

  struct Stage;

 private:
  // A stage's input: what the stage before it made, and how much of it was used.
  struct Carry {
    std::string text;
    std::size_t used = 0;
  };
  void produce(std::size_t stage, std::string_view& in, std::string& out, std::size_t room);

  std::vector<std::unique_ptr<Stage>> stages_;  // in the order the body is decoded
  std::vector<Carry> carries_;                  // by stage; the first one's is unused
  bool fed_ = false;
};

}  // namespace http
