#include "automation/launch/process_tools.h"

#include <system_error>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "os/net.h"

namespace automation {

namespace {

// An operating-system error whose text is the catalogue's own, without the
// code's description that std::system_error appends.
class NotSupportedHere : public std::system_error {
 public:
  explicit NotSupportedHere(std::string text)
      : std::system_error(std::make_error_code(std::errc::not_supported)), text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

[[noreturn]] void windows_only() {
  throw NotSupportedHere(Settings::_lang().get(txt::WIN_SYS_ONLY));
}

}  // namespace

void show_or_hide_browser(const BrowserTabView& tab, bool hide) {
  const std::string address = tab.browser_address();
  if (!address.starts_with("127.0.0.1") && !address.starts_with("localhost")) return;
  if (!os::windows_supported()) windows_only();
  const std::optional<int> pid = tab.browser_process_id();
  if (!pid || *pid <= 0) return;
  for (const os::WindowHandle window : get_hwnds_from_pid(*pid, tab.title())) {
    os::show_window(window, !hide);
  }
}

std::vector<os::WindowHandle> get_hwnds_from_pid(int pid, std::string_view title) {
  if (!os::windows_supported()) windows_only();
  return os::find_windows(pid, title);
}

std::optional<int> get_browser_progress_id(std::optional<int> progress, std::string_view address) {
  if (progress) return progress;
  const auto colon = address.rfind(':');
  const std::string_view port =
      colon == std::string_view::npos ? address : address.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const int number = std::stoi(std::string(port));
  if (number > 65535) return std::nullopt;
  return os::listening_pid(number);
}

}  // namespace automation
