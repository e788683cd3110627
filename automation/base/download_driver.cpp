#include "automation/base/download_driver.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "automation/base/base.h"
#include "automation/configs/session_options.h"
#include "download_manager/fetchwell.h"

namespace automation {

namespace dm = download_manager;

namespace {

class PageDriver final : public dm::PageSource {
 public:
  explicit PageDriver(std::weak_ptr<BasePage> page) : page_(std::move(page)) {}

  std::vector<Json> cookies() override {
    const auto page = page_.lock();
    return page ? page->_download_cookies() : std::vector<Json>();
  }
  std::optional<dm::HeaderMap> headers() override {
    const auto page = page_.lock();
    if (!page) return std::nullopt;
    return dm::HeaderMap::from_http(page->_headers_copy());
  }
  std::string user_agent() override {
    const auto page = page_.lock();
    return page ? page->user_agent().value_or("") : std::string();
  }
  std::string url() override {
    const auto page = page_.lock();
    return page ? page->url().value_or("") : std::string();
  }
  // Without the page, the manager's own defaults.
  int retry_times() override {
    const auto page = page_.lock();
    return page ? page->retry_times.load() : 3;
  }
  double retry_interval() override {
    const auto page = page_.lock();
    return page ? page->retry_interval.load() : 5;
  }
  double timeout() override {
    const auto page = page_.lock();
    return page ? page->timeout() : 20;
  }
  std::string download_path() override {
    const auto page = page_.lock();
    return page ? page->download_path().value_or(".") : std::string(".");
  }
  std::shared_ptr<http::Session> session() override {
    const auto page = page_.lock();
    return page ? page->session() : nullptr;
  }

 private:
  std::weak_ptr<BasePage> page_;
};

class OptionsMaker final : public dm::SessionMaker {
 public:
  explicit OptionsMaker(std::shared_ptr<SessionOptions> options) : options_(std::move(options)) {}

  std::pair<std::shared_ptr<http::Session>, dm::HeaderMap> make_session() override {
    SessionPair made = options_->make_session();
    return {std::move(made.session), dm::HeaderMap::from_http(made.headers)};
  }

 private:
  std::shared_ptr<SessionOptions> options_;
};

}  // namespace

dm::Driver as_driver(const std::shared_ptr<BasePage>& page) {
  if (!page) return std::monostate{};
  return std::shared_ptr<dm::PageSource>(std::make_shared<PageDriver>(page));
}

dm::Driver as_driver(std::shared_ptr<SessionOptions> options) {
  if (!options) return std::monostate{};
  return std::shared_ptr<dm::SessionMaker>(std::make_shared<OptionsMaker>(std::move(options)));
}

// ---- the page's own manager ----

BasePage::~BasePage() = default;

dm::Fetchwell& BasePage::download() {
  std::lock_guard lock(download_mutex_);
  if (!fetchwell_) {
    {
      std::lock_guard session_lock(_session_mutex);
      if (!_session) _create_session();
    }
    const auto self = std::dynamic_pointer_cast<BasePage>(weak_from_this().lock());
    if (!self)
      throw std::logic_error("a page's download manager needs the page held by a shared_ptr");
    const std::optional<std::string> folder = download_path();
    dm::FetchwellOptions options;
    if (folder) options.save_path = *folder;
    options.driver = as_driver(self);
    fetchwell_ = std::make_unique<dm::Fetchwell>(std::move(options));
  }
  return *fetchwell_;
}

void BasePage::_download_path_changed() {
  std::lock_guard lock(download_mutex_);
  if (!fetchwell_) return;
  const std::optional<std::string> folder = download_path();
  fetchwell_->set().save_path(folder ? std::optional<std::filesystem::path>(*folder)
                                     : std::nullopt);
}

}  // namespace automation
