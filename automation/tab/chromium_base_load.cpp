// Load-state tracking, load modes and navigation of the tab core.
#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/browser_link.h"
#include "automation/units/waiter.h"
#include "common/errors.h"

namespace automation {

namespace {

void sleep_for(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string frame_id_of(const Json& params) {
  auto it = params.find("frameId");
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// ---- page events ---------------------------------------------------------------

bool ChromiumBase::read_bounded() {
  return _get_document(load_.read_deadline() - monotonic_now() - 0.1) == DocumentRead::read;
}

void ChromiumBase::_onFrameStartedLoading(const Json& params) {
  std::string frame = frame_id_of(params);
  _browser->_set_frame(frame, tab_id());
  if (frame != _frame_id()) return;
  load_.frame_started_loading(monotonic_now() + _timeouts->page_load.load());
  if (_load_mode == LoadMode::eager) schedule_stopper();
}

void ChromiumBase::_onFrameNavigated(const Json& params) {
  const Json& frame = params.at("frame");
  if (frame.value("id", "") != _frame_id()) return;
  load_.frame_navigated(frame.value("loaderId", ""));
  if (params.value("type", "") == "BackForwardCacheRestore") _get_document();
}

void ChromiumBase::_onDomContentEventFired(const Json&) {
  if (_load_mode == LoadMode::eager) _run_cdp("Page.stopLoading");
  load_.dom_content_loaded(_reads_in_background() ? begin_background_read() : read_bounded());
}

void ChromiumBase::_onLoadEventFired(const Json&) {
  load_.load_event_fired(!load_.document_read() && read_bounded());
}

void ChromiumBase::_onFrameStoppedLoading(const Json& params) {
  std::string frame = frame_id_of(params);
  _browser->_set_frame(frame, tab_id());
  if (frame != _frame_id()) return;
  if (!load_.document_read()) {
    bool rooted = false;
    {
      std::lock_guard lock(mutex_);
      rooted = root_id_.has_value();
    }
    if (has_alert_ && rooted && !root_is_stale()) {
      // A load that stops under a dialog without a commit was called off by
      // it (a beforeunload answered no): the page stays on the document the
      // tab holds. Read here, it would wait for the dialog to close, whose
      // closing this thread handles only after this.
      load_.set_loading(false);
    } else {
      read_bounded();
    }
  }
  load_.frame_stopped_loading();
}

void ChromiumBase::_onFrameAttached(const Json& params) {
  _browser->_set_frame(frame_id_of(params), tab_id());
}

void ChromiumBase::_onFrameDetached(const Json& params) {
  _browser->_remove_frame(frame_id_of(params));
}

// ---- stopping and waiting ------------------------------------------------------

void ChromiumBase::stop_loading() {
  try {
    _run_cdp("Page.stopLoading");
    // A page held by a dialog completes nothing until the dialog is answered.
    double end = monotonic_now() + 5;
    while (load_.ready_state() != ReadyState::complete && !has_alert_ && monotonic_now() < end) {
      sleep_for(0.02);
    }
  } catch (const PageDisconnectedError&) {
  } catch (const CDPError&) {
  }
  load_.loading_stopped();
}

void ChromiumBase::_raise_when_gone() const {
  // A frame asks its tab's connection: its own one of a process of its own
  // also ends when the frame moves to another process, and is then replaced.
  const std::shared_ptr<ChromiumBase> holder = _holding_tab();
  const ChromiumBase* tab = holder ? holder.get() : this;
  if (tab->_disconnect_flag) return;
  std::shared_ptr<Driver> driver = tab->_driver();
  if (driver && !driver->is_running()) throw PageDisconnectedError();
}

bool ChromiumBase::_wait_loaded(std::optional<double> timeout) {
  double end = monotonic_now() + timeout.value_or(_timeouts->page_load.load());
  while (monotonic_now() < end) {
    auto seen = load_.generation();
    if (load_.loaded(_load_mode)) return true;
    load_.wait_change(seen, 0.01);
  }
  try {
    stop_loading();
  } catch (const CDPError&) {
  }
  return false;
}

// Each main-frame load start in eager mode gets one deadline, a page-load
// time-out ahead; at it, a load that reached DOMContentLoaded but is still
// being read is stopped. One thread of the tab serves every deadline.
void ChromiumBase::schedule_stopper() {
  std::lock_guard lock(stopper_mutex_);
  stopper_deadlines_.push_back(monotonic_now() + _timeouts->page_load.load());
  if (!stopper_.joinable()) {
    stopper_ = std::jthread([this](std::stop_token stop) { stopper_loop(stop); });
  }
  stopper_cv_.notify_all();
}

void ChromiumBase::stopper_loop(std::stop_token stop) {
  std::unique_lock lock(stopper_mutex_);
  while (!stop.stop_requested()) {
    if (stopper_deadlines_.empty()) {
      stopper_cv_.wait(lock, stop, [this] { return !stopper_deadlines_.empty(); });
      continue;
    }
    auto first = std::min_element(stopper_deadlines_.begin(), stopper_deadlines_.end());
    double due = *first;
    double now = monotonic_now();
    if (now < due) {
      auto until = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(due - now));
      stopper_cv_.wait_until(lock, stop, until, [] { return false; });
      continue;
    }
    stopper_deadlines_.erase(first);
    lock.unlock();
    try {
      ReadyState state = load_.ready_state();
      if ((state == ReadyState::interactive || state == ReadyState::complete) &&
          load_.is_loading()) {
        stop_loading();
      }
    } catch (...) {
      // A tab whose connection is gone has nothing left to stop.
    }
    lock.lock();
  }
}

// ---- navigation ----------------------------------------------------------------

bool ChromiumBase::get(const UrlArg& url, const GetOptions& options) {
  ConnectPlan plan = _before_connect(url, options.retry, options.interval);
  std::string address = _url().value_or("");
  // The browser opens a local file only as a file URL; the bare path is no
  // address it takes.
  std::string to_url = plan.is_file ? file_url(address) : address;
  bool ok = _d_connect(to_url, plan.retry, plan.interval, options.show_errmsg, options.timeout);
  _set_url_available(ok);
  return ok;
}

bool ChromiumBase::_d_connect(const std::string& to_url, int times, double interval,
                              bool show_errmsg, std::optional<double> timeout) {
  const Texts& lang = Settings::_lang();
  LoadTicket ticket = load_.expect_load();
  double seconds = timeout.value_or(_timeouts->page_load.load());
  auto timeout_error = [&] {
    return std::make_exception_ptr(common::TimeoutError(
        lang.join({lang.get(txt::TIMEOUT_), lang.get(txt::PAGE_CONNECT), seconds})));
  };
  auto retry_pause = [&](int attempt) {
    if (attempt >= times) return;
    sleep_for(interval);
    if (show_errmsg) std::cout << lang.get(txt::RETRY) << attempt + 1 << " " << to_url << std::endl;
  };
  // A dialog nobody is answering holds the page: another attempt would only
  // navigate it away, and the caller could no longer answer it. One the
  // library is answering is first waited for.
  auto dialog_holds = [&] { return _alert_blocks_script(this->timeout()); };

  // The loaders that answered this call's commands: the first commit of one
  // of them is where this navigation's documents begin.
  std::vector<std::string> loaders;
  std::exception_ptr error;
  try {
    for (int attempt = 0; attempt <= times; ++attempt) {
      error = nullptr;
      double end = monotonic_now() + seconds;
      std::string loader;
      try {
        Json reply = _run_cdp(
            "Page.navigate",
            {{"frameId", _frame_id().value_or("")}, {"url", to_url}, {"_timeout", seconds}});
        if (reply.contains("errorText")) {
          // Only the browser's own word for a refused connection carries
          // that code; a name not found, a reset, a blocked address do not.
          const Json& why = reply["errorText"];
          const bool refused =
              why.is_string() && why.get<std::string>() == "net::ERR_CONNECTION_REFUSED";
          error = std::make_exception_ptr(common::ConnectionError(
              lang.join({lang.get(txt::CONNECT_ERR)}, {{"INFO", common::Value(why)}}),
              refused ? std::errc::connection_refused : std::errc::protocol_error));
          // The browser took the address as a file to save and saved it:
          // every further attempt would save it once more.
          const auto download = reply.find("isDownload");
          if (download != reply.end() && download->is_boolean() && download->get<bool>()) break;
        }
        loader = reply.value("loaderId", "");
        if (!loader.empty()) loaders.push_back(loader);
      } catch (const common::TimeoutError&) {
        error = timeout_error();
      }

      if (error) {
        if (dialog_holds()) break;
        retry_pause(attempt);
        for (ReadyState state = load_.ready_state();
             state != ReadyState::loading && state != ReadyState::complete && monotonic_now() < end;
             state = load_.ready_state()) {
          sleep_for(0.01);
        }
        stop_loading();
        continue;
      }
      if (_load_mode == LoadMode::none) return true;

      // A same-document navigation (no loader) is loaded as the page is; a
      // new document only once it, or one that replaced it, has loaded.
      double left = end - monotonic_now();
      double wait_end = monotonic_now() + (left > 0 ? left : 1.0);
      bool loaded = false;
      while (monotonic_now() < wait_end) {
        auto seen = load_.generation();
        if (loader.empty() ? load_.loaded(_load_mode)
                           : load_.navigation_loaded(_load_mode, loaders)) {
          loaded = true;
          break;
        }
        load_.wait_change(seen, 0.01);
      }
      if (!loaded) {
        try {
          stop_loading();
        } catch (const CDPError&) {
        }
        error = timeout_error();
        if (dialog_holds()) break;
        retry_pause(attempt);
        continue;
      }
      break;
    }
  } catch (...) {
    load_.load_not_started(ticket);
    throw;
  }
  if (!error) return true;
  // Unless one of the attempts started a load after all, the loaded calls
  // must not wait for a document that is not coming.
  load_.load_not_started(ticket);
  if (show_errmsg) std::rethrow_exception(error);
  return false;
}

void ChromiumBase::refresh(bool ignore_cache) {
  LoadTicket ticket = load_.expect_load();
  try {
    _run_cdp("Page.reload", {{"ignoreCache", ignore_cache}});
  } catch (...) {
    load_.load_not_started(ticket);
    throw;
  }
  wait().load_start();
}

void ChromiumBase::_forward_or_back(int steps) {
  if (steps == 0) return;
  Json history = _run_cdp("Page.getNavigationHistory");
  long p = history.at("currentIndex").get<long>();
  const Json& entries = history.at("entries");
  const long count = static_cast<long>(entries.size());
  const int d = steps > 0 ? 1 : -1;
  std::string u = (p >= 0 && p < count) ? entries[p].value("url", "") : std::string();
  Json target;
  for (int walk = 0; walk < std::abs(steps); ++walk) {
    while (p >= 0 && p < count) {
      const Json& entry = entries[p];
      p += d;
      if (entry.value("url", "") != u) {
        target = entry.at("id");
        u = entry.value("url", "");
        break;
      }
    }
  }
  if (target.is_null()) return;
  LoadTicket ticket = load_.expect_load();
  try {
    _run_cdp("Page.navigateToHistoryEntry", {{"entryId", target}});
  } catch (...) {
    load_.load_not_started(ticket);
    throw;
  }
}

}  // namespace automation
