// Scroll units: move the scroll position of a tab's page (and, with the frame
// and element kinds, of a frame's document or an element's content) by short
// page scripts run through their owner.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace automation {

class ChromiumBase;
class ChromiumElement;
class ChromiumFrame;
class Locator;
class ScriptTarget;

// The text of a number as a scroll script takes it: "300", "2.5", "-50".
// NaN and infinities are refused with std::invalid_argument.
std::string scroll_number(double value);

// The base scroll unit over an owner that runs page scripts (`_run_js`) and
// is returned by every operation. `_t1` is the receiver of `scrollTo` and
// `scrollBy`, `_t2` the one whose scroll offsets and sizes the scripts read.
template <class Owner>
class Scroller {
 public:
  explicit Scroller(Owner& owner);
  virtual ~Scroller() = default;
  Scroller(const Scroller&) = delete;
  Scroller& operator=(const Scroller&) = delete;

  Owner& operator()(double pixel = 300) { return down(pixel); }
  Owner& to_top();
  Owner& to_bottom();
  Owner& to_half();
  Owner& to_rightmost();
  Owner& to_leftmost();
  Owner& to_location(double x, double y);
  Owner& up(double pixel = 300);
  Owner& down(double pixel = 300);
  Owner& left(double pixel = 300);
  Owner& right(double pixel = 300);

  // When on, every scroll returns only once two readings of the scroll
  // offsets (`_scroll_offsets`) 0.02 s apart agree, or at the metrics
  // target's base time-out.
  bool _wait_complete() const { return wait_complete_.load(); }
  void _set_wait_complete(bool on) { wait_complete_ = on; }

 protected:
  // Fills the "{}" markers of `js` with `_t1`, `_t2`, `_t2`, runs it through
  // the owner and waits as `_wait_complete` says.
  void _run_js(std::string_view js);
  // `before`: the viewport offsets read before the scroll script ran.
  void _wait_scrolled(std::optional<std::pair<double, double>> before = std::nullopt);
  // Whose layout viewport `_wait_scrolled` reads by default, and the base
  // time-out, of the same page, that bounds it.
  virtual ScriptTarget& _metrics_target() = 0;
  virtual double _metrics_timeout() = 0;
  // The offsets `_wait_scrolled` compares: by default the layout viewport's
  // page offsets of `_metrics_target()`.
  virtual std::pair<double, double> _scroll_offsets();

  Owner& _owner;
  std::string _t1 = "this";
  std::string _t2 = "this";

 private:
  std::atomic<bool> wait_complete_{false};
};

// The scroll unit of a tab: scrolls "window", reads "document.documentElement".
class PageScroller : public Scroller<ChromiumBase> {
 public:
  explicit PageScroller(ChromiumBase& owner);

  // Brings the element, or the first the locator finds in the tab, into
  // view: centred when `center` is true, or when it is empty and another node
  // covers the element's click point. A locator that finds nothing raises
  // ElementNotFoundError and scrolls nothing. A frame object given (or
  // found) is brought into view through its frame element: the scroll, the
  // covered test and the centring all act on that element in the page that
  // holds it, since the frame's own scripts run on its document.
  ChromiumBase& to_see(const Locator& loc_or_ele, std::optional<bool> center = std::nullopt);
  ChromiumBase& to_see(ChromiumElement& ele, std::optional<bool> center = std::nullopt);
  void _to_see(ChromiumElement& ele, std::optional<bool> center);

 protected:
  ScriptTarget& _metrics_target() override;
  double _metrics_timeout() override;
};

// The scroll unit of a frame: scrolls the frame's document, whichever
// document the frame holds at the time of the call (a frame that navigated
// has a new one). Scrolls return the frame. With `_wait_complete` on, a
// same-process frame waits on its own document's scroll offsets (the tab's
// viewport does not move when the frame scrolls), a cross-origin frame on its
// own target's layout viewport; either way bounded by the base time-out of
// the page whose target holds the document.
class FrameScroller : public PageScroller {
 public:
  explicit FrameScroller(ChromiumFrame& frame);

 protected:
  ScriptTarget& _metrics_target() override;
  double _metrics_timeout() override;
  std::pair<double, double> _scroll_offsets() override;

 private:
  ChromiumFrame& frame_;
};

// The scroll unit of a browser element: scrolls the element's own content
// ("this"); bringing the element into view goes through its owner's unit.
class ElementScroller : public Scroller<ChromiumElement> {
 public:
  explicit ElementScroller(ChromiumElement& ele) : Scroller<ChromiumElement>(ele) {}

  ChromiumElement& to_see(std::optional<bool> center = std::nullopt);
  ChromiumElement& to_center() { return to_see(true); }

 protected:
  // The tab (or frame) that holds the element.
  ScriptTarget& _metrics_target() override;
  double _metrics_timeout() override;
};

extern template class Scroller<ChromiumBase>;
extern template class Scroller<ChromiumElement>;

}  // namespace automation
