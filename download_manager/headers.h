// Request header maps as the manager's callers give them, and the response headers it reads
// itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "http/headers.h"

namespace download_manager {

// Request headers whose values may be none, a truth value, a number or a text, as callers
// give them. Names compare without regard to ASCII case, entries keep their order, and an
// entry keeps the spelling with which it was last set.
class HeaderMap {
 public:
  struct Entry {
    std::string name;
    Json value;
  };
  HeaderMap() = default;
  HeaderMap(std::initializer_list<std::pair<std::string, Json>> entries);

  void set(std::string_view name, Json value);
  bool contains(std::string_view name) const;
  const Json* get(std::string_view name) const;
  void erase(std::string_view name);
  // Sets every entry of `other` here, in its order.
  void update(const HeaderMap& other);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // The headers that go out: none values are left out, others sent as their text form.
  http::Headers to_http() const;
  static HeaderMap from_http(const http::Headers& headers);
  // A JSON object of the entries (for the log row).
  Json to_json() const;

 private:
  std::vector<Entry> entries_;
};

// Drops the pseudo headers ":method", ":scheme", ":authority" and ":path" and turns every
// value but none, false and true (and the numbers 0 and 1, which equal them) into its
// text form. Returns `headers`.
HeaderMap& format_headers(HeaderMap& headers);

// The Content-Length as a whole number of bytes, none when absent; std::invalid_argument
// for any other text (a negative number, two values joined, ...).
std::optional<std::int64_t> content_length(const http::Headers& headers);

}  // namespace download_manager
