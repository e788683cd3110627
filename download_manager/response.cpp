#include "download_manager/response.h"

#include <uchardet.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "common/ascii.h"
#include "common/unicode.h"
#include "download_manager/text.h"

namespace download_manager {

namespace {

// The charset of the first `<meta ... charset=...>` tag, as the pattern
// <meta.*?charset=[ '"]*([^"' />]+).*?> finds it: the tag and its charset on one line, the
// name itself may run on past a line end.
std::optional<std::string> meta_charset(std::string_view body) {
  constexpr std::string_view stop = "\"' />";
  for (std::size_t start = body.find("<meta"); start != std::string_view::npos;
       start = body.find("<meta", start + 1)) {
    const std::size_t line_end = std::min(body.find('\n', start), body.size());
    for (std::size_t at = body.find("charset=", start + 5);
         at != std::string_view::npos && at < line_end; at = body.find("charset=", at + 1)) {
      if (at + 8 > line_end) break;
      std::size_t i = at + 8;
      while (i < body.size() && (body[i] == ' ' || body[i] == '\'' || body[i] == '"')) ++i;
      const std::size_t group = i;
      while (i < body.size() && stop.find(body[i]) == std::string_view::npos) ++i;
      if (i == group) continue;
      const std::size_t tail_end = std::min(body.find('\n', i), body.size());
      if (body.substr(i, tail_end - i).find('>') == std::string_view::npos) continue;
      return std::string(body.substr(group, i - group));
    }
  }
  return std::nullopt;
}

std::optional<std::string> detect_encoding(std::string_view body) {
  uchardet_t detector = uchardet_new();
  uchardet_handle_data(detector, body.data(), body.size());
  uchardet_data_end(detector);
  std::string name = uchardet_get_charset(detector);
  uchardet_delete(detector);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

Response::Response(http::StreamedResponse stream)
    : encoding(client_encoding(stream.headers())), stream_(std::move(stream)) {}

std::string Response::read(std::size_t size) {
  if (peeked_read_ < peeked_.size()) {
    const std::size_t n = std::min(size, peeked_.size() - peeked_read_);
    std::string out = peeked_.substr(peeked_read_, n);
    peeked_read_ += n;
    if (out.size() < size) out += stream_.read(size - out.size());
    return out;
  }
  return stream_.read(size);
}

const std::string& Response::peek(std::size_t limit) {
  if (peeked_read_ == 0 && peeked_.size() < limit) peeked_ += stream_.read(limit - peeked_.size());
  return peeked_;
}

std::optional<std::string> client_encoding(const http::Headers& headers) {
  const auto type = headers.get("Content-Type");
  if (!type) return std::nullopt;
  const std::string value = common::ascii_lower(*type);
  // The charset parameter, its quotes taken off.
  std::size_t at = 0;
  while ((at = value.find(';', at)) != std::string::npos) {
    ++at;
    const std::size_t end = value.find(';', at);
    std::string_view parameter = strip_blanks(std::string_view(value).substr(at, end - at));
    if (parameter.starts_with("charset=")) {
      std::string_view name = parameter.substr(8);
      while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
      return std::string(name);
    }
  }
  if (value.starts_with("text")) return "ISO-8859-1";
  if (value.find("application/json") != std::string::npos) return "utf-8";
  return std::nullopt;
}

std::optional<std::string> choose_charset(const std::optional<std::string>& forced,
                                          const http::Headers& headers,
                                          const std::function<std::string()>& body_start,
                                          const std::optional<std::string>& current) {
  if (forced && !forced->empty()) return forced;
  std::string type = common::ascii_lower(headers.get("Content-Type").value_or(""));
  if (!type.ends_with(';')) type += ';';
  if (const auto at = type.find("charset"); at != std::string::npos) {
    std::size_t i = at + 7;
    while (i < type.size() && (type[i] == '=' || type[i] == ':' || type[i] == ' ')) ++i;
    return type.substr(i);
  }
  std::string compact;
  for (char c : type)
    if (!is_blank(c)) compact += c;
  if (compact.starts_with("text/html")) {
    const std::string body = body_start();
    if (const auto name = meta_charset(body)) {
      if (!common::is_valid_utf8(*name))
        throw std::invalid_argument("meta charset is not UTF-8 text");
      return name;
    }
    return detect_encoding(body);
  }
  return current;
}

Response& set_charset(Response& response, const std::optional<std::string>& encoding) {
  constexpr std::size_t kLookAhead = 64 * 1024;
  response.encoding = choose_charset(
      encoding, response.headers(), [&] { return response.peek(kLookAhead); }, response.encoding);
  return response;
}

}  // namespace download_manager
