// The three time limits of a tab: lookups and waits, page loads, page scripts.
#pragma once

#include <atomic>
#include <optional>
#include <ostream>
#include <string>

#include "common/json.h"
#include "common/value.h"

namespace automation {

// Base, page-load and script time-outs in seconds. The page object that owns a
// browser shares the browser's object (`std::shared_ptr<Timeout>`); other tabs
// take a copy (`Timeout copy = *shared;`). Each value may be read and written
// from any thread.
class Timeout {
 public:
  // An empty argument takes its default (10, 30, 30); any other value, zero
  // included, is kept.
  explicit Timeout(std::optional<double> base = std::nullopt,
                   std::optional<double> page_load = std::nullopt,
                   std::optional<double> script = std::nullopt);
  Timeout(const Timeout& other);
  Timeout& operator=(const Timeout& other);

  std::atomic<double> base;
  std::atomic<double> page_load;
  std::atomic<double> script;

  // A new mapping {"base", "page_load", "script"} of the current values.
  Json as_dict() const;
  // "{'base': 10, 'page_load': 30, 'script': 30}"
  std::string to_string() const;
};

std::ostream& operator<<(std::ostream& out, const Timeout& timeout);

// Seconds as messages and text forms show them: whole seconds as a whole
// number ("10", not "10.0"), as they are mostly written.
common::Value seconds_value(double seconds);

}  // namespace automation
