#include "automation/tab/rect.h"
#include "automation/elements/element_rect.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <future>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "automation/base/driver.h"
#include "automation/elements/chromium_element.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/browser_link.h"
#include "common/errors.h"

namespace automation {

Point ChromiumBase::_page_size() { return rect().size(); }

namespace {

// The text split at each single blank; exactly two parts or a value error.
std::pair<std::string, std::string> two_parts(const JsResult& result, std::string_view what) {
  if (!result.value().is_string()) {
    throw std::invalid_argument(std::string(what) + ": the page gave no text");
  }
  std::string_view text = result.value().get_ref<const std::string&>();
  auto blank = text.find(' ');
  if (blank == std::string_view::npos || text.find(' ', blank + 1) != std::string_view::npos) {
    throw std::invalid_argument(std::string(what) + ": not two parts: '" + std::string(text) + "'");
  }
  return {std::string(text.substr(0, blank)), std::string(text.substr(blank + 1))};
}

double decimal(std::string_view part, std::string_view what) {
  double value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
      !std::isfinite(value)) {
    throw std::invalid_argument(std::string(what) + ": not a decimal number: '" +
                                std::string(part) + "'");
  }
  return value;
}

double whole(std::string_view part, std::string_view what) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) {
    throw std::invalid_argument(std::string(what) + ": not a whole number in range: '" +
                                std::string(part) + "'");
  }
  return static_cast<double>(value);
}

double floor_half(double distance) { return std::floor(distance / 2); }

Point page_offsets(ScriptTarget& owner) {
  owner._wait_doc_loaded();
  Json metrics = owner._run_cdp("Page.getLayoutMetrics");
  const Json& visual = metrics.at("visualViewport");
  return {visual.at("pageX").get<double>(), visual.at("pageY").get<double>()};
}

Corners corners_of(const std::array<double, 8>& b, Point offset) {
  return {Point{b[0] + offset.x, b[1] + offset.y}, Point{b[2] + offset.x, b[3] + offset.y},
          Point{b[4] + offset.x, b[5] + offset.y}, Point{b[6] + offset.x, b[7] + offset.y}};
}

std::array<double, 8> quad_of(const Json& reply, const char* quad) {
  const Json& numbers = reply.at("model").at(quad);
  std::array<double, 8> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = numbers.at(i).get<double>();
  return out;
}

Point midpoint_of(const std::array<double, 8>& b) {
  return {b[0] + floor_half(b[2] - b[0]), b[3] + floor_half(b[5] - b[3])};
}

// The box of `ele` is asked for by its node id, which the browser forgets
// with the node's document: by backend node id, a document kept for going
// back, or one whose frame went, would still answer with its old layout, or
// with none, and the element would not read as gone. A node id gone stale in
// a document still there (the owner read its document again) is renewed
// once, as the attribute reads do; a node that is gone raises
// ElementLostError there.
template <class Read>
auto by_node_id(ChromiumElement& ele, Read read) {
  ele._refuse_gone_document();
  try {
    return read(Json{{"nodeId", ele._node_id()}});
  } catch (const ElementLostError&) {
    ele._refresh_id();
    return read(Json{{"nodeId", ele._node_id()}});
  }
}

// The element's box `quad` (of the node `node` names) in viewport
// coordinates and the owner's page offsets. Both questions travel together,
// the box's first as when each is waited for, and the offsets are still read
// once the document has loaded: the reading costs one round trip instead of
// two.
std::pair<std::array<double, 8>, Point> box_and_offsets(const ChromiumElement& ele,
                                                        const char* quad, Json node) {
  ScriptTarget& owner = ele._script_target();
  auto box = owner._send_raw("DOM.getBoxModel", std::move(node));
  Point offset;
  std::exception_ptr offset_failed;
  try {
    offset = page_offsets(owner);
  } catch (...) {
    offset_failed = std::current_exception();
  }
  // The box's own failure comes first, as when it was asked for alone. Its
  // answer is read before the offsets' (one connection answers in order),
  // unless the offsets never came: then their failure is the one to give.
  if (offset_failed && box.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    std::rethrow_exception(offset_failed);
  auto numbers = quad_of(ele._host()._cdp_result(box.get()), quad);
  if (offset_failed) std::rethrow_exception(offset_failed);
  return {numbers, offset};
}

std::pair<std::array<double, 8>, Point> box_and_offsets(ChromiumElement& ele, const char* quad) {
  return by_node_id(ele, [&](Json node) { return box_and_offsets(ele, quad, std::move(node)); });
}

}  // namespace

// ---- ElementRect ---------------------------------------------------------------------

std::array<double, 8> ElementRect::_get_viewport_rect(const char* quad) const {
  return by_node_id(_ele, [&](Json node) {
    return quad_of(_ele._script_target()._run_cdp("DOM.getBoxModel", std::move(node)), quad);
  });
}

Point ElementRect::_get_page_coord(double x, double y) const {
  Point offset = page_offsets(_ele._script_target());
  return {x + offset.x, y + offset.y};
}

Corners ElementRect::viewport_corners() const {
  return corners_of(_get_viewport_rect("border"), {});
}

Corners ElementRect::corners() const {
  // One question at a time: `has_rect` asks this of elements that often
  // have no box, which need no offsets read.
  auto border = _get_viewport_rect("border");
  return corners_of(border, page_offsets(_ele._script_target()));
}

Point ElementRect::size() const {
  // By backend id alone, as every other reading: once the owner has read its
  // document again the old node id names nothing, and a box request that
  // carries it fails for an element that is still there.
  auto b = _get_viewport_rect("border");
  return {b[2] - b[0], b[5] - b[1]};
}

Point ElementRect::viewport_location() const {
  auto b = _get_viewport_rect("border");
  return {b[0], b[1]};
}

Point ElementRect::viewport_midpoint() const { return midpoint_of(_get_viewport_rect("border")); }

Point ElementRect::viewport_click_point() const {
  double padding_top = _get_viewport_rect("padding")[1];
  return {viewport_midpoint().x, padding_top + 3};
}

Point ElementRect::location() const {
  auto [border, offset] = box_and_offsets(_ele, "border");
  return {border[0] + offset.x, border[1] + offset.y};
}

Point ElementRect::midpoint() const {
  auto [border, offset] = box_and_offsets(_ele, "border");
  Point p = midpoint_of(border);
  return {p.x + offset.x, p.y + offset.y};
}

Point ElementRect::click_point() const {
  Point p = viewport_click_point();
  return _get_page_coord(p.x, p.y);
}

// A tab's viewport lies where its own geometry unit places it.
Point ChromiumBase::_screen_point(const std::function<Point()>& reading) {
  // The viewport's position is read before the element's point.
  Point viewport = rect().viewport_location();
  Point e = reading();
  double r = _run_js("return window.devicePixelRatio;").value().get<double>();
  return {(viewport.x + e.x) * r, (viewport.y + e.y) * r};
}

// The viewport of a frame with a target of its own lies inside the frame
// element, so that frame's screen location is the origin there; any other
// frame's viewport is placed by the frame's own geometry unit.
Point ChromiumFrame::_screen_point(const std::function<Point()>& reading) {
  const bool cross = _is_diff_domain();
  Point viewport;
  if (!cross) viewport = rect().viewport_location();
  Point e = reading();
  double r = _run_js("return window.devicePixelRatio;").value().get<double>();
  if (!cross) return {(viewport.x + e.x) * r, (viewport.y + e.y) * r};
  // The frame's viewport begins inside the frame element's border and
  // padding, where its content box does.
  auto host = frame_ele();
  Point origin = host->rect().screen_location();
  Json box =
      host->_script_target()._run_cdp("DOM.getBoxModel", {{"backendNodeId", host->_backend_id()}});
  auto border = quad_of(box, "border");
  auto content = quad_of(box, "content");
  return {(e.x + content[0] - border[0]) * r + origin.x,
          (e.y + content[1] - border[1]) * r + origin.y};
}

namespace {

// The screen point of `ele`'s viewport point `reading`, in device pixels,
// placed by the tab or frame holding the element.
Point screen_point(ChromiumElement& ele, Point (ElementRect::*reading)() const) {
  return ele._host()._screen_point([&] { return (ele.rect().*reading)(); });
}

}  // namespace

Point ElementRect::screen_location() const {
  return screen_point(_ele, &ElementRect::viewport_location);
}

Point ElementRect::screen_midpoint() const {
  return screen_point(_ele, &ElementRect::viewport_midpoint);
}

Point ElementRect::screen_click_point() const {
  return screen_point(_ele, &ElementRect::viewport_click_point);
}

Point ElementRect::scroll_position() const {
  // Offsets are decimal: at other zoom levels and pixel ratios Chromium
  // reports fractions such as 12.5, which an ordinary read must not fail on.
  auto [left, top] = two_parts(
      _ele._run_js(R"(return this.scrollLeft.toString() + " " + this.scrollTop.toString();)"),
      "scroll_position");
  return {decimal(left, "scroll_position"), decimal(top, "scroll_position")};
}

// ---- TabRect -------------------------------------------------------------------------

Json TabRect::_get_window_rect() const {
  Json reply = _owner.browser()->_driver()->run("Browser.getWindowForTarget",
                                                {{"targetId", _owner.tab_id()}});
  auto it = reply.find("bounds");
  if (it == reply.end()) throw common::KeyError("'bounds'");
  return *it;
}

Json TabRect::_get_page_rect() const { return _owner._run_cdp_loaded("Page.getLayoutMetrics"); }

std::string TabRect::window_state() const {
  return _get_window_rect().at("windowState").get<std::string>();
}

// On Linux the bounds the browser reports are the window's own, in every
// state: there is no invisible resize border to take off, and a maximised
// window stands where the desktop put it (below a panel, say), so the bounds
// are given as they are.
Point TabRect::window_location() const {
  Json bounds = _get_window_rect();
  return {bounds.at("left").get<double>(), bounds.at("top").get<double>()};
}

Point TabRect::window_size() const {
  Json bounds = _get_window_rect();
  return {bounds.at("width").get<double>(), bounds.at("height").get<double>()};
}

// The window's border, where it has one (a normal window's, drawn by the
// browser itself), is as wide on the left, the right and the bottom: half
// the width the window has beyond its inner area. The viewport lies inside
// it, below what the rest of the height holds (title, tabs, toolbar).
// Maximised and full-screen windows have none, and the border is 0.
Point TabRect::viewport_location() const {
  Point w = window_location();
  Point s = window_size();
  Point inner = viewport_size_with_scrollbar();
  const double border = (s.x - inner.x) / 2;
  return {w.x + border, w.y + s.y - inner.y - border};
}

Point TabRect::page_location() const {
  Point v = viewport_location();
  Json layout = _get_page_rect().at("layoutViewport");
  return {v.x - layout.at("pageX").get<double>(), v.y - layout.at("pageY").get<double>()};
}

Point TabRect::size() const {
  Json content = _get_page_rect().at("contentSize");
  return {content.at("width").get<double>(), content.at("height").get<double>()};
}

Point TabRect::viewport_size() const {
  Json visual = _get_page_rect().at("visualViewport");
  return {visual.at("clientWidth").get<double>(), visual.at("clientHeight").get<double>()};
}

Point TabRect::viewport_size_with_scrollbar() const {
  auto [width, height] = two_parts(
      _owner._run_js(
          R"(return window.innerWidth.toString() + " " + window.innerHeight.toString();)"),
      "viewport_size_with_scrollbar");
  return {whole(width, "viewport_size_with_scrollbar"),
          whole(height, "viewport_size_with_scrollbar")};
}

Point TabRect::scroll_position() const {
  Json visual = _get_page_rect().at("visualViewport");
  return {visual.at("pageX").get<double>(), visual.at("pageY").get<double>()};
}

// ---- FrameRect -----------------------------------------------------------------------

Point FrameRect::location() const { return _frame.frame_ele()->rect().location(); }

Point FrameRect::viewport_location() const {
  return _frame.frame_ele()->rect().viewport_location();
}

Point FrameRect::screen_location() const { return _frame.frame_ele()->rect().screen_location(); }

Point FrameRect::size() const {
  auto doc = _frame.doc_ele();
  Json width = doc->_run_js("return this.body.scrollWidth").value();
  Json height = doc->_run_js("return this.body.scrollHeight").value();
  return {width.get<double>(), height.get<double>()};
}

Point FrameRect::viewport_size() const { return _frame.frame_ele()->rect().size(); }

Corners FrameRect::corners() const { return _frame.frame_ele()->rect().corners(); }

Corners FrameRect::viewport_corners() const {
  return _frame.frame_ele()->rect().viewport_corners();
}

Point FrameRect::scroll_position() const {
  auto [left, top] = two_parts(
      _frame.doc_ele()->_run_js(R"(const view = this.scrollingElement || this.documentElement;
                                   return view.scrollLeft.toString() + " " + )"
                                R"(view.scrollTop.toString();)"),
      "scroll_position");
  return {whole(left, "scroll_position"), whole(top, "scroll_position")};
}

}  // namespace automation
