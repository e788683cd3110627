// HTTP header fields: names compare without regard to ASCII letter case, entries keep
// their order, and a name may appear more than once (a response's Set-Cookie lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

class Headers {
 public:
  struct Entry {
    std::string name;
    std::string value;
    bool operator==(const Entry&) const = default;
  };
  using const_iterator = std::vector<Entry>::const_iterator;

  Headers() = default;
  // Adds every entry in the order given, repeats included.
  Headers(std::initializer_list<Entry> entries) : entries_(entries) {}

  // Leaves one entry for `name`: the first one's place, this call's spelling and value.
  void set(std::string_view name, std::string_view value);
  // Appends an entry even when the name is already present.
  void add(std::string_view name, std::string_view value);
  // Sets each name of `other` here, keeping all of `other`'s values for a repeated name.
  void update(const Headers& other);
  // Removes every entry for `name`; returns how many there were.
  std::size_t erase(std::string_view name);

  bool contains(std::string_view name) const;
  // The value, or for a repeated name all values joined with ", " in order.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool operator==(const Headers&) const = default;

  static bool same_name(std::string_view a, std::string_view b);

 private:
  std::vector<Entry> entries_;
};

// A header mapping that several holders share: a session, its shallow copies and the pages
// and option sets made from it. A change made through one holder shows through all of them.
// Safe to use from several threads.
class SharedHeaders {
 public:
  SharedHeaders() = default;
  explicit SharedHeaders(Headers headers) : headers_(std::move(headers)) {}

  Headers get() const;
  // The headers and the number of changes made so far, read together.
  std::pair<Headers, std::uint64_t> snapshot() const;
  void assign(Headers headers);
  void set(std::string_view name, std::string_view value);
  std::size_t erase(std::string_view name);

 private:
  mutable std::mutex mutex_;
  Headers headers_;
  std::uint64_t changes_ = 0;
};

// `text` without the blanks and tabs before it and the blanks, tabs and line ends after
// it, as header lines arrive.
std::string_view trim_header_blanks(std::string_view text);
// The status of a response's status line ("HTTP/1.1 200 OK", "HTTP/2 404"): exactly three
// digits after the version; empty for any other line, which is no HTTP response.
std::optional<int> parse_status_line(std::string_view line);
// One header line ("Name: value", its line end included or not) with blanks around name
// and value dropped; empty for a line without a colon.
std::optional<Headers::Entry> parse_field_line(std::string_view line);

}  // namespace http
