// Elements found through the page's geometry rather than its tree: the node
// rendered at a point measured from an element, the walks outwards from its
// edges, and the node covering it.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "automation/base/locator.h"
#include "automation/base/timeout.h"
#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/units/element_host.h"
#include "common/errors.h"

namespace automation {

common::Value LocOrPixel::to_value() const {
  if (is_text()) return common::Value(text());
  if (is_pixel()) return common::Value(pixel());
  return common::Value();
}

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void refuse_locator(common::Value current) {
  const Texts& lang = Settings::_lang();
  throw LocatorError({}, {{std::string(txt::ALLOW_TYPE), lang.get(txt::STR_ONLY)},
                          {std::string(txt::CURR_VAL), std::move(current)}});
}

std::int64_t whole(double coordinate) { return static_cast<std::int64_t>(std::trunc(coordinate)); }

// One question to the browser: which node is rendered at page point (x, y).
// Throws CDPError when it names none there, common::KeyError for an answer
// without a backend node id.
std::int64_t probe(ChromiumElement& ele, std::int64_t x, std::int64_t y) {
  Json reply = ele._owner_cdp("DOM.getNodeForLocation", {{"x", x},
                                                         {"y", y},
                                                         {"includeUserAgentShadowDOM", true},
                                                         {"ignorePointerEventsNone", false}});
  auto it = reply.find("backendNodeId");
  if (it == reply.end() || !it->is_number_integer()) throw common::KeyError("backendNodeId");
  return it->get<std::int64_t>();
}

std::shared_ptr<ChromiumElement> element_of(ChromiumElement& ele, std::int64_t backend_id) {
  NodeIds ids;
  ids.backend_id = backend_id;
  return ChromiumElement::make(ele.owner(), std::move(ids));
}

}  // namespace

Found ChromiumElement::offset(std::optional<std::string> locator, std::optional<double> x,
                              std::optional<double> y, std::optional<double> timeout) {
  const bool conditions = locator && !locator->empty();
  if (conditions && is_raw_selector_loc(*locator)) refuse_locator(common::Value(*locator));

  // Fixed once: every probe of the call asks at the same point, even when the
  // element moves meanwhile.
  Point point;
  if (!x && !y) {
    point = rect().midpoint();
  } else {
    point = rect().location();
    point.x += x.value_or(0);
    point.y += y.value_or(0);
  }
  const std::int64_t px = whole(point.x);
  const std::int64_t py = whole(point.y);

  std::optional<ConditionRecord> loc_data;
  if (conditions) loc_data = locator_to_tuple(*locator);
  const double wait_for = timeout.value_or(this->timeout());
  const auto deadline = Clock::now() + std::chrono::duration<double>(wait_for);

  auto attempt = [&]() -> std::shared_ptr<ChromiumElement> {
    std::shared_ptr<ChromiumElement> found;
    try {
      found = element_of(*this, probe(*this, px, py));
    } catch (const CDPError&) {
      return nullptr;  // nothing rendered there (yet)
    }
    if (loc_data && !_check_ele(*found, *loc_data)) return nullptr;
    return found;
  };

  if (auto found = attempt()) return Found::element(found);
  while (Clock::now() < deadline) {
    if (auto found = attempt()) return Found::element(found);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return _make_placeholder(
      "offset()",
      common::Value::dict({{"locator", locator ? common::Value(*locator) : common::Value()},
                           {"offset_x", px},
                           {"offset_y", py},
                           {"timeout", seconds_value(wait_for)}}));
}

Found ChromiumElement::east(LocOrPixel loc_or_pixel, int index) {
  return _get_relative_eles("east", std::move(loc_or_pixel), index);
}

Found ChromiumElement::south(LocOrPixel loc_or_pixel, int index) {
  return _get_relative_eles("south", std::move(loc_or_pixel), index);
}

Found ChromiumElement::west(LocOrPixel loc_or_pixel, int index) {
  return _get_relative_eles("west", std::move(loc_or_pixel), index);
}

Found ChromiumElement::north(LocOrPixel loc_or_pixel, int index) {
  return _get_relative_eles("north", std::move(loc_or_pixel), index);
}

Found ChromiumElement::_get_relative_eles(std::string_view mode, LocOrPixel locator, int index) {
  const bool conditions = locator.is_text() && !locator.text().empty();
  if (conditions && is_raw_selector_loc(locator.text())) refuse_locator(locator.to_value());

  std::optional<Corners> corners = states().has_rect();
  if (!corners) throw NoRectError();
  const Point mid = rect().midpoint();

  // The start lies in the middle of the edge the walk leaves by.
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool along_x = false;
  bool minus = false;
  if (mode == "east") {
    x = whole((*corners)[1].x);
    y = whole(mid.y);
    along_x = true;
  } else if (mode == "south") {
    x = whole(mid.x);
    y = whole((*corners)[2].y);
  } else if (mode == "west") {
    x = whole((*corners)[0].x);
    y = whole(mid.y);
    along_x = true;
    minus = true;
  } else {
    x = whole(mid.x);
    y = whole((*corners)[0].y);
    minus = true;
  }
  std::int64_t& moved = along_x ? x : y;
  const std::string method = std::string(mode) + "()";

  if (locator.is_pixel()) {
    moved += minus ? -locator.pixel() : locator.pixel();
    try {
      return Found::element(element_of(*this, probe(*this, x, y)));
    } catch (const CDPError&) {
      return _make_placeholder(method, common::Value::dict({{"locator", locator.to_value()}}));
    }
  }

  const std::int64_t step = minus ? -8 : 8;
  const Point page_size = _host()._page_size();
  const double max_len = along_x ? page_size.x : page_size.y;
  std::optional<ConditionRecord> loc_data;
  if (conditions) loc_data = locator_to_tuple(locator.text());
  std::optional<std::int64_t> curr_ele;
  int num = 0;

  while (0 < moved && moved < max_len) {
    moved += step;
    try {
      const std::int64_t bid = probe(*this, x, y);
      // Only the answer of the latest probe is skipped: a node left and met
      // again (a container around a child) counts again.
      if (bid == curr_ele) continue;
      curr_ele = bid;
      auto found = element_of(*this, bid);
      if (!loc_data || _check_ele(*found, *loc_data)) {
        if (++num == index) return Found::element(found);
      }
    } catch (const std::exception&) {
      // A point outside every box, or a node gone before it was made: the
      // walk goes on with the next step.
    }
  }
  return _make_placeholder(method, common::Value::dict({{"locator", locator.to_value()}}));
}

Found ChromiumElement::over(std::optional<double> timeout) {
  const double wait_for = timeout.value_or(this->timeout());
  std::optional<std::int64_t> bid = states().is_covered();
  // Taken after the first reading, so a time-out of 0 reads exactly once.
  const auto deadline = Clock::now() + std::chrono::duration<double>(wait_for);
  while (!bid && Clock::now() < deadline) bid = states().is_covered();
  if (bid) return Found::element(element_of(*this, *bid));
  return _make_placeholder("over()", common::Value::dict({{"timeout", seconds_value(wait_for)}}));
}

}  // namespace automation
