// The network listener of a tab: a DevTools connection of its own, attached to
// the tab's target through the browser endpoint, on which only network events
// are enabled. It follows each request from its sending to its end, keeps those
// that match its targets as `DataPacket`s with their bodies fetched, and hands
// them out one at a time, in batches or as a stream.
//
//   tab.listen().start("api/list");
//   tab.get(url);
//   if (auto caught = tab.listen().wait({.timeout = 2})) {
//     const Json& body = caught.packet()->response().body();
//   }
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "automation/base/time_limit.h"
#include "automation/units/data_packet.h"
#include "automation/units/listener_owner.h"
#include "common/json.h"
#include "common/next_iterator.h"

namespace automation {

// The DevTools connection the listener captures on: a `Driver` to the browser
// endpoint in use; tests put a scripted one in its place.
class ListenerConnection {
 public:
  using Handler = std::function<void(const Json& params)>;
  virtual ~ListenerConnection() = default;
  // Never throws for a protocol failure: returns an error record instead.
  virtual Json run(std::string_view method, Json params = Json::object(),
                   TimeLimit timeout = {}) = 0;  // as `Driver::run`
  // Sends without waiting; `on_reply` later gets what `run` would return
  // (as `Driver::send`). By default the command is run and answered at once.
  using Reply = std::function<void(Json answer)>;
  virtual void send(std::string_view method, Json params, Reply on_reply) {
    on_reply(run(method, std::move(params)));
  }
  // An empty callback removes the handler.
  virtual void set_callback(std::string event, Handler callback) = 0;
  virtual void set_session_id(std::string session_id) = 0;
  virtual bool is_running() const = 0;
  // Closes the connection and waits until its threads have ended.
  virtual void stop() = 0;
};

// A filter of the listener: everything (`true`), one text, or a list of texts.
// `false` is accepted here and refused by `set_targets` with the usual error.
class ListenFilter {
 public:
  template <std::same_as<bool> B>
  ListenFilter(B all) : kind_(all ? Kind::all : Kind::refused) {}
  ListenFilter(const char* text) : kind_(Kind::items), items_{text} {}
  ListenFilter(std::string text) : kind_(Kind::items), items_{std::move(text)} {}
  ListenFilter(std::string_view text) : kind_(Kind::items), items_{std::string(text)} {}
  ListenFilter(std::vector<std::string> texts) : kind_(Kind::items), items_(std::move(texts)) {}
  ListenFilter(std::initializer_list<std::string> texts) : kind_(Kind::items), items_(texts) {}
  ListenFilter(const std::set<std::string>& texts)
      : kind_(Kind::items), items_(texts.begin(), texts.end()) {}

  bool all() const { return kind_ == Kind::all; }
  bool refused() const { return kind_ == Kind::refused; }
  const std::vector<std::string>& items() const { return items_; }
  // As the dynamic language tests it: everything, or at least one text.
  explicit operator bool() const { return all() || (kind_ == Kind::items && !items_.empty()); }

 private:
  enum class Kind { all, items, refused };
  Kind kind_;
  std::vector<std::string> items_;
};

// The regular-expression switch of the filters. Only a truth value sets it, so
// that the second text of a braced list (`{"a", "b"}`) can never land in it:
// it is only ever given by name (`.is_regex = true`).
class RegexSwitch {
 public:
  template <std::same_as<bool> B>
  constexpr RegexSwitch(B on) : on_(on) {}
  constexpr operator bool() const { return on_; }

 private:
  bool on_;
};

// Arguments of `set_targets`: an empty value leaves that setting unchanged;
// the defaults reset it (every URL, plain text, GET and POST, every type).
struct ListenTargetOptions {
  std::optional<ListenFilter> targets = ListenFilter(true);
  std::optional<RegexSwitch> is_regex = false;
  std::optional<ListenFilter> method = ListenFilter({"GET", "POST"});
  std::optional<ListenFilter> res_type = ListenFilter(true);
};

// Arguments of `start`: only what is given changes; targets without a regex
// flag are plain texts.
struct ListenStartOptions {
  std::optional<ListenFilter> targets;
  std::optional<RegexSwitch> is_regex;
  std::optional<ListenFilter> method;
  std::optional<ListenFilter> res_type;
};

struct ListenWaitOptions {
  int count = 1;
  // Empty or 0: no deadline.
  std::optional<double> timeout;
  // At a failed wait: true reports failure even when some packets came; false
  // returns those that did.
  bool fit_count = true;
  // Empty: raise when `Settings::raise_when_wait_failed()` is on.
  std::optional<bool> raise_err;
};

struct ListenStepsOptions {
  // Packets after which the stream ends; empty or 0: no end.
  std::optional<int> count;
  // The longest wait for the next item; empty: no deadline (0 ends at once).
  std::optional<double> timeout;
  // Packets per item; 1 yields single packets, others lists.
  int gap = 1;
};

struct ListenSilentOptions {
  // Empty: no deadline (0 gives false at once).
  std::optional<double> timeout;
  // Count only the requests that match the targets.
  bool targets_only = false;
  // The most requests that may still be in flight.
  int limit = 0;
};

using DataPacketPtr = std::shared_ptr<DataPacket>;

// What `wait` and each step give: nothing (a failed wait), one packet, or a
// list of packets, oldest first.
class Packets {
 public:
  Packets() = default;
  explicit Packets(DataPacketPtr one) : packets_{std::move(one)} {}
  explicit Packets(std::vector<DataPacketPtr> list) : is_list_(true), packets_(std::move(list)) {}

  // True for one packet or a non-empty list.
  explicit operator bool() const { return !packets_.empty(); }
  bool is_list() const { return is_list_; }
  // The one packet (the first of a list); null when there is none.
  DataPacketPtr packet() const { return packets_.empty() ? nullptr : packets_.front(); }
  // Every packet; one packet gives a list of one.
  const std::vector<DataPacketPtr>& packets() const { return packets_; }
  std::size_t size() const { return packets_.size(); }

 private:
  bool is_list_ = false;
  std::vector<DataPacketPtr> packets_;
};

class Listener;

// The stream of `Listener::steps`: each `next()` waits for the next item as
// the options say; empty once the stream has ended. Tied to the live listener,
// which must outlive it. Iterable with range-for.
class PacketSteps {
 public:
  PacketSteps(Listener& listener, ListenStepsOptions options)
      : listener_(listener), options_(options) {}

  // Throws std::runtime_error (`NOT_LISTENING`) at the first call while the
  // listener is not listening, and `PageDisconnectedError` when the tab is
  // closed and fewer than `gap` packets are left.
  std::optional<Packets> next();

  using iterator = common::NextIterator<PacketSteps, Packets>;
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  Listener& listener_;
  const ListenStepsOptions options_;
  bool started_ = false;
  bool ended_ = false;
  bool yielded_ = false;
  long total_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

class Listener {
 public:
  explicit Listener(ListenerOwner& owner);
  // Stops the own connection and waits for its threads; nothing of it runs
  // afterwards. A subclass that overrides handlers calls `_close()` in its
  // own destructor first.
  virtual ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Whether capture is on: between `start` or `resume` and `pause` or `stop`.
  bool listening() const { return listening_.load(); }
  // Empty: every URL; else the target texts in the order given.
  std::optional<std::vector<std::string>> targets() const;

  // Sets what is captured, for requests sent from now on. Throws
  // std::invalid_argument (`INCORRECT_TYPE_`) for a refused filter, after the
  // settings before it were applied, and (`INCORRECT_VAL_`) for a target that
  // is not a valid regular expression, before the targets change.
  void set_targets(const ListenTargetOptions& options = {});
  // `set_targets({"a", "b"})`: these plain-text targets, the rest reset. A
  // braced list is always targets: `set_targets({})` captures nothing, while
  // `set_targets()` resets everything.
  void set_targets(std::initializer_list<std::string> targets) {
    set_targets(ListenTargetOptions{.targets = ListenFilter(targets)});
  }

  // Sets the targets when a filter is given, drops what was caught, and opens
  // the own connection unless already listening. Throws what connecting throws
  // (`BrowserConnectError` when the browser is gone) and common::KeyError when
  // the browser refuses to attach; then capture stays off.
  void start(const ListenStartOptions& options = {});
  // `start("text")`: plain-text targets only.
  template <typename T>
  requires std::constructible_from<ListenFilter, T>
  void start(T&& targets) {
    start(ListenStartOptions{.targets = ListenFilter(std::forward<T>(targets)), .is_regex = false});
  }
  // `start({"a", "b"})`: a braced list of texts is always a list of plain-text
  // targets (an empty one captures nothing).
  void start(std::initializer_list<std::string> targets) {
    start(ListenStartOptions{.targets = ListenFilter(targets), .is_regex = false});
  }
  // Ends capture and closes the own connection.
  void stop();
  // Stops capturing packets but keeps the connection.
  void pause(bool clear = true);
  // Captures again on the kept connection. Throws std::runtime_error
  // (`NOT_LISTENING`) when there is no connection to resume on.
  void resume();
  // Drops the captured packets and the requests being followed.
  void clear();

  // Waits for `count` packets. A failed wait gives an empty result, or with
  // `fit_count` false the packets that did come; it raises `WaitTimeoutError`
  // under the raise rule. Throws std::runtime_error (`NOT_LISTENING`) when
  // capture is off, and `PageDisconnectedError` naming the tab once the tab
  // is closed and fewer than `count` packets are left: the connection lives
  // on, but nothing can come any more.
  Packets wait(const ListenWaitOptions& options = {});
  // The packets as a stream (see `PacketSteps`). Throws std::invalid_argument
  // (`INCORRECT_VAL_`) for a `gap` below 1.
  PacketSteps steps(const ListenStepsOptions& options = {});
  // Waits until at most `limit` requests are in flight: true, or false when
  // the deadline passed first or the connection stopped (the browser went
  // away: the count can no longer fall). Throws std::runtime_error
  // (`NOT_LISTENING`), and `PageDisconnectedError` once the tab is closed.
  bool wait_silent(const ListenSilentOptions& options = {});

  // Whether the browser reported the tab (the listened target) closed.
  bool _target_gone() const;

  // Re-points the listener at another target (a frame whose document moved);
  // what was caught stays.
  void _to_target(std::string target_id, std::string address, ListenerOwner& owner);

  // Registers the six network handlers on the own connection; registering
  // again replaces them, so it is harmless.
  void _set_callback();

  // The requests in flight (each request id once, from its sending until it
  // finished or failed) and the packets made and not yet handed out.
  std::size_t _running_requests() const;
  std::size_t _running_targets() const;
  std::size_t _caught_size() const;

  // The handlers of the six network events, run one at a time on the own
  // connection's event thread.
  virtual void _requestWillBeSent(const Json& params);
  virtual void _requestWillBeSentExtraInfo(const Json& params);
  virtual void _response_received(const Json& params);
  virtual void _responseReceivedExtraInfo(const Json& params);
  virtual void _loading_finished(const Json& params);
  virtual void _loading_failed(const Json& params);

 protected:
  // The owner the listener captures for now (`_to_target` may change it).
  ListenerOwner& _owner() const;
  // Opens the own connection to `address` for `target_id`, not yet attached.
  virtual std::unique_ptr<ListenerConnection> _connect(const std::string& target_id,
                                                       const std::string& address);
  // Closes the own connection for good (the destructor's first step).
  void _close();

 private:
  friend class PacketSteps;

  // The extra information of one request until it is joined to its packet.
  struct ExtraEntry {
    bool judged = false;  // Network.requestWillBeSent was handled
    DataPacketPtr obj;    // the packet; null when judged not a target
    std::shared_ptr<const Json> request;
    std::shared_ptr<const Json> response;
  };
  struct Pattern;

  void set_callbacks(ListenerConnection& connection);
  void pause_locked(bool clear);
  void open_connection();
  std::shared_ptr<ListenerConnection> connection() const;
  // Listening on a running connection; under mutex_.
  bool capturing_locked() const;
  // The target the request passes, under mutex_: empty when none; a null text
  // inside for the catch-all.
  std::optional<std::optional<std::string>> match(const Json& params) const;
  std::vector<DataPacketPtr> take_locked(std::size_t count);
  [[noreturn]] static void not_listening();
  // Throws the error of a wait on a closed tab; `lock` (of mutex_) is let go first.
  [[noreturn]] void target_gone(std::unique_lock<std::mutex>& lock) const;
  // The browser detached the own connection's session.
  void detached(const Json& params);

  std::mutex control_mutex_;  // serialises start, stop, pause, resume, _to_target

  ListenerOwner* owner_;   // written under control_mutex_ and mutex_; read under either
  std::string address_;    // guarded by control_mutex_
  std::string target_id_;  // guarded by control_mutex_
  std::atomic<bool> listening_{false};

  // Guards tab_id_, driver_, session_id_, target_gone_, tab_target_, targets_, is_regex_,
  // patterns_, method_, res_type_, generation_, caught_, request_ids_, extra_info_ids_,
  // running_requests_ and finishing_ (with its entries); caught_changed_ is notified when caught_
  // changes. The functions named *_locked expect it held.
  mutable std::mutex mutex_;
  std::condition_variable caught_changed_;
  std::string tab_id_;
  std::shared_ptr<ListenerConnection> driver_;
  std::string session_id_;    // the session driver_ is attached with
  bool target_gone_ = false;  // the browser detached that session: the target closed
  bool tab_target_ = false;   // the listened target is the tab's own (not a frame's)
  std::optional<std::vector<std::string>> targets_;  // empty: every URL
  bool is_regex_ = false;
  std::vector<std::shared_ptr<const Pattern>> patterns_;  // targets_ compiled, in regex mode
  std::optional<std::set<std::string>> method_ = std::set<std::string>{"GET", "POST"};
  std::optional<std::set<std::string>> res_type_;
  std::uint64_t generation_ = 0;  // raised by every clear
  std::deque<DataPacketPtr> caught_;
  std::unordered_map<std::string, DataPacketPtr> request_ids_;
  std::unordered_map<std::string, ExtraEntry> extra_info_ids_;
  std::unordered_set<std::string> running_requests_;
  // Requests that finished or failed, in that order, whose packets wait for
  // their body (or post data) before they join caught_ in the same order.
  struct Finishing {
    std::string id;
    DataPacketPtr packet;  // null: not a target, nothing to queue
    int outstanding = 0;   // replies still to come
    bool failed = false;   // "Network.loadingFailed" rather than finished
  };
  std::deque<std::shared_ptr<Finishing>> finishing_;
  // Queues the finished requests at the head of finishing_ whose replies are
  // all in; true when caught_ grew.
  bool flush_finished_locked();
  // One reply for `entry` came (of the clear generation `generation`).
  void reply_came(const std::shared_ptr<Finishing>& entry, std::uint64_t generation);
};

// The network listener of a frame. A frame with a target of its own is
// listened to like a tab. A frame that shares its tab's target sees the whole
// tab's traffic, so a request (its sending and its response) passes only when
// it comes from the frame's own frame id, and only the frame's own requests
// are counted in flight. The frame is asked at each event, so the listener
// follows it when it rebinds. Bodies are fetched as for a tab; nothing here
// waits.
class FrameListener : public Listener {
 public:
  using Listener::Listener;
  ~FrameListener() override { _close(); }

  void _requestWillBeSent(const Json& params) override;
  void _response_received(const Json& params) override;

 private:
  // Whether the event belongs to the frame being listened to.
  bool passes(const Json& params) const;
};

}  // namespace automation
