#include "http/transfer.h"

#include <algorithm>
#include <cstdio>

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
    std::string decoded;
    std::string_view rest(data, length);
    if (t.decoder && !t.decoder->identity()) {
      t.decoder->feed(rest, decoded);
      rest = decoded;
    }
    if (!t.options.on_chunk) {
      t.response.body.append(rest);
      return length;
    }
    // A decoded piece goes out in pieces no larger than libcurl's own, so that a caller
    // that stops early has not been handed the rest of it.
    for (; !rest.empty(); rest.remove_prefix(std::min(rest.size(), kPieceSize)))
      if (!t.options.on_chunk(t.response, rest.substr(0, kPieceSize))) {
        t.stopped = true;
        return CURL_WRITEFUNC_ERROR;
      }
    // A reader that holds the transfer back is no silence of the server.
    t.activity();
    return length;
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
