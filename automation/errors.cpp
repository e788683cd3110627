#include "automation/errors.h"

#include "automation/functions/settings.h"
#include "automation/functions/texts_table.h"

namespace automation {

BaseError::BaseError(std::string_view default_key, std::vector<common::Value> args, Details kwargs)
    : args_(std::move(args)), kwargs_(std::move(kwargs)) {
  if (args_.empty()) args_.emplace_back(Settings::_lang().get(default_key));
}

BaseError& BaseError::operator=(const BaseError& other) {
  if (this != &other) {
    std::exception::operator=(other);
    std::lock_guard lock(shown_mutex_);
    args_ = other.args_;
    kwargs_ = other.kwargs_;
    for (auto& text : shown_) text.reset();
  }
  return *this;
}

std::string BaseError::message() const {
  return detail::compose(Settings::_lang(), args_, kwargs_, false);
}

const char* BaseError::what() const noexcept {
  try {
    const Texts& table = Settings::_lang();
    const std::size_t slot = table.code() == English::table().code() ? 1 : 0;
    std::lock_guard lock(shown_mutex_);
    if (!shown_[slot]) {
      shown_[slot] =
          std::make_unique<const std::string>(detail::compose(table, args_, kwargs_, false));
    }
    return shown_[slot]->c_str();
  } catch (...) {
    // Only running out of memory gets here.
    return "automation::BaseError";
  }
}

}  // namespace automation
