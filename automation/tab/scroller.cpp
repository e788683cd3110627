#include "automation/units/scroller.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "automation/base/locator.h"
#include "automation/base/page_script.h"
#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/rect.h"
#include "automation/units/states.h"

namespace automation {

std::string scroll_number(double value) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument("a scroll distance must be a finite number, not " +
                                std::string(std::isnan(value) ? "NaN" : "an infinity"));
  }
  if (value == 0) return "0";  // also for -0: scripts get no "-0"
  if (std::floor(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) throw std::invalid_argument("a scroll distance out of range");
  return std::string(buf, end);
}

namespace {

// How long a scroll that has not moved the page yet is given to begin.
constexpr double kStartGrace = 0.5;
// How long the offsets must stay the same before a scroll counts as over.
constexpr double kQuietSpan = 0.15;

std::pair<double, double> viewport_offsets(ScriptTarget& target) {
  Json metrics = target._run_cdp("Page.getLayoutMetrics");
  const Json& viewport = metrics.at("layoutViewport");
  return {viewport.at("pageX").get<double>(), viewport.at("pageY").get<double>()};
}

}  // namespace

template <class Owner>
Scroller<Owner>::Scroller(Owner& owner) : _owner(owner) {}

template <class Owner>
std::pair<double, double> Scroller<Owner>::_scroll_offsets() {
  return viewport_offsets(_metrics_target());
}

template <class Owner>
void Scroller<Owner>::_run_js(std::string_view js) {
  std::string script;
  int marker = 0;
  for (size_t i = 0; i < js.size(); ++i) {
    if (js[i] == '{' && i + 1 < js.size() && js[i + 1] == '}') {
      script += marker++ == 0 ? _t1 : _t2;
      ++i;
    } else {
      script += js[i];
    }
  }
  std::optional<std::pair<double, double>> before;
  if (_wait_complete()) before = _scroll_offsets();
  _owner._run_js(script);
  _wait_scrolled(before);
}

template <class Owner>
void Scroller<Owner>::_wait_scrolled(std::optional<std::pair<double, double>> before) {
  if (!_wait_complete()) return;
  auto last = _scroll_offsets();
  double end = monotonic_now() + _metrics_timeout();
  // A smooth scroll begins a frame or more after its script has returned;
  // until then two readings agree although the page is about to move. So
  // while nothing has moved since before the script, keep looking for a
  // short while before taking agreement as the end.
  if (before && last == *before) {
    double start_by = std::min(end, monotonic_now() + kStartGrace);
    while (monotonic_now() < start_by && last == *before) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      last = _scroll_offsets();
    }
    if (last == *before) return;  // it was already there
  }
  // Two equal readings 20 ms apart mean the end only while the renderer keeps
  // pace: a busy one skips frames in mid-scroll and the offsets stand still for
  // a moment. So the page counts as stopped once they have stayed the same for
  // a span longer than such a pause, not at the first repeat.
  double still_since = monotonic_now();
  while (monotonic_now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto now = _scroll_offsets();
    if (now != last) {
      last = now;
      still_since = monotonic_now();
    } else if (monotonic_now() - still_since >= kQuietSpan) {
      return;
    }
  }
}

template <class Owner>
Owner& Scroller<Owner>::to_top() {
  _run_js("{}.scrollTo({}.scrollLeft, 0);");
  return _owner;
}

template <class Owner>
Owner& Scroller<Owner>::to_bottom() {
  _run_js("{}.scrollTo({}.scrollLeft, {}.scrollHeight);");
  return _owner;
}

template <class Owner>
Owner& Scroller<Owner>::to_half() {
  _run_js("{}.scrollTo({}.scrollLeft, {}.scrollHeight/2);");
  return _owner;
}

template <class Owner>
Owner& Scroller<Owner>::to_rightmost() {
  _run_js("{}.scrollTo({}.scrollWidth, {}.scrollTop);");
  return _owner;
}

template <class Owner>
Owner& Scroller<Owner>::to_leftmost() {
  _run_js("{}.scrollTo(0, {}.scrollTop);");
  return _owner;
}

template <class Owner>
Owner& Scroller<Owner>::to_location(double x, double y) {
  _run_js("{}.scrollTo(" + scroll_number(x) + ", " + scroll_number(y) + ");");
  return _owner;
}

template <class Owner>
Owner& Scroller<Owner>::up(double pixel) {
  _run_js("{}.scrollBy(0, " + scroll_number(-pixel) + ");");
  return _owner;
}

template <class Owner>
Owner& Scroller<Owner>::down(double pixel) {
  _run_js("{}.scrollBy(0, " + scroll_number(pixel) + ");");
  return _owner;
}

template <class Owner>
Owner& Scroller<Owner>::left(double pixel) {
  _run_js("{}.scrollBy(" + scroll_number(-pixel) + ", 0);");
  return _owner;
}

template <class Owner>
Owner& Scroller<Owner>::right(double pixel) {
  _run_js("{}.scrollBy(" + scroll_number(pixel) + ", 0);");
  return _owner;
}

template class Scroller<ChromiumBase>;
template class Scroller<ChromiumElement>;

PageScroller::PageScroller(ChromiumBase& owner) : Scroller<ChromiumBase>(owner) {
  _t1 = "window";
  // Its offsets and sizes are the page's in both modes; the root's are not
  // in quirks mode, where the body scrolls.
  _t2 = "(document.scrollingElement || document.documentElement)";
}

ScriptTarget& PageScroller::_metrics_target() { return _owner; }

double PageScroller::_metrics_timeout() { return _owner.timeout(); }

namespace {

// Scrolls the window so that the element's vertical centre meets the
// viewport's; the horizontal offset stays.
constexpr std::string_view kCenterScript = R"(function getWindowScrollTop() {let scroll_top = 0;
                    if (document.documentElement && document.documentElement.scrollTop) {
                      scroll_top = document.documentElement.scrollTop;
                    } else if (document.body) {scroll_top = document.body.scrollTop;}
                    return scroll_top;}
            const { top, height } = this.getBoundingClientRect();
                    const elCenter = top + height / 2;
                    const center = window.innerHeight / 2;
                    window.scrollTo({top: getWindowScrollTop() - (center - elCenter),
                    behavior: 'instant'});)";

}  // namespace

ChromiumBase& PageScroller::to_see(const Locator& loc_or_ele, std::optional<bool> center) {
  Lookup found = _owner._ele(loc_or_ele, LookupArgs{});
  const Found& one = std::get<Found>(found);
  auto ele = one.as<ChromiumElement>();
  if (auto frame = one.as<ChromiumFrame>()) ele = frame->frame_ele();
  if (!ele) throw ElementNotFoundError({}, {{"METHOD", one.method()}, {"ARGS", one.args()}});
  _to_see(*ele, center);
  return _owner;
}

ChromiumBase& PageScroller::to_see(ChromiumElement& ele, std::optional<bool> center) {
  _to_see(ele, center);
  return _owner;
}

void PageScroller::_to_see(ChromiumElement& ele, std::optional<bool> center) {
  ele._world_js(center.value_or(false) ? "this.scrollIntoViewIfNeeded(true);"
                                       : "this.scrollIntoViewIfNeeded(false);");
  if (center.value_or(false) || (!center && ele.states().is_covered())) {
    ele._world_js(kCenterScript);
  }
  _wait_scrolled();
}

FrameScroller::FrameScroller(ChromiumFrame& frame) : PageScroller(frame), frame_(frame) {
  _t1 = "(this.scrollingElement || this.documentElement)";
  _t2 = "(this.scrollingElement || this.documentElement)";
}

ScriptTarget& FrameScroller::_metrics_target() {
  if (frame_._is_diff_domain()) return frame_;
  return *frame_._target_page();
}

double FrameScroller::_metrics_timeout() {
  if (frame_._is_diff_domain()) return frame_.timeout();
  return frame_._target_page()->timeout();
}

std::pair<double, double> FrameScroller::_scroll_offsets() {
  if (frame_._is_diff_domain()) return viewport_offsets(frame_);
  // The frame's own document: its scripts run with that document as `this`.
  Json offsets = frame_
                     ._run_js(R"(const view = this.scrollingElement || this.documentElement;
                                return [view.scrollLeft, view.scrollTop];)")
                     .to_json();
  return {offsets.at(0).get<double>(), offsets.at(1).get<double>()};
}

ChromiumElement& ElementScroller::to_see(std::optional<bool> center) {
  _owner._host()._scroller().to_see(_owner, center);
  return _owner;
}

ScriptTarget& ElementScroller::_metrics_target() { return _owner._script_target(); }

double ElementScroller::_metrics_timeout() { return _owner.owner()->timeout(); }

}  // namespace automation
