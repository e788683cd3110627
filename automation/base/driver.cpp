#include "automation/base/driver.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "automation/base/registry.h"
#include "automation/base/thread_reaper.h"
#include "automation/base/websocket.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "common/blocking_queue.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "common/thread_safety.h"
#include "http/client.h"

namespace automation {

namespace {

using Clock = std::chrono::steady_clock;

// How long a command the page serves (see `blocked_by_dialog`) that finds a
// dialog already open still waits for its reply before it gives up.
constexpr auto kDialogGrace = std::chrono::milliseconds(200);
// A caller that waits for its reply reads the connection itself, so the reply
// wakes that caller straight from the socket instead of passing through the
// receive thread. A caller that sends its next command within this time of
// its last reply (commands back to back) leaves the socket unread between
// them, so that it takes the turn again without first waking the receive
// thread out of its wait for data; the receive thread reads again once the
// caller is that long away. Any other caller hands the socket back at once.
constexpr auto kTurnLinger = std::chrono::microseconds(500);
// How often the receive thread looks whether it should read again while
// callers have the turn back to back.
constexpr auto kTurnCheck = std::chrono::milliseconds(2);
// A caller's turn that has lasted this long (a command the browser takes its
// time over) no longer has the receive thread look every kTurnCheck: it sleeps
// until the turn ends.
constexpr auto kLongTurn = std::chrono::milliseconds(5);

// The operating-system error a refused handshake is reported with: its text is
// the composed message alone, without the error code's own words.
class HandshakeRefusedError : public std::system_error {
 public:
  explicit HandshakeRefusedError(std::string message)
      : std::system_error(std::make_error_code(std::errc::permission_denied)),
        message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

Json disconnected_record() {
  return {{"error", {{"message", "connection disconnected"}}}, {"type", "connection_error"}};
}

Json internal_record(const char* text, const char* type) {
  return {{"error", {{"message", text}}}, {"type", type}};
}

// What a message that cannot be parsed (nested too deep, say) still shows at its top
// level: the number of the command it answers, or that it is an event.
struct Outline {
  std::optional<long long> id;
  bool event = false;
};

Outline outline_of(std::string_view text) {
  Outline outline;
  const auto skip_blanks = [&](std::size_t i) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    return i;
  };
  std::size_t i = skip_blanks(0);
  if (i >= text.size() || text[i] != '{') return outline;
  int depth = 1;
  bool expect_key = true;
  for (++i; i < text.size() && depth > 0;) {
    const char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) break;
      const std::string_view key = text.substr(i + 1, end - i - 1);
      i = end + 1;
      if (depth != 1 || !expect_key) continue;
      expect_key = false;
      i = skip_blanks(i);
      if (i >= text.size() || text[i] != ':') break;
      i = skip_blanks(i + 1);
      if (key == "method" && i < text.size() && text[i] == '"') outline.event = true;
      if (key == "id") {
        long long id = 0;
        const auto [end_of_number, ec] =
            std::from_chars(text.data() + i, text.data() + text.size(), id);
        if (ec == std::errc()) outline.id = id;
        i = static_cast<std::size_t>(end_of_number - text.data());
      }
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (c == ',' && depth == 1) expect_key = true;
    ++i;
  }
  return outline;
}

// What `run` returns for the raw `answer` to `method` sent with `params`
// under the time limit `limit`: the result, or the error record.
Json shape_answer(std::string_view method, Json params, std::optional<double> limit, Json answer) {
  const auto result = answer.find("result");
  const auto error = answer.find("error");
  if (error == answer.end() || result != answer.end()) {
    return result != answer.end() ? std::move(*result) : Json::object();
  }
  Json args = std::move(params);
  args["_timeout"] = limit ? Json(*limit) : Json();
  Json record = Json::object();
  const auto text = error->find("message");
  record["error"] = text != error->end() ? std::move(*text) : Json("");
  const auto type = answer.find("type");
  record["type"] = type != answer.end() ? std::move(*type) : Json("call_method_error");
  record["method"] = method;
  record["args"] = std::move(args);
  const auto data = error->find("data");
  record["data"] = data != error->end() ? std::move(*data) : Json();
  return record;
}

// The connection whose turn to read this thread has (see kTurnLinger), if any.
thread_local const void* t_turn_of = nullptr;

// The openings of the connection whose handler this thread runs, if any: a
// browser-level connection gives up what its handlers are opening when it is
// stopped (see BrowserDriver).
thread_local OpenAbort* t_handler_openings = nullptr;

// Marks this thread as running a handler of the connection of `openings`.
class HandlerScope {
 public:
  explicit HandlerScope(OpenAbort& openings) : outer_(t_handler_openings) {
    t_handler_openings = &openings;
  }
  ~HandlerScope() { t_handler_openings = outer_; }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  OpenAbort* const outer_;
};

// A reply callback that throws costs only itself: the receive thread and the
// other callbacks go on.
void call_quietly(const std::function<void(Json)>& callback, Json answer) {
  try {
    callback(std::move(answer));
  } catch (...) {
  }
}

}  // namespace

// Everything a connection shares with its threads. The threads hold it by a
// shared pointer, so it outlives the `Driver` when that goes away on one of them.
class Driver::Connection : public std::enable_shared_from_this<Driver::Connection> {
 public:
  using HandlerPtr = std::shared_ptr<const Handler>;
  // A null item wakes the waiter to look at the dialog flag again.
  using ReplyQueue = common::BlockingQueue<Json>;

  Connection(std::string id, std::string address, DriverOwner* owner, bool browser_level)
      : id_(std::move(id)),
        address_(std::move(address)),
        browser_level_(browser_level),
        owner_(owner) {}

  ~Connection() {
    // All other threads have let go of this object, so they have ended or are
    // ending; the one that runs this destructor cannot join itself and is
    // handed to the reaper.
    for (Worker* w : {&recv_, &event_, &immediate_}) {
      if (!w->thread.joinable()) continue;
      if (w->thread.get_id() == std::this_thread::get_id()) {
        adopt_current_thread(std::move(w->thread));
      } else {
        w->thread.join();
      }
    }
  }

  bool start() RH_EXCLUDES(threads_mutex_);
  Json _send(Json& message, std::optional<double> timeout) RH_EXCLUDES(results_mutex_, turn_mutex_);
  // Sends `message` and hands the raw answer to `callback` later.
  void _send_later(Json& message, std::function<void(Json)> callback) RH_EXCLUDES(results_mutex_);
  // They call the owner and the unanswered reply callbacks: with none of the
  // connection's locks held.
  bool _stop() RH_EXCLUDES(turn_mutex_, handlers_mutex_, results_mutex_, threads_mutex_);
  bool stop() RH_EXCLUDES(turn_mutex_, handlers_mutex_, results_mutex_, threads_mutex_);
  void set_callback(std::string event, Handler callback, bool immediate)
      RH_EXCLUDES(handlers_mutex_);

  const std::string id_;
  const std::string address_;
  // Gives up what its handlers are opening when another thread stops it.
  const bool browser_level_;
  std::atomic<bool> is_running_{false};
  // The connections this one's handlers open.
  OpenAbort handler_openings_;
  // Written by the receive thread, and by `mark_dialog_open`, under
  // dialog_mutex_ together with dialog_events_.
  std::atomic<bool> alert_flag_{false};
  std::atomic<std::uint64_t> dialog_events_{0};

  void dialog_event(bool opening) {
    common::MutexLock lock(dialog_mutex_);
    alert_flag_ = opening;
    ++dialog_events_;
  }

  std::uint64_t dialog_openings() const { return dialog_openings_; }

  bool mark_dialog_open(std::uint64_t seen) {
    {
      common::MutexLock lock(dialog_mutex_);
      if (dialog_events_ != seen) return false;
      alert_flag_ = true;
    }
    ++dialog_openings_;
    wake_waiters_for_dialog();
    // A caller that reads the socket meanwhile looks at the flag again.
    if (ws_) ws_->wake();
    return true;
  }

  std::optional<std::string> session_id() const {
    common::MutexLock lock(session_mutex_);
    return session_id_;
  }
  void set_session_id(std::optional<std::string> id) {
    if (id && id->empty()) id.reset();
    common::MutexLock lock(session_mutex_);
    session_id_ = std::move(id);
  }

  DriverOwner* owner() const {
    common::MutexLock lock(owner_mutex_);
    return owner_;
  }
  void set_owner(DriverOwner* owner) {
    // Waits for a disconnect call in progress, which holds this lock.
    common::MutexLock lock(owner_mutex_);
    owner_ = owner;
  }

 private:
  struct Worker {
    std::thread thread;
    bool active = false;    // started and not yet ended
    bool stopping = false;  // inside `stop`
  };

  void _recv_loop();
  void on_message(std::string_view text);
  void _handle_event_loop();
  void _handle_immediate_event(HandlerPtr function, Json kwargs);
  void _handle_immediate_event_loop();
  // Starts `body` on `worker`'s thread; called under threads_mutex_. Each body
  // marks its worker ended as its last step.
  void start_worker(Worker& worker, void (Connection::*body)()) RH_REQUIRES(threads_mutex_);
  void finish_worker(Worker Connection::*worker) RH_EXCLUDES(threads_mutex_);
  void wake_waiters_for_dialog() RH_EXCLUDES(results_mutex_);

  // Who reads the socket: the receive thread, or a caller while it waits for
  // its reply (see kTurnLinger). One thread at a time runs the WebSocket.
  enum class Reader { none, receive_thread, caller };
  // Takes the turn for a caller; false when another thread has it, or this
  // thread has it already (a reply callback that waits for a reply).
  bool take_turn() RH_EXCLUDES(turn_mutex_);
  // Runs the connection on this caller's thread until `replies` has an item,
  // the connection stops or ends, or `until` passes; then gives the turn up.
  void caller_turn(ReplyQueue& replies, long long id, std::optional<Clock::time_point> until)
      RH_EXCLUDES(turn_mutex_);
  // Gives the turn up; a caller that still waits then takes it.
  void end_turn(long long id, bool ended) RH_EXCLUDES(turn_mutex_, results_mutex_);

  // Set by `start` before any thread runs and never replaced, so that senders
  // can use it without a lock; closing it is safe from any thread.
  std::unique_ptr<WebSocket> ws_;
  std::atomic<long long> cur_id_{0};
  // Counts dialog openings, so that a waiter tells a dialog that opened while
  // it waited from one that was open before.
  std::atomic<unsigned long> dialog_openings_{0};
  common::Mutex dialog_mutex_;

  mutable common::Mutex session_mutex_;
  std::optional<std::string> session_id_ RH_GUARDED_BY(session_mutex_);

  // Recursive: an owner may detach itself from inside `_on_disconnect`.
  mutable common::RecursiveMutex owner_mutex_;
  DriverOwner* owner_ RH_GUARDED_BY(owner_mutex_);

  // Who reads the socket and who waits for it; turn_changed_ wakes the
  // receive thread.
  common::Mutex turn_mutex_;
  common::CondVar turn_changed_;
  Reader reader_ RH_GUARDED_BY(turn_mutex_) = Reader::none;
  // Callers between their send and their answer.
  int waiting_callers_ RH_GUARDED_BY(turn_mutex_) = 0;
  Clock::time_point turn_start_ RH_GUARDED_BY(turn_mutex_){};
  Clock::time_point last_turn_end_ RH_GUARDED_BY(turn_mutex_){};
  // The caller's turn came within kTurnLinger.
  bool turn_back_to_back_ RH_GUARDED_BY(turn_mutex_) = false;
  // The receive thread reads again at once.
  bool resume_now_ RH_GUARDED_BY(turn_mutex_) = false;
  // The receive thread waits for the end of a long turn.
  bool receive_thread_asleep_ RH_GUARDED_BY(turn_mutex_) = false;
  // The WebSocket has nothing left to run.
  bool socket_ended_ RH_GUARDED_BY(turn_mutex_) = false;

  common::Mutex handlers_mutex_;
  std::unordered_map<std::string, HandlerPtr> event_handlers_ RH_GUARDED_BY(handlers_mutex_);
  std::unordered_map<std::string, HandlerPtr> immediate_event_handlers_
      RH_GUARDED_BY(handlers_mutex_);

  common::Mutex results_mutex_;
  std::unordered_map<long long, std::shared_ptr<ReplyQueue>> method_results_
      RH_GUARDED_BY(results_mutex_);
  // Commands whose answer goes to a callback rather than to a waiting caller.
  std::unordered_map<long long, std::function<void(Json)>> reply_callbacks_
      RH_GUARDED_BY(results_mutex_);

  // Takes the reply callback of command `id` out of the table (empty: none).
  std::function<void(Json)> take_callback(long long id) RH_EXCLUDES(results_mutex_) {
    common::MutexLock lock(results_mutex_);
    const auto found = reply_callbacks_.find(id);
    if (found == reply_callbacks_.end()) return {};
    auto callback = std::move(found->second);
    reply_callbacks_.erase(found);
    return callback;
  }

  common::BlockingQueue<Json> event_queue_;
  common::BlockingQueue<std::pair<HandlerPtr, Json>> immediate_event_queue_;

  // threads_changed_ is notified when a worker changes. The destructor
  // joins the threads without it: no other thread holds the connection then.
  common::Mutex threads_mutex_;
  common::CondVar threads_changed_;
  Worker recv_ RH_GUARDED_BY(threads_mutex_);
  Worker event_ RH_GUARDED_BY(threads_mutex_);
  Worker immediate_ RH_GUARDED_BY(threads_mutex_);
};

bool Driver::Connection::start() {
  try {
    ws_ = WebSocket::connect(address_, t_handler_openings);
  } catch (const WebSocketBadStatusError& e) {
    if (e.status() == 403) {
      const Texts& lang = Settings::_lang();
      throw HandshakeRefusedError(lang.join({lang.get(txt::UPGRADE_WS)}));
    }
    throw;
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::connection_refused)
      throw BrowserConnectError({Settings::_lang().get(txt::BROWSER_NOT_EXIST)});
    throw;
  }
  ws_->start([this](std::string_view text) { on_message(text); });
  is_running_ = true;
  try {
    common::MutexLock lock(threads_mutex_);
    start_worker(recv_, &Connection::_recv_loop);
    start_worker(event_, &Connection::_handle_event_loop);
  } catch (...) {
    // Not half-running: no thread may outlive a failed start.
    is_running_ = false;
    ws_->close();
    event_queue_.close();
    common::UniqueLock lock(threads_mutex_);
    threads_changed_.wait(
        lock, [&]() RH_REQUIRES(threads_mutex_) { return !recv_.active && !event_.active; });
    throw;
  }
  return true;
}

void Driver::Connection::start_worker(Worker& worker, void (Connection::*body)()) {
  if (worker.thread.joinable()) worker.thread.join();  // it has ended already
  worker.active = true;
  try {
    worker.thread = std::thread([self = shared_from_this(), body]() mutable {
      ((*self).*body)();
      self.reset();  // may destroy the connection, on this thread
      current_thread_ends();
    });
  } catch (...) {
    worker.active = false;
    throw;
  }
}

void Driver::Connection::finish_worker(Worker Connection::*worker) {
  {
    common::MutexLock lock(threads_mutex_);
    (this->*worker).active = false;
  }
  threads_changed_.notify_all();
}

Json Driver::Connection::_send(Json& message, std::optional<double> timeout) {
  const long long id = ++cur_id_;
  message["id"] = id;
  std::string text = common::dumps(message);

  auto replies = std::make_shared<ReplyQueue>();
  auto forget = [&] {
    common::MutexLock lock(results_mutex_);
    method_results_.erase(id);
  };
  {
    common::MutexLock lock(results_mutex_);
    method_results_.emplace(id, replies);
  }
  // A stop clears `method_results_` after it has cleared `is_running_`, so an
  // entry made after that clearing is caught by this test.
  if (!is_running_ || !ws_->send(std::move(text))) {
    forget();
    return disconnected_record();
  }
  if (timeout && *timeout == 0) {
    forget();
    return {{"id", id}, {"result", Json::object()}};
  }

  const auto& method = message["method"].get_ref<const std::string&>();
  const bool dialog_blocks = Driver::blocked_by_dialog(method);
  const auto sent = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (timeout)
    deadline =
        sent + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout));
  const unsigned long openings = dialog_openings_.load();

  {
    common::MutexLock lock(turn_mutex_);
    ++waiting_callers_;
  }
  struct Waiting {
    Connection& c;
    ~Waiting() {
      common::MutexLock lock(c.turn_mutex_);
      --c.waiting_callers_;
    }
  } waiting{*this};

  for (;;) {
    std::optional<Clock::time_point> until = deadline;
    if (dialog_blocks && alert_flag_ && (!until || *until > sent + kDialogGrace))
      until = sent + kDialogGrace;
    auto reply = replies->try_pop();
    if (!reply) {
      if (take_turn()) {
        caller_turn(*replies, id, until);
        reply = replies->try_pop();
      } else {
        std::optional<double> wait;
        if (until) wait = std::chrono::duration<double>(*until - Clock::now()).count();
        reply = replies->pop(wait);
      }
    }
    if (reply && !reply->is_null()) {
      forget();
      return std::move(*reply);
    }
    if (!is_running_ || replies->closed()) {
      forget();
      return disconnected_record();
    }
    const auto now = Clock::now();
    const bool dialog = alert_flag_;
    if (dialog_blocks && dialog && (dialog_openings_ != openings || now >= sent + kDialogGrace)) {
      forget();
      return internal_record("alert exists.", "alert_exists");
    }
    if (deadline && now >= *deadline) {
      forget();
      return dialog ? internal_record("alert exists.", "alert_exists")
                    : internal_record("timeout", "timeout");
    }
  }
}

void Driver::Connection::_send_later(Json& message, std::function<void(Json)> callback) {
  const long long id = ++cur_id_;
  message["id"] = id;
  std::string text = common::dumps(message);
  {
    common::MutexLock lock(results_mutex_);
    reply_callbacks_.emplace(id, std::move(callback));
  }
  // As in `_send`: a stop after the entry was made finds it and answers it;
  // one before it is seen here. Whoever takes the entry out answers it.
  if (!is_running_ || !ws_->send(std::move(text))) {
    if (auto unanswered = take_callback(id)) call_quietly(unanswered, disconnected_record());
  }
}

bool Driver::Connection::take_turn() {
  common::MutexLock lock(turn_mutex_);
  if (reader_ != Reader::none || socket_ended_) return false;
  reader_ = Reader::caller;
  turn_start_ = Clock::now();
  turn_back_to_back_ = turn_start_ - last_turn_end_ < kTurnLinger;
  resume_now_ = false;
  return true;
}

void Driver::Connection::caller_turn(ReplyQueue& replies, long long id,
                                     std::optional<Clock::time_point> until) {
  // A reply callback or the owner's notice, run on this thread meanwhile, may
  // let go of the last `Driver`.
  const auto keep = shared_from_this();
  // A reply callback may wait on another connection from inside this turn.
  const void* const outer = t_turn_of;
  t_turn_of = this;
  for (;;) {
    ws_->run_one(until);
    if (!replies.empty() || !is_running_ || ws_->ended()) break;
    if (until && Clock::now() >= *until) break;
  }
  t_turn_of = outer;
  end_turn(id, ws_->ended());
}

void Driver::Connection::end_turn(long long id, bool ended) {
  bool others = false;
  bool wake = false;
  {
    common::MutexLock lock(turn_mutex_);
    reader_ = Reader::none;
    last_turn_end_ = Clock::now();
    if (ended) socket_ended_ = true;
    others = waiting_callers_ > (id ? 1 : 0);
    // After commands back to back the receive thread looks again by itself;
    // it is woken for any other caller's turn, when it sleeps through a long
    // turn, and when the connection ends, so that it finishes the close.
    if (id && !turn_back_to_back_) resume_now_ = true;
    wake = resume_now_ || ended || !is_running_ || receive_thread_asleep_;
  }
  if (wake) turn_changed_.notify_all();
  if (!others) return;
  // A caller that waits for its reply while another thread read takes the
  // turn now.
  common::MutexLock lock(results_mutex_);
  for (auto& [waiting_id, replies] : method_results_)
    if (waiting_id != id) replies->push(Json());
}

void Driver::Connection::_recv_loop() {
  common::UniqueLock lock(turn_mutex_);
  while (!socket_ended_) {
    const auto now = Clock::now();
    const bool closing = !is_running_;
    if (reader_ == Reader::caller && !closing && now - turn_start_ >= kLongTurn) {
      receive_thread_asleep_ = true;
      turn_changed_.wait(lock);
      receive_thread_asleep_ = false;
      continue;
    }
    if (reader_ != Reader::none || (waiting_callers_ > 0 && !closing)) {
      // A caller reads, or is about to.
      turn_changed_.wait_until(lock, now + kTurnCheck);
      continue;
    }
    if (!closing && !resume_now_ && now < last_turn_end_ + kTurnLinger) {
      turn_changed_.wait_until(lock, last_turn_end_ + kTurnLinger);
      continue;
    }
    resume_now_ = false;
    reader_ = Reader::receive_thread;
    lock.unlock();
    t_turn_of = this;
    ws_->run_one(std::nullopt);
    t_turn_of = nullptr;  // the receive thread reads no other connection
    const bool ended = ws_->ended();
    lock.lock();
    if (ended) socket_ended_ = true;
    if (waiting_callers_ > 0) {
      lock.unlock();
      end_turn(0, ended);
      lock.lock();
    } else {
      reader_ = Reader::none;
    }
  }
  lock.unlock();
  // The socket has closed or broken: end the connection unless a stop did.
  _stop();
  finish_worker(&Connection::recv_);
}

void Driver::Connection::on_message(std::string_view text) {
  if (!is_running_) return;
  Json message;
  try {
    message = common::parse_lenient(text);
  } catch (const std::exception& error) {
    // A message too deep or too broken to read costs only itself: the command it answers
    // fails, an event is dropped. Text that shows neither is no DevTools message at all.
    const Outline outline = outline_of(text);
    if (outline.id) {
      Json failure = {{"id", *outline.id},
                      {"error", {{"message", std::string("unreadable reply: ") + error.what()}}}};
      if (auto callback = take_callback(*outline.id)) {
        call_quietly(callback, std::move(failure));
        return;
      }
      common::MutexLock lock(results_mutex_);
      const auto waiting = method_results_.find(*outline.id);
      if (waiting != method_results_.end()) waiting->second->push(std::move(failure));
    } else if (!outline.event) {
      _stop();
    }
    return;
  }
  if (!message.is_object()) return;

  const auto method = message.find("method");
  if (method != message.end()) {
    if (!method->is_string()) return;
    const auto& name = method->get_ref<const std::string&>();
    if (name.starts_with("Page.javascriptDialog")) {
      const bool opening = name.ends_with("Opening");
      dialog_event(opening);
      if (opening) {
        ++dialog_openings_;
        wake_waiters_for_dialog();
      }
    }
    HandlerPtr immediate;
    bool handled = false;
    {
      common::MutexLock lock(handlers_mutex_);
      const auto found = immediate_event_handlers_.find(name);
      if (found != immediate_event_handlers_.end()) immediate = found->second;
      handled = event_handlers_.contains(name);
    }
    if (immediate) {
      const auto params = message.find("params");
      _handle_immediate_event(std::move(immediate),
                              params != message.end() ? std::move(*params) : Json::object());
    } else if (handled) {
      // An event that arrived while nobody listened for it is dropped here
      // rather than handed to a handler set later: a capture started after a
      // page logged must not catch what the dispatch thread had not yet
      // reached. Dispatch still goes to the handler current at that time,
      // so one that was replaced meanwhile loses nothing.
      event_queue_.push(std::move(message));
    }
    return;
  }

  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  if (auto callback = take_callback(id->get<long long>())) {
    call_quietly(callback, std::move(message));
    return;
  }
  // Look-up and hand-over in one step: a waiter that gives up at this moment
  // has its entry gone, and the reply is dropped.
  common::MutexLock lock(results_mutex_);
  const auto waiting = method_results_.find(id->get<long long>());
  if (waiting != method_results_.end()) waiting->second->push(std::move(message));
}

void Driver::Connection::wake_waiters_for_dialog() {
  common::MutexLock lock(results_mutex_);
  for (auto& [id, replies] : method_results_) replies->push(Json());
}

void Driver::Connection::_handle_event_loop() {
  while (is_running_) {
    auto message = event_queue_.pop();
    if (!message) continue;
    HandlerPtr handler;
    {
      common::MutexLock lock(handlers_mutex_);
      const auto found = event_handlers_.find((*message)["method"].get_ref<const std::string&>());
      if (found != event_handlers_.end()) handler = found->second;
    }
    if (!handler) continue;
    const auto params = message->find("params");
    try {
      HandlerScope scope(handler_openings_);
      (*handler)(params != message->end() ? *params : Json::object());
    } catch (...) {
      // A failing handler must not end the dispatch of the events after it.
    }
  }
  finish_worker(&Connection::event_);
}

void Driver::Connection::_handle_immediate_event(HandlerPtr function, Json kwargs) {
  common::MutexLock lock(threads_mutex_);
  // Calls arriving after a stop are dropped; those queued before it are made.
  if (!is_running_) return;
  immediate_event_queue_.push({std::move(function), std::move(kwargs)});
  if (!immediate_.active) start_worker(immediate_, &Connection::_handle_immediate_event_loop);
}

void Driver::Connection::_handle_immediate_event_loop() {
  for (;;) {
    auto call = immediate_event_queue_.try_pop();
    if (!call) {
      // Deciding to end under the lock that queuing takes: a call queued in
      // the meantime is seen here, or finds this thread ended and starts one.
      common::MutexLock lock(threads_mutex_);
      if (immediate_event_queue_.empty()) {
        immediate_.active = false;
        threads_changed_.notify_all();
        return;
      }
      continue;
    }
    try {
      HandlerScope scope(handler_openings_);
      (*call->first)(call->second);
    } catch (...) {
      // PageDisconnectedError and every other handler failure end only that call.
    }
  }
}

bool Driver::Connection::_stop() {
  if (!is_running_.exchange(false)) return false;
  if (ws_) ws_->close();
  {
    // The receive thread finishes the close without waiting out a linger.
    common::MutexLock lock(turn_mutex_);
  }
  turn_changed_.notify_all();
  {
    common::MutexLock lock(handlers_mutex_);
    event_handlers_.clear();
  }
  std::unordered_map<long long, std::function<void(Json)>> unanswered;
  {
    common::MutexLock lock(results_mutex_);
    for (auto& [id, replies] : method_results_) replies->close();
    method_results_.clear();
    unanswered.swap(reply_callbacks_);
  }
  for (auto& [id, callback] : unanswered) call_quietly(callback, disconnected_record());
  event_queue_.close();
  event_queue_.clear();
  common::MutexLock lock(owner_mutex_);
  if (owner_) {
    try {
      owner_->_on_disconnect();
    } catch (...) {
      // The owner's answer is not looked at, failures included.
    }
  }
  return true;
}

bool Driver::Connection::stop() {
  _stop();
  const auto me = std::this_thread::get_id();
  common::UniqueLock lock(threads_mutex_);
  Worker* mine = nullptr;
  for (Worker* w : {&recv_, &event_, &immediate_})
    if (w->active && w->thread.get_id() == me) mine = w;
  if (mine) {
    mine->stopping = true;
    threads_changed_.notify_all();
  }
  if (browser_level_ && mine != &event_ && mine != &immediate_) handler_openings_.abort();
  // A connection thread that stops does not wait for another one that is
  // stopping too: each would wait for the other. Nor does a thread that has
  // the turn to read (a reply callback or the owner's notice running on a
  // caller's thread) wait for the receive thread, which needs that turn to
  // finish the close.
  const bool reading = t_turn_of == this;
  threads_changed_.wait(lock, [&] {
    for (Worker* w : {&recv_, &event_, &immediate_})
      if (w != mine && w->active && !(mine && w->stopping) && !(reading && w == &recv_))
        return false;
    return true;
  });
  if (mine) mine->stopping = false;
  for (Worker* w : {&recv_, &event_, &immediate_})
    if (w != mine && !w->active && w->thread.joinable()) w->thread.join();
  return true;
}

void Driver::Connection::set_callback(std::string event, Handler callback, bool immediate) {
  common::MutexLock lock(handlers_mutex_);
  auto& table = immediate ? immediate_event_handlers_ : event_handlers_;
  if (callback) {
    table.insert_or_assign(std::move(event), std::make_shared<const Handler>(std::move(callback)));
  } else {
    table.erase(event);
  }
}

// Driver

Driver::Driver(std::string id, std::string address, DriverOwner* owner, bool browser_level)
    : connection_(
          std::make_shared<Connection>(std::move(id), std::move(address), owner, browser_level)) {}

Driver::~Driver() { connection_->stop(); }

std::shared_ptr<Driver> Driver::create(std::string id, std::string address, DriverOwner* owner) {
  std::shared_ptr<Driver> driver(new Driver(std::move(id), std::move(address), owner));
  driver->start();
  return driver;
}

bool Driver::start() { return connection_->start(); }

Json Driver::run(std::string_view method, Json params, TimeLimit timeout) {
  Connection& c = *connection_;
  if (!c.is_running_) return {{"error", "connection disconnected"}, {"type", "connection_error"}};
  if (params.is_null()) params = Json::object();
  if (!params.is_object()) throw common::TypeError("DevTools parameters must be an object");
  if (timeout.is_settings_default()) {
    const auto given = params.find("_timeout");
    if (given != params.end()) {
      timeout = given->is_number() ? TimeLimit::seconds(given->get<double>()) : TimeLimit::none();
      params.erase(given);
    }
  }
  const std::optional<double> limit = timeout.resolve(Settings::cdp_timeout());

  Json message = Json::object();
  message["method"] = method;
  message["params"] = std::move(params);
  if (auto session = c.session_id()) message["sessionId"] = std::move(*session);

  Json answer = c._send(message, limit);
  return shape_answer(method, std::move(message["params"]), limit, std::move(answer));
}

void Driver::send(std::string_view method, Json params, Reply on_reply) {
  Connection& c = *connection_;
  if (params.is_null()) params = Json::object();
  if (!params.is_object()) throw common::TypeError("DevTools parameters must be an object");
  Json message = Json::object();
  message["method"] = method;
  message["params"] = params;
  if (auto session = c.session_id()) message["sessionId"] = std::move(*session);
  c._send_later(message, [name = std::string(method), params = std::move(params),
                          on_reply = std::move(on_reply)](Json answer) mutable {
    on_reply(shape_answer(name, std::move(params), std::nullopt, std::move(answer)));
  });
}

void Driver::set_callback(std::string event, Handler callback, bool immediate) {
  connection_->set_callback(std::move(event), std::move(callback), immediate);
}

bool Driver::stop() { return connection_->stop(); }

const std::string& Driver::id() const { return connection_->id_; }
const std::string& Driver::address() const { return connection_->address_; }
bool Driver::is_running() const { return connection_->is_running_; }
// Commands taken to be held up by an open JavaScript dialog: rather than wait
// for it to close, they give up. The page's own process serves them, and it
// answers none of them while the dialog shows: scripts and input, the
// document's nodes, styles and layout, the frame tree, the page's pixels.
// What the browser serves itself (targets, navigation, the dialog's answer,
// the network, blobs) still waits for its answer.
bool Driver::blocked_by_dialog(std::string_view method) {
  static constexpr std::string_view kDomains[] = {
      "Input.", "Runtime.", "DOM.", "CSS.", "DOMSnapshot.", "Overlay.", "Accessibility.",
  };
  static constexpr std::string_view kPageCommands[] = {
      "Page.getFrameTree",        "Page.captureScreenshot", "Page.getLayoutMetrics",
      "Page.createIsolatedWorld", "Page.printToPDF",        "Page.getResourceTree",
      "Page.getResourceContent",
  };
  for (std::string_view domain : kDomains) {
    if (method.starts_with(domain)) return true;
  }
  for (std::string_view command : kPageCommands) {
    if (method == command) return true;
  }
  return false;
}

bool Driver::alert_flag() const { return connection_->alert_flag_; }
std::uint64_t Driver::dialog_events() const { return connection_->dialog_events_; }
std::uint64_t Driver::dialog_openings() const { return connection_->dialog_openings(); }
bool Driver::mark_dialog_open(std::uint64_t seen) { return connection_->mark_dialog_open(seen); }
std::optional<std::string> Driver::session_id() const { return connection_->session_id(); }
void Driver::set_session_id(std::optional<std::string> session_id) {
  connection_->set_session_id(std::move(session_id));
}
DriverOwner* Driver::owner() const { return connection_->owner(); }
void Driver::set_owner(DriverOwner* owner) { connection_->set_owner(owner); }

// BrowserDriver

namespace {

// The one browser-level connection per browser id (BROWSERS).
Registry<BrowserDriver>& browsers() {
  static Registry<BrowserDriver> table;
  return table;
}

}  // namespace

std::shared_ptr<BrowserDriver> BrowserDriver::create(std::string id, std::string address,
                                                     DriverOwner* owner) {
  if (auto found = browsers().find(id); found && found->is_running()) return found;
  // Connected outside the lock, so that a browser slow to answer holds up no
  // other browser.
  std::shared_ptr<BrowserDriver> driver(new BrowserDriver(id, std::move(address), owner));
  driver->start();
  // The first running connection wins; a stopped one is replaced.
  auto winner =
      browsers().offer(id, driver, [](const BrowserDriver& entry) { return entry.is_running(); });
  if (winner != driver) {
    // Nobody else knows this connection: it ends without a word to its owner.
    driver->set_owner(nullptr);
    driver->stop();
  }
  return winner;
}

std::shared_ptr<BrowserDriver> BrowserDriver::find(std::string_view id) {
  return browsers().find(id);
}

bool BrowserDriver::remove(std::string_view id) { return browsers().erase(id) != nullptr; }

http::Response BrowserDriver::get(const std::string& url, double timeout) {
  // A fresh session: nothing shared with other requests, nothing taken from
  // the environment.
  http::Session session;
  http::RequestOptions options;
  options.headers.set("Connection", "close");
  options.connect_timeout = timeout;
  options.read_timeout = timeout;
  return session.get(url, options);
}

std::string BrowserDriver::to_string() const { return "<BrowserDriver " + id() + ">"; }

std::ostream& operator<<(std::ostream& out, const BrowserDriver& driver) {
  return out << driver.to_string();
}

}  // namespace automation
