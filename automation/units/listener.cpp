#include "automation/units/listener.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "automation/base/driver.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "common/ascii.h"
#include "common/errors.h"

namespace automation {

namespace {

constexpr auto kWaitPoll = std::chrono::milliseconds(30);
constexpr auto kSilentPoll = std::chrono::milliseconds(10);

const char* const kEvents[] = {
    "Network.requestWillBeSent", "Network.requestWillBeSentExtraInfo",
    "Network.responseReceived",  "Network.responseReceivedExtraInfo",
    "Network.loadingFinished",   "Network.loadingFailed",
};

std::string text_of(const Json& record, std::string_view name) {
  if (!record.is_object()) return {};
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool truthy_entry(const Json& record, std::string_view name) {
  if (!record.is_object()) return false;
  auto it = record.find(name);
  if (it == record.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_number()) return it->get<double>() != 0;
  return !it->empty();
}

[[noreturn]] void refuse_type(std::string_view parameter) {
  const Texts& t = Settings::_lang();
  throw std::invalid_argument(t.join({t.get(txt::INCORRECT_TYPE_), std::string(parameter)},
                                     {{std::string(txt::ALLOW_TYPE), "str, list, tuple, set, True"},
                                      {std::string(txt::CURR_TYPE), "bool"}}));
}

std::optional<std::set<std::string>> upper_set(const ListenFilter& filter,
                                               std::string_view parameter) {
  if (filter.refused()) refuse_type(parameter);
  if (filter.all()) return std::nullopt;
  std::set<std::string> items;
  for (const auto& item : filter.items()) items.insert(common::ascii_upper(item));
  return items;
}

std::shared_ptr<const Json> shared(const Json& record) {
  return std::make_shared<const Json>(record);
}

// `seconds` from now on the monotonic clock; a time-out too large to add (or
// not a number) is no deadline at all.
std::chrono::steady_clock::time_point deadline_after(double seconds) {
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  const double room = std::chrono::duration<double>(clock::time_point::max() - now).count();
  if (!(seconds < room)) return clock::time_point::max();
  return now + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
}

// The listener's connection as a `Driver` to the browser endpoint.
class DriverConnection : public ListenerConnection {
 public:
  explicit DriverConnection(std::shared_ptr<Driver> driver) : driver_(std::move(driver)) {}
  ~DriverConnection() override { driver_->stop(); }
  Json run(std::string_view method, Json params, TimeLimit timeout) override {
    return driver_->run(method, std::move(params), timeout);
  }
  void send(std::string_view method, Json params, Reply on_reply) override {
    driver_->send(method, std::move(params), std::move(on_reply));
  }
  void set_callback(std::string event, Handler callback) override {
    driver_->set_callback(std::move(event), std::move(callback));
  }
  void set_session_id(std::string session_id) override {
    driver_->set_session_id(std::move(session_id));
  }
  bool is_running() const override { return driver_->is_running(); }
  void stop() override { driver_->stop(); }

 private:
  std::shared_ptr<Driver> driver_;
};

}  // namespace

// A regular-expression target, compiled once.
struct Listener::Pattern {
  pcre2_code* code = nullptr;
  explicit Pattern(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                         PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      const Texts& t = Settings::_lang();
      throw std::invalid_argument(
          t.join({t.get(txt::INCORRECT_VAL_), "targets"},
                 {{std::string(txt::CURR_VAL), pattern},
                  {std::string(txt::TIP), reinterpret_cast<const char*>(message)}}));
    }
  }
  ~Pattern() { pcre2_code_free(code); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the pattern is found anywhere in `text`.
  bool search(const std::string& text) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data,
                         nullptr);
    pcre2_match_data_free(data);
    return rc >= 0;
  }
};

// PacketSteps

std::optional<Packets> PacketSteps::next() {
  using clock = std::chrono::steady_clock;
  if (ended_) return std::nullopt;
  if (!started_) {
    if (!listener_.listening()) Listener::not_listening();
    started_ = true;
    if (options_.timeout) deadline_ = deadline_after(*options_.timeout);
  } else if (yielded_) {
    // The consumer asks for the next item: its window starts now.
    if (options_.timeout) deadline_ = deadline_after(*options_.timeout);
    if (options_.count && *options_.count != 0) {
      total_ += options_.gap;
      if (total_ >= *options_.count) {
        ended_ = true;
        return std::nullopt;
      }
    }
  }
  const auto gap = static_cast<std::size_t>(std::max(options_.gap, 0));
  std::unique_lock lock(listener_.mutex_);
  while (true) {
    if (!listener_.capturing_locked()) break;
    auto now = clock::now();
    if (options_.timeout && now >= deadline_) break;
    if (listener_.target_gone_ && listener_.caught_.size() < gap) listener_.target_gone(lock);
    if (listener_.caught_.size() >= gap) {
      auto items = listener_.take_locked(gap);
      yielded_ = true;
      if (options_.gap == 1) return Packets(std::move(items.front()));
      return Packets(std::move(items));
    }
    auto wake = now + kWaitPoll;
    if (options_.timeout) wake = std::min(wake, deadline_);
    listener_.caught_changed_.wait_until(lock, wake);
  }
  ended_ = true;
  return std::nullopt;
}

// Listener

Listener::Listener(ListenerOwner& owner)
    : owner_(&owner),
      address_(owner.listen_address()),
      target_id_(owner.listen_target_id()),
      tab_id_(owner.listen_tab_id()) {}

Listener::~Listener() { _close(); }

void Listener::_close() {
  std::shared_ptr<ListenerConnection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = std::move(driver_);
  }
  listening_ = false;
  caught_changed_.notify_all();
  if (connection) connection->stop();
}

[[noreturn]] void Listener::not_listening() {
  const Texts& t = Settings::_lang();
  throw std::runtime_error(t.join({t.get(txt::NOT_LISTENING)}));
}

[[noreturn]] void Listener::target_gone(std::unique_lock<std::mutex>& lock) const {
  std::string tab_id = tab_id_;
  lock.unlock();
  throw PageDisconnectedError({Settings::_lang().get(txt::NO_SUCH_TAB)},
                              {{"TAB_OR_ID", std::move(tab_id)}});
}

bool Listener::_target_gone() const {
  std::lock_guard lock(mutex_);
  return target_gone_;
}

// Closing the tab leaves the connection to the browser running: only this
// event tells that the session, and with it every request still expected,
// is gone.
void Listener::detached(const Json& params) {
  {
    std::lock_guard lock(mutex_);
    if (!tab_target_ || session_id_.empty() || text_of(params, "sessionId") != session_id_) return;
    target_gone_ = true;
  }
  caught_changed_.notify_all();
}

std::optional<std::vector<std::string>> Listener::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::shared_ptr<ListenerConnection> Listener::connection() const {
  std::lock_guard lock(mutex_);
  return driver_;
}

bool Listener::capturing_locked() const { return listening_ && driver_ && driver_->is_running(); }

std::size_t Listener::_running_requests() const {
  std::lock_guard lock(mutex_);
  return running_requests_.size();
}

std::size_t Listener::_running_targets() const {
  std::lock_guard lock(mutex_);
  return request_ids_.size();
}

std::size_t Listener::_caught_size() const {
  std::lock_guard lock(mutex_);
  return caught_.size();
}

void Listener::set_targets(const ListenTargetOptions& options) {
  std::lock_guard lock(mutex_);
  // Regular expressions are compiled before anything changes, so a bad one
  // leaves the targets as they were.
  auto new_targets = targets_;
  if (options.targets) {
    if (options.targets->refused()) refuse_type("targets");
    if (options.targets->all()) {
      new_targets.reset();
    } else {
      std::vector<std::string> items;
      for (const auto& item : options.targets->items()) {
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
      }
      new_targets = std::move(items);
    }
  }
  bool new_regex = options.is_regex ? bool(*options.is_regex) : is_regex_;
  std::vector<std::shared_ptr<const Pattern>> patterns;
  if (new_regex && new_targets) {
    for (const auto& target : *new_targets)
      patterns.push_back(std::make_shared<const Pattern>(target));
  }
  targets_ = std::move(new_targets);
  is_regex_ = new_regex;
  patterns_ = std::move(patterns);
  if (options.method) method_ = upper_set(*options.method, "method");
  if (options.res_type) res_type_ = upper_set(*options.res_type, "res_type");
}

void Listener::start(const ListenStartOptions& options) {
  std::lock_guard control(control_mutex_);
  std::optional<bool> is_regex;
  if (options.is_regex) is_regex = bool(*options.is_regex);
  if (options.targets && !is_regex) is_regex = false;
  bool given = (options.targets && *options.targets) || is_regex ||
               (options.method && *options.method) || (options.res_type && *options.res_type);
  if (given) {
    set_targets(ListenTargetOptions{
        .targets = options.targets,
        .is_regex = is_regex ? std::optional<RegexSwitch>(*is_regex) : std::nullopt,
        .method = options.method,
        .res_type = options.res_type});
  }
  clear();
  if (listening_) return;
  open_connection();
  listening_ = true;
}

void Listener::open_connection() {
  std::shared_ptr<ListenerConnection> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(driver_);
  }
  if (old) old->stop();
  std::shared_ptr<ListenerConnection> connection = _connect(target_id_, address_);
  Json reply =
      connection->run("Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}});
  if (!reply.is_object() || !reply.contains("sessionId") || !reply["sessionId"].is_string()) {
    // Close the half-made connection rather than leave its threads running.
    connection->stop();
    throw common::KeyError("sessionId: " + text_of(reply, "error"));
  }
  std::string session_id = reply["sessionId"].get<std::string>();
  connection->set_session_id(session_id);
  {
    std::lock_guard lock(mutex_);
    session_id_ = std::move(session_id);
    target_gone_ = false;
    // A frame of another site has a target of its own, which detaches too
    // when the frame moves to another process: the frame then moves its
    // listener on, and only the tab's own target going means the tab closed.
    tab_target_ = target_id_ == tab_id_;
  }
  // Kept through pauses: a paused listener's tab can close too.
  connection->set_callback("Target.detachedFromTarget", [this](const Json& p) { detached(p); });
  connection->run("Network.enable");
  set_callbacks(*connection);
  std::lock_guard lock(mutex_);
  driver_ = std::move(connection);
}

void Listener::_set_callback() {
  if (auto connection = this->connection()) set_callbacks(*connection);
}

void Listener::set_callbacks(ListenerConnection& connection) {
  connection.set_callback(kEvents[0], [this](const Json& p) { _requestWillBeSent(p); });
  connection.set_callback(kEvents[1], [this](const Json& p) { _requestWillBeSentExtraInfo(p); });
  connection.set_callback(kEvents[2], [this](const Json& p) { _response_received(p); });
  connection.set_callback(kEvents[3], [this](const Json& p) { _responseReceivedExtraInfo(p); });
  connection.set_callback(kEvents[4], [this](const Json& p) { _loading_finished(p); });
  connection.set_callback(kEvents[5], [this](const Json& p) { _loading_failed(p); });
}

void Listener::stop() {
  std::lock_guard control(control_mutex_);
  if (listening_) {
    pause_locked(true);
    clear();
  }
  std::shared_ptr<ListenerConnection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = std::move(driver_);
  }
  if (connection) connection->stop();
}

void Listener::pause(bool clear_caught) {
  std::lock_guard control(control_mutex_);
  pause_locked(clear_caught);
}

void Listener::pause_locked(bool clear_caught) {
  if (listening_) {
    // The two extra-information handlers stay, so that requests already
    // handed out can still be joined with it.
    if (auto connection = this->connection()) {
      for (int i : {0, 2, 4, 5}) connection->set_callback(kEvents[i], nullptr);
    }
    listening_ = false;
    caught_changed_.notify_all();
  }
  if (clear_caught) clear();
}

void Listener::resume() {
  std::lock_guard control(control_mutex_);
  if (listening_) return;
  auto connection = this->connection();
  if (!connection) not_listening();
  set_callbacks(*connection);
  listening_ = true;
}

void Listener::clear() {
  {
    std::lock_guard lock(mutex_);
    request_ids_.clear();
    extra_info_ids_.clear();
    caught_.clear();
    running_requests_.clear();
    finishing_.clear();
    ++generation_;
  }
  caught_changed_.notify_all();
}

ListenerOwner& Listener::_owner() const {
  std::lock_guard lock(mutex_);
  return *owner_;
}

void Listener::_to_target(std::string target_id, std::string address, ListenerOwner& owner) {
  std::lock_guard control(control_mutex_);
  target_id_ = std::move(target_id);
  address_ = std::move(address);
  {
    std::string tab_id = owner.listen_tab_id();
    std::lock_guard lock(mutex_);
    owner_ = &owner;
    tab_id_ = std::move(tab_id);
  }
  if (auto connection = this->connection()) connection->stop();
  if (listening_) open_connection();
}

std::unique_ptr<ListenerConnection> Listener::_connect(const std::string& target_id,
                                                       const std::string& address) {
  return std::make_unique<DriverConnection>(Driver::create(target_id, address));
}

// Taking packets

std::vector<DataPacketPtr> Listener::take_locked(std::size_t count) {
  count = std::min(count, caught_.size());
  std::vector<DataPacketPtr> items(
      std::make_move_iterator(caught_.begin()),
      std::make_move_iterator(caught_.begin() + static_cast<long>(count)));
  caught_.erase(caught_.begin(), caught_.begin() + static_cast<long>(count));
  return items;
}

Packets Listener::wait(const ListenWaitOptions& options) {
  using clock = std::chrono::steady_clock;
  if (!listening_) not_listening();
  const auto count = static_cast<std::size_t>(std::max(options.count, 0));
  const bool timed = options.timeout && *options.timeout != 0;
  const auto deadline = timed ? deadline_after(*options.timeout) : clock::time_point::max();
  std::unique_lock lock(mutex_);
  bool got = false;
  while (true) {
    if (!capturing_locked()) {
      got = caught_.size() >= count;
      break;
    }
    auto now = clock::now();
    if (timed && now > deadline) break;
    if (caught_.size() >= count) {
      got = true;
      break;
    }
    if (target_gone_) target_gone(lock);
    caught_changed_.wait_until(lock, std::min(now + kWaitPoll, deadline));
  }
  if (got) {
    auto items = take_locked(count);
    if (options.count == 1) return Packets(std::move(items.front()));
    return Packets(std::move(items));
  }
  if (!options.fit_count && !caught_.empty()) return Packets(take_locked(caught_.size()));
  lock.unlock();
  bool raise = options.raise_err ? *options.raise_err : Settings::raise_when_wait_failed();
  if (raise) {
    common::Value timeout =
        options.timeout ? common::Value(*options.timeout) : common::Value(nullptr);
    const Texts& t = Settings::_lang();
    throw WaitTimeoutError({t.get(txt::WAITING_FAILED_), t.get(txt::DATA_PACKET), timeout});
  }
  return Packets();
}

PacketSteps Listener::steps(const ListenStepsOptions& options) {
  if (options.gap < 1) {
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(
        t.join({t.get(txt::INCORRECT_VAL_), "gap"}, {{std::string(txt::CURR_VAL), options.gap}}));
  }
  return PacketSteps(*this, options);
}

bool Listener::wait_silent(const ListenSilentOptions& options) {
  using clock = std::chrono::steady_clock;
  if (!listening_) not_listening();
  const auto limit = static_cast<std::size_t>(std::max(options.limit, 0));
  auto quiet = [&] {
    return (options.targets_only ? request_ids_.size() : running_requests_.size()) <= limit;
  };
  std::unique_lock lock(mutex_);
  // Once the tab closed or the connection stopped, the requests in flight
  // never finish: the count can no longer fall.
  auto ended = [&] {
    if (target_gone_) target_gone(lock);
    return !driver_ || !driver_->is_running();
  };
  const auto deadline =
      options.timeout ? deadline_after(*options.timeout) : clock::time_point::max();
  while (!options.timeout || clock::now() < deadline) {
    if (quiet()) return true;
    if (ended()) return false;
    caught_changed_.wait_until(lock, std::min(clock::now() + kSilentPoll, deadline));
  }
  return false;
}

// Request tracking

std::optional<std::optional<std::string>> Listener::match(const Json& params) const {
  const Json& request = params.at("request");
  const std::string method = text_of(request, "method");
  auto method_ok = [&] { return !method_ || method_->count(method) > 0; };
  auto type_ok = [&] {
    return !res_type_ || res_type_->count(common::ascii_upper(text_of(params, "type"))) > 0;
  };
  if (!targets_) {
    if (method_ok() && type_ok()) return std::optional<std::string>();
    return std::nullopt;
  }
  const std::string url = text_of(request, "url");
  for (std::size_t i = 0; i < targets_->size(); ++i) {
    const std::string& target = (*targets_)[i];
    bool url_ok = is_regex_ ? patterns_[i]->search(url) : url.find(target) != std::string::npos;
    if (url_ok && method_ok() && type_ok()) return std::optional<std::string>(target);
  }
  return std::nullopt;
}

void Listener::_requestWillBeSent(const Json& params) {
  const std::string id = params.at("requestId").get<std::string>();
  DataPacketPtr packet;
  bool fetch_post_data = false;
  std::shared_ptr<ListenerConnection> connection;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    running_requests_.insert(id);
    auto target = match(params);
    if (target) {
      auto& slot = request_ids_[id];
      if (!slot) slot = std::make_shared<DataPacket>(tab_id_, *target);
      packet = slot;
      packet->raw_request_ = params;
      const Json& request = params.at("request");
      fetch_post_data =
          !targets_ && truthy_entry(request, "hasPostData") && !truthy_entry(request, "postData");
    }
    auto& entry = extra_info_ids_[id];
    entry.judged = true;
    entry.obj = packet;
    connection = driver_;
    generation = generation_;
  }
  if (fetch_post_data && connection) {
    Json answer = connection->run("Network.getRequestPostData", {{"requestId", id}});
    std::lock_guard lock(mutex_);
    if (generation == generation_) {
      auto it = answer.find("postData");
      packet->raw_post_data_ = it != answer.end() && it->is_string()
                                   ? std::optional<std::string>(it->get<std::string>())
                                   : std::nullopt;
    }
  }
}

void Listener::_requestWillBeSentExtraInfo(const Json& params) {
  const std::string id = params.at("requestId").get<std::string>();
  std::lock_guard lock(mutex_);
  extra_info_ids_[id].request = shared(params);
}

void Listener::_response_received(const Json& params) {
  const std::string id = params.at("requestId").get<std::string>();
  std::lock_guard lock(mutex_);
  auto it = request_ids_.find(id);
  if (it == request_ids_.end()) return;
  it->second->raw_response_ = params.at("response");
  it->second->resource_type_ = text_of(params, "type");
}

void Listener::_responseReceivedExtraInfo(const Json& params) {
  const std::string id = params.at("requestId").get<std::string>();
  std::lock_guard lock(mutex_);
  auto it = extra_info_ids_.find(id);
  if (it == extra_info_ids_.end()) return;  // nothing known of the request yet: the record is lost
  ExtraEntry& entry = it->second;
  if (!entry.judged) {
    entry.response = shared(params);
    return;
  }
  if (entry.obj) entry.obj->join_extra_info(entry.request, shared(params));
  extra_info_ids_.erase(it);
}

void Listener::_loading_finished(const Json& params) {
  const std::string id = params.at("requestId").get<std::string>();
  auto entry = std::make_shared<Finishing>();
  entry->id = id;
  std::shared_ptr<ListenerConnection> connection;
  std::uint64_t generation = 0;
  bool fetch_post_data = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = request_ids_.find(id); it != request_ids_.end()) entry->packet = it->second;
    connection = driver_;
    generation = generation_;
    if (entry->packet && connection) {
      const Json request = entry->packet->raw_request_.value("request", Json::object());
      fetch_post_data = truthy_entry(request, "hasPostData") && !truthy_entry(request, "postData");
      entry->outstanding = fetch_post_data ? 2 : 1;
    } else if (entry->packet) {
      entry->packet->raw_body_ = std::string();
      entry->packet->base64_body_ = false;
    }
    // Its place in the queue is taken now, whenever its body comes.
    finishing_.push_back(entry);
  }
  if (entry->outstanding == 0) {
    reply_came(nullptr, generation);
    return;
  }
  // The replies come on the receive thread while this thread goes on with the
  // events behind this one: bodies are fetched side by side.
  connection->send("Network.getResponseBody", {{"requestId", id}},
                   [this, entry, generation](Json answer) {
                     {
                       std::lock_guard lock(mutex_);
                       if (generation != generation_) return;
                       DataPacket& packet = *entry->packet;
                       if (auto it = answer.find("body"); it != answer.end() && it->is_string()) {
                         packet.raw_body_ = std::move(it->get_ref<std::string&>());
                         packet.base64_body_ = answer.value("base64Encoded", false);
                       } else {
                         // The packet keeps its place with an empty body, marked
                         // so that a program can tell it from a response that
                         // had none.
                         packet.raw_body_ = std::string();
                         packet.base64_body_ = false;
                         packet.body_lost_ = true;
                         packet.body_error_ = text_of(answer, "error");
                       }
                     }
                     reply_came(entry, generation);
                   });
  if (fetch_post_data) {
    connection->send(
        "Network.getRequestPostData", {{"requestId", id}}, [this, entry, generation](Json post) {
          {
            std::lock_guard lock(mutex_);
            if (generation != generation_) return;
            auto it = post.find("postData");
            entry->packet->raw_post_data_ = it != post.end() && it->is_string()
                                                ? std::optional<std::string>(it->get<std::string>())
                                                : std::nullopt;
          }
          reply_came(entry, generation);
        });
  }
}

void Listener::reply_came(const std::shared_ptr<Finishing>& entry, std::uint64_t generation) {
  bool grew = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;  // cleared meanwhile: the request is forgotten
    if (entry) --entry->outstanding;
    grew = flush_finished_locked();
  }
  if (grew) caught_changed_.notify_all();
}

bool Listener::flush_finished_locked() {
  bool grew = false;
  while (!finishing_.empty() && finishing_.front()->outstanding == 0) {
    Finishing& done = *finishing_.front();
    running_requests_.erase(done.id);
    if (auto it = extra_info_ids_.find(done.id); it != extra_info_ids_.end()) {
      ExtraEntry& extra = it->second;
      if (done.failed) {
        if (extra.judged && extra.response) {
          if (extra.obj) extra.obj->join_extra_info(extra.request, extra.response);
          extra_info_ids_.erase(it);
        }
      } else if (extra.judged && (!extra.obj || !extra.request)) {
        extra_info_ids_.erase(it);
      } else if (extra.judged && extra.response) {
        extra.obj->join_extra_info(extra.request, extra.response);
        extra_info_ids_.erase(it);
      }
    }
    request_ids_.erase(done.id);
    if (done.packet) {
      caught_.push_back(std::move(done.packet));
      grew = true;
    }
    finishing_.pop_front();
  }
  return grew;
}

void Listener::_loading_failed(const Json& params) {
  const std::string id = params.at("requestId").get<std::string>();
  auto entry = std::make_shared<Finishing>();
  entry->id = id;
  entry->failed = true;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = request_ids_.find(id); it != request_ids_.end()) {
      entry->packet = it->second;
      entry->packet->raw_fail_info_ = params;
      entry->packet->resource_type_ = text_of(params, "type");
      entry->packet->is_failed_ = true;
    }
    finishing_.push_back(std::move(entry));
    generation = generation_;
  }
  reply_came(nullptr, generation);
}

// FrameListener

bool FrameListener::passes(const Json& params) const {
  std::optional<std::string> frame_id = _owner().listen_frame_filter();
  if (!frame_id) return true;
  auto it = params.find("frameId");
  return it != params.end() && it->is_string() && it->get_ref<const std::string&>() == *frame_id;
}

void FrameListener::_requestWillBeSent(const Json& params) {
  if (passes(params)) Listener::_requestWillBeSent(params);
}

void FrameListener::_response_received(const Json& params) {
  if (passes(params)) Listener::_response_received(params);
}

}  // namespace automation
