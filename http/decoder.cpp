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
  // Decodes from the front of `in` and appends at most `room` bytes (above 0) to `out`;
  // returns how many bytes of `in` it used. Fewer than `room` appended means it used all
  // of `in` and holds nothing decoded back. Once the stream has ended, the rest of the
  // input is not part of the body: it is all taken and dropped.
  virtual std::size_t step(std::string_view in, std::string& out, std::size_t room) = 0;
  // The stream reached its end marker.
  virtual bool ended() const = 0;
};

namespace {

// gzip, and deflate (the zlib stream; a raw deflate stream is also taken, as browsers do).
class ZlibStage : public BodyDecoder::Stage {
 public:
  explicit ZlibStage(bool gzip) : gzip_(gzip), probing_(!gzip) { init(gzip ? 15 + 16 : 15); }
  ~ZlibStage() override { inflateEnd(&z_); }

  std::size_t step(std::string_view in, std::string& out, std::size_t room) override {
    if (ended_) return in.size();
    const std::size_t start = out.size();
    // The bytes read while probing, read again as a raw deflate stream.
    if (!replay_.empty()) {
      replay_.erase(0, run(replay_, out, room));
      if (ended_) return in.size();
      if (!replay_.empty() || out.size() - start == room) return 0;
    }
    const std::size_t used = run(in, out, room - (out.size() - start));
    return ended_ ? in.size() : used;
  }
  bool ended() const override { return ended_; }

 private:
  void init(int window_bits) {
    z_ = {};
    if (inflateInit2(&z_, window_bits) != Z_OK) throw std::bad_alloc();
  }

  std::size_t run(std::string_view in, std::string& out, std::size_t room) {
    if (probing_) seen_.append(in);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    const std::size_t start = out.size();
    std::array<char, kOutputPiece> buffer;
    for (;;) {
      const std::size_t space = std::min(room - (out.size() - start), buffer.size());
      if (space == 0) break;
      z_.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z_.avail_out = static_cast<uInt>(space);
      const int code = inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = space - z_.avail_out;
      if (code == Z_DATA_ERROR && probing_ && z_.total_out == 0) {
        // No zlib header: read the same bytes again as a raw deflate stream.
        probing_ = false;
        inflateEnd(&z_);
        init(-15);
        replay_ = std::move(seen_);
        seen_.clear();
        replay_.erase(0, run(replay_, out, room - (out.size() - start)));
        return in.size();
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
        return in.size();
      }
      // Room left over after the input ran out: nothing more is held back.
      if (code == Z_BUF_ERROR || (z_.avail_in == 0 && z_.avail_out > 0)) break;
    }
    return in.size() - z_.avail_in;
  }

  bool gzip_;
  z_stream z_{};
  bool probing_;  // deflate: the wrapper is not known until output comes
  bool ended_ = false;
  std::string seen_;    // the input while probing
  std::string replay_;  // the probed input not yet read again as raw deflate
};

class BrotliStage : public BodyDecoder::Stage {
 public:
  BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (!state_) throw std::bad_alloc();
  }
  ~BrotliStage() override { BrotliDecoderDestroyInstance(state_); }

  std::size_t step(std::string_view in, std::string& out, std::size_t room) override {
    if (ended_) return in.size();
    auto next_in = reinterpret_cast<const uint8_t*>(in.data());
    std::size_t available_in = in.size();
    const std::size_t start = out.size();
    std::array<uint8_t, kOutputPiece> buffer;
    for (;;) {
      const std::size_t space = std::min(room - (out.size() - start), buffer.size());
      if (space == 0) break;
      uint8_t* next_out = buffer.data();
      std::size_t available_out = space;
      const auto result = BrotliDecoderDecompressStream(state_, &available_in, &next_in,
                                                        &available_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer.data()), space - available_out);
      if (result == BROTLI_DECODER_RESULT_ERROR)
        broken(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)));
      if (result == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return in.size();
      }
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    }
    return in.size() - available_in;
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
    // HTTP's zstd limits the window to 8 MiB; a frame that asks for more is refused rather
    // than given the memory.
    ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kLargestWindowLog);
  }
  ~ZstdStage() override { ZSTD_freeDStream(stream_); }

  std::size_t step(std::string_view in, std::string& out, std::size_t room) override {
    const std::size_t size = in.size();
    const std::size_t start = out.size();
    const auto left = [&] { return room - (out.size() - start); };
    while (left() > 0) {
      if (at_frame_start_) {
        if (in.empty()) break;
        // Each frame must open with the magic number of the format HTTP names (or of a
        // skippable frame): the library also reads its legacy formats, and reads those
        // differently depending on how the input is cut.
        // The frame's header goes to the library whole: one it receives in parts is checked
        // less strictly than one it receives at once, so a bad header would fail or not
        // depending on how the body was cut.
        for (std::size_t whole; !in.empty() && magic_.size() < (whole = opening_size());) {
          const std::size_t wanted = std::min(in.size(), whole - magic_.size());
          magic_.append(in.substr(0, wanted));
          in.remove_prefix(wanted);
        }
        if (magic_.size() < opening_size()) break;
        at_frame_start_ = false;
        opening_ = std::move(magic_);
        magic_.clear();
      }
      bool drained = false;
      if (!opening_.empty()) {
        opening_.erase(0, decode(opening_, out, left(), drained));
        if (!opening_.empty() || at_frame_start_) continue;
        drained = false;
      }
      in.remove_prefix(decode(in, out, left(), drained));
      if (drained) break;
    }
    return size - in.size();
  }
  // At least one frame, and the last one complete.
  bool ended() const override { return frames_ > 0 && at_frame_start_ && magic_.empty(); }

 private:
  static constexpr int kLargestWindowLog = 23;

  // How many of a frame's first bytes are its magic number and, for a frame of data, its
  // header; so far as `magic_` holds enough of them to tell.
  std::size_t opening_size() const {
    if (magic_.size() < 4) return 4;
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(magic_[i]));
    };
    const std::uint32_t magic = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    if ((magic & 0xfffffff0u) == ZSTD_MAGIC_SKIPPABLE_START) return 4;
    if (magic != ZSTD_MAGICNUMBER) broken("not a zstd frame");
    if (magic_.size() < 5) return 5;
    // The frame header descriptor: content size field, single segment, dictionary id field.
    const std::uint32_t descriptor = byte(4);
    const bool single_segment = (descriptor >> 5) & 1;
    constexpr std::size_t kDictionaryIdSize[] = {0, 1, 2, 4};
    constexpr std::size_t kContentSizeSize[] = {0, 2, 4, 8};
    const std::size_t content_size =
        (descriptor >> 6) == 0 && single_segment ? 1 : kContentSizeSize[descriptor >> 6];
    return 5 + (single_segment ? 0 : 1) + kDictionaryIdSize[descriptor & 3] + content_size;
  }

  // Decodes until `in` is used up, its frame ends or `room` bytes are out; returns the bytes
  // used. `drained` tells that `in` is used up and nothing decoded is held back.
  std::size_t decode(std::string_view in, std::string& out, std::size_t room, bool& drained) {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    const std::size_t start = out.size();
    std::array<char, kOutputPiece> buffer;
    for (;;) {
      const std::size_t space = std::min(room - (out.size() - start), buffer.size());
      if (space == 0) return input.pos;
      ZSTD_outBuffer output{buffer.data(), space, 0};
      const std::size_t hint = ZSTD_decompressStream(stream_, &output, &input);
      if (ZSTD_isError(hint)) broken(ZSTD_getErrorName(hint));
      out.append(buffer.data(), output.pos);
      if (hint == 0) {  // the frame is complete and flushed
        ++frames_;
        at_frame_start_ = true;
        return input.pos;
      }
      // A full output buffer may leave decoded data inside the decoder.
      if (input.pos == input.size && output.pos < output.size) {
        drained = true;
        return input.pos;
      }
    }
  }

  ZSTD_DStream* stream_;
  std::size_t frames_ = 0;
  bool at_frame_start_ = true;
  std::string magic_;    // the first bytes of a frame, until its magic number is whole
  std::string opening_;  // a frame's checked magic number, not yet given to the decoder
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
  carries_.resize(stages_.size());
}

BodyDecoder::~BodyDecoder() = default;

void BodyDecoder::decode(std::string_view& in, std::string& out, std::size_t room) {
  if (room == 0) return;
  if (!in.empty()) fed_ = true;
  if (stages_.empty()) {
    const std::size_t n = std::min(room, in.size());
    out.append(in.substr(0, n));
    in.remove_prefix(n);
    return;
  }
  produce(stages_.size() - 1, in, out, room);
}

// What stage `i` makes, its input pulled from the stage before it a bounded piece at a time,
// so that no stage's whole output of one piece of the body is ever held.
void BodyDecoder::produce(std::size_t i, std::string_view& in, std::string& out, std::size_t room) {
  if (i == 0) {
    in.remove_prefix(stages_[0]->step(in, out, room));
    return;
  }
  const std::size_t start = out.size();
  const auto left = [&] { return room - (out.size() - start); };
  Carry& carry = carries_[i];
  while (left() > 0) {
    if (carry.used == carry.text.size()) {
      carry.text.clear();
      carry.used = 0;
      produce(i - 1, in, carry.text, kOutputPiece);
      if (carry.text.empty()) {
        // The stages before have nothing more: what this one holds back comes out.
        stages_[i]->step({}, out, left());
        return;
      }
    }
    carry.used += stages_[i]->step(std::string_view(carry.text).substr(carry.used), out, left());
  }
}

void BodyDecoder::feed(std::string_view piece, std::string& out) {
  while (!piece.empty() || !identity()) {
    const std::size_t before = out.size();
    decode(piece, out, kOutputPiece);
    if (out.size() - before < kOutputPiece) return;
  }
}

void BodyDecoder::finish() {
  if (!fed_) return;
  for (const auto& stage : stages_)
    if (!stage->ended())
      throw RequestError(ErrorKind::other,
                         "the compressed body ended before its stream did (transfer cut short)");
}

}  // namespace http
