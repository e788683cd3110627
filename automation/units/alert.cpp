#include "automation/units/alert.h"

namespace automation {

namespace {

std::optional<std::string> text_of(const Json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool Alert::activated() const {
  std::lock_guard lock(mutex_);
  return activated_;
}
std::optional<std::string> Alert::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}
std::optional<std::string> Alert::type() const {
  std::lock_guard lock(mutex_);
  return type_;
}
std::optional<std::string> Alert::defaultPrompt() const {
  std::lock_guard lock(mutex_);
  return default_prompt_;
}
std::optional<bool> Alert::response_accept() const {
  std::lock_guard lock(mutex_);
  return response_accept_;
}
std::optional<std::string> Alert::response_text() const {
  std::lock_guard lock(mutex_);
  return response_text_;
}
std::optional<bool> Alert::handle_next() const {
  std::lock_guard lock(mutex_);
  return handle_next_;
}
std::optional<std::string> Alert::next_text() const {
  std::lock_guard lock(mutex_);
  return next_text_;
}
AlertAuto Alert::automatic() const {
  std::lock_guard lock(mutex_);
  return auto_;
}

void Alert::set_automatic(AlertAuto automatic) {
  std::lock_guard lock(mutex_);
  auto_ = automatic;
}

void Alert::set_next(std::optional<bool> accept, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  handle_next_ = accept;
  next_text_ = std::move(text);
}

std::optional<std::pair<bool, std::optional<std::string>>> Alert::take_next() {
  std::lock_guard lock(mutex_);
  if (!handle_next_) return std::nullopt;
  auto out = std::make_pair(*handle_next_, next_text_);
  handle_next_.reset();  // the prompt text stays for a later stored answer
  return out;
}

void Alert::mark_answered() {
  std::lock_guard lock(mutex_);
  answered_ = true;
}

bool Alert::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

AlertAuto Alert::opened(const Json& params) {
  std::lock_guard lock(mutex_);
  activated_ = true;
  answered_ = false;
  text_ = text_of(params, "message");
  type_ = text_of(params, "type");
  default_prompt_ = text_of(params, "defaultPrompt");
  response_accept_.reset();
  response_text_.reset();
  return auto_;
}

void Alert::closed(const Json& params, bool still_open) {
  std::lock_guard lock(mutex_);
  auto result = params.find("result");
  response_accept_ = result != params.end() && result->is_boolean()
                         ? std::optional<bool>(result->get<bool>())
                         : std::nullopt;
  response_text_ = text_of(params, "userInput");
  if (still_open) return;
  // The answer stays known until the next opening: the page's record counts
  // the dialog as open a moment longer, and a caller waiting out an answered
  // dialog must not take that moment for a dialog nobody answers.
  activated_ = false;
  text_.reset();
  type_.reset();
  default_prompt_.reset();
}

}  // namespace automation
