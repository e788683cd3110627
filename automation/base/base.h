// The roots of everything that holds elements: the lookup interface shared by
// pages and elements, the page base, the element bases, and the result types
// that every lookup returns.
#pragma once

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

#include "automation/base/locator.h"
#include "common/json.h"
#include "common/value.h"
#include "http/headers.h"

namespace http {
class Session;
}  // namespace http

namespace download_manager {
class Fetchwell;
}  // namespace download_manager

namespace automation {

class SessionOptions;
class BaseParser;
class BasePage;

class BaseElement;
class CorvaneElement;

// What makes the element of a result that holds only a reference into a tree
// (`Found::pending_element`), on the first access to it.
class FoundSource {
 public:
  virtual ~FoundSource() = default;
  virtual std::shared_ptr<BaseParser> make(void* node) const = 0;
};

// The result of a lookup for one match: an element object, the text of a text
// or attribute node, a comment or processing-instruction node (`raw`, with its
// content as text), a number, text or truth value of an XPath value
// expression, or "not found". A not-found result carries the failed call's
// method name and arguments, and the placeholder object (`NoneElement`) when
// the lookup made one; it is false in every truth test.
//
// The element operations are reached through `->` without a cast, for every
// kind (`page->ele("#a")->text()`), a frame object too (its element face:
// the frame element's tag, attributes and relatives, the lookups and HTML of
// the frame's document); a not-found result answers them through
// its placeholder, so the page's not-found policy applies, and raises
// `ElementNotFoundError` with the call's details when it has none. A kind's own
// operations are reached with `as<Kind>()`:
//
//   Found a = page->ele("tag:a");
//   if (a) std::cout << a->attr("href").value_or("") << a->parent()->tag();
//   auto session = a.as<SessionElement>();  // null unless it is one
class Found {
 public:
  enum class Kind { not_found, element, text, number, boolean, raw };

  Found() = default;  // not found, no method yet
  Found(const Found& other);
  Found& operator=(const Found& other);
  Found(Found&& other) noexcept;
  Found& operator=(Found&& other) noexcept;
  ~Found();
  static Found element(std::shared_ptr<BaseParser> object);
  // An element that `source` makes of `node` when it is first reached (its
  // object, `->`, `as`, a copy), once: every later access, on any thread,
  // gives that one object. Until then the result costs a reference, not an
  // element: a lookup of a large page lists hundreds of thousands of matches
  // of which a program may read a few.
  static Found pending_element(std::shared_ptr<const FoundSource> source, void* node);
  static Found text(std::string text);
  static Found number(double value);
  static Found boolean(bool value);
  static Found raw(std::string content);
  static Found not_found(std::shared_ptr<BaseParser> placeholder = nullptr);

  Kind kind() const { return kind_; }
  bool is_not_found() const { return kind_ == Kind::not_found; }
  bool is_element() const { return kind_ == Kind::element; }
  // The element object (null unless Kind::element, or the placeholder when
  // not found and one exists).
  const std::shared_ptr<BaseParser>& object() const {
    if (pending_.load(std::memory_order_acquire)) make_pending();
    return object_;
  }
  // The text of a text result, or the content of a raw node.
  const std::string& as_text() const;
  double as_number() const { return detail_ ? detail_->number : 0; }
  bool as_bool() const { return detail_ && detail_->boolean; }

  // The element (or placeholder) as its own kind; null when it is another
  // kind or there is none.
  template <class E>
  std::shared_ptr<E> as() const {
    return std::dynamic_pointer_cast<E>(object());
  }
  // The element's operations; for not found, the placeholder's. Throws
  // ElementNotFoundError (details METHOD, ARGS) when there is no element
  // object behind the result (a text, a number, not found without a
  // placeholder).
  CorvaneElement* operator->() const;
  CorvaneElement& operator*() const { return *operator->(); }

  // The failed call, filled in by the lookup that returns it (and written
  // into the placeholder too).
  const std::string& method() const;
  const common::Value& args() const;
  void set_call(std::string method, common::Value args);

  // Element and raw node: true; not found: false; values: their truth (0, ""
  // and false are false).
  explicit operator bool() const;

 private:
  // What only some results carry, apart: a lookup of a large page gives
  // hundreds of thousands of elements at once, each of which is no more
  // than its kind and its object.
  struct Detail {
    std::string text;
    double number = 0;
    bool boolean = false;
    std::string method;
    common::Value args = common::Value::dict();
  };
  Detail& detail();
  void make_pending() const;

  Kind kind_ = Kind::not_found;
  // While pending, `object_` keeps the source alive and carries the node in
  // place of an object; it is read only through `object()`.
  mutable std::atomic<bool> pending_{false};
  mutable std::shared_ptr<BaseParser> object_;
  std::unique_ptr<Detail> detail_;               // null: no text, 0, false, no call
  mutable const FoundSource* source_ = nullptr;  // while pending
};

// The result of a lookup for all matches, in document order, with the object
// it was made for (the page, tab or frame the items belong to; null for
// elements parsed from text), which it keeps alive. Never raises for being
// empty. The element lists (`SessionElementsList`, automation/functions/
// elements.h) are this list with typed access.
class FoundList : public std::vector<Found> {
 public:
  FoundList() = default;
  explicit FoundList(std::shared_ptr<BaseParser> owner, std::vector<Found> items = {})
      : std::vector<Found>(std::move(items)), owner_(std::move(owner)) {}
  explicit FoundList(const std::weak_ptr<BaseParser>& owner, std::vector<Found> items = {})
      : FoundList(owner.lock(), std::move(items)) {}
  const std::shared_ptr<BaseParser>& owner() const { return owner_; }

  // 0-based; a negative position counts from the end. Throws std::out_of_range
  // beyond either end.
  const Found& operator[](long position) const;
  Found& operator[](long position);
  // The items start, start + step, ... before stop, with the list rules of
  // slices: negative bounds count from the end, bounds past the ends are
  // clipped, an empty bound is the end the step walks from. Throws
  // std::invalid_argument for step 0. Same owner.
  FoundList slice(std::optional<long> start, std::optional<long> stop = std::nullopt,
                  std::optional<long> step = std::nullopt) const;

 private:
  std::size_t at_position(long position) const;
  std::shared_ptr<BaseParser> owner_;
};

// `_ele` answers one match when an index is given, all matches otherwise.
using Lookup = std::variant<Found, FoundList>;

// The latest result of each locator of a multi-locator lookup (`find`,
// `get_eles`), keyed by locator equality in the order each first appeared.
// An empty result is a locator that was not looked up.
class LookupMap {
 public:
  using Entry = std::pair<Locator, std::optional<Lookup>>;

  // The entry of `locator`, added (not looked up) when it is new.
  std::optional<Lookup>& operator[](const Locator& locator);
  // Null when `locator` is no key.
  const std::optional<Lookup>* find(const Locator& locator) const;
  // Throws std::out_of_range when `locator` is no key.
  const std::optional<Lookup>& at(const Locator& locator) const;

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// True for a result that counts as found: a true `Found` or a non-empty
// list; false for none (not looked up).
bool lookup_found(const std::optional<Lookup>& result);

// What `find` with `any_one` gives: the first locator (in key order) whose
// result was found, with that result; both empty when none was.
struct FindHit {
  std::optional<Locator> locator;
  std::optional<Lookup> result;
  explicit operator bool() const { return locator.has_value(); }
};

// `find` gives a hit with `any_one`, else the whole mapping.
using FindResult = std::variant<FindHit, LookupMap>;

// What a frame lookup is given: a frame's name or id, or a locator text; a
// locator pair; a 1-based position among the iframe and frame elements; or
// an object (a frame object is the answer itself). Any other value (a
// fraction, a list, none, ...) is kept to be refused with its text form.
class FrameRef {
 public:
  enum class Kind { text, pair, number, object, other };

  FrameRef(const char* text) : FrameRef(std::string(text)) {}
  FrameRef(std::string text) : kind_(Kind::text), value_(std::move(text)) {}
  FrameRef(std::string_view text) : FrameRef(std::string(text)) {}
  FrameRef(Locator::Pair pair) : kind_(Kind::pair), locator_(std::move(pair)) {}
  template <class B, class V>
  requires std::is_constructible_v < Locator, const std::pair<B, V>
  & > FrameRef(const std::pair<B, V>& pair) : kind_(Kind::pair), locator_(pair) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
      FrameRef(I number)
      : kind_(Kind::number), value_(number) {}
  FrameRef(bool) = delete;
  FrameRef(double number) : value_(number) {}
  FrameRef(std::nullptr_t) {}
  FrameRef(std::shared_ptr<BaseParser> object);
  // An element or placeholder result is its object; a text result its text;
  // any other result a value to refuse.
  FrameRef(const Found& found);
  // A text or whole number as those kinds; any other value is refused.
  FrameRef(const common::Value& value);

  Kind kind() const { return kind_; }
  const std::string& text() const { return value_.as_text(); }
  const Locator& pair() const { return locator_; }
  std::int64_t number() const { return value_.as_int(); }
  const std::shared_ptr<BaseParser>& object() const { return object_; }
  // The argument as error details and placeholders show it.
  common::Value to_value() const;

 private:
  Kind kind_ = Kind::other;
  common::Value value_;
  Locator locator_;
  std::shared_ptr<BaseParser> object_;
};

// Arguments of the page-level and element-level `_ele`.
struct LookupArgs {
  std::optional<double> timeout{};  // empty: the object's `timeout()`
  std::optional<int> index = 1;     // 1-based, negative from the end; empty: all matches
  std::optional<bool> raise_err{};  // empty: `Settings::raise_when_ele_not_found()`
  std::string method{};             // the caller's name, for errors and placeholders
  bool relative = false;            // element lookups only
};

// Everything that contains elements: pages, tabs, frames and element kinds.
// Lookups end in the kind's `_ele`, which applies the time-out default and the
// not-found policy and calls the kind's search `_find_elements`.
class BaseParser : public std::enable_shared_from_this<BaseParser> {
 public:
  virtual ~BaseParser() = default;
  BaseParser(const BaseParser&) = delete;
  BaseParser& operator=(const BaseParser&) = delete;

  // The kind text ("BasePage", "ChromiumTab", "SessionElement", ...), set
  // while the object is made.
  std::string _type() const { return type_; }
  // The kind's default lookup time-out in seconds.
  virtual double timeout() const = 0;

  Found operator()(const Locator& locator, int index = 1,
                   std::optional<double> timeout = std::nullopt) {
    return ele(locator, index, timeout);
  }
  virtual Found ele(const Locator& locator, int index = 1,
                    std::optional<double> timeout = std::nullopt);
  virtual FoundList eles(const Locator& locator, std::optional<double> timeout = std::nullopt);
  // Several locators against one time-out (`get_eles`,
  // automation/base/lookups.h), each looked up with time-out 0 and
  // never raising for a miss: `any_one` stops at the first found and gives
  // it as a hit (empty when none was found in time), else every locator's
  // result once all are found or the time is up. `first_ele`: the first match
  // of each (a placeholder marked "find()" when none), else all its matches.
  // `timeout` empty: the kind's `timeout()`; a kind whose kind text holds
  // "Session" (the HTTP page, static elements) always makes one pass.
  FindResult find(const std::vector<Locator>& locators, bool any_one = true, bool first_ele = true,
                  std::optional<double> timeout = std::nullopt);
  // A single pair is one locator.
  template <class B, class V>
  requires std::is_constructible_v < Locator, const std::pair<B, V>
  & > FindResult find(const std::pair<B, V>& pair, bool any_one = true, bool first_ele = true,
                      std::optional<double> timeout = std::nullopt) {
    return find(std::vector<Locator>{Locator(pair)}, any_one, first_ele, timeout);
  }

  // Empty defaults; the kinds supply their own.
  virtual std::string html() { return {}; }
  virtual Found s_ele(const Locator& /*locator*/ = {}, int /*index*/ = 1,
                      std::optional<double> /*timeout*/ = std::nullopt) {
    return {};
  }
  virtual FoundList s_eles(const Locator& /*locator*/,
                           std::optional<double> /*timeout*/ = std::nullopt) {
    return {};
  }
  virtual Lookup _ele(const Locator& locator, const LookupArgs& args);
  virtual Lookup _find_elements(const Locator& locator, double timeout,
                                std::optional<int> index = 1, bool relative = false,
                                std::optional<bool> raise_err = std::nullopt);

  // What `Found::operator->` reaches for an object that is no element kind
  // but stands for an element (a frame object for its frame element): an
  // element face that lives as long as the object. Null for every other.
  virtual CorvaneElement* _element_face() { return nullptr; }

 protected:
  BaseParser() = default;
  // A literal: every element carries it, and a large page has hundreds of
  // thousands of them.
  const char* type_ = "";
};

// What `BasePage::_before_connect` hands to navigation.
struct ConnectPlan {
  int retry = 0;
  double interval = 0;
  bool is_file = false;
};

// What navigation is given: an address text (tried as a local file when it
// has no "://"), or a path to a local file.
class UrlArg {
 public:
  UrlArg(const char* text) : text_(text) {}
  UrlArg(std::string text) : text_(std::move(text)) {}
  UrlArg(std::string_view text) : text_(text) {}
  UrlArg(std::filesystem::path path) : text_(path.string()), is_path_(true) {}

  const std::string& text() const { return text_; }
  bool is_path() const { return is_path_; }

 private:
  std::string text_;
  bool is_path_ = false;
};

// What a page's HTTP side is made from: nothing or true (an option set read
// from the configuration file), false (the built-in defaults), an option set
// (kept as it is), or a ready session (used as it is, its headers becoming
// the page's).
class SessionSource {
 public:
  SessionSource() = default;
  SessionSource(std::nullptr_t) {}
  SessionSource(bool read_file) : read_file_(read_file) {}
  SessionSource(std::shared_ptr<SessionOptions> options) : options_(std::move(options)) {}
  SessionSource(std::shared_ptr<http::Session> session) : session_(std::move(session)) {}
  bool read_file() const { return read_file_; }
  const std::shared_ptr<SessionOptions>& options() const { return options_; }
  const std::shared_ptr<http::Session>& session() const { return session_; }

 private:
  bool read_file_ = true;
  std::shared_ptr<SessionOptions> options_;
  std::shared_ptr<http::Session> session_;
};

// A page object that stands in an element list for its element, as a frame
// object for its frame element: the lists' getters and filters read its tag,
// link, attributes, style, property and displayed state from that element,
// and refuse its text and its other states with common::TypeError.
class FrameItem {
 public:
  virtual std::shared_ptr<BaseParser> _item_element() const = 0;
  // The frame's static source: the outer HTML of its document's root
  // element, without the frame element's own tags.
  virtual std::string _item_source_html() = 0;

 protected:
  ~FrameItem() = default;
};

// The base of every page kind (browser tabs, frames and the HTTP page): the
// state of the last navigation, retry defaults, the download folder and the
// not-found policy that placeholders of this page copy. A virtual base of the
// page kinds, so that the dual-mode kinds hold one.
class BasePage : public BaseParser {
 public:
  // Retries of a navigation when the caller gives none, and the pause between
  // attempts in seconds. The page kinds overwrite them from their browser.
  std::atomic<int> retry_times{3};
  std::atomic<double> retry_interval{2};

  // Waits for the missions of the page's download manager, if it has one.
  ~BasePage() override;

  // The text of the page's title element, or empty.
  virtual std::optional<std::string> title();
  std::optional<bool> url_available() const;
  virtual std::optional<std::string> download_path() const;
  virtual std::optional<std::string> url() { return std::nullopt; }
  // The current content parsed as JSON; empty when it is none.
  virtual std::optional<Json> json() { return std::nullopt; }
  virtual std::optional<std::string> user_agent() { return std::nullopt; }

  // The address `_before_connect` made of the last navigation's argument.
  std::optional<std::string> _url() const;

  // The page's HTTP session, made from its option set on first use and kept
  // for the page's life. Safe to call from several threads.
  virtual std::shared_ptr<http::Session> session();
  // The headers sent with the session's requests, kept apart from it.
  http::Headers _headers_copy() const;

  // The page's download manager, made on the first call (after the page's
  // session, which it shares) with the page as its driver and the page's
  // download folder; the same one on every later call. Safe to call from
  // several threads; the page must be held by a std::shared_ptr.
  download_manager::Fetchwell& download();
  // Points an existing download manager at the page's current download
  // folder; the setting units call it when the folder changes.
  void _download_path_changed();
  // The cookies that missions of the page's download manager take: those the
  // page's current site sees, each with all its attributes (domain, path,
  // secure, expires), so that the missions' jar sends each only where it
  // belongs. None in the base.
  virtual std::vector<Json> _download_cookies() { return {}; }
  // What a lookup of this page answers for a found `iframe` or `frame`
  // element `ele` described by `info` (a "DOM.describeNode" reply): the
  // element itself here; the browser kinds make their frame object.
  virtual Found _frame_object(const std::shared_ptr<BaseParser>& ele, const Json& /*info*/) {
    return Found::element(ele);
  }

  // Chooses the option set, or takes over a ready session: `_session` becomes
  // a shallow copy of it without headers, `_headers` its header mapping; a new
  // option set when `source` holds neither.
  virtual void _set_session_options(const SessionSource& source = {});
  // A new session and header mapping from the option set (chosen first when
  // there is none yet).
  void _create_session();

  // Gets the page ready to navigate to `url`: stores the address (a local
  // file's absolute path, else the percent-encoded text) and fills in the
  // retry defaults.
  ConnectPlan _before_connect(const UrlArg& url, std::optional<int> retry,
                              std::optional<double> interval);

  // The page-level lookup: refuses an empty locator, applies the page's
  // time-out and the not-found policy, fills in the placeholder's call.
  Lookup _ele(const Locator& locator, const LookupArgs& args) override;

  // Not-found policy copied by the placeholders of this page.
  bool _none_ele_return_value() const { return none_ele_return_value_; }
  Json _none_ele_value() const;
  void _set_none_ele_policy(bool return_value, Json value);

 protected:
  BasePage();
  friend class BaseSetter;
  void _set_url_available(std::optional<bool> value);
  void _set_download_path(std::optional<std::string> path);
  // The dual-mode kinds' mode switches set the address directly.
  void _set_url(std::optional<std::string> url);

  // The HTTP side, shared with the page kinds that combine both halves.
  // Guarded by `_session_mutex` once the page is in use by several threads.
  mutable std::recursive_mutex _session_mutex;
  std::shared_ptr<SessionOptions> _session_options;
  std::shared_ptr<http::Session> _session;
  // Null: no headers. Taken over from a ready session, it is that session's own mapping.
  std::shared_ptr<http::SharedHeaders> _headers;

 private:
  // Guards url_, url_available_, download_path_ and none_ele_value_.
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
  std::optional<bool> url_available_;
  std::optional<std::string> download_path_;
  std::atomic<bool> none_ele_return_value_{false};
  Json none_ele_value_;
  std::mutex download_mutex_;  // guards the making of fetchwell_
  std::unique_ptr<download_manager::Fetchwell> fetchwell_;
};

// The percent-encoding navigation applies to an address: ASCII letters and
// digits and "-_.~!*'\"();:@&=+$,/\\?#[]%" stay, every other byte becomes
// "%XX". Existing escapes therefore survive and encoding is idempotent.
std::string quote_url(std::string_view url);

// "file://" and the percent-encoded absolute path, as the browser opens a
// local file.
std::string file_url(const std::filesystem::path& absolute_path);

// A number of levels or an index, or a locator: what `parent` (a level) and
// `child`, `prev`, `next`, `before`, `after` (an index) accept first.
class LocOrInt {
 public:
  LocOrInt(int number) : number_(number) {}
  // A fraction is no number of levels or index: refused at compile time
  // rather than cut to a whole one.
  template <class F>
  requires std::is_floating_point_v<F> LocOrInt(F)
  = delete;
  template <class T>
  requires(std::is_constructible_v<Locator, T> && !std::is_arithmetic_v<std::decay_t<T>>)
      LocOrInt(T&& locator)
      : locator_(std::forward<T>(locator)) {}

  bool is_int() const { return number_.has_value(); }
  int number() const { return *number_; }
  const Locator& locator() const { return locator_; }

 private:
  std::optional<int> number_;
  Locator locator_;
};

// The single-node and all-nodes relative lookups of the element kinds.
enum class Relative { parent, child, prev, next, before, after };
enum class Relatives { children, prevs, nexts, befores, afters };

// The base of the element kinds: the page (tab, frame, HTTP page) it belongs
// to, the element-level lookup with its not-found policy, the child count.
class BaseElement : public BaseParser {
 public:
  // The owner's base time-out; 10 without an owner.
  double timeout() const override;
  const std::shared_ptr<BasePage>& owner() const { return owner_; }
  // The element's formatted text; empty in the base.
  virtual std::optional<std::string> text() { return std::nullopt; }
  // The tag name; empty in the base.
  virtual std::string tag() { return {}; }

  // The number of child elements (text and comments do not count); 0 for an
  // element without any, whatever the not-found switch says.
  virtual int child_count();

  // An iframe or frame inside this element, by name or id, locator, or
  // 1-based position (`get_frame`, automation/base/lookups.h); the
  // placeholder marked "get_frame()" when none is found. Throws
  // std::invalid_argument (INCORRECT_TYPE_) for any other argument, a frame
  // object included, before searching, and LocatorError when the match is
  // no frame.
  Found get_frame(const FrameRef& loc_or_ind, std::optional<double> timeout = std::nullopt);

  // An ancestor: `level_or_loc` levels up, or the `index`-th nearest matching
  // the locator. The placeholder when there is none.
  Found parent(LocOrInt level_or_loc = 1, int index = 1,
               std::optional<double> timeout = std::nullopt) {
    return _relative(Relative::parent, level_or_loc, index, timeout, true);
  }
  // The `index`-th following sibling (an int locator is the index).
  Found next(LocOrInt locator = "", int index = 1, std::optional<double> timeout = std::nullopt,
             bool ele_only = true) {
    return _relative(Relative::next, locator, index, timeout, ele_only);
  }
  // All following siblings, nearest first.
  FoundList nexts(const Locator& locator = "", std::optional<double> timeout = std::nullopt,
                  bool ele_only = true) {
    return _relatives(Relatives::nexts, locator, timeout, ele_only);
  }

  // The element-level lookup, in this order: a library object given as the
  // locator comes back unchanged; a placeholder given as the locator raises
  // ElementNotFoundError with its own method and arguments; the time-out
  // default; the kind's search; a true result back unchanged; the not-found
  // policy; the placeholder's call filled in; a false XPath value back as it
  // is.
  Lookup _ele(const Locator& locator, const LookupArgs& args) override;

  // The placeholder of a failed lookup of this element: a `NoneElement` with
  // the owner's not-found policy in the kinds that have one. The base's is a
  // not-found result without a placeholder. Either way, with a method given
  // and `Settings::raise_when_ele_not_found()` on, it raises
  // ElementNotFoundError instead.
  virtual Found _make_placeholder(std::string method, common::Value args);
  // Writes a failed lookup's call into the placeholder (nothing for the
  // other kinds).
  virtual void _set_call(const std::string& /*method*/, const common::Value& /*args*/) {}
  // The placeholder raises ElementNotFoundError with its own method and
  // arguments; the element kinds do nothing.
  virtual void _refuse_as_locator() const {}

 protected:
  explicit BaseElement(std::shared_ptr<BasePage> owner = nullptr);

  // The relative lookups behind the public members, which carry the defaults
  // (a virtual's default arguments would bind to the static type).
  virtual Found _relative(Relative op, const LocOrInt& locator, int index,
                          std::optional<double> timeout, bool ele_only);
  virtual FoundList _relatives(Relatives op, const Locator& locator, std::optional<double> timeout,
                               bool ele_only);

  std::shared_ptr<BasePage> owner_;
};

// The element kinds that stand for one node of a document (the browser element
// and the static element): their attributes, paths and texts, and the relative
// navigation, written once here as XPath lookups through the kind's `_ele`.
class CorvaneElement : public BaseElement {
 public:
  using BaseElement::next;
  using BaseElement::nexts;
  using BaseElement::parent;

  // Supplied by the kinds; empty or none here.
  virtual std::string inner_html() { return {}; }
  virtual std::optional<std::string> raw_text() { return std::nullopt; }
  // Attribute name to value, in the element's order (a dict value).
  virtual common::Value attrs() { return common::Value::dict(); }
  virtual std::optional<std::string> attr(std::string_view /*name*/) { return std::nullopt; }

  // `attr("href")` when not empty, else `attr("src")`.
  virtual std::optional<std::string> link();
  virtual std::string css_path() { return _get_ele_path(false); }
  virtual std::string xpath() { return _get_ele_path(true); }
  // Every comment node inside the element, at any depth.
  virtual FoundList comments();
  // The element's own text nodes and its child elements' texts, blank ones
  // left out, each trimmed of spaces and a final line feed and cleaned with
  // `format_html`; only its own text nodes with `text_node_only`.
  std::vector<std::string> texts(bool text_node_only = false) { return _texts(text_node_only); }

  Found child(LocOrInt locator = "", int index = 1, std::optional<double> timeout = std::nullopt,
              bool ele_only = true) {
    return _relative(Relative::child, locator, index, timeout, ele_only);
  }
  Found prev(LocOrInt locator = "", int index = 1, std::optional<double> timeout = std::nullopt,
             bool ele_only = true) {
    return _relative(Relative::prev, locator, index, timeout, ele_only);
  }
  Found before(LocOrInt locator = "", int index = 1, std::optional<double> timeout = std::nullopt,
               bool ele_only = true) {
    return _relative(Relative::before, locator, index, timeout, ele_only);
  }
  Found after(LocOrInt locator = "", int index = 1, std::optional<double> timeout = std::nullopt,
              bool ele_only = true) {
    return _relative(Relative::after, locator, index, timeout, ele_only);
  }
  // Lists keep document order: `prevs` and `befores` give the farthest first.
  FoundList children(const Locator& locator = "", std::optional<double> timeout = std::nullopt,
                     bool ele_only = true) {
    return _relatives(Relatives::children, locator, timeout, ele_only);
  }
  FoundList prevs(const Locator& locator = "", std::optional<double> timeout = std::nullopt,
                  bool ele_only = true) {
    return _relatives(Relatives::prevs, locator, timeout, ele_only);
  }
  FoundList befores(const Locator& locator = "", std::optional<double> timeout = std::nullopt,
                    bool ele_only = true) {
    return _relatives(Relatives::befores, locator, timeout, ele_only);
  }
  FoundList afters(const Locator& locator = "", std::optional<double> timeout = std::nullopt,
                   bool ele_only = true) {
    return _relatives(Relatives::afters, locator, timeout, ele_only);
  }

  // The absolute XPath (`xpath` true) or CSS path of the element.
  virtual std::string _get_ele_path(bool /*xpath*/ = true) { return {}; }
  // The direct children in document order, each text node as a text and each
  // child element as an element; no comments or processing instructions.
  // The kinds that hold their tree walk it instead of searching it.
  virtual FoundList _child_nodes();

 protected:
  using BaseElement::BaseElement;

  Found _relative(Relative op, const LocOrInt& locator, int index, std::optional<double> timeout,
                  bool ele_only) override;
  FoundList _relatives(Relatives op, const Locator& locator, std::optional<double> timeout,
                       bool ele_only) override;
  virtual std::vector<std::string> _texts(bool text_node_only);
};

namespace detail {

// The XPath node test a navigation locator gives: "*" or "node()" without a
// locator, else the locator's XPath without its leading characters in `strip`.
// A CSS selector XPath cannot express is refused before anything is searched.
std::string node_test(const Locator& locator, bool ele_only, std::string_view strip = "./");

// A text-form locator ends its XPath in "/text()[...]/..": no predicate may
// follow "..", so the text test moves into the step itself, which then names
// the same elements.
std::string as_single_step(std::string expr);

}  // namespace detail

}  // namespace automation
