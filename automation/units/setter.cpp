#include "automation/units/setter.h"

#include "automation/base/base.h"

namespace automation {

void BaseSetter::NoneElement_value(Json value, bool on_off) {
  _owner._set_none_ele_policy(on_off, std::move(value));
}

void BaseSetter::retry_times(int times) { _owner.retry_times = times; }

void BaseSetter::retry_interval(double interval) { _owner.retry_interval = interval; }

void BaseSetter::download_path(const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path given = path && !path->empty() ? *path : ".";
  // "." parts dropped, ".." and links kept as written.
  std::filesystem::path out;
  for (const auto& part : std::filesystem::absolute(given))
    if (part != "." && !part.empty()) out /= part;
  _owner._set_download_path(out.string());
}

}  // namespace automation
