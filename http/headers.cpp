/*
 * Keeps header fields in one ordered list and parses the raw lines of a response into a status or
 * an entry. Lookups are linear scans that compare through `same_name`, so setting, erasing and
 * reading agree on which entries match. The shared holder guards such a list with a mutex, hands
 * out copies instead of references, and counts changes so that a reader can tell when its copy may
 * be stale.
 */
#include "http/headers.h"

#include <algorithm>

#include "common/ascii.h"

namespace http {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim_header_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::optional<int> parse_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  const auto space = line.find(' ');
  if (space == line.npos) return std::nullopt;
  const std::string_view rest = line.substr(space + 1);
  // The character after the digits must be a blank or a line end: "HTTP/2 404" passes, "HTTP/1.1
  // 2000" does not.
  const bool three_digits =
      rest.size() >= 3 && is_digit(rest[0]) && is_digit(rest[1]) && is_digit(rest[2]) &&
      (rest.size() == 3 || rest[3] == ' ' || rest[3] == '\r' || rest[3] == '\n');
  if (!three_digits) return std::nullopt;
  return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

std::optional<Headers::Entry> parse_field_line(std::string_view line) {
  // Only the first colon splits the line, so "Host: a:80" gives the value "a:80".
  const auto colon = line.find(':');
  if (colon == line.npos) return std::nullopt;
  return Headers::Entry{std::string(trim_header_blanks(line.substr(0, colon))),
                        std::string(trim_header_blanks(line.substr(colon + 1)))};
}

bool Headers::same_name(std::string_view a, std::string_view b) {
  return common::ascii_iequals(a, b);
}

void Headers::set(std::string_view name, std::string_view value) {
  auto named = [&](const Entry& e) { return same_name(e.name, name); };
  auto first = std::find_if(entries_.begin(), entries_.end(), named);
  if (first == entries_.end()) {
    add(name, value);
    return;
  }
  first->name = name;
  first->value = value;
  entries_.erase(std::remove_if(first + 1, entries_.end(), named), entries_.end());
}

void Headers::add(std::string_view name, std::string_view value) {
  entries_.push_back({std::string(name), std::string(value)});
}

void Headers::update(const Headers& other) {
  // The loop below changes this list while it walks `other`, so the two must be different objects.
  if (&other == this) return;
  std::vector<std::string_view> done;
  for (const auto& e : other) {
    bool again = std::any_of(done.begin(), done.end(),
                             [&](std::string_view n) { return same_name(n, e.name); });
    // The first occurrence replaces what was here and later ones append: with a=1 here and a=2,
    // a=3 in `other`, the result is a=2, a=3.
    if (again) {
      add(e.name, e.value);
    } else {
      set(e.name, e.value);
      done.push_back(e.name);
    }
  }
}

std::size_t Headers::erase(std::string_view name) {
  return std::erase_if(entries_, [&](const Entry& e) { return same_name(e.name, name); });
}

bool Headers::contains(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return same_name(e.name, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
  // Stays empty only when no entry matches; a header present with an empty value gives an empty
  // string instead.
  std::optional<std::string> joined;
  for (const auto& e : entries_) {
    if (!same_name(e.name, name)) continue;
    if (joined) {
      *joined += ", ";
      *joined += e.value;
    } else {
      joined = e.value;
    }
  }
  return joined;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& e : entries_)
    if (same_name(e.name, name)) values.push_back(e.value);
  return values;
}

Headers SharedHeaders::get() const {
  std::lock_guard lock(mutex_);
  return headers_;
}

std::pair<Headers, std::uint64_t> SharedHeaders::snapshot() const {
  std::lock_guard lock(mutex_);
  // One lock covers both reads, so the count belongs to exactly this copy.
  return {headers_, changes_};
}

void SharedHeaders::assign(Headers headers) {
  std::lock_guard lock(mutex_);
  headers_ = std::move(headers);
  ++changes_;
}

void SharedHeaders::set(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  headers_.set(name, value);
  ++changes_;
}

std::size_t SharedHeaders::erase(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Counted even when no entry matches, so a higher count does not prove that the headers differ.
  ++changes_;
  return headers_.erase(name);
}

}  // namespace http
