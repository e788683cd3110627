#include "automation/units/clicker.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "automation/base/page_script.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/element_rect.h"
#include "automation/errors.h"
#include "automation/functions/error_mapping.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/viewport.h"
#include "automation/units/browser_link.h"
#include "automation/units/click_waits.h"
#include "automation/units/downloader.h"
#include "automation/units/element_host.h"
#include "automation/units/scroller.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"
#include "common/value.h"

namespace automation {

namespace {

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The select that holds `option`; what its placeholder raises when there is
// none.
std::shared_ptr<ChromiumElement> select_of(ChromiumElement& option) {
  Found found = option.parent("t:select");
  auto select = found.as<ChromiumElement>();
  if (!select) {
    throw ElementNotFoundError(
        {}, {{"METHOD", found.method().empty() ? common::Value() : common::Value(found.method())},
             {"ARGS", found.args()}});
  }
  return select;
}

// What the click asks of the browser that holds the element's tab;
// std::logic_error for an owner without one.
BrowserLink& browser_of(const ElementHost& owner) {
  if (!owner.browser()) throw std::logic_error("the element's owner is no tab of a browser object");
  return *owner.browser();
}

// What a click's download needs to know of the tab or page that clicks.
ClickingTab clicking(const ElementHost& owner) {
  return {owner.tab_id(), owner.timeout(), owner._is_page_object()};
}

}  // namespace

ChromiumElement* Clicker::operator()(std::optional<bool> by_js, std::optional<double> timeout,
                                     bool wait_stop) {
  return left(by_js, timeout, wait_stop);
}

ChromiumElement* Clicker::left(std::optional<bool> by_js, std::optional<double> timeout,
                               bool wait_stop) {
  if (_ele.tag() == "option") {
    ElementStates& states = _ele.states();
    if (!common::truthy(states.is_selected())) {
      auto select = select_of(_ele);
      select->select()->by_option(_ele);
    } else if (auto select = select_of(_ele); select->select()->is_multi()) {
      select_of(_ele)->select()->cancel_by_option(_ele);
    }
    return &_ele;
  }

  // Exactly false: the mouse only; empty: the mouse with the script as the
  // fallback; true: the script only.
  const bool mouse_only = by_js.has_value() && !*by_js;
  bool script = by_js.value_or(false);
  if (!script) {
    ElementStates& states = _ele.states();
    ElementRect& rect = _ele.rect();
    const double seconds = timeout.value_or(_ele.timeout());
    bool clickable = false;
    // The probe asks in page coordinates, as DOM.getNodeForLocation takes
    // them, whichever way readiness was found.
    Corners corners{};
    // From the scroll that brings the element into view to the release, no
    // other input of the tab may move the page or the mouse: the point found
    // is the one pressed. The waits for readiness come before, unlocked.
    std::unique_lock<std::recursive_mutex> input;
    if (seconds == 0) {
      try {
        input = _ele._host()._input_lock();
        _ele.scroll().to_see();
        if (states.is_enabled() && states.is_displayed()) {
          corners = rect.corners();
          clickable = true;
        }
      } catch (const NoRectError&) {
        if (mouse_only) throw;
      }
    } else {
      std::optional<Corners> has_rect = states.has_rect();
      const double end = monotonic_now() + seconds;
      while (!has_rect && monotonic_now() < end) {
        has_rect = states.has_rect();
        pause();
      }
      if (wait_stop && has_rect) _ele.wait().stop_moving(end - monotonic_now());
      if (has_rect) {
        while (monotonic_now() < end) {
          if (states.is_enabled() && states.is_displayed()) {
            clickable = true;
            break;
          }
          pause();
        }
        if (clickable) input = _ele._host()._input_lock();
        _ele.scroll().to_see();
        corners = rect.corners();
      } else if (mouse_only) {
        throw NoRectError();
      }
    }

    if (clickable) {
      if (!states.is_in_viewport()) {
        script = true;
      } else if (mouse_only || !states.is_covered()) {
        const double x = corners[1].x - (corners[1].x - corners[0].x) / 2;
        const double y = corners[0].y + 3;
        Point point;
        try {
          Json reply = _ele._script_target()._run_cdp(
              "DOM.getNodeForLocation", {{"x", static_cast<std::int64_t>(std::trunc(x))},
                                         {"y", static_cast<std::int64_t>(std::trunc(y))},
                                         {"includeUserAgentShadowDOM", true},
                                         {"ignorePointerEventsNone", true}});
          const auto id = reply.value("backendNodeId", Json());
          const bool itself =
              id.is_number_integer() && id.get<std::int64_t>() == _ele._backend_id();
          point = itself ? rect.viewport_click_point() : rect.viewport_midpoint();
        } catch (const CDPError&) {
          point = rect.viewport_midpoint();
        }
        return &_click(point.x, point.y, "left", 1);
      }
    }
  }
  // The input lock is let go by now: the script's click is no input event,
  // and it may wait for a dialog.

  if (script || !mouse_only) {
    _ele._world_js("this.click();");
    // A dialog the script opened is known when the click returns.
    _ele._script_target()._alert_blocks_script(_ele._script_target()._script_timeout());
    return &_ele;
  }
  if (Settings::raise_when_click_failed()) throw CanNotClickError();
  return nullptr;
}

ChromiumElement& Clicker::right() {
  ElementHost& owner = _ele._host();
  auto input = owner._input_lock();
  owner._scroller().to_see(_ele);
  Point point = _ele.rect().viewport_click_point();
  return _click(point.x, point.y, "right", 1);
}

std::shared_ptr<ChromiumTab> Clicker::middle(bool get_tab) {
  ElementHost& owner = _ele._host();
  // Any tab or page of a browser object, the page object included.
  BrowserLink& browser = browser_of(owner);
  auto press = [&] {
    auto input = owner._input_lock();
    owner._scroller().to_see(_ele);
    Point point = _ele.rect().viewport_click_point();
    _click(point.x, point.y, "middle", 1);
  };
  if (!get_tab) {
    press();
    return nullptr;
  }
  return tab_opened_by(browser, owner._opens_mix_tabs(), press, std::nullopt);
}

ChromiumElement& Clicker::at(std::optional<double> offset_x, std::optional<double> offset_y,
                             std::string_view button, int count) {
  ElementHost& owner = _ele._host();
  auto input = owner._input_lock();
  owner._scroller().to_see(_ele);
  if (!offset_x && !offset_y) {
    Point size = _ele.rect().size();
    offset_x = std::floor(size.x / 2);
    offset_y = std::floor(size.y / 2);
  }
  Point point = offset_scroll(_ele, offset_x, offset_y);
  return _click(point.x, point.y, button, count);
}

ChromiumElement& Clicker::multi(int times) { return at(std::nullopt, std::nullopt, "left", times); }

// ---- click and wait ----

std::shared_ptr<DownloadMission> Clicker::to_download(
    const std::optional<std::filesystem::path>& save_path, std::optional<std::string> rename,
    std::optional<std::string> suffix, bool new_tab, std::optional<bool> by_js,
    std::optional<double> timeout) {
  ElementHost& owner = _ele._host();
  return download_begun_by(browser_of(owner), clicking(owner), [&] { left(by_js); },
                           {save_path, std::move(rename), std::move(suffix), new_tab, timeout});
}

void Clicker::to_upload(const UploadFiles& file_paths, std::optional<bool> by_js) {
  ElementHost& owner = _ele._host();
  owner._upload_files(file_paths);
  left(by_js);
  owner._waiter().upload_paths_inputted();
}

std::shared_ptr<ChromiumTab> Clicker::for_new_tab(std::optional<bool> by_js,
                                                  std::optional<double> timeout) {
  ElementHost& owner = _ele._host();
  return tab_opened_by(
      browser_of(owner), owner._opens_mix_tabs(), [&] { left(by_js); }, timeout);
}

bool Clicker::for_url_change(std::optional<std::string> text, bool exclude,
                             std::optional<bool> by_js, std::optional<double> timeout) {
  return for_change("url", std::move(text), exclude, by_js, timeout);
}

bool Clicker::for_title_change(std::optional<std::string> text, bool exclude,
                               std::optional<bool> by_js, std::optional<double> timeout) {
  return for_change("title", std::move(text), exclude, by_js, timeout);
}

bool Clicker::for_change(std::string_view arg, std::optional<std::string> text, bool exclude,
                         std::optional<bool> by_js, std::optional<double> timeout) {
  ElementHost& tab = _ele._host();
  if (text) {
    left(by_js);
    return tab._waiter()._change(arg, *text, exclude, timeout);
  }
  // A change means a value other than the one before the click: "not
  // containing the old value" would miss "/page?p=2" after "/page" and
  // could never see an empty title change.
  auto current = [&] {
    Json info =
        _ele._script_target()._run_cdp("Target.getTargetInfo", {{"targetId", tab._target_id()}});
    return info.at("targetInfo").at(std::string(arg)).get<std::string>();
  };
  const std::string before = current();
  left(by_js);
  const double seconds = timeout.value_or(tab.timeout());
  const double end = monotonic_now() + seconds;
  while (true) {
    if (current() != before) return true;
    if (monotonic_now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return wait_failed(std::nullopt, txt::ARG, seconds, {{"ARG", std::string(arg)}});
}

namespace {

// One mouse event. Its answer comes once the page has handled it, so a
// handler that opens a dialog holds it until the dialog closes; the dialog's
// word may reach only the tab's connection (a frame of a process of its
// own), so the wait ends as soon as the owner knows of a dialog.
void dispatch_mouse(ScriptTarget& page, ElementHost& owner, Json params) {
  auto answer = page._send_raw("Input.dispatchMouseEvent", params);
  const double end = monotonic_now() + Settings::cdp_timeout();
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    if (page._has_alert()) return;
    if (monotonic_now() >= end) {
      params["_timeout"] = Settings::cdp_timeout();
      owner._cdp_result({{"error", "timeout"},
                         {"type", "timeout"},
                         {"method", "Input.dispatchMouseEvent"},
                         {"args", std::move(params)},
                         {"data", nullptr}});
      return;
    }
  }
  owner._cdp_result(answer.get(), ignore<AlertExistsError>());
}

}  // namespace

ChromiumElement& Clicker::_click(double view_x, double view_y, std::string_view button, int count) {
  ElementHost& owner = _ele._host();
  ScriptTarget& page = _ele._script_target();
  // A press and its release are one click only when nothing comes between.
  auto input = owner._input_lock();
  dispatch_mouse(page, owner,
                 {{"type", "mousePressed"},
                  {"x", view_x},
                  {"y", view_y},
                  {"button", std::string(button)},
                  {"clickCount", count}});
  if (!page._has_alert()) {
    dispatch_mouse(
        page, owner,
        {{"type", "mouseReleased"}, {"x", view_x}, {"y", view_y}, {"button", std::string(button)}});
  }
  // A dialog the click opened holds the page before it answers anything
  // else: one command the page serves tells whether one did, and the dialog
  // is then known when the click returns. A page still busy with the click
  // is not waited for beyond a moment.
  constexpr double kDialogProbe = 0.3;
  if (!page._has_alert()) {
    Json probe =
        page._run_raw("Runtime.evaluate", {{"expression", "0"}, {"_timeout", kDialogProbe}});
    if (probe.is_object() && probe.value("type", "") == "alert_exists") {
      page._alert_blocks_script(page._script_timeout());
    }
  }
  return _ele;
}

}  // namespace automation
