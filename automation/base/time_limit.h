// How long a call waits, when its caller chooses among the settings' default,
// no limit, not waiting at all and a number of seconds.
//
//   driver.run("Page.enable", {}, TimeLimit::no_wait());
//   driver.run("Runtime.evaluate", params, 5);  // a number is so many seconds
#pragma once

#include <optional>

namespace automation {

class TimeLimit {
 public:
  // The settings' default, read at the call.
  TimeLimit() = default;
  // So many seconds; 0 does not wait.
  TimeLimit(double seconds) : kind_(Kind::seconds), seconds_(seconds) {}

  static TimeLimit settings_default() { return {}; }
  static TimeLimit none() {
    TimeLimit limit;
    limit.kind_ = Kind::none;
    return limit;
  }
  static TimeLimit no_wait() { return TimeLimit(0.0); }
  static TimeLimit seconds(double seconds) { return TimeLimit(seconds); }

  bool is_settings_default() const { return kind_ == Kind::settings_default; }
  bool is_none() const { return kind_ == Kind::none; }
  bool is_no_wait() const { return kind_ == Kind::seconds && seconds_ == 0; }

  // The limit in seconds, empty for no limit; `settings_default` stands in for
  // the settings' default.
  std::optional<double> resolve(std::optional<double> settings_default) const {
    switch (kind_) {
      case Kind::settings_default:
        return settings_default;
      case Kind::none:
        return std::nullopt;
      case Kind::seconds:
        break;
    }
    return seconds_;
  }

  bool operator==(const TimeLimit&) const = default;

 private:
  enum class Kind { settings_default, none, seconds };
  Kind kind_ = Kind::settings_default;
  double seconds_ = 0;  // for Kind::seconds only
};

}  // namespace automation
