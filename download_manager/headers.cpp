#include "download_manager/headers.h"

#include <stdexcept>

#include "common/ascii.h"
#include "common/value.h"
#include "download_manager/text.h"

namespace download_manager {

HeaderMap::HeaderMap(std::initializer_list<std::pair<std::string, Json>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

void HeaderMap::set(std::string_view name, Json value) {
  for (auto& entry : entries_)
    if (common::ascii_iequals(entry.name, name)) {
      entry.name = name;
      entry.value = std::move(value);
      return;
    }
  entries_.push_back({std::string(name), std::move(value)});
}

bool HeaderMap::contains(std::string_view name) const { return get(name) != nullptr; }

const Json* HeaderMap::get(std::string_view name) const {
  for (const auto& entry : entries_)
    if (common::ascii_iequals(entry.name, name)) return &entry.value;
  return nullptr;
}

void HeaderMap::erase(std::string_view name) {
  std::erase_if(entries_,
                [&](const Entry& entry) { return common::ascii_iequals(entry.name, name); });
}

void HeaderMap::update(const HeaderMap& other) {
  for (const auto& entry : other.entries_) set(entry.name, entry.value);
}

http::Headers HeaderMap::to_http() const {
  http::Headers out;
  for (const auto& [name, value] : entries_) {
    if (value.is_null()) continue;
    out.set(name, value.is_string() ? value.get<std::string>() : common::str(common::Value(value)));
  }
  return out;
}

HeaderMap HeaderMap::from_http(const http::Headers& headers) {
  HeaderMap out;
  for (const auto& [name, value] : headers) out.set(name, value);
  return out;
}

Json HeaderMap::to_json() const {
  Json out = Json::object();
  for (const auto& [name, value] : entries_) out[name] = value;
  return out;
}

HeaderMap& format_headers(HeaderMap& headers) {
  const std::vector<HeaderMap::Entry> snapshot = headers.entries();
  for (const auto& [name, value] : snapshot) {
    if (name == ":method" || name == ":scheme" || name == ":authority" || name == ":path") {
      headers.erase(name);
      continue;
    }
    const bool like_bool =
        value.is_null() || value.is_boolean() ||
        (value.is_number() && (value.get<double>() == 0 || value.get<double>() == 1));
    if (like_bool || value.is_string()) continue;
    headers.set(name, common::str(common::Value(value)));
  }
  return headers;
}

std::optional<std::int64_t> content_length(const http::Headers& headers) {
  const auto text = headers.get("Content-Length");
  if (!text) return std::nullopt;
  const auto number = whole_number(*text);
  if (!number || *number < 0)
    throw std::invalid_argument("invalid Content-Length: '" + *text + "'");
  return number;
}

}  // namespace download_manager
