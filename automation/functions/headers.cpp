#include "automation/functions/headers.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/value.h"

namespace automation {

namespace {

constexpr std::string_view kPseudoHeaders[] = {":method", ":scheme", ":authority", ":path"};

bool is_pseudo_header(std::string_view name) {
  return std::find(std::begin(kPseudoHeaders), std::end(kPseudoHeaders), name) !=
         std::end(kPseudoHeaders);
}

// none, false, true and the numbers equal to 0 or 1 stay as they are.
bool stays_unconverted(const Json& value) {
  if (value.is_null() || value.is_boolean()) return true;
  if (value.is_number()) {
    const double d = value.get<double>();
    return d == 0 || d == 1;
  }
  return false;
}

}  // namespace

Json& format_headers(Json& headers) {
  if (!headers.is_object()) throw std::invalid_argument("headers must be a mapping or a text");
  for (auto& [name, value] : headers.items())
    if (!value.is_string() && !stays_unconverted(value)) value = common::str(common::Value(value));
  for (std::string_view p : kPseudoHeaders) headers.erase(std::string(p));
  return headers;
}

Json format_headers(std::string_view text) {
  Json out = Json::object();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t sep = line.find(": ");
    if (sep == std::string_view::npos)
      throw std::invalid_argument("header line without \": \": " + std::string(line));
    const std::string_view name = line.substr(0, sep);
    if (is_pseudo_header(name)) continue;
    out[std::string(name)] = std::string(line.substr(sep + 2));
  }
  return out;
}

}  // namespace automation
