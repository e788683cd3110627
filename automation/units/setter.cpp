/*
 * Each public setter passes its value to a virtual `_store_` hook, and the default hooks write it
 * to the owning page. A setter made without a page must override the hooks it uses, since the
 * defaults throw std::logic_error through `page_of`. The download path is made absolute before its
 * hook runs, so an override receives the finished string.
 */
#include "automation/units/setter.h"

#include <stdexcept>

#include "automation/base/base.h"

namespace automation {

namespace {

BasePage& page_of(BasePage* page) {
  // Only a setter whose owner is no page comes without one, and it stores
  // its values itself.
  if (!page) throw std::logic_error("setter without a page owner");
  return *page;
}

}  // namespace

void BaseSetter::NoneElement_value(Json value, bool on_off) {
  _store_none_ele(on_off, std::move(value));
}

void BaseSetter::retry_times(int times) { _store_retry_times(times); }

void BaseSetter::retry_interval(double interval) { _store_retry_interval(interval); }

void BaseSetter::download_path(const std::optional<std::filesystem::path>& path) {
  _store_download_path(absolute_path(path));
}

std::string BaseSetter::absolute_path(const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path given = path && !path->empty() ? *path : ".";
  std::filesystem::path out;
  // With working folder /w, "./a/../b/" becomes "/w/a/../b": the trailing slash yields an empty
  // part, dropped like ".".
  for (const auto& part : std::filesystem::absolute(given))
    if (part != "." && !part.empty()) out /= part;
  return out.string();
}

void BaseSetter::_store_none_ele(bool on_off, Json value) {
  page_of(page_)._set_none_ele_policy(on_off, std::move(value));
}

void BaseSetter::_store_retry_times(int times) { page_of(page_).retry_times = times; }

void BaseSetter::_store_retry_interval(double interval) {
  page_of(page_).retry_interval = interval;
}

void BaseSetter::_store_download_path(std::string path) {
  page_of(page_)._set_download_path(std::move(path));
}

}  // namespace automation
