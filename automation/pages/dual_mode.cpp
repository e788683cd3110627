#include "automation/pages/dual_mode.h"

#include "automation/configs/session_options.h"
#include "automation/pages/chromium.h"
#include "automation/pages/session_page.h"

namespace automation {

std::optional<std::string> usable_url(const std::shared_ptr<SessionResponse>& response) {
  if (!response || !response->ok()) return std::nullopt;
  return response->url();
}

std::string request_arg_names(const RequestArgs& args) {
  std::string names;
  auto add = [&](bool given, const char* name) {
    if (!given) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add(args.headers.has_value(), "headers");
  add(args.timeout.given(), "timeout");
  add(args.params.has_value(), "params");
  add(args.data.has_value(), "data");
  add(args.form.has_value(), "form");
  add(!args.files.empty(), "files");
  add(args.json.has_value(), "json");
  add(args.auth.has_value(), "auth");
  add(args.allow_redirects.has_value(), "allow_redirects");
  add(args.max_redirects.has_value(), "max_redirects");
  return names;
}

bool is_no_source(const SessionSource& source) {
  return !source.options() && !source.session() && source.read_file();
}

std::shared_ptr<SessionOptions> browser_session_options(const Chromium& browser) {
  if (auto own = browser._session_options()) return own;
  return std::make_shared<SessionOptions>(true);
}

std::string lower_mode(std::string_view mode) {
  std::string out(mode);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<bool> switch_mode(std::atomic<bool>& d_mode, const std::optional<std::string>& mode) {
  const std::string wanted = mode ? lower_mode(*mode) : std::string();
  bool current = d_mode.load();
  for (;;) {
    if ((wanted == "d" && current) || (wanted == "s" && !current)) return std::nullopt;
    if (d_mode.compare_exchange_weak(current, !current)) return !current;
  }
}

}  // namespace automation
