#include "http/transfer.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>

namespace http {

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  t.activity();
  try {
    if (line.starts_with("HTTP/")) {  // a new response: an interim one or the next hop's
      const auto status = parse_status_line(line);
      if (!status)
        throw RequestError(ErrorKind::other,
                           "invalid HTTP status line \"" +
                               std::string(trim_header_blanks(line.substr(0, 64))) + "\"");
      t.response.status = *status;
      t.fields.clear();
      t.headers_done = t.redirect_hop = false;
      t.decoder.reset();
      t.decoded_of_piece = 0;
      return length;
    }
    if (t.headers_done) return length;  // trailers after a chunked body
    if (trim_header_blanks(line).empty()) {
      t.headers_done = true;
      t.response.headers = {};
      for (auto& [name, value] : t.fields) t.response.headers.add(name, value);
      t.redirect_hop = t.options.allow_redirects && is_redirect(t.response.status) &&
                       t.response.headers.contains("Location");
      if (t.decode && !t.redirect_hop)
        if (auto encoding = t.response.headers.get("Content-Encoding"))
          t.decoder = std::make_unique<BodyDecoder>(*encoding);
      if (t.on_head && !t.redirect_hop && t.response.status >= 200) (*t.on_head)(t.response);
      return length;
    }
    if (line.front() == ' ' || line.front() == '\t') {  // an obsolete folded continuation
      if (!t.fields.empty()) (t.fields.back().value += ' ') += trim_header_blanks(line);
      return length;
    }
    if (auto field = parse_field_line(line)) t.fields.push_back(std::move(*field));
    return length;
  } catch (...) {
    t.error = std::current_exception();
    return 0;
  }
}

namespace {

// Hands a piece of the body on: to the caller in pieces no larger than libcurl's own, so that
// one that stops early has not been handed the rest; into the body otherwise. False when the
// caller asked to stop.
bool hand_on(Transfer& t, std::string_view piece) {
  if (!t.options.on_chunk) {
    t.response.body.append(piece);
    return true;
  }
  for (; !piece.empty(); piece.remove_prefix(std::min(piece.size(), kPieceSize)))
    if (!t.options.on_chunk(t.response, piece.substr(0, kPieceSize))) {
      t.stopped = true;
      return false;
    }
  return true;
}

}  // namespace

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.activity();
  if (t.redirect_hop) return length;
  if (t.hold_back && t.hold_back()) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    std::string_view rest(data, length);
    if (!t.decoder || t.decoder->identity()) {
      if (!hand_on(t, rest)) return CURL_WRITEFUNC_ERROR;
      // A reader that holds the transfer back is no silence of the server.
      t.activity();
      return length;
    }
    // A piece held back part-way comes again whole: what the decoder took of it is skipped.
    const std::size_t taken_before = std::min(t.decoded_of_piece, length);
    rest.remove_prefix(taken_before);
    // However far a piece expands, it is decoded and handed on a bounded piece at a time, and
    // a reader that has enough unread holds the transfer back in the middle of it.
    std::string decoded;
    for (;;) {
      decoded.clear();
      t.decoder->decode(rest, decoded, kPieceSize);
      if (!decoded.empty() && !hand_on(t, decoded)) return CURL_WRITEFUNC_ERROR;
      if (decoded.size() < kPieceSize) break;  // all of the piece is out
      if (t.hold_back && t.hold_back()) {
        t.decoded_of_piece += length - rest.size() - taken_before;
        t.paused = true;
        t.activity();
        return CURL_WRITEFUNC_PAUSE;
      }
    }
    t.decoded_of_piece -= taken_before;
    t.activity();
    return length;
  } catch (const std::bad_alloc&) {
    t.error = std::make_exception_ptr(
        RequestError(ErrorKind::other, "out of memory while receiving the body"));
  } catch (...) {
    t.error = std::current_exception();
  }
  return CURL_WRITEFUNC_ERROR;
}

int on_connected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.activity();
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  if (uploaded != t.uploaded) {
    t.uploaded = uploaded;
    t.activity();
  }
  if (!t.connected) return 0;
  std::chrono::duration<double> idle = Clock::now() - t.last_activity;
  if (idle.count() <= *t.options.read_timeout) return 0;
  t.read_timed_out = true;
  return 1;
}

RequestError error_for(CURLcode code, const Transfer& t) {
  std::string message = t.error_text[0] ? t.error_text.data() : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return {ErrorKind::connect, message};
    case CURLE_OPERATION_TIMEDOUT:
      return {ErrorKind::timeout, message};
    case CURLE_ABORTED_BY_CALLBACK:
      if (t.read_timed_out)
        return {ErrorKind::timeout,
                "Read timed out: no data for " + seconds_text(*t.options.read_timeout) + " s"};
      return {ErrorKind::other, message};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {ErrorKind::bad_scheme, message};
    case CURLE_TOO_MANY_REDIRECTS:
      return {ErrorKind::too_many_redirects, message};
    default:
      return {ErrorKind::other, message};
  }
}

}  // namespace http
