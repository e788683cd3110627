/*
 * Captures a page's console messages in a queue that the connection's handler fills and that
 * `wait`, `messages` and the stream drain. These consumers share one queue, so a message taken by
 * one is gone for the others. Starting swaps in a fresh queue, sets the handler and then enables
 * the console domain; stopping removes the handler but leaves the queue to be read. One mutex
 * orders the control calls, and another guards the queue pointer shared with the handler.
 */
#include "automation/units/console.h"

#include <stdexcept>
#include <thread>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "common/value.h"

namespace automation {

namespace {

using Clock = std::chrono::steady_clock;

// Zero or less gives the present moment, so a loop testing `now < deadline` never runs. The cap of
// 1e9 seconds keeps the cast in range: in nanosecond ticks that is 1e18, below the 64-bit limit of
// about 9.2e18.
Clock::time_point deadline_after(double seconds) {
  if (seconds <= 0) return Clock::now();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(std::min(seconds, 1e9)));
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

constexpr double kWaitPoll = 0.03;
constexpr double kTimedPoll = 0.05;

[[noreturn]] void not_listening() {
  const Texts& t = Settings::_lang();
  throw std::runtime_error(t.join({t.get(txt::NOT_LISTENING)}));
}

}  // namespace

// ---- ConsoleData ------------------------------------------------------------

Json ConsoleData::get(const std::string& name) const {
  // A record that is no object, such as the null one the handler stores when "message" is absent,
  // reads as null for every name.
  if (!_data.is_object()) return nullptr;
  auto it = _data.find(name);
  return it == _data.end() ? Json(nullptr) : *it;
}

Json ConsoleData::body() const {
  Json text = this->text();
  if (!text.is_string()) return text;
  // Parsing reports failure through a discarded value instead of throwing: the text "3" becomes
  // the number 3, while "hello" comes back as the same text.
  Json parsed = Json::parse(text.get<std::string>(), nullptr, false);
  return parsed.is_discarded() ? text : parsed;
}

std::string ConsoleData::to_string() const {
  std::string out = "<ConsoleData";
  for (const char* name : {"source", "level", "text", "url", "line", "column"}) {
    out += std::string(" ") + name + "=" + common::str(common::Value(get(name)));
  }
  return out + " >";
}

// ---- ConsoleSteps -----------------------------------------------------------

std::optional<ConsoleData> ConsoleSteps::next() {
  // The end is final: a stream that ran out stays empty even if capture starts again.
  if (ended_) return std::nullopt;
  if (!started_) {
    started_ = true;
  } else {
    // Every pass sleeps, also right after a yielded message.
    pause(kTimedPoll);
  }
  // The consumer asks for the next item: its window starts now.
  if (timeout_) deadline_ = deadline_after(*timeout_);
  while (console_.running() && (!timeout_ || Clock::now() < deadline_)) {
    if (auto message = console_.take()) return message;
    pause(kTimedPoll);
  }
  ended_ = true;
  return std::nullopt;
}

// ---- Console ----------------------------------------------------------------

Console::Console(CaptureOwner& owner) : owner_(owner) {}

Console::~Console() {
  std::lock_guard lock(control_mutex_);
  if (auto driver = handler_on_.lock(); driver && listening_) {
    driver->set_callback("Console.messageAdded", {});
  }
}

// Hands out a shared pointer, so a caller can go on using its queue after `start` or `clear` has
// replaced it. Null until one of them has run.
std::shared_ptr<Console::Queue> Console::queue() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->caught;
}

void Console::register_on(Driver& driver) {
  // The handler reaches only the shared state, which it keeps alive, so a
  // message dispatched while the unit goes away lands nowhere harmful.
  std::weak_ptr<Shared> weak = shared_;
  driver.set_callback("Console.messageAdded", [weak](const Json& params) {
    auto shared = weak.lock();
    if (!shared) return;
    ConsoleData message(params.is_object() && params.contains("message") ? params.at("message")
                                                                         : Json(nullptr));
    // Pushed under the lock, so never into a queue being replaced.
    std::lock_guard lock(shared->mutex);
    if (shared->caught) shared->caught->push(std::move(message));
  });
}

void Console::enable_on(const std::shared_ptr<Driver>& driver, std::optional<double> timeout) {
  // Stopping and starting again on the same connection sends no second command. `enabled_on_`
  // changes only after the command succeeds, so a failed one is sent again next time.
  if (enabled_on_.lock() == driver) return;
  Json args = Json::object();
  if (timeout) args["_timeout"] = *timeout;
  owner_.capture_cdp("Console.enable", std::move(args));
  enabled_on_ = driver;
  not_enabled_ = false;
}

void Console::start() {
  std::lock_guard control(control_mutex_);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->caught = std::make_shared<Queue>();
  }
  // The handler goes in before the domain is enabled, because the browser may report messages it
  // already holds as soon as it is enabled.
  auto driver = owner_.capture_driver();
  register_on(*driver);
  handler_on_ = driver;
  enable_on(driver, std::nullopt);
  // Set last, so a throw above leaves a unit that was off still off.
  listening_ = true;
}

void Console::stop() {
  std::lock_guard control(control_mutex_);
  if (!listening_) return;
  if (auto driver = handler_on_.lock()) driver->set_callback("Console.messageAdded", {});
  handler_on_.reset();
  listening_ = false;
}

void Console::clear() {
  std::lock_guard lock(shared_->mutex);
  shared_->caught = std::make_shared<Queue>();
}

void Console::_reattach(const std::shared_ptr<Driver>& driver, double timeout) {
  std::lock_guard control(control_mutex_);
  // The queue is not replaced here, so messages caught on the former connection can still be
  // taken.
  if (!listening_ || handler_on_.lock() == driver) return;
  register_on(*driver);
  handler_on_ = driver;
  enable_on(driver, timeout);
}

bool Console::running() const {
  if (!listening_) return false;
  std::shared_ptr<Driver> driver;
  // An owner that cannot supply a connection counts as stopped, which ends the waiting loops
  // quietly instead of throwing out of them.
  try {
    driver = owner_.capture_driver();
  } catch (...) {
    return false;
  }
  return driver->is_running();
}

std::optional<ConsoleData> Console::take() {
  auto caught = queue();
  if (!caught) return std::nullopt;
  return caught->try_pop();
}

std::vector<ConsoleData> Console::messages() {
  std::vector<ConsoleData> out;
  auto caught = queue();
  if (!caught) return out;
  while (auto message = caught->try_pop()) out.push_back(std::move(*message));
  return out;
}

std::optional<ConsoleData> Console::wait(std::optional<double> timeout) {
  // Checked only on entry; capture going off later ends the loops through `running()`.
  if (!listening_) not_listening();
  if (!timeout) {
    // The queue is fetched anew on each pass, since `clear` may have swapped it.
    while (running()) {
      auto caught = queue();
      if (caught && !caught->empty()) break;
      pause(kWaitPoll);
    }
    // Also when the connection stopped meanwhile.
    return take();
  }
  const auto deadline = deadline_after(*timeout);
  // With 0.12 seconds the queue is tried at about 0, 0.05 and 0.10. A message arriving at 0.11
  // stays queued for the next call.
  while (running() && Clock::now() < deadline) {
    if (auto message = take()) return message;
    pause(kTimedPoll);
  }
  return std::nullopt;
}

}  // namespace automation
