#include "automation/units/data_packet.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/json_text.h"

namespace automation {

namespace {

const std::shared_ptr<const Json>& empty_record() {
  static const auto empty = std::make_shared<const Json>(Json::object());
  return empty;
}

Json entry(const Json& record, std::string_view name) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(name);
  return it == record.end() ? Json(nullptr) : *it;
}

std::string text_entry(const Json& record, std::string_view name) {
  Json value = entry(record, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string header_value(const Json& value) {
  return value.is_string() ? value.get<std::string>() : common::dumps(value);
}

// Decodes `source` as a JSON document; empty when it is not one.
std::optional<Json> decode_json(const std::string& source) {
  try {
    return common::parse_lenient(source);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The record's headers, then the names that only the extra information has.
http::Headers merge_headers(const Json& record, const std::shared_ptr<const Json>& extra) {
  http::Headers headers;
  if (record.is_object()) {
    if (auto it = record.find("headers"); it != record.end() && it->is_object()) {
      for (const auto& [name, value] : it->items()) headers.set(name, header_value(value));
    }
  }
  if (extra && extra->is_object()) {
    if (auto it = extra->find("headers"); it != extra->end() && it->is_object() && !it->empty()) {
      http::Headers added;
      for (const auto& [name, value] : it->items()) added.set(name, header_value(value));
      for (const auto& e : added) {
        if (!headers.contains(e.name)) headers.add(e.name, e.value);
      }
    }
  }
  return headers;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form-urlencoded decoding of one name or value: "+" is a blank, percent
// escapes are bytes, and bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  std::string out;
  icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);
  return out;
}

}  // namespace

namespace listener_detail {

std::string base64_decode(std::string_view text) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned buffer = 0;
  int bits = 0;
  std::size_t digits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) throw std::invalid_argument("base64 text holds a character that is not ASCII");
    if (c == '=') {
      ++padding;
      continue;
    }
    auto pos = alphabet.find(c);
    if (pos == std::string_view::npos) continue;      // line breaks and other ASCII are skipped
    if (padding > 0 && digits % 4 == 0) padding = 0;  // padding that ended an earlier quad
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    ++digits;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  std::size_t rest = digits % 4;
  if (rest == 1 || (rest == 2 && padding < 2) || (rest == 3 && padding < 1)) {
    throw std::invalid_argument("Incorrect padding");
  }
  return out;
}

Json query_params(std::string_view url) {
  Json params = Json::object();
  url = url.substr(0, url.find('#'));
  auto question = url.find('?');
  if (question == std::string_view::npos) return params;
  std::string_view query = url.substr(question + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string name = form_decode(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    params[name] = value;
  }
  return params;
}

}  // namespace listener_detail

// ExtraInfo

ExtraInfo::ExtraInfo(std::shared_ptr<const Json> extra_info)
    : extra_info_(extra_info && extra_info->is_object() && !extra_info->empty()
                      ? std::move(extra_info)
                      : empty_record()) {}

Json ExtraInfo::get(std::string_view name) const { return entry(*extra_info_, name); }

// Request

Request::Request(const DataPacket& data_packet, Json raw_request,
                 std::optional<std::string> post_data)
    : data_packet_(data_packet),
      request_(std::move(raw_request)),
      raw_post_data_(std::move(post_data)) {}

Json Request::get(std::string_view name) const { return entry(request_, name); }

std::string Request::url() const { return text_entry(request_, "url"); }
std::string Request::method() const { return text_entry(request_, "method"); }

http::Headers& Request::headers() {
  std::lock_guard lock(mutex_);
  if (!headers_) headers_ = merge_headers(request_, data_packet_._request_extra_info());
  return *headers_;
}

Json Request::params() const { return listener_detail::query_params(url()); }

const Json& Request::postData() {
  std::lock_guard lock(mutex_);
  if (post_data_ && !post_data_->is_null()) return *post_data_;
  std::optional<std::string> source;
  if (raw_post_data_ && !raw_post_data_->empty()) {
    source = raw_post_data_;
  } else if (Json inline_data = entry(request_, "postData");
             inline_data.is_string() && !inline_data.get<std::string>().empty()) {
    source = inline_data.get<std::string>();
  }
  if (!source) {
    post_data_ = false;
  } else if (auto decoded = decode_json(*source)) {
    post_data_ = std::move(*decoded);
  } else {
    post_data_ = std::move(*source);
  }
  return *post_data_;
}

Json Request::cookies() const {
  Json result = Json::array();
  Json associated = extra_info().get("associatedCookies");
  if (!associated.is_array()) return result;
  for (const auto& item : associated) {
    if (!item.is_object()) continue;
    auto reasons = item.find("blockedReasons");
    bool blocked = reasons != item.end() && !reasons->is_null() && !reasons->empty();
    if (!blocked) result.push_back(entry(item, "cookie"));
  }
  return result;
}

RequestExtraInfo Request::extra_info() const {
  return RequestExtraInfo(data_packet_._request_extra_info());
}

// Response

Response::Response(const DataPacket& data_packet, Json raw_response,
                   std::optional<std::string> raw_body, bool base64_body)
    : data_packet_(data_packet),
      response_(std::move(raw_response)),
      raw_body_(std::move(raw_body)),
      is_base64_body_(base64_body) {}

Json Response::get(std::string_view name) const { return entry(response_, name); }

int Response::status() const {
  Json status = entry(response_, "status");
  return status.is_number() ? status.get<int>() : 0;
}

std::string Response::url() const { return text_entry(response_, "url"); }
std::string Response::mimeType() const { return text_entry(response_, "mimeType"); }

http::Headers& Response::headers() {
  std::lock_guard lock(mutex_);
  if (!headers_) headers_ = merge_headers(response_, data_packet_._response_extra_info());
  return *headers_;
}

// A decoded body of megabytes goes member by member: let go at once, it
// would first take megabytes more (see common::dispose).
Response::~Response() {
  if (body_) common::dispose(*body_);
}

const Json& Response::body() {
  std::lock_guard lock(mutex_);
  if (body_ && !body_->is_null()) return *body_;
  if (!raw_body_) {
    body_ = nullptr;
  } else if (is_base64_body_) {
    std::string bytes = listener_detail::base64_decode(*raw_body_);
    body_ = Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
  } else if (auto decoded = decode_json(*raw_body_)) {
    body_ = std::move(*decoded);
  } else {
    body_ = *raw_body_;
  }
  return *body_;
}

ResponseExtraInfo Response::extra_info() const {
  return ResponseExtraInfo(data_packet_._response_extra_info());
}

// FailInfo

FailInfo::FailInfo(const DataPacket& data_packet, Json fail_info)
    : data_packet_(data_packet), fail_info_(std::move(fail_info)) {
  (void)data_packet_;
}

Json FailInfo::get(std::string_view name) const { return entry(fail_info_, name); }
std::string FailInfo::errorText() const { return text_entry(fail_info_, "errorText"); }

// DataPacket

DataPacket::DataPacket(std::string tab_id, std::optional<std::string> target)
    : tab_id_(std::move(tab_id)), target_(std::move(target)) {}

// A packet that held a body of megabytes hands the room back when it goes:
// the body was read on the connection's thread and decoded on the caller's,
// and the allocator would keep each thread's part for that thread alone.
DataPacket::~DataPacket() {
  constexpr std::size_t kLargeBody = 1u << 20;
  std::size_t held = raw_body_ ? raw_body_->size() : 0;
  if (response_ && response_->raw_body()) held = std::max(held, response_->raw_body()->size());
  if (held < kLargeBody) return;
  response_.reset();
  raw_body_.reset();
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

std::string DataPacket::to_string() const {
  std::string text = "<DataPacket target=";
  text += target_ ? "\"" + *target_ + "\"" : std::string("True");
  text += " url=\"" + url() + "\">";
  return text;
}

std::ostream& operator<<(std::ostream& out, const DataPacket& packet) {
  return out << packet.to_string();
}

std::shared_ptr<const Json> DataPacket::_request_extra_info() const {
  std::lock_guard lock(mutex_);
  return request_extra_info_;
}

std::shared_ptr<const Json> DataPacket::_response_extra_info() const {
  std::lock_guard lock(mutex_);
  return response_extra_info_;
}

std::string DataPacket::url() const { return request().url(); }
std::string DataPacket::method() const { return request().method(); }

std::optional<std::string> DataPacket::frameId() const {
  Json frame = entry(raw_request_, "frameId");
  if (!frame.is_string()) return std::nullopt;
  return frame.get<std::string>();
}

Request& DataPacket::request() const {
  std::lock_guard lock(mutex_);
  if (!request_)
    request_ = std::make_unique<Request>(*this, entry(raw_request_, "request"), raw_post_data_);
  return *request_;
}

Response& DataPacket::response() const {
  std::lock_guard lock(mutex_);
  if (!response_) {
    Json record =
        raw_response_.is_object() && !raw_response_.empty() ? raw_response_ : Json(nullptr);
    // The view is made once and is the body's only reader from then on: it
    // takes the text over rather than holding a second copy of a large body.
    response_ =
        std::make_unique<Response>(*this, std::move(record), std::move(raw_body_), base64_body_);
  }
  return *response_;
}

FailInfo& DataPacket::fail_info() const {
  std::lock_guard lock(mutex_);
  if (!fail_info_) {
    Json record =
        raw_fail_info_.is_object() && !raw_fail_info_.empty() ? raw_fail_info_ : Json(nullptr);
    fail_info_ = std::make_unique<FailInfo>(*this, std::move(record));
  }
  return *fail_info_;
}

bool DataPacket::wait_extra_info(std::optional<double> timeout) const {
  std::unique_lock lock(mutex_);
  auto joined = [&] { return response_extra_info_ != nullptr; };
  // A time-out of more than thirty years (or not a number) is none.
  if (!timeout || !(*timeout < 1e9)) {
    extra_info_joined_.wait(lock, joined);
    return true;
  }
  if (*timeout <= 0) return false;
  return extra_info_joined_.wait_for(lock, std::chrono::duration<double>(*timeout), joined);
}

void DataPacket::join_extra_info(std::shared_ptr<const Json> request,
                                 std::shared_ptr<const Json> response) {
  {
    std::lock_guard lock(mutex_);
    request_extra_info_ = std::move(request);
    response_extra_info_ = std::move(response);
  }
  extra_info_joined_.notify_all();
}

}  // namespace automation
