// A captured network request: the DevTools records of one request that a tab's
// network listener followed from its sending to its end, with read views over
// them (request, response with its decoded body, failure, extra information).
//
// The listener fills a packet on its connection's event thread and hands it to
// callers through its queue only once the body and the post data are stored;
// from then on callers only read. The extra information may still be joined
// after the hand-over, so it is stored under the packet's lock and readers see
// either none of a record or all of it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/json.h"
#include "http/headers.h"

namespace automation {

class DataPacket;
class Listener;

// The parameter record of an extra-information event, or an empty mapping
// when none has been joined. Members it does not name read the record's entry
// of that name, null when missing.
class ExtraInfo {
 public:
  explicit ExtraInfo(std::shared_ptr<const Json> extra_info);

  // The whole record (an empty object when there is none).
  const Json& all_info() const { return *extra_info_; }
  // The entry `name` ("headers", "associatedCookies", ...); null when absent.
  Json get(std::string_view name) const;

 private:
  std::shared_ptr<const Json> extra_info_;  // never null
};

// What the browser reports of a request as sent (cookies, headers on the wire).
class RequestExtraInfo : public ExtraInfo {
 public:
  using ExtraInfo::ExtraInfo;
};

// What the browser reports of a response as received (headers on the wire).
class ResponseExtraInfo : public ExtraInfo {
 public:
  using ExtraInfo::ExtraInfo;
};

// The request of a packet: the DevTools request record (`url`, `method`,
// `headers`, `postData`, ...) and what is derived from it. Made on the first
// `DataPacket::request()` and kept; safe to read from several threads.
class Request {
 public:
  Request(const DataPacket& data_packet, Json raw_request, std::optional<std::string> post_data);
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The record's raw entry `name`; null when the record lacks it. The merged
  // headers and the decoded post data are `headers()` and `postData()`.
  Json get(std::string_view name) const;
  std::string url() const;
  std::string method() const;

  // The record's headers with the names that only the extra information has
  // added; names compare without regard to case. Merged on the first read and
  // kept: extra information joined later does not reach it, and what a caller
  // changes in it stays.
  http::Headers& headers();
  // The query parameters of `url` (the last value of a repeated name wins).
  Json params() const;
  // The request body: the fetched post data, else the record's inline
  // `postData`, decoded as JSON when it is a JSON document, else the text
  // itself; the boolean false when the request has no body.
  const Json& postData();
  // The cookies that were sent: the associated cookies without blocked reasons.
  Json cookies() const;
  RequestExtraInfo extra_info() const;

 private:
  const DataPacket& data_packet_;
  const Json request_;
  const std::optional<std::string> raw_post_data_;
  mutable std::mutex mutex_;
  std::optional<Json> post_data_;         // guarded by mutex_
  std::optional<http::Headers> headers_;  // guarded by mutex_
};

// The response of a packet: the DevTools response record (`status`,
// `mimeType`, `headers`, ...) and the body. Made on the first
// `DataPacket::response()` and kept; safe to read from several threads.
class Response {
 public:
  Response(const DataPacket& data_packet, Json raw_response, std::optional<std::string> raw_body,
           bool base64_body);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // The record's raw entry `name`; null when it lacks it or no response came.
  // The merged headers and the decoded body are `headers()` and `body()`.
  Json get(std::string_view name) const;
  // `status` of the record; 0 when no response came.
  int status() const;
  std::string url() const;
  std::string mimeType() const;

  // As `Request::headers`, over the response record (empty when no response came).
  http::Headers& headers();
  // The body as the browser gave it (base64 text for a binary body); empty
  // text when fetching it failed; empty for a request that never finished.
  const std::optional<std::string>& raw_body() const { return raw_body_; }
  // The decoded body: binary (`Json::binary_t`) for a base64 body, else the
  // value of a JSON document, else the text itself (a string); null for a
  // request that never finished loading. Decoded once. Throws
  // std::invalid_argument for a base64 body that does not decode.
  const Json& body();
  ResponseExtraInfo extra_info() const;

 private:
  const DataPacket& data_packet_;
  const Json response_;  // null when no response came
  const std::optional<std::string> raw_body_;
  const bool is_base64_body_;
  mutable std::mutex mutex_;
  std::optional<Json> body_;              // guarded by mutex_
  std::optional<http::Headers> headers_;  // guarded by mutex_
};

// The failure of a packet: the `Network.loadingFailed` record (`errorText`,
// `canceled`, `blockedReason`, ...); every name reads null when it did not fail.
class FailInfo {
 public:
  FailInfo(const DataPacket& data_packet, Json fail_info);
  Json get(std::string_view name) const;
  std::string errorText() const;

 private:
  const DataPacket& data_packet_;
  const Json fail_info_;  // null when the request did not fail
};

// One captured request. Shared between the listener's queue and its callers.
class DataPacket {
 public:
  // `target`: the listen target the URL matched; empty when the listener
  // captures every request.
  DataPacket(std::string tab_id, std::optional<std::string> target);
  DataPacket(const DataPacket&) = delete;
  DataPacket& operator=(const DataPacket&) = delete;
  ~DataPacket();

  const std::string& tab_id() const { return tab_id_; }
  const std::optional<std::string>& target() const { return target_; }
  bool is_failed() const { return is_failed_; }
  // True when the request finished but the browser no longer had its body to
  // give (a body larger than its inspector buffer keeps, or one evicted to
  // make room): the response's body is then empty text that stands for
  // bytes that did come. `body_error()` is the browser's reason.
  bool body_lost() const { return body_lost_; }
  const std::string& body_error() const { return body_error_; }

  // `<DataPacket target="..." url="...">`, target=True for the catch-all.
  std::string to_string() const;

  // The request's extra information joined so far (null when none).
  std::shared_ptr<const Json> _request_extra_info() const;
  std::shared_ptr<const Json> _response_extra_info() const;

  std::string url() const;
  std::string method() const;
  // The frame that sent the request; empty when the event named none.
  std::optional<std::string> frameId() const;
  // The DevTools resource type; empty until a response or a failure came.
  std::optional<std::string> resourceType() const { return resource_type_; }

  // The views, each made on its first read from the fields as they are then,
  // and kept: every read gives the same object.
  Request& request() const;
  Response& response() const;
  FailInfo& fail_info() const;

  // Waits until the response's extra information has been joined: true when
  // it is there, false when `timeout` seconds passed first (0 or less: false
  // at once). Without a time-out it waits as long as it takes.
  bool wait_extra_info(std::optional<double> timeout = std::nullopt) const;

 private:
  friend class Listener;

  // Joins the extra information: the request part first, then the response
  // part, in one step under the lock, and wakes `wait_extra_info`.
  void join_extra_info(std::shared_ptr<const Json> request, std::shared_ptr<const Json> response);

  const std::string tab_id_;
  const std::optional<std::string> target_;

  // Written by the listener's event thread before the packet is handed out;
  // the hand-over through the queue publishes them to readers.
  bool is_failed_ = false;
  Json raw_request_;  // the whole Network.requestWillBeSent record
  std::optional<std::string> raw_post_data_;
  Json raw_response_;  // null until Network.responseReceived
  // Moved into the response view when that is made (under mutex_).
  mutable std::optional<std::string> raw_body_;
  bool base64_body_ = false;
  bool body_lost_ = false;
  std::string body_error_;
  Json raw_fail_info_;  // null unless it failed
  std::optional<std::string> resource_type_;

  mutable std::mutex mutex_;
  mutable std::condition_variable extra_info_joined_;
  std::shared_ptr<const Json> request_extra_info_;   // guarded by mutex_
  std::shared_ptr<const Json> response_extra_info_;  // guarded by mutex_
  mutable std::unique_ptr<Request> request_;         // guarded by mutex_
  mutable std::unique_ptr<Response> response_;       // guarded by mutex_
  mutable std::unique_ptr<FailInfo> fail_info_;      // guarded by mutex_
};

std::ostream& operator<<(std::ostream& out, const DataPacket& packet);

namespace listener_detail {
// Decodes base64 (standard alphabet); ASCII characters outside the alphabet are
// skipped. Throws std::invalid_argument for wrong padding or non-ASCII input.
std::string base64_decode(std::string_view text);
// The query of `url` as form-urlencoded pairs in a mapping; the last value of a
// repeated name wins.
Json query_params(std::string_view url);
}  // namespace listener_detail

}  // namespace automation
