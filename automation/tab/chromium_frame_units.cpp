// The frame's units and pictures: its setter, waits, scrolling, states,
// geometry and network listener, and the pictures of its elements.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/tab/chromium_base_setter.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/listener.h"
#include "automation/units/rect.h"
#include "automation/units/scroller.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"

namespace automation {

namespace {

bool wanted(const std::optional<ShotFormat>& format) { return format && format->wanted(); }

}  // namespace

// The box models of a frame that shares its tab's target are measured in
// that target's viewport; a frame with a target of its own measures them in
// its own viewport, which begins at its frame element's content box.
Point ChromiumFrame::_box_origin() {
  if (!_is_diff_domain()) return _target_page()->_box_origin();
  std::shared_ptr<ChromiumElement> host = frame_ele();
  Json model = host->_script_target()
                   ._run_cdp("DOM.getBoxModel", {{"backendNodeId", host->_backend_id()}})
                   .at("model");
  const Json& content = model.at("content");
  Point outer = host->_host()._box_origin();
  return {outer.x + content.at(0).get<double>(), outer.y + content.at(1).get<double>()};
}

ChromiumFrameSetter& ChromiumFrame::set() {
  return static_cast<ChromiumFrameSetter&>(ChromiumBase::set());
}

FrameWaiter& ChromiumFrame::wait() { return static_cast<FrameWaiter&>(ChromiumBase::wait()); }

FrameScroller& ChromiumFrame::scroll() {
  return static_cast<FrameScroller&>(ChromiumBase::scroll());
}

FrameStates& ChromiumFrame::states() {
  std::lock_guard lock(frame_units_mutex_);
  if (!frame_states_) frame_states_ = std::make_unique<FrameStates>(*this);
  return *frame_states_;
}

FrameRect& ChromiumFrame::rect() {
  std::lock_guard lock(frame_units_mutex_);
  if (!frame_rect_) frame_rect_ = std::make_unique<FrameRect>(*this);
  return *frame_rect_;
}

FrameListener& ChromiumFrame::listen() {
  return static_cast<FrameListener&>(ChromiumBase::listen());
}

std::optional<std::string> ChromiumFrame::listen_frame_filter() const {
  FrameBinding binding = _binding();
  if (binding.diff_domain) return std::nullopt;
  return binding.frame_id;
}

std::unique_ptr<BaseWaiter> ChromiumFrame::_make_wait() {
  return std::make_unique<FrameWaiter>(*this);
}

std::unique_ptr<PageScroller> ChromiumFrame::_make_scroll() {
  return std::make_unique<FrameScroller>(*this);
}

std::unique_ptr<ChromiumBaseSetter> ChromiumFrame::_make_set() {
  return std::make_unique<ChromiumFrameSetter>(*this);
}

std::unique_ptr<Listener> ChromiumFrame::_make_listen() {
  return std::make_unique<FrameListener>(*this);
}

Screenshot ChromiumFrame::get_screenshot(const EleScreenshotOptions& options) {
  return frame_ele()->get_screenshot(options);
}

Screenshot ChromiumFrame::_get_screenshot(const ScreenshotOptions& options,
                                          const BaseElement* ele) {
  FrameBinding binding = _binding();
  if (!binding.diff_domain) return ChromiumBase::_get_screenshot(options, nullptr);
  auto* element = dynamic_cast<const ChromiumElement*>(ele);
  if (!element) {
    return binding.frame_ele->get_screenshot({.path = options.path,
                                              .name = options.name,
                                              .as_bytes = options.as_bytes,
                                              .as_base64 = options.as_base64});
  }
  // A refused picture type fails before anything moves.
  if (wanted(options.as_bytes)) {
    _picture_data_format(*options.as_bytes, "as_bytes");
  } else if (wanted(options.as_base64)) {
    _picture_data_format(*options.as_base64, "as_base64");
  }
  // The element's picture lies in the frame's own target, whose screenshots
  // show nothing of the tab around it: the tab's screenshot is cut at the
  // place where the tab shows the element. No image of the frame is laid
  // over the tab's page, so the page's own scripts never see the frame's
  // pixels and nothing is left behind when a step fails.
  auto& target = const_cast<ChromiumElement&>(*element);
  binding.frame_ele->scroll().to_see(true);
  scroll().to_see(target, true);
  const Point inside = target.rect().viewport_location();
  const Point size = target.rect().size();
  const Point origin = _box_origin();
  Json visual = tab()->_run_cdp("Page.getLayoutMetrics").at("visualViewport");
  const double x = origin.x + inside.x + visual.at("pageX").get<double>();
  const double y = origin.y + inside.y + visual.at("pageY").get<double>();
  return tab()->get_screenshot({.path = options.path,
                                .name = options.name,
                                .as_bytes = options.as_bytes,
                                .as_base64 = options.as_base64,
                                .left_top = PagePoint{x, y},
                                .right_bottom = PagePoint{x + size.x, y + size.y}});
}

namespace {

// Whether the frame's own lookup finds `locator` in its document within
// `timeout`.
bool seen_in_document(ChromiumFrame& frame, const Locator& locator, double timeout) {
  Lookup found = frame._find_elements(locator, timeout, 1, false, false);
  const Found* one = std::get_if<Found>(&found);
  return one && *one;
}

}  // namespace

Found ChromiumFrame::s_ele(const Locator& locator, int index, std::optional<double> timeout) {
  const double wait_for = timeout.value_or(this->timeout());
  if (!locator.empty() && !locator.is_object() && !seen_in_document(*this, locator, wait_for)) {
    return NoneElement::found(
        std::dynamic_pointer_cast<BasePage>(shared_from_this()), "s_ele()",
        common::Value::dict(
            {{"locator", locator.to_value()}, {"index", index}, {"timeout", wait_for}}));
  }
  Lookup r = make_session_ele(shared_from_this(), locator, index, "s_ele()");
  if (auto* one = std::get_if<Found>(&r)) return std::move(*one);
  auto& all = std::get<FoundList>(r);
  return all.empty() ? Found() : all.front();
}

FoundList ChromiumFrame::s_eles(const Locator& locator, std::optional<double> timeout) {
  if (!locator.is_object() &&
      !seen_in_document(*this, locator, timeout.value_or(this->timeout()))) {
    return FoundList();
  }
  Lookup r = make_session_ele(shared_from_this(), locator, std::nullopt);
  if (auto* all = std::get_if<FoundList>(&r)) return std::move(*all);
  FoundList list(weak_from_this());
  if (auto& one = std::get<Found>(r)) list.push_back(std::move(one));
  return list;
}

}  // namespace automation
