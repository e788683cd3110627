// The element of a live browser tab: the node's DevTools identities, its
// content read from the browser on every call, page scripts with the element
// as `this`, and `make_chromium_eles`, which turns the ids a search found
// into lookup results.
//
//   Found t = tab->ele("#t");
//   std::cout << t->text().value_or("");
//   auto e = t.as<ChromiumElement>();
//   e->run_js("this.dataset.seen = 1;");
//
// An element holds no content and no browser resource; two lookups of one
// node give two objects that compare equal by backend node id. The fields
// written after construction sit under the element's own lock, so several
// threads may share one element; its commands go through the owner's
// connection independently.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "automation/base/base.h"
#include "automation/base/page_script.h"
#include "automation/base/screenshot.h"
#include "automation/elements/chromium_element_setter.h"
#include "automation/elements/pseudo.h"
// The element lists with the filters their members return.
#include "automation/base/locator.h"
#include "automation/elements/element_rect.h"
#include "automation/elements/filters.h"
#include "automation/elements/selector.h"
#include "automation/units/clicker.h"
#include "automation/units/keys.h"
#include "automation/units/scroller.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"
#include "common/json.h"
#include "common/value.h"

namespace automation {

class ChromiumElement;
class ElementHost;
class ShadowRoot;
class SearchGroup;
using ChromiumElementsList = ElementsList<ChromiumElement>;

// The tag names whose nodes stand for a page of their own (frame objects),
// not for an ordinary element.
inline constexpr std::array<std::string_view, 2> FRAME_ELEMENT = {"iframe", "frame"};

// What the directional walks (`east`, `south`, `west`, `north`) take: nothing
// (every element met qualifies), a condition text in the locator language
// (XPath and CSS forms refused when walking), or a whole number of pixels
// beyond the element's edge. Pairs and fractions do not compile.
class LocOrPixel {
 public:
  LocOrPixel() = default;
  LocOrPixel(std::nullopt_t) {}
  LocOrPixel(const char* text) : value_(std::string(text)) {}
  LocOrPixel(std::string text) : value_(std::move(text)) {}
  LocOrPixel(std::string_view text) : value_(std::string(text)) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
      LocOrPixel(I pixels)
      : value_(static_cast<std::int64_t>(pixels)) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(value_); }
  bool is_text() const { return std::holds_alternative<std::string>(value_); }
  bool is_pixel() const { return std::holds_alternative<std::int64_t>(value_); }
  const std::string& text() const { return std::get<std::string>(value_); }
  std::int64_t pixel() const { return std::get<std::int64_t>(value_); }
  // As placeholders and errors show it: None, the text or the number.
  common::Value to_value() const;

 private:
  std::variant<std::monostate, std::string, std::int64_t> value_;
};

// The node identities given to the constructor; 0 or empty is "not given".
struct NodeIds {
  std::int64_t node_id = 0;
  std::string obj_id;
  std::int64_t backend_id = 0;
  // The element takes `obj_id` over and lets go of it in the page when it
  // goes; otherwise the object stays the caller's.
  bool adopt = false;
  // The node's object in the library's script world, as the search that
  // found it made it, and that search's object group, which the element
  // keeps (and with it the node) until the last element of the search goes.
  std::string world_id;
  std::shared_ptr<const SearchGroup> group;
};

// What `ChromiumElement::src` gives: the resource's bytes, its text, or
// nothing (none obtained in time).
class ResourceContent {
 public:
  enum class Kind { none, bytes, text };
  ResourceContent() = default;
  static ResourceContent bytes(std::string data) { return {Kind::bytes, std::move(data)}; }
  static ResourceContent text(std::string data) { return {Kind::text, std::move(data)}; }

  Kind kind() const { return kind_; }
  explicit operator bool() const { return kind_ != Kind::none; }
  // The bytes or the text, whichever it holds; empty for none.
  const std::string& str() const { return value_; }
  // Each throws std::logic_error for another kind.
  const std::string& as_bytes() const { return as(Kind::bytes); }
  const std::string& as_text() const { return as(Kind::text); }

 private:
  ResourceContent(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  const std::string& as(Kind kind) const;
  Kind kind_ = Kind::none;
  std::string value_;
};

// The arguments of `ChromiumElement::save`.
struct EleSaveOptions {
  // The folder; empty: the working folder.
  std::optional<std::filesystem::path> path;
  // The file name; empty: from the data URL's type, the element's address,
  // else its tag.
  std::optional<std::string> name;
  // For the resource; empty: the element's time-out.
  std::optional<double> timeout;
  // Another free name beside an existing file; false overwrites it.
  bool rename = true;
};

// The arguments of `ChromiumElement::get_screenshot`.
struct EleScreenshotOptions {
  // A folder, or the whole file path when it ends with ".jpg", ".jpeg",
  // ".png" or ".webp"; empty: the working folder.
  std::optional<std::filesystem::path> path;
  // The file name; empty: the tag with ".jpg".
  std::optional<std::string> name;
  std::optional<ShotFormat> as_bytes;
  std::optional<ShotFormat> as_base64;
  // Brings the element to the middle of the view first.
  bool scroll_to_center = true;
};

// What `ChromiumElement::input` types or sets: a text (which may hold key
// characters), one key, a sequence of texts, keys and shortcut pairs
// (`Keys::CTRL_A`), or a number or truth value, typed as its text form (12,
// 1.5, 2.0, True). For a file input: one path, paths separated by line
// feeds, or a sequence of paths.
//
//   e->input("hello");
//   e->input(Keys::LEFT);
//   e->input({Keys::CTRL_A, "x"});
//   e->input(12);
class InputVals {
 public:
  enum class Kind { text, sequence, other };

  InputVals(const char* text) : kind_(Kind::text), keys_(text) {}
  InputVals(std::string_view text) : kind_(Kind::text), keys_(text) {}
  InputVals(const std::string& text) : kind_(Kind::text), keys_(text) {}
  InputVals(PlatformKey key) : kind_(Kind::text), keys_(key) {}
  InputVals(ShortcutPair pair) : kind_(Kind::sequence), keys_(pair) {}
  InputVals(std::initializer_list<KeyItem> items) : kind_(Kind::sequence), keys_(items) {}
  InputVals(std::vector<KeyItem> items) : kind_(Kind::sequence), keys_(std::move(items)) {}
  InputVals(const std::vector<std::string>& items);
  template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, char>) InputVals(T value)
      : kind_(Kind::other), keys_(value) {}

  Kind kind() const { return kind_; }
  // The value as the typing functions take it.
  const KeyInput& keys() const { return keys_; }
  // The text form: a sequence's items joined without separator (a pair's
  // two keys one after the other).
  std::string str() const;

 private:
  Kind kind_;
  KeyInput keys_;
};

// A target of `ChromiumElement::drag_to`: an element, standing for its
// midpoint, or a page point given by at least two numbers (the first two are
// x and y). A lookup result is taken as the element it holds; any other
// result (the not-found placeholder, a text) is refused with
// std::invalid_argument when the drag starts, before any event.
class DragTarget {
 public:
  DragTarget(std::shared_ptr<ChromiumElement> ele) : ele_(std::move(ele)) {}
  DragTarget(const Found& found);
  DragTarget(Point point) : point_{point.x, point.y} {}
  template <class X, class Y>
  requires(std::is_arithmetic_v<X>&& std::is_arithmetic_v<Y>)
      DragTarget(const std::pair<X, Y>& point)
      : point_{static_cast<double>(point.first), static_cast<double>(point.second)} {}
  DragTarget(std::initializer_list<double> point) : point_(point) {}
  DragTarget(std::vector<double> point) : point_(std::move(point)) {}

  // The element; null for a point or a refused result.
  const std::shared_ptr<ChromiumElement>& element() const { return ele_; }
  // The numbers of a point; empty for an element.
  const std::vector<double>& point() const { return point_; }
  // For the message of a refused target: what was given.
  const common::Value& given() const { return given_; }
  bool refused() const { return refused_; }

 private:
  std::shared_ptr<ChromiumElement> ele_;
  std::vector<double> point_;
  bool refused_ = false;
  common::Value given_;
};

class ChromiumElement : public CorvaneElement, public ScriptObject {
 public:
  // `owner`: the tab (or frame) the node belongs to; it must run page
  // scripts (a ScriptTarget). Completes missing identities (two commands);
  // none with all three given, nor with a node id and a backend node id: the
  // object id is then taken when a script first needs it, and let go of in
  // the page when the element goes, so that nothing but element objects
  // keeps a found node alive. Throws ElementLostError when no id is given,
  // std::invalid_argument for an owner that runs no scripts, and what the
  // identity commands throw.
  static std::shared_ptr<ChromiumElement> make(std::shared_ptr<BasePage> owner, NodeIds ids = {},
                                               std::string tag = {});

  // Equal by backend node id; never equal to another kind.
  bool operator==(const BaseParser& other) const;

  ChromiumElement(const ChromiumElement&) = delete;
  ChromiumElement& operator=(const ChromiumElement&) = delete;
  ~ChromiumElement() override;

  // The node's id in the browser's DOM view; asked for on first need, as a
  // search does not need one (ElementLostError when the node or its document
  // is gone).
  std::int64_t _node_id() const;
  // The node's object in the page's own script world; resolved from the
  // backend node id on first need (ElementLostError when the node or its
  // document is gone).
  std::string _obj_id() const;
  // The node's object in the library's script world from the search that
  // found it; empty when the element was made otherwise, or once forgotten.
  std::string _world_id() const;
  void _forget_world_id();
  // The frame whose script world of the library's reaches the node (its
  // document's frame when that runs in the owner's process); empty: the
  // owner's own document, or not known yet.
  std::string _world_frame() const;
  void _set_world_frame(std::string frame);
  // The node's backend id; asked for on first need where the search that
  // found the node left it out (a node whose attributes are too large to
  // carry with every lookup), from the search's object (ElementLostError
  // when that object, or its document, is gone).
  std::int64_t _backend_id() const;
  ScriptArg::ObjectRef _script_ref() const override { return {_obj_id(), shared_from_this()}; }

  // The tag name; fetched once (lower-cased) unless an identity lookup
  // cached it as the browser reports it.
  std::string tag() override;
  // Renews the node id and the object id from the backend node id.
  void _refresh_id();
  // One identity from another (0 or empty: not given): the object id from
  // the node id, else from the backend node id; the node id from the object
  // id, else from the backend node id; the backend node id from a node id.
  // What the DevTools commands raise passes out.
  std::string _get_obj_id(std::int64_t node_id = 0, std::int64_t backend_id = 0);
  std::int64_t _get_node_id(const std::string& obj_id = {}, std::int64_t backend_id = 0);
  std::int64_t _get_backend_id(std::int64_t node_id);

  // "<ChromiumElement tag name='value' ...>", nothing escaped.
  std::string to_string();
  std::string html() override;
  std::string inner_html() override;
  // The outer HTML parsed and read as the static element reads it.
  std::optional<std::string> text() override;
  std::optional<std::string> raw_text() override;
  std::optional<std::string> value();
  // In the browser's order; after a stale node id one refresh and retry; an
  // empty mapping for another DevTools error.
  common::Value attrs() override;
  // "href" and "src" absolute against `baseURI` ("href" not for
  // "javascript:" and "mailto:" links, empty or missing as it is); "text",
  // "innerText", "html", "outerHTML", "innerHTML" the element's readings.
  std::optional<std::string> attr(std::string_view name) override;
  // The DOM property at the dotted member path `name`; texts through
  // `format_html`; none for a missing member or any failure.
  JsResult property(std::string_view name);
  std::string style(std::string_view style, std::string_view pseudo_ele = {});
  std::shared_ptr<ChromiumElement> remove_attr(std::string_view name);
  std::string _get_ele_path(bool xpath = true) override;
  // The children of the element's static copy, which is what its texts are
  // read from: one fetch of the outer HTML instead of a lookup per child.
  FoundList _child_nodes() override;

  // Page scripts with the element as `this`; `timeout` empty: the owner's
  // script time-out. A forgotten node or context is ElementLostError.
  JsResult run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                  bool as_expr = false, std::optional<double> timeout = std::nullopt);
  JsResult _run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                   bool as_expr = false, std::optional<double> timeout = std::nullopt);
  // Sends the script and returns at once.
  void run_async_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                    bool as_expr = false);
  // A script of the library's own with the element as `this`, in the
  // library's script world, where nothing the page replaced (its built-ins,
  // prototypes, getters) reaches it; the page's own world where the browser
  // makes no such world. Its arguments are values (no page objects) and so
  // is its answer. Raises as `_run_js`.
  JsResult _world_js(std::string_view script, const std::vector<ScriptArg>& args = {});
  // `_world_js` for a script that changes nothing and always answers: no
  // answer is a dialog that opened meanwhile. One that the library answers
  // is waited out and the script run again, within the base time-out; one
  // that stays open raises AlertExistsError.
  JsResult _world_read(std::string_view script);
  // Raises ElementLostError when the node's document is gone from its frame
  // (the frame navigated, reloaded or went), for a node of a frame in the
  // owner's process: the browser still answers for such a node by its ids,
  // with the old document's content. A node of the owner's own document
  // needs no such test: its ids go with its document.
  void _refuse_gone_document();

  // Static lookups in the owner document's HTML, from this node. A locator is
  // first waited for in the live page (up to `timeout`); a miss gives the
  // placeholder "s_ele()" (locator, index) or an empty list without owner.
  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  // Without a locator, the static copy of this element alone.
  FoundList s_eles(const Locator& locator = {},
                   std::optional<double> timeout = std::nullopt) override;

  Found _make_placeholder(std::string method, common::Value args) override;

  // The setting unit, made on first use.
  ChromiumElementSetter& set();
  // A DevTools command through the owner's connection.
  Json _owner_cdp(std::string_view cmd, Json args = Json::object());
  // ---- searches below the element ----
  // Every lookup of the element (`ele`, `eles`, the call form, the relative
  // navigation) ends here: `find_in_chromium_ele`. `raise_err` is the
  // lookup's (`_ele` applies it).
  Lookup _find_elements(const Locator& locator, double timeout, std::optional<int> index = 1,
                        bool relative = false,
                        std::optional<bool> raise_err = std::nullopt) override;

  // ---- relative navigation ----
  // As the element bases give it; `parent` waits only when given a time-out
  // (also when reached through a lookup result), and the lists are the
  // browser kind's, owned by the element's owner.
  using CorvaneElement::after;
  using CorvaneElement::before;
  using CorvaneElement::child;
  using CorvaneElement::next;
  using CorvaneElement::prev;
  Found parent(LocOrInt level_or_loc = 1, int index = 1, std::optional<double> timeout = 0) {
    return _relative(Relative::parent, level_or_loc, index, timeout, true);
  }
  ChromiumElementsList children(const Locator& locator = "",
                                std::optional<double> timeout = std::nullopt, bool ele_only = true);
  ChromiumElementsList prevs(const Locator& locator = "",
                             std::optional<double> timeout = std::nullopt, bool ele_only = true);
  ChromiumElementsList nexts(const Locator& locator = "",
                             std::optional<double> timeout = std::nullopt, bool ele_only = true);
  ChromiumElementsList befores(const Locator& locator = "",
                               std::optional<double> timeout = std::nullopt, bool ele_only = true);
  ChromiumElementsList afters(const Locator& locator = "",
                              std::optional<double> timeout = std::nullopt, bool ele_only = true);

  // ---- elements found by their place on the page ----
  // Every point is a page point, truncated toward zero; each probe asks the
  // browser which node is rendered there. A locator here is a condition text
  // tested on the element met (`_check_ele`); one that starts with "x:",
  // "xpath:", "x=", "xpath=", "c:", "css:", "c=" or "css=" raises
  // LocatorError (ALLOW_TYPE STR_ONLY, CURR_VAL) before anything is sent.
  // What a condition text cannot be parsed into passes out as
  // `locator_to_tuple` raises it. A miss is the placeholder of the owner,
  // marked with the operation's name and arguments.

  // The element at the midpoint (neither offset given), else at the top-left
  // corner moved by `x` and `y`; asked for again 0.01 s apart, after a first
  // attempt that is always made, until one meets `locator` or `timeout`
  // (empty: the element's) has passed. The placeholder records the probed
  // point as "offset_x" and "offset_y". A probe that the browser answers with
  // an error counts as nothing there. NoRectError for an element without a
  // box.
  Found offset(std::optional<std::string> locator = std::nullopt,
               std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt,
               std::optional<double> timeout = std::nullopt);
  // The `index`-th element met walking right (east), down (south), left
  // (west) or up (north) from the middle of that edge in 8-pixel steps, up to
  // the page's width or height, that meets the locator; a node answered by
  // two probes in a row counts once, one met again after another counts
  // again. Index 0 or below never matches. A whole number instead is the
  // element that many pixels beyond the edge (one probe; a browser error
  // gives the placeholder). NoRectError for an element without a box.
  Found east(LocOrPixel loc_or_pixel = {}, int index = 1);
  Found south(LocOrPixel loc_or_pixel = {}, int index = 1);
  Found west(LocOrPixel loc_or_pixel = {}, int index = 1);
  Found north(LocOrPixel loc_or_pixel = {}, int index = 1);
  // The walk behind the four; a mode other than "east", "south" and "west"
  // walks north and names the placeholder after itself.
  Found _get_relative_eles(std::string_view mode = "north", LocOrPixel locator = {}, int index = 1);
  // The element covering this one at its click point, read again back to
  // back until one is there or `timeout` (empty: the element's) has passed.
  Found over(std::optional<double> timeout = std::nullopt);

  // ---- units, each made on first use (safely from several threads) and
  // kept for the element's life ----
  Pseudo& pseudo();
  // The select-box unit; null for an element whose tag is not "select", an
  // answer kept like a unit.
  SelectElement* select();
  // The wait unit.
  ElementWaiter& wait();
  // The click unit; `click()()` is a left click with the defaults.
  Clicker& click();
  // Geometry, states and scrolling of the element, each made on first use.
  ElementRect& rect();
  ElementStates& states();
  ElementScroller& scroll();

  // ---- resources ----
  // The content behind the element's address ("href" of a `link`, else
  // "src"): a data URL's picture decoded at once, a blob read by the page,
  // anything else as the browser loaded it in the element's frame. An `img`
  // is first given up to `timeout` (empty: the element's) to load. Bytes, or
  // the base64 or text form with `base64_to_bytes` false; a text resource is
  // text either way; none when nothing came within `timeout`. Throws
  // std::runtime_error (`NO_SRC_ATTR`) without an address, the blob reader's
  // errors, and std::invalid_argument for data that is no base64.
  ResourceContent src(std::optional<double> timeout = std::nullopt, bool base64_to_bytes = true);
  // Writes what `src` gives to a file and returns its absolute path. Throws
  // NoResourceError when nothing came, what `src` throws, and the file
  // system's errors.
  std::string save(const EleSaveOptions& options = {});
  // A picture of the element's box, through the owner's picture taker: the
  // file's absolute path, the bytes or the base64 text. An `img` is first
  // given the element's time-out to load. Throws std::invalid_argument
  // (`INCORRECT_VAL_`) for a refused format and what the geometry throws
  // (NoRectError for an element without a box).
  Screenshot get_screenshot(const EleScreenshotOptions& options = {});

  // The element's shadow root (the first the browser reports, of any kind),
  // asked for again without a pause until the element's time-out; null when
  // it has none by then (at once, sending nothing, for a time-out of 0).
  std::shared_ptr<ShadowRoot> sr();
  std::shared_ptr<ShadowRoot> shadow_root() { return sr(); }

  // ---- form input ----
  // A file input ("input" with type "file") gets `vals` as its file list
  // (`_set_file_input`); `clear` and `by_js` play no part there. `by_js`:
  // the value property is set to the text form by a page script, then one
  // bubbling "change" event is fired; no key event reaches the page. Else the
  // element is given up to 0.5 s to become clickable (a failed wait raises
  // only under Settings::raise_when_wait_failed), emptied first when `clear`
  // (not for a line feed, Keys::ENTER or Keys::RETURN alone) or else
  // focused, then a text is typed as text (a final line feed or Enter key
  // pressed as Enter) and a single editing key, a sequence or a number is
  // pressed key by key through the owner's action chain. Nothing is undone
  // when a later step fails.
  std::shared_ptr<ChromiumElement> input(const InputVals& vals, bool clear = false,
                                         bool by_js = false);
  // Empties the element: select-all and Delete as keys, or (with `by_js`,
  // and always on macOS) a page script followed by a "change" event.
  std::shared_ptr<ChromiumElement> clear(bool by_js = false);
  // DevTools focus, or the page's own focus() where DevTools refuses.
  std::shared_ptr<ChromiumElement> focus();
  // Checks (or with `uncheck` unchecks) the box unless it already is: a left
  // click, or with `by_js` a page script and a "change" event.
  std::shared_ptr<ChromiumElement> check(bool uncheck = false, bool by_js = false);
  // DevTools focus, or a click (by mouse where it can, else by script) where
  // DevTools refuses. ElementNotFocusableError unless the keys then reach
  // the element: it has the focus or holds what has it, it is editable
  // content of the focused editor, or it is a label whose control has it.
  void _input_focus();
  // Chooses the files of a file input in one command: a text is split at
  // line feeds; each path made absolute against the working folder, as it
  // stands otherwise (not normalised, not tested for existence).
  std::shared_ptr<ChromiumElement> _set_file_input(const InputVals& files);

  // ---- pointer gestures, through the owner's action chain ----
  // Moves the pointer onto the element in 0.1 s: its midpoint when both
  // offsets are empty, else its top-left corner plus the offsets (an empty
  // one counting as 0).
  std::shared_ptr<ChromiumElement> hover(std::optional<double> offset_x = std::nullopt,
                                         std::optional<double> offset_y = std::nullopt);
  // Drags the element by the offsets from its midpoint (`drag_to`).
  std::shared_ptr<ChromiumElement> drag(double offset_x = 0, double offset_y = 0,
                                        double duration = 0.5);
  // Presses the left button on the element's midpoint, moves to the target
  // in `duration` seconds and releases there. A target element's midpoint
  // is read first, so a scroll on the way does not move it. A refused
  // target raises std::invalid_argument (INCORRECT_TYPE_) and a point of
  // fewer than two numbers std::out_of_range, both before any event. When
  // the movement fails after the press, the button is released (as far as
  // the browser still takes it) before the error passes on.
  std::shared_ptr<ChromiumElement> drag_to(const DragTarget& ele_or_loc, double duration = 0.5);

  // The tab (or frame) the element's commands and scripts go through.
  ScriptTarget& _script_target() const { return target_; }
  // The tab (or frame) the element's typing, gestures and positional search
  // act on; std::logic_error for an owner that takes no input events.
  ElementHost& _host() const;

 protected:
  Found _relative(Relative op, const LocOrInt& locator, int index, std::optional<double> timeout,
                  bool ele_only) override;

 private:
  ChromiumElement(std::shared_ptr<BasePage> owner, ScriptTarget& target);
  Json get_attributes();
  // The remote id of the owner document, cached; empty when none.
  std::string doc_id();
  Lookup static_lookup(const Locator& locator, std::optional<int> index, std::string method);

  ScriptTarget& target_;  // the owner, which the element keeps alive
  // Guards node_id_, obj_id_, owns_obj_, replaced_, world_id_, world_frame_,
  // world_group_, tag_ and doc_id_.
  mutable std::mutex mutex_;
  mutable std::int64_t node_id_ = 0;  // 0 until asked for
  mutable std::string obj_id_;
  // Whether obj_id_ is the element's own, let go of when it goes.
  mutable bool owns_obj_ = false;
  // Its own objects that a refresh replaced, let go of when it goes.
  std::vector<std::string> replaced_;
  std::string world_id_;
  std::string world_frame_;
  // The group of a world object resolved for the element's own scripts.
  std::shared_ptr<const SearchGroup> world_group_;
  std::shared_ptr<const SearchGroup> group_;  // fixed once made
  // Fixed once known: at making, or on first need for a node found without it.
  mutable std::atomic<std::int64_t> backend_id_{0};
  std::string tag_;
  std::optional<std::string> doc_id_;
  std::mutex set_mutex_;  // guards the first making of set_
  std::unique_ptr<ChromiumElementSetter> set_;

  // Units, each made once under its own lock: pseudo_mutex_ guards pseudo_,
  // select_mutex_ is_select_ (the tag's answer, kept once asked) and select_,
  // wait_mutex_ wait_, click_mutex_ click_.
  std::mutex pseudo_mutex_, select_mutex_, wait_mutex_, click_mutex_;
  std::unique_ptr<Pseudo> pseudo_;
  std::optional<bool> is_select_;
  std::unique_ptr<SelectElement> select_;
  std::unique_ptr<ElementWaiter> wait_;
  std::unique_ptr<Clicker> click_;
  // rect_mutex_ guards rect_, states_mutex_ states_, scroll_mutex_ scroll_.
  std::mutex rect_mutex_, states_mutex_, scroll_mutex_;
  std::unique_ptr<ElementRect> rect_;
  std::unique_ptr<ElementStates> states_;
  std::unique_ptr<ElementScroller> scroll_;
};

// What one found node gives.
struct NodeOutcome {
  enum class Kind { element, text, skipped, failed };
  Kind kind = Kind::failed;
  Found found;
};

// Turns ids into lookup results: one result (`index` given: the id at that
// 1-based position, negative from the end; with `ele_only` the first id that
// is an element), or all as a list (`index` empty; text and comment nodes
// left out with `ele_only`). Failed (`Found` not found, or an empty
// optional list) when a node cannot be described or resolved: the caller asks
// again. DevTools failures never throw here.
std::variant<Found, ChromiumElementsList, std::monostate> make_chromium_eles(
    const std::shared_ptr<BasePage>& page, const std::vector<Json>& ids,
    std::optional<int> index = 1, bool is_obj_id = true, bool ele_only = false);

// ---- the search below an element ----
//
// One lookup: `find_in_chromium_ele` prepares the selector pair, then
// `find_by_xpath` or `find_by_css` waits for the owner's document, takes the
// deadline and makes attempts 0.01 s apart until one gives something (at
// least one attempt, also for a time-out of 0). The expression and the
// selector reach the page as script arguments, never as script text.
//
// Results: an element (one match, `index` given), the text of a text,
// attribute or comment node (XPath), a number (an XPath whose value is no
// node set, for every `index`), a list of elements and texts in document
// order (`index` empty), or, at the deadline, a placeholder of the owner
// (`index` given) or an empty list of the owner. A false result (the number
// 0, an empty text) is no match and ends the search at once. `index` is
// 1-based, negative from the end; 0 means the last match.
//
// Throws LocatorError for a locator that is no text or pair (details
// ALLOW_TYPE, CURR_VAL; nothing sent), an invalid XPath (INVALID_XPATH_ with
// the expression as evaluated), an invalid selector (INVALID_CSS_ with the
// selector as given, after the element's path for a child selector) and any
// other exception of the search script (FIND_ELE_ERR, detail INFO); what the
// owner's commands raise (ElementLostError for a stale element, ...) passes
// out at once.

// The selector pair of `locator` made relative to `ele`: an XPath starting
// with "/" gets a "." in front, a CSS selector starting with ">" the
// element's CSS path. `timeout` empty: the element's.
Lookup find_in_chromium_ele(ChromiumElement& ele, const Locator& locator,
                            std::optional<int> index = 1,
                            std::optional<double> timeout = std::nullopt, bool relative = true);
// The XPath search. `relative` off: a frame element ("iframe", "frame") is
// searched in its content document.
Lookup find_by_xpath(ChromiumElement& ele, const std::string& xpath, std::optional<int> index,
                     double timeout, bool relative = true);
// The CSS search; "iframe", "frame" and "shadow-root" elements are searched
// in their content document.
Lookup find_by_css(ChromiumElement& ele, const std::string& selector, std::optional<int> index,
                   double timeout);
// The XPath search script for `document.evaluate` result type `type_txt`
// ("9" first node, "7" snapshot, "2" string, "1" number) from `node_txt`
// ("this" or "this.contentDocument"). The expression is its one argument.
std::string make_js_for_find_ele_by_xpath(std::string_view type_txt, std::string_view node_txt);

// Whether `ele` meets the conditions of a record (`locator_to_tuple`): all of
// them (`and_`), or at least one. Reads `attrs` once, first, then `tag`,
// `raw_text` (all-of) or `text` (any-of) for each condition reached; stops at
// the first condition that decides. A "tag()" condition is always exact. A
// condition naming an attribute without a value requires the attribute
// (its absence when denied); "text()" without a value a text that is not
// blank. Throws common::TypeError for ":", "^" or "$" against a text that
// reads as none, and passes on what the readings throw.
bool _check_ele(ChromiumElement& ele, const ConditionRecord& loc_data);

// One node by object id or node id. With `adopt`, an object id given is
// nobody else's (a script's answer): the element made takes it over, and a
// text or comment node's is let go of. The object a node id is resolved to
// is always the element's.
NodeOutcome _get_node(const std::shared_ptr<BasePage>& page, const Json& id, bool is_obj_id,
                      bool ele_only, bool adopt = false);
// The same for each kind of id.
NodeOutcome _get_node_by_obj_id(const std::shared_ptr<BasePage>& page, const std::string& obj_id,
                                bool ele_only);
NodeOutcome _get_node_by_node_id(const std::shared_ptr<BasePage>& page, std::int64_t node_id,
                                 bool ele_only);
// The "DOM.describeNode" record of the node whose `id_type` ("objectId",
// "nodeId", "backendNodeId") is `_id`; null when the browser answers with an
// error.
Json _get_node_info(const std::shared_ptr<BasePage>& page, std::string_view id_type,
                    const Json& _id);
// The object of a described node (`node`, as `_get_node_info` gives it) whose
// remote object id is `obj_id`. A node of the tags of FRAME_ELEMENT gives the
// page's frame object (`BasePage::_frame_object`); that raises what making
// the frame raises (common::KeyError for a description without "frameId").
Found _make_ele(const std::shared_ptr<BasePage>& page, const std::string& obj_id, const Json& node);
// The same for a node a search found in the library's script world: the
// element keeps that object and the search's group instead of taking a page
// object; it takes one when a script first needs it.
Found _make_found_ele(const std::shared_ptr<BasePage>& page, std::string world_id,
                      std::shared_ptr<const SearchGroup> group, const Json& node);

}  // namespace automation
