// The root of the setting units: what every page-like owner and the browser
// object let their setter change (the placeholder of failed lookups, retry
// defaults, the download folder). The unit holds its owner, which outlives it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace automation {

class BasePage;

class BaseSetter {
 public:
  explicit BaseSetter(BasePage& owner) : page_(&owner) {}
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

  // The absolute form `download_path` stores: none or empty is ".", "." parts
  // dropped, ".." and links kept as written.
  static std::string absolute_path(const std::optional<std::filesystem::path>& path);

 protected:
  // For an owner that is no page (the browser object): its setter stores the
  // values itself through the four hooks below.
  BaseSetter() = default;

  // Where the operations above put their values; a page's own fields here.
  virtual void _store_none_ele(bool on_off, Json value);
  virtual void _store_retry_times(int times);
  virtual void _store_retry_interval(double interval);
  virtual void _store_download_path(std::string path);

 private:
  BasePage* page_ = nullptr;  // the owner when it is a page
};

}  // namespace automation
