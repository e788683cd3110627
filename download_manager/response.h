// The streamed response a mission reads, and the text encoding chosen for it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "http/client.h"

namespace download_manager {

// A response of the manager's requests: its body streamed, and the text encoding chosen
// for it (`set_charset`).
class Response {
 public:
  explicit Response(http::StreamedResponse stream);

  int status() const { return stream_.status(); }
  // Its truth value: the status is not in 400 to 599.
  bool ok() const { return stream_.ok(); }
  const std::string& url() const { return stream_.url(); }
  const http::Headers& headers() const { return stream_.headers(); }

  // The next `size` bytes of the body (fewer only at its end); what `peek` looked at
  // comes first.
  std::string read(std::size_t size);
  // Up to `limit` bytes from the start of the body, kept to be read again.
  const std::string& peek(std::size_t limit);
  void close() { stream_.close(); }
  // Ends the transfer from any thread; a `read` waiting meanwhile returns (see
  // http::StreamedResponse::interrupt).
  void interrupt() { stream_.interrupt(); }

  // The text encoding; at first the one the headers imply (`client_encoding`).
  std::optional<std::string> encoding;

 private:
  http::StreamedResponse stream_;
  std::string peeked_;
  std::size_t peeked_read_ = 0;
};

// The encoding a response's headers imply: the charset parameter of its Content-Type,
// else ISO-8859-1 for text types and utf-8 for JSON, else none.
std::optional<std::string> client_encoding(const http::Headers& headers);

// The encoding a response is to be read with: `forced` when given; else the charset of
// the Content-Type (everything after "charset", its "=", ":" and blanks up to the end of
// the lower-cased value, a ";" added); else for text/html the charset of the first meta
// tag in the start of the body that `body_start` gives, or the encoding detected from it;
// else `current`. std::invalid_argument for a meta charset that is no UTF-8.
std::optional<std::string> choose_charset(const std::optional<std::string>& forced,
                                          const http::Headers& headers,
                                          const std::function<std::string()>& body_start,
                                          const std::optional<std::string>& current);
// Sets `response.encoding` by `choose_charset`, reading at most 64 KiB of the body for the
// meta tag, and returns the response.
Response& set_charset(Response& response, const std::optional<std::string>& encoding);

}  // namespace download_manager
