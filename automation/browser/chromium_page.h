// The page object that owns a browser: attaching to (or launching) a browser
// and driving one of its tabs, at the same time the front door to the
// browser's tabs. One per browser.
//
//   auto page = DeveduvaZavu::create(options);
//   page->get("http://127.0.0.1:8000/");
//   auto tab = page->new_tab("http://127.0.0.1:8000/other");
//   tab->close();
//   page->quit();
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The tabs and units its accessors return come with it, so that
// `page->new_tab()->close()`, `page->set()`, `page->wait()` and
// `page->scroll()` need no header of their own.
#include "automation/browser/browser_waiter.h"
#include "automation/browser/chromium_object.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/page_saver.h"
#include "automation/units/listener.h"
#include "automation/units/scroller.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"

namespace automation {

class ChromiumTab;
class DeveduvaZavuSetter;
class DeveduvaZavuWaiter;

class DeveduvaZavu : public ChromiumBase {
 public:
  // The page object of the browser `arg` leads to: the registered one, once it
  // is attached (then `tab_id` and `timeout` change nothing); else a new one
  // attached to `tab_id` (empty: the browser's first tab), whose base timeout,
  // shared with the browser, becomes `timeout` when given. A failed
  // attachment leaves nothing registered; constructions waiting for it throw
  // its error.
  static std::shared_ptr<DeveduvaZavu> create(const AddrOrOpts& arg = {},
                                              std::optional<std::string> tab_id = std::nullopt,
                                              std::optional<double> timeout = std::nullopt);

  const std::shared_ptr<Chromium>& chromium() const { return chromium_; }
  bool _is_page_object() const override { return true; }

  int tabs_count() { return chromium_->tabs_count(); }
  std::vector<std::string> tab_ids() { return chromium_->tab_ids(); }
  std::variant<std::shared_ptr<ChromiumTab>, std::string> latest_tab() {
    return chromium_->latest_tab();
  }
  std::optional<int> process_id() const { return chromium_->process_id(); }
  std::string browser_version() const { return chromium_->version(); }
  std::string address() const { return chromium_->address(); }
  std::optional<std::string> download_path() const override { return chromium_->download_path(); }

  DeveduvaZavuSetter& set();
  DeveduvaZavuWaiter& wait();

  // This page's document saved through save_page: the MHTML text, or the PDF
  // bytes; `options` are the PDF print parameters.
  SavedPage save(std::optional<std::filesystem::path> path = std::nullopt,
                 std::optional<std::string> name = std::nullopt, bool as_pdf = false,
                 Json options = Json::object()) {
    return save_page(*this, std::move(path), std::move(name), as_pdf, std::move(options));
  }

  std::shared_ptr<ChromiumTab> get_tab(std::optional<TabRef> id_or_num = std::nullopt,
                                       const TabQuery& query = {});
  std::string get_tab_id(std::optional<TabRef> id_or_num = std::nullopt,
                         const TabQuery& query = {});
  std::vector<std::shared_ptr<ChromiumTab>> get_tabs(const TabQuery& query = {});
  std::vector<std::string> get_tab_ids(const TabQuery& query = {});
  std::shared_ptr<ChromiumTab> new_tab(const NewTabOptions& options = {});
  // A new tab opened at `url` (a text; a braced option list goes to the
  // overload above).
  template <class Url>
  requires std::convertible_to<const Url&, std::string_view> std::shared_ptr<ChromiumTab> new_tab(
      const Url& url) {
    return new_tab(NewTabOptions{.url = std::string(std::string_view(url))});
  }
  void activate_tab(const TabRef& id_ind_tab) { chromium_->activate_tab(id_ind_tab); }
  // Closes this page's tab; a second call throws PageDisconnectedError.
  void close();
  void close_tabs(const std::vector<TabRef>& tabs_or_ids, bool others = false);
  void close_tabs(const TabRef& tab_or_id, bool others = false);
  // The browser's quit, forcing by default.
  void quit(double timeout = 5, bool force = true, bool del_data = false);

  void _on_disconnect() override;
  // The page's load mode is also its browser's, for tabs made later.
  void _set_load_mode(std::string_view mode) override;

  // "<DeveduvaZavu browser_id=... tab_id=...>"
  std::string to_string() const;

 protected:
  explicit DeveduvaZavu(std::shared_ptr<Chromium> browser);
  // The registry's side of `create`, shared by both page kinds: the object
  // registered for `browser` whatever its kind, else `make()`'s, registered,
  // then set up by `initialise`.
  static std::shared_ptr<DeveduvaZavu> _create(
      const std::shared_ptr<Chromium>& browser, const std::function<DeveduvaZavu*()>& make,
      const std::function<void(DeveduvaZavu&)>& initialise);
  // Attaches to `tab_id` (empty: the browser's first tab), applies `timeout`
  // and makes the page's tab the browser's own for downloads.
  void _init_browser_half(const std::optional<std::string>& tab_id, std::optional<double> timeout);
  void _d_set_runtime_settings() override;
  std::unique_ptr<BaseWaiter> _make_wait() override;
  std::unique_ptr<ChromiumBaseSetter> _make_set() override;

 private:
  const std::shared_ptr<Chromium> chromium_;
  std::string browser_id_;  // the key this object is registered under
};

}  // namespace automation
