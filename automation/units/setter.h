// The root of the setting units: what every page-like owner lets its setter
// change (the placeholder of failed lookups, retry defaults, the download
// folder). The unit holds its owner, which outlives it.
#pragma once

#include <filesystem>
#include <optional>

#include "common/json.h"

namespace automation {

class BasePage;

class BaseSetter {
 public:
  explicit BaseSetter(BasePage& owner) : _owner(owner) {}
  virtual ~BaseSetter() = default;
  BaseSetter(const BaseSetter&) = delete;
  BaseSetter& operator=(const BaseSetter&) = delete;

  // Whether placeholders of later failed lookups answer `value` instead of
  // raising.
  virtual void NoneElement_value(Json value = nullptr, bool on_off = true);
  virtual void retry_times(int times);
  virtual void retry_interval(double interval);
  // The folder made absolute against the working folder (none: "."); neither
  // tested nor created.
  virtual void download_path(const std::optional<std::filesystem::path>& path);

 protected:
  BasePage& _owner;
};

}  // namespace automation
