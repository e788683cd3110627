// The console capture of a tab: every message the page's console reports
// becomes a `ConsoleData`, taken as a list, one at a time or as a stream.
//
//   tab.console().start();
//   tab.get(url);
//   if (auto message = tab.console().wait(2)) std::cout << message->text();
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/units/capture_owner.h"
#include "common/blocking_queue.h"
#include "common/json.h"
#include "common/next_iterator.h"

namespace automation {

// One console message, as the browser's "message" record gave it. Every field
// is null when the record lacks it.
class ConsoleData {
 public:
  explicit ConsoleData(Json data) : _data(std::move(data)) {}

  Json source() const { return get("source"); }
  Json level() const { return get("level"); }
  Json text() const { return get("text"); }
  Json url() const { return get("url"); }
  Json line() const { return get("line"); }
  Json column() const { return get("column"); }
  // Any entry of the record by name.
  Json get(const std::string& name) const;
  Json operator[](const std::string& name) const { return get(name); }
  // The text read as JSON, or the text itself (null without one) when it is
  // no JSON; read anew every time.
  Json body() const;
  // "<ConsoleData source=... level=... text=... url=... line=... column=... >"
  std::string to_string() const;
  const Json& data() const { return _data; }

 private:
  Json _data;
};

class Console;

// The stream of `Console::steps`: each `next()` waits for the next message;
// empty once the stream has ended. The window of a time-out starts again at
// every request. Tied to the live unit, which must outlive it.
class ConsoleSteps {
 public:
  ConsoleSteps(Console& console, std::optional<double> timeout)
      : console_(console), timeout_(timeout) {}

  std::optional<ConsoleData> next();

  using iterator = common::NextIterator<ConsoleSteps, ConsoleData>;
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  Console& console_;
  const std::optional<double> timeout_;
  bool started_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

class Console {
 public:
  explicit Console(CaptureOwner& owner);
  // Removes its handler from the owner's connection while capturing.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool listening() const { return listening_.load(); }
  bool _not_enabled() const { return not_enabled_.load(); }

  // Drops what was caught, registers the handler on the owner's connection
  // and enables the console domain there unless it already is. Throws what
  // the owner's command wrapper throws; then capture stays off.
  void start();
  // Removes the handler; what was caught stays.
  void stop();
  // Drops what was caught.
  void clear();

  // Everything caught so far, oldest first, taken out.
  std::vector<ConsoleData> messages();
  // One message. Empty when none came: at the deadline (0 or less gives
  // empty at once), or when the connection stopped or capture went off.
  // Throws std::runtime_error (`NOT_LISTENING`) while capture is off.
  std::optional<ConsoleData> wait(std::optional<double> timeout = std::nullopt);
  // The messages as a stream; empty while capture is off.
  ConsoleSteps steps(std::optional<double> timeout = std::nullopt) {
    return ConsoleSteps(*this, timeout);
  }

  // The owner moved to a new connection: a capturing unit registers its
  // handler there and enables the domain on it. `timeout` bounds the command.
  void _reattach(const std::shared_ptr<Driver>& driver, double timeout);

 private:
  friend class ConsoleSteps;
  using Queue = common::BlockingQueue<ConsoleData>;

  // The state the handler reaches on the dispatch thread; it outlives the
  // unit while the connection still holds the handler.
  struct Shared {
    std::mutex mutex;
    std::shared_ptr<Queue> caught;  // guarded by mutex
  };

  std::shared_ptr<Queue> queue() const;
  void register_on(Driver& driver);
  // Sends "Console.enable" unless `driver` has had it.
  void enable_on(const std::shared_ptr<Driver>& driver, std::optional<double> timeout);
  bool running() const;
  std::optional<ConsoleData> take();

  CaptureOwner& owner_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::atomic<bool> not_enabled_{true};
  std::atomic<bool> listening_{false};
  // Serialises start, stop and _reattach; guards enabled_on_ and handler_on_.
  std::mutex control_mutex_;
  std::weak_ptr<Driver> enabled_on_;  // the connection "Console.enable" went to
  std::weak_ptr<Driver> handler_on_;  // the connection holding the handler
};

}  // namespace automation
