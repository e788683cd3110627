/*
 * Holds a tab's three time limits as separate atomics and turns them into JSON or text. Both
 * output forms pass each value through seconds_value, so they agree on how a number is written.
 */
#include "automation/base/timeout.h"

#include <cmath>

#include "common/value.h"

namespace automation {

common::Value seconds_value(double seconds) {
  // Whole numbers become integers (10.0 gives 10) and 1.5 stays a double. The bound keeps the cast
  // within long long; infinities and NaN stay doubles.
  if (std::isfinite(seconds) && std::floor(seconds) == seconds && std::fabs(seconds) < 1e15) {
    return common::Value(static_cast<long long>(seconds));
  }
  return common::Value(seconds);
}

Timeout::Timeout(std::optional<double> base_seconds, std::optional<double> page_load_seconds,
                 std::optional<double> script_seconds)
    : base(base_seconds.value_or(10)),
      page_load(page_load_seconds.value_or(30)),
      script(script_seconds.value_or(30)) {}

// Atomics cannot be copied, so each value is loaded by itself. A concurrent writer can therefore
// leave the copy with a mix of old and new limits.
Timeout::Timeout(const Timeout& other)
    : base(other.base.load()), page_load(other.page_load.load()), script(other.script.load()) {}

Timeout& Timeout::operator=(const Timeout& other) {
  base = other.base.load();
  page_load = other.page_load.load();
  script = other.script.load();
  return *this;
}

Json Timeout::as_dict() const {
  Json out = Json::object();
  out["base"] = seconds_value(base).to_json();
  out["page_load"] = seconds_value(page_load).to_json();
  out["script"] = seconds_value(script).to_json();
  return out;
}

std::string Timeout::to_string() const {
  return common::repr(common::Value::dict({{"base", seconds_value(base)},
                                           {"page_load", seconds_value(page_load)},
                                           {"script", seconds_value(script)}}));
}

std::ostream& operator<<(std::ostream& out, const Timeout& timeout) {
  return out << timeout.to_string();
}

}  // namespace automation
