#include "http/decoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/ascii.h"
#include "http/client.h"

namespace http {

namespace {

constexpr std::size_t kOutputPiece = 64 * 1024;
// As libcurl: a longer chain of encodings is more likely an attack than a real body.
constexpr std::size_t kMaxStages = 5;

[[noreturn]] void broken(const std::string& what) {
  throw RequestError(ErrorKind::other, "invalid compressed body: " + what);
}

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return common::ascii_lower(text);
}

}  // namespace

struct BodyDecoder::Stage {
  virtual ~Stage() = default;
  virtual void feed(std::string_view in, std::string& out) = 0;
  // The stream reached its end marker.
  virtual bool ended() const = 0;
};

namespace {

// gzip, and deflate (the zlib stream; a raw deflate stream is also taken, as browsers do).
class ZlibStage : public BodyDecoder::Stage {
 public:
  explicit ZlibStage(bool gzip) : gzip_(gzip), probing_(!gzip) { init(gzip ? 15 + 16 : 15); }
  ~ZlibStage() override { inflateEnd(&z_); }

  void feed(std::string_view in, std::string& out) override {
    if (ended_) return;  // what follows the end of the stream is not part of the body
    if (probing_) seen_.append(in);
    run(in, out);
  }
  bool ended() const override { return ended_; }

 private:
  void init(int window_bits) {
    z_ = {};
    if (inflateInit2(&z_, window_bits) != Z_OK) throw std::bad_alloc();
  }

  void run(std::string_view in, std::string& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    std::array<char, kOutputPiece> buffer;
    while (z_.avail_in > 0 || z_.avail_out == 0) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z_.avail_out = static_cast<uInt>(buffer.size());
      const int code = inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = buffer.size() - z_.avail_out;
      if (code == Z_DATA_ERROR && probing_ && z_.total_out == 0) {
        // No zlib header: read the same bytes again as a raw deflate stream.
        probing_ = false;
        inflateEnd(&z_);
        init(-15);
        const std::string again = std::move(seen_);
        run(again, out);
        return;
      }
      if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
        broken(z_.msg ? z_.msg : (gzip_ ? "gzip" : "deflate"));
      if (produced > 0) {
        probing_ = false;
        seen_.clear();
      }
      out.append(buffer.data(), produced);
      if (code == Z_STREAM_END) {
        ended_ = true;
        return;
      }
      if (code == Z_BUF_ERROR || (produced == 0 && z_.avail_in == 0)) return;
    }
  }

  bool gzip_;
  z_stream z_{};
  bool probing_;  // deflate: the wrapper is not known until output comes
  bool ended_ = false;
  std::string seen_;  // the input while probing
};

class BrotliStage : public BodyDecoder::Stage {
 public:
  BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (!state_) throw std::bad_alloc();
  }
  ~BrotliStage() override { BrotliDecoderDestroyInstance(state_); }

  void feed(std::string_view in, std::string& out) override {
    if (ended_) return;
    auto next_in = reinterpret_cast<const uint8_t*>(in.data());
    std::size_t available_in = in.size();
    std::array<uint8_t, kOutputPiece> buffer;
    for (;;) {
      uint8_t* next_out = buffer.data();
      std::size_t available_out = buffer.size();
      const auto result = BrotliDecoderDecompressStream(state_, &available_in, &next_in,
                                                        &available_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
      if (result == BROTLI_DECODER_RESULT_ERROR)
        broken(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)));
      if (result == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return;
      }
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return;
    }
  }
  bool ended() const override { return ended_; }

 private:
  BrotliDecoderState* state_;
  bool ended_ = false;
};

class ZstdStage : public BodyDecoder::Stage {
 public:
  ZstdStage() : stream_(ZSTD_createDStream()) {
    if (!stream_) throw std::bad_alloc();
  }
  ~ZstdStage() override { ZSTD_freeDStream(stream_); }

  void feed(std::string_view in, std::string& out) override {
    while (!in.empty()) {
      if (at_frame_start_) {
        // Each frame must open with the magic number of the format HTTP names (or of a
        // skippable frame): the library also reads its legacy formats, and reads those
        // differently depending on how the input is cut.
        const std::size_t wanted = std::min(in.size(), 4 - magic_.size());
        magic_.append(in.substr(0, wanted));
        in.remove_prefix(wanted);
        if (magic_.size() < 4) return;
        const auto byte = [&](int i) {
          return static_cast<std::uint32_t>(static_cast<unsigned char>(magic_[i]));
        };
        const std::uint32_t magic = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        if (magic != ZSTD_MAGICNUMBER && (magic & 0xfffffff0u) != ZSTD_MAGIC_SKIPPABLE_START)
          broken("not a zstd frame");
        at_frame_start_ = false;
        const std::string opening = std::move(magic_);
        magic_.clear();
        decode(opening, out);
        continue;
      }
      in.remove_prefix(decode(in, out));
    }
  }
  // At least one frame, and the last one complete.
  bool ended() const override { return frames_ > 0 && at_frame_start_ && magic_.empty(); }

 private:
  // Decodes until `in` is used up or its frame ends; returns the bytes used.
  std::size_t decode(std::string_view in, std::string& out) {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    std::array<char, kOutputPiece> buffer;
    for (;;) {
      ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
      const std::size_t hint = ZSTD_decompressStream(stream_, &output, &input);
      if (ZSTD_isError(hint)) broken(ZSTD_getErrorName(hint));
      out.append(buffer.data(), output.pos);
      if (hint == 0) {  // the frame is complete and flushed
        ++frames_;
        at_frame_start_ = true;
        return input.pos;
      }
      // A full output buffer may leave decoded data inside the decoder.
      if (input.pos == input.size && output.pos < output.size) return input.pos;
    }
  }

  ZSTD_DStream* stream_;
  std::size_t frames_ = 0;
  bool at_frame_start_ = true;
  std::string magic_;  // the first bytes of a frame, until its magic number is whole
};

}  // namespace

BodyDecoder::BodyDecoder(std::string_view content_encoding) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= content_encoding.size();) {
    std::size_t comma = content_encoding.find(',', start);
    if (comma == std::string_view::npos) comma = content_encoding.size();
    std::string name = lower_trimmed(content_encoding.substr(start, comma - start));
    if (!name.empty() && name != "identity") names.push_back(std::move(name));
    start = comma + 1;
  }
  if (names.size() > kMaxStages)
    throw RequestError(ErrorKind::other, "too many content encodings in a row");
  // The last encoding applied is the first one removed.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (*it == "gzip" || *it == "x-gzip")
      stages_.push_back(std::make_unique<ZlibStage>(true));
    else if (*it == "deflate")
      stages_.push_back(std::make_unique<ZlibStage>(false));
    else if (*it == "br")
      stages_.push_back(std::make_unique<BrotliStage>());
    else if (*it == "zstd")
      stages_.push_back(std::make_unique<ZstdStage>());
    else
      throw RequestError(ErrorKind::other, "unsupported content encoding \"" + *it + "\"");
  }
}

BodyDecoder::~BodyDecoder() = default;

void BodyDecoder::feed(std::string_view piece, std::string& out) {
  if (piece.empty()) return;
  fed_ = true;
  if (stages_.empty()) {
    out.append(piece);
    return;
  }
  std::string current(piece);
  for (const auto& stage : stages_) {
    std::string produced;
    stage->feed(current, produced);
    current.swap(produced);
  }
  out += current;
}

void BodyDecoder::finish() {
  if (!fed_) return;
  for (const auto& stage : stages_)
    if (!stage->ended())
      throw RequestError(ErrorKind::other,
                         "the compressed body ended before its stream did (transfer cut short)");
}

}  // namespace http
