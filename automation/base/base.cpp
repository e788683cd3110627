/*
 * Carries a locator from the caller to a result for pages and elements, with one policy for
 * misses. `ele()` and `eles()` call the kind's `_ele`, which settles the time-out, runs the
 * virtual `_find_elements` and hands the answer to `apply_policy`: return it, raise, or record the
 * failed call in a not-found result. Navigation such as `parent()` or `next()` is written as XPath
 * and takes the same path. A result may hold a tree node instead of an element; the first access
 * or a copy makes the element under a lock, a move does not. A page's address and download folder
 * are guarded by `mutex_`, its HTTP session by the recursive `_session_mutex`.
 */
#include "automation/base/base.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "automation/base/lookups.h"
#include "automation/base/timeout.h"
#include "automation/base/web.h"
#include "automation/configs/session_options.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "download_manager/fetchwell.h"

namespace automation {

namespace fs = std::filesystem;

// ---- Locator, Found --------------------------------------------------------

Locator::Locator(std::shared_ptr<BaseParser> object)
    : value_(std::move(object)), object_type_(this->object() ? this->object()->_type() : "") {}

// A null object is accepted: the kind is then still `element`, but the result is false in a truth
// test and `->` throws.
Found Found::element(std::shared_ptr<BaseParser> object) {
  Found f;
  f.kind_ = Kind::element;
  f.object_ = std::move(object);
  return f;
}

Found Found::pending_element(std::shared_ptr<const FoundSource> source, void* node) {
  Found f;
  f.kind_ = Kind::element;
  // Read before `source` is moved from below. The raw pointer stays valid because `object_` owns
  // the source for as long as the result is pending.
  f.source_ = source.get();
  // The source's ownership with the node as the pointer: nothing but
  // `make_pending` reads it.
  f.object_ = std::shared_ptr<BaseParser>(std::move(source), static_cast<BaseParser*>(node));
  // Relaxed is enough, since no other thread can see this local result yet.
  f.pending_.store(true, std::memory_order_relaxed);
  return f;
}

namespace {

// Results made on first access from several threads: one lock of a few for
// each, rather than one for all or a mutex in every result.
std::mutex& making_lock(const void* result) {
  static std::array<std::mutex, 32> locks;
  // The low four bits are dropped because they hardly differ between aligned objects. Address
  // 0x1040 gives 0x104 = 260, and 260 % 32 is lock 4. Two results that fall on the same lock
  // merely wait for each other.
  return locks[(reinterpret_cast<std::uintptr_t>(result) >> 4) % locks.size()];
}

}  // namespace

// The slow half of `object()`, entered when the flag was seen set. `FoundSource::make` runs with
// the lock held, and the mutex is not recursive, so a source must not open another pending result
// from inside `make`: it may fall on the same lock.
void Found::make_pending() const {
  std::lock_guard<std::mutex> lock(making_lock(this));
  // Another thread may have made the element while this one waited for the lock; making it again
  // would give two objects for one result.
  if (!pending_.load(std::memory_order_relaxed)) return;
  // Kept in a local first: until `make` returns, `object_` both supplies the node and keeps the
  // source alive. If `make` throws, nothing has changed and the next access tries again.
  std::shared_ptr<BaseParser> made = source_->make(static_cast<void*>(object_.get()));
  object_ = std::move(made);
  source_ = nullptr;
  // Stored last, with release order: a reader in `object()` that sees false through its acquire
  // load also sees the finished `object_`.
  pending_.store(false, std::memory_order_release);
}

Found Found::text(std::string text) {
  Found f;
  f.kind_ = Kind::text;
  f.detail().text = std::move(text);
  return f;
}

Found Found::number(double value) {
  Found f;
  f.kind_ = Kind::number;
  f.detail().number = value;
  return f;
}

Found Found::boolean(bool value) {
  Found f;
  f.kind_ = Kind::boolean;
  f.detail().boolean = value;
  return f;
}

Found Found::raw(std::string content) {
  Found f;
  f.kind_ = Kind::raw;
  f.detail().text = std::move(content);
  return f;
}

// `kind_` is left at its default, which is already `not_found`. Without a placeholder, `->` on the
// result throws with the recorded call.
Found Found::not_found(std::shared_ptr<BaseParser> placeholder) {
  Found f;
  f.object_ = std::move(placeholder);
  return f;
}

void Found::set_call(std::string method, common::Value args) {
  // Only a not-found result's object is looked at: a pending element's
  // holds a tree node, no object.
  if (kind_ == Kind::not_found) {
    // The placeholder takes its call before `method` and `args` are moved into the detail below;
    // the other order would hand it emptied values.
    if (auto* placeholder = dynamic_cast<BaseElement*>(object_.get())) {
      placeholder->_set_call(method, args);
    }
  }
  Detail& d = detail();
  d.method = std::move(method);
  d.args = std::move(args);
}

// A copy shares the element: a pending one is made first.
Found::Found(const Found& other)
    : kind_(other.kind_),
      object_(other.object()),
      detail_(other.detail_ ? std::make_unique<Detail>(*other.detail_) : nullptr) {}

// A pending result moves as it is, without its element being made. Being noexcept matters: a
// growing vector then moves its items, where copying them would make the element of each pending
// one.
Found::Found(Found&& other) noexcept
    : kind_(other.kind_),
      pending_(other.pending_.load(std::memory_order_acquire)),
      object_(std::move(other.object_)),
      detail_(std::move(other.detail_)),
      source_(other.source_) {
  // The emptied result must not stay pending, or a later access would call the source with a null
  // node. It keeps its kind but holds no object, so a moved-from element tests false.
  other.pending_.store(false, std::memory_order_relaxed);
  other.source_ = nullptr;
}

Found& Found::operator=(Found&& other) noexcept {
  if (this != &other) {
    kind_ = other.kind_;
    pending_.store(other.pending_.load(std::memory_order_acquire), std::memory_order_relaxed);
    object_ = std::move(other.object_);
    detail_ = std::move(other.detail_);
    source_ = other.source_;
    other.pending_.store(false, std::memory_order_relaxed);
    other.source_ = nullptr;
  }
  return *this;
}

Found& Found::operator=(const Found& other) {
  // The copy is completed in a temporary and then moved in, so an exception while copying, or
  // while making a pending element, leaves this result as it was.
  if (this != &other) *this = Found(other);
  return *this;
}

Found::~Found() = default;

// Allocates the detail on first write. The readers never call it and answer with defaults instead,
// so reading a plain element result allocates nothing.
Found::Detail& Found::detail() {
  if (!detail_) detail_ = std::make_unique<Detail>();
  return *detail_;
}

const std::string& Found::as_text() const {
  // One shared empty string, so that a reference can be returned when there is no detail. With a
  // detail, the reference lasts only as long as the detail does.
  static const std::string none;
  return detail_ ? detail_->text : none;
}

const std::string& Found::method() const {
  static const std::string none;
  return detail_ ? detail_->method : none;
}

const common::Value& Found::args() const {
  static const common::Value none = common::Value::dict();
  return detail_ ? detail_->args : none;
}

// Tries the object itself as a `CorvaneElement`, then the face it offers for another element.
// Text, number, boolean and raw results go straight to the throw, with an empty method and an
// empty dict if no call was recorded.
CorvaneElement* Found::operator->() const {
  if (kind_ == Kind::element || kind_ == Kind::not_found) {
    const std::shared_ptr<BaseParser>& object = this->object();
    if (auto* e = dynamic_cast<CorvaneElement*>(object.get())) return e;
    if (object) {
      if (auto* face = object->_element_face()) return face;
    }
  }
  throw ElementNotFoundError({}, {{"METHOD", method()}, {"ARGS", args()}});
}

// ---- FoundList -------------------------------------------------------------------

std::size_t FoundList::at_position(long position) const {
  // Signed on purpose, so that negative positions compare correctly. With three items, -1 becomes
  // 2, while -4 becomes -1 and throws, as does any position on an empty list.
  const long n = static_cast<long>(size());
  const long i = position < 0 ? position + n : position;
  if (i < 0 || i >= n) {
    // Said with both numbers: a lookup or filter that came back empty shows
    // as such, not as a wrong index.
    throw std::out_of_range("list index out of range: index " + std::to_string(position) +
                            ", list size " + std::to_string(n));
  }
  return static_cast<std::size_t>(i);
}

const Found& FoundList::operator[](long position) const {
  // The base operator is named in full; a plain `(*this)[...]` would call this function again.
  return std::vector<Found>::operator[](at_position(position));
}

Found& FoundList::operator[](long position) {
  return std::vector<Found>::operator[](at_position(position));
}

// With five items, `slice(-3)` starts at -3 + 5 = 2 and gives items 2, 3 and 4; with no bounds and
// step -2 it walks 4, 2, 0. On an empty list each walk ends before its first step.
FoundList FoundList::slice(std::optional<long> start, std::optional<long> stop,
                           std::optional<long> step) const {
  const long n = static_cast<long>(size());
  const long by = step.value_or(1);
  if (by == 0) throw std::invalid_argument("slice step cannot be zero");
  // The bounds as the list rules clip them: for a forward walk into [0, n],
  // for a backward one into [-1, n - 1].
  auto clip = [&](std::optional<long> bound, long if_empty) {
    // Returned without the shift for negative numbers, which the missing stop of a backward walk
    // depends on.
    if (!bound) return if_empty;
    long b = *bound < 0 ? *bound + n : *bound;
    if (by > 0) return std::clamp(b, 0L, n);
    return std::clamp(b, -1L, n - 1);
  };
  const long from = clip(start, by > 0 ? 0 : n - 1);
  // The -1 here means "just before the first item". A caller's own -1 is different: it has the
  // size added and names the last item, so with step -1 a stop of -1 gives an empty list.
  const long to = clip(stop, by > 0 ? n : -1);
  FoundList out(owner_);
  for (long i = from; by > 0 ? i < to : i > to; i += by) {
    // Items are copied, so each pending element picked by the slice is made here; those outside it
    // stay pending.
    out.push_back(std::vector<Found>::operator[](static_cast<std::size_t>(i)));
  }
  return out;
}

Found::operator bool() const {
  switch (kind_) {
    case Kind::not_found:
      return false;
    case Kind::element:
      // A pending result counts as true without making its element, so testing a long list stays
      // cheap.
      return pending_.load(std::memory_order_acquire) || object() != nullptr;
    case Kind::text:
      return !as_text().empty();
    case Kind::number:
      return as_number() != 0;
    case Kind::boolean:
      return as_bool();
    case Kind::raw:
      return true;
  }
  return false;
}

// ---- LookupMap, FrameRef --------------------------------------------------------

std::optional<Lookup>& LookupMap::operator[](const Locator& locator) {
  // Searches by equality, entry by entry, which also keeps the order of first appearance. The
  // returned reference may dangle once another new locator is added, because the entries live in a
  // vector.
  for (auto& [key, value] : entries_) {
    if (key == locator) return value;
  }
  return entries_.emplace_back(locator, std::nullopt).second;
}

const std::optional<Lookup>* LookupMap::find(const Locator& locator) const {
  for (const auto& [key, value] : entries_) {
    if (key == locator) return &value;
  }
  return nullptr;
}

const std::optional<Lookup>& LookupMap::at(const Locator& locator) const {
  if (const auto* value = find(locator)) return *value;
  throw std::out_of_range("no such locator: " + common::repr(locator.to_value()));
}

// Stricter than `lookup_is_true`: an empty list is not found here, while the not-found policy lets
// it pass as a valid answer.
bool lookup_found(const std::optional<Lookup>& result) {
  if (!result) return false;
  if (const auto* all = std::get_if<FoundList>(&*result)) return !all->empty();
  return static_cast<bool>(std::get<Found>(*result));
}

FrameRef::FrameRef(std::shared_ptr<BaseParser> object) : object_(std::move(object)) {
  // A null object leaves the kind at `other`, so `Kind::object` guarantees a non-null object;
  // `to_value` dereferences it on that ground.
  if (object_) kind_ = Kind::object;
}

FrameRef::FrameRef(const Found& found) {
  switch (found.kind()) {
    case Found::Kind::element:
    case Found::Kind::not_found:
      // Makes the element if it is still pending. A not-found result without a placeholder has no
      // object and stays `other`.
      object_ = found.object();
      if (object_) kind_ = Kind::object;
      break;
    case Found::Kind::text:
    case Found::Kind::raw:
      kind_ = Kind::text;
      value_ = found.as_text();
      break;
    case Found::Kind::number:
      // The kind stays `other` although a number is stored: an XPath value such as 2 is not taken
      // as frame position 2, but is kept so that an error can show it.
      value_ = found.as_number();
      break;
    case Found::Kind::boolean:
      value_ = found.as_bool();
      break;
  }
}

FrameRef::FrameRef(const common::Value& value) : value_(value) {
  if (value.is_text()) kind_ = Kind::text;
  if (value.is_int()) kind_ = Kind::number;
}

common::Value FrameRef::to_value() const {
  switch (kind_) {
    case Kind::pair:
      return locator_.to_value();
    case Kind::object:
      // An object is shown by its kind text, for example "SessionElement", rather than by its
      // content.
      return common::Value(object_->_type());
    default:
      return value_;
  }
}

// ---- BaseParser --------------------------------------------------------------

Found BaseParser::ele(const Locator& locator, int index, std::optional<double> timeout) {
  Lookup r = _ele(locator, {.timeout = timeout, .index = index, .method = "ele()"});
  // With an index, `_ele` normally answers a single `Found`. Should a kind answer a list, its
  // first item is taken, or a blank not-found result when the list is empty.
  if (auto* one = std::get_if<Found>(&r)) return std::move(*one);
  auto& all = std::get<FoundList>(r);
  return all.empty() ? Found() : all.front();
}

FoundList BaseParser::eles(const Locator& locator, std::optional<double> timeout) {
  Lookup r = _ele(locator, {.timeout = timeout, .index = std::nullopt});
  if (auto* all = std::get_if<FoundList>(&r)) return std::move(*all);
  // An XPath value expression can answer one value even when all matches are asked for. It becomes
  // a list of one, and a false value (0, empty text, false) an empty list. The owner is null if no
  // shared_ptr holds this object.
  FoundList list(weak_from_this());
  if (auto& one = std::get<Found>(r)) list.push_back(std::move(one));
  return list;
}

FindResult BaseParser::find(const std::vector<Locator>& locators, bool any_one, bool first_ele,
                            std::optional<double> timeout) {
  // A static document does not change while one waits on it.
  const double wait_for =
      _type().find("Session") != std::string::npos ? 0 : timeout.value_or(this->timeout());
  // For a kind whose text contains "Session", `wait_for` is 0 even if the caller passed a
  // time-out.
  LookupMap found = get_eles(locators, *this, any_one, first_ele, wait_for);
  if (!any_one) return found;
  // Walks in key order, so when several locators were found in the same pass the one listed first
  // wins. With `any_one` false the whole map has already been returned.
  for (const auto& [locator, result] : found) {
    if (lookup_found(result)) return FindHit{locator, result};
  }
  return FindHit{};
}

Lookup BaseParser::_ele(const Locator&, const LookupArgs& args) {
  // Keeps the rule that callers unpack by: no index gives a list, an index gives a single result.
  // An override that breaks it makes a `std::get` on the variant throw.
  if (!args.index) return FoundList(weak_from_this());
  return Found();
}

Lookup BaseParser::_find_elements(const Locator&, double, std::optional<int> index, bool,
                                  std::optional<bool>) {
  if (!index) return FoundList(weak_from_this());
  return Found();
}

// ---- BasePage ------------------------------------------------------------------

namespace {

common::Value call_args(const Locator& locator, const std::optional<int>& index,
                        const std::optional<double>& timeout) {
  // An empty index or time-out is entered as an empty value rather than left out, so error details
  // carry the same three keys for each call.
  return common::Value::dict({{"locator", locator.to_value()},
                              {"index", index ? common::Value(*index) : common::Value()},
                              {"timeout", timeout ? seconds_value(*timeout) : common::Value()}});
}

[[noreturn]] void raise_not_found(const std::string& method, const common::Value& args) {
  throw ElementNotFoundError({}, {{"METHOD", method}, {"ARGS", args}});
}

bool lookup_is_true(const Lookup& r) {
  if (std::holds_alternative<FoundList>(r)) return true;  // a list, even empty
  return static_cast<bool>(std::get<Found>(r));
}

// Shared by the page-level and element-level lookups from the search on.
Lookup apply_policy(Lookup r, const Locator& locator, const LookupArgs& args, double timeout) {
  // Lists leave here even when empty, so asking for all matches does not raise for a miss, and the
  // `std::get<Found>` below cannot meet a list.
  if (lookup_is_true(r)) return r;
  // The call's own `raise_err` wins over the global switch. This comes before the kind is looked
  // at, so a false XPath value such as a count of 0 raises too; callers for whom that is a proper
  // answer pass false.
  if (args.raise_err.value_or(Settings::raise_when_ele_not_found())) {
    raise_not_found(args.method, call_args(locator, args.index, timeout));
  }
  auto& one = std::get<Found>(r);
  if (one.is_not_found()) one.set_call(args.method, call_args(locator, args.index, timeout));
  return r;  // a false XPath value comes back unchanged
}

}  // namespace

BasePage::BasePage() { type_ = "BasePage"; }

std::optional<std::string> BasePage::title() {
  // Raising is off because a page without a title is an ordinary case, answered by an empty
  // optional.
  Lookup r = _ele("xpath://title", {.raise_err = false, .method = "title"});
  const auto* one = std::get_if<Found>(&r);
  if (!one || one->kind() != Found::Kind::element) return std::nullopt;
  if (auto e = std::dynamic_pointer_cast<BaseElement>(one->object())) return e->text();
  return std::nullopt;
}

std::optional<bool> BasePage::url_available() const {
  std::lock_guard lock(mutex_);
  return url_available_;
}

void BasePage::_set_url_available(std::optional<bool> value) {
  std::lock_guard lock(mutex_);
  url_available_ = value;
}

std::optional<std::string> BasePage::download_path() const {
  std::lock_guard lock(mutex_);
  return download_path_;
}

void BasePage::_set_download_path(std::optional<std::string> path) {
  {
    // The inner block releases `mutex_` before `_download_path_changed()` runs. The mutex is not
    // recursive, so reading `download_path()` from there with the lock held would deadlock.
    std::lock_guard lock(mutex_);
    download_path_ = std::move(path);
  }
  _download_path_changed();
}

void BasePage::_set_url(std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

std::optional<std::string> BasePage::_url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

std::shared_ptr<http::Session> BasePage::session() {
  // Held across the check and the creation, so that threads arriving together get one session.
  // `_create_session` and `_set_session_options` lock the same mutex again, which is why it has to
  // be recursive.
  std::lock_guard lock(_session_mutex);
  if (!_session) _create_session();
  return _session;
}

http::Headers BasePage::_headers_copy() const {
  std::lock_guard lock(_session_mutex);
  return _headers ? _headers->get() : http::Headers();
}

// An option set takes precedence over a ready session, and the configuration flag counts only when
// neither is given. Choosing options does not replace a session that already exists;
// `_create_session` does that.
void BasePage::_set_session_options(const SessionSource& source) {
  std::lock_guard lock(_session_mutex);
  if (source.options()) {
    _session_options = source.options();
  } else if (source.session()) {
    _session_options = std::make_shared<SessionOptions>();
    // The page's own session object, sharing the given one's jar, adapters
    // and header mapping; the headers go with each request instead.
    _session = std::make_shared<http::Session>(source.session()->shallow_copy());
    // The mapping is taken before the next line clears it on the session; reversed, the page would
    // lose its headers.
    _headers = _session->header_map();
    _session->set_header_map(nullptr);
  } else {
    _session_options = std::make_shared<SessionOptions>(source.read_file());
  }
}

void BasePage::_create_session() {
  // Replaces whatever session the page had. Callers still holding the old one keep it alive
  // through their shared_ptr.
  std::lock_guard lock(_session_mutex);
  if (!_session_options) _set_session_options();
  SessionPair pair = _session_options->make_session();
  _session = std::move(pair.session);
  _headers = std::make_shared<http::SharedHeaders>(std::move(pair.headers));
}

Json BasePage::_none_ele_value() const {
  std::lock_guard lock(mutex_);
  return none_ele_value_;
}

void BasePage::_set_none_ele_policy(bool return_value, Json value) {
  // The lock protects the Json value. The flag beside it is atomic because its getter reads it
  // without locking.
  std::lock_guard lock(mutex_);
  none_ele_return_value_ = return_value;
  none_ele_value_ = std::move(value);
}

// An existing local file is stored as its absolute path, unencoded, with `is_file` set. Other text
// is stored percent-encoded: "a b.html" with no such file becomes "a%20b.html". A `UrlArg` built
// from a path is looked up on disk even if its text contains "://".
ConnectPlan BasePage::_before_connect(const UrlArg& url, std::optional<int> retry,
                                      std::optional<double> interval) {
  ConnectPlan plan;
  std::string address = url.text();
  // A scheme written with a colon and two backslashes is never a file; a
  // drive path with one backslash may be.
  bool try_file = url.is_path() || (address.find("://") == std::string::npos &&
                                    address.find(":\\\\") == std::string::npos);
  if (try_file && !address.empty()) {
    // Any text reaches here (long data, odd characters): ask without throwing.
    std::error_code ec;
    fs::path path(address);
    if (fs::exists(path, ec) && !ec) {
      // If the absolute path cannot be worked out, the text is treated like any other address
      // instead of failing the navigation.
      fs::path absolute = fs::absolute(path, ec);
      if (!ec) {
        address = absolute.string();
        plan.is_file = true;
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    url_ = plan.is_file ? address : quote_url(address);
  }
  plan.retry = retry.value_or(retry_times.load());
  plan.interval = interval.value_or(retry_interval.load());
  return plan;
}

Lookup BasePage::_ele(const Locator& locator, const LookupArgs& args) {
  // An empty locator raises whatever `raise_err` or the global switch says, because there is
  // nothing to search for.
  if (locator.empty()) raise_not_found(args.method, call_args(locator, args.index, args.timeout));
  double timeout = args.timeout.value_or(this->timeout());
  Lookup r = _find_elements(locator, timeout, args.index, false, args.raise_err);
  return apply_policy(std::move(r), locator, args, timeout);
}

namespace {

// `text` with every byte that is neither an ASCII letter or digit nor one of
// `safe` written as %XX.
std::string percent_encode(std::string_view text, std::string_view safe) {
  std::string out;
  out.reserve(text.size());
  // Read as unsigned so that bytes above 0x7F stay positive: 0xC3 prints as "C3", whereas a
  // negative char would be widened and print more digits than the buffer holds.
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      safe.find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // Exactly the percent sign, two hex digits and the closing null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

std::string quote_url(std::string_view url) {
  // The percent sign is among the bytes kept, so "a%20b c" becomes "a%20b%20c" and the first
  // escape is not encoded twice.
  return percent_encode(url, "-_.~!*'\"();:@&=+$,/\\?#[]%");
}

std::string file_url(const fs::path& absolute_path) {
  const std::string path = absolute_path.generic_string();
  // "C:/x" becomes file:///C:/x
  const std::string root = path.empty() || path.front() != '/' ? "file:///" : "file://";
  return root + percent_encode(path, "-_.~/:");
}

// ---- BaseElement -----------------------------------------------------------------

BaseElement::BaseElement(std::shared_ptr<BasePage> owner) : owner_(std::move(owner)) {
  type_ = "BaseElement";
}

double BaseElement::timeout() const { return owner_ ? owner_->timeout() : 10.0; }

Lookup BaseElement::_ele(const Locator& locator, const LookupArgs& args) {
  if (locator.is_object()) {
    // A placeholder is no element: given as a locator it raises with its own
    // call.
    if (auto* e = dynamic_cast<BaseElement*>(locator.object().get())) e->_refuse_as_locator();
    // Returned before any time-out or search: an object given as the locator is already the
    // answer.
    return Found::element(locator.object());
  }
  double timeout = args.timeout.value_or(this->timeout());
  Lookup r = _find_elements(locator, timeout, args.index, args.relative, args.raise_err);
  return apply_policy(std::move(r), locator, args, timeout);
}

Found BaseElement::_make_placeholder(std::string method, common::Value args) {
  // An empty method marks a placeholder made without a failed call to report, so it never raises,
  // even with the switch on.
  if (!method.empty() && Settings::raise_when_ele_not_found()) raise_not_found(method, args);
  Found f = Found::not_found();
  f.set_call(std::move(method), std::move(args));
  return f;
}

int BaseElement::child_count() {
  // For an element without children the count is 0, which is a false result; without `raise_err =
  // false` the policy would raise when the global switch is on.
  Lookup r = _ele("xpath:count(./*)", {.raise_err = false});
  const auto* one = std::get_if<Found>(&r);
  if (!one || one->kind() != Found::Kind::number) return 0;
  return static_cast<int>(one->as_number());
}

Found BaseElement::get_frame(const FrameRef& loc_or_ind, std::optional<double> timeout) {
  const auto kind = loc_or_ind.kind();
  // Checked before searching. The kinds `object` and `other` are refused here, which covers null,
  // fractions and XPath numbers.
  if (kind != FrameRef::Kind::text && kind != FrameRef::Kind::pair &&
      kind != FrameRef::Kind::number) {
    const Texts& lang = Settings::_lang();
    throw std::invalid_argument(lang.join(
        {lang.get(txt::INCORRECT_TYPE_), "loc_or_ind"},
        {{"ALLOW_TYPE", lang.get(txt::LOC_OR_IND)}, {"CURR_VAL", loc_or_ind.to_value()}}));
  }
  // Qualified because the member of the same name hides the free function.
  return automation::get_frame(*this, loc_or_ind, timeout);
}

Found BaseElement::_relative(Relative, const LocOrInt&, int, std::optional<double>, bool) {
  return Found();
}

FoundList BaseElement::_relatives(Relatives, const Locator&, std::optional<double>, bool) {
  // Converted to the base's shared_ptr first: `owner_` would fit the shared_ptr and the weak_ptr
  // constructor equally well, and the call would be ambiguous.
  return FoundList{std::shared_ptr<BaseParser>(owner_)};
}

// ---- CorvaneElement ----------------------------------------------------------------

namespace {

bool blank_text(std::string_view s) {
  // True for empty text as well, since the search then finds nothing.
  return s.find_first_not_of(" \n\t\r") == std::string_view::npos;
}

// Drops only text results that are blank; elements and raw nodes stay. Items are moved, so pending
// elements remain pending.
FoundList filter_blank(FoundList list) {
  FoundList out(list.owner());
  for (auto& item : list) {
    if (item.kind() == Found::Kind::text && blank_text(item.as_text())) continue;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

std::optional<std::string> CorvaneElement::link() {
  auto href = attr("href");
  if (href && !href->empty()) return href;
  return attr("src");
}

FoundList CorvaneElement::comments() { return eles("xpath:.//comment()"); }

FoundList CorvaneElement::_child_nodes() { return eles("xpath:./text() | *"); }

std::vector<std::string> CorvaneElement::_texts(bool text_node_only) {
  FoundList items = text_node_only ? eles("xpath:/text()") : _child_nodes();
  std::vector<std::string> out;
  for (const Found& item : items) {
    std::string t;
    if (item.kind() == Found::Kind::text) {
      t = item.as_text();
    } else if (auto* e = dynamic_cast<BaseElement*>(item.object().get()); item.is_element() && e) {
      t = e->text().value_or("");
    } else {
      continue;
    }
    if (t.empty() || blank_text(t)) continue;
    // The blank check above guarantees a character other than a space, so neither search can fail.
    // "  Hi\n\n" is cut to "Hi\n\n", then the trailing line feeds go, leaving "Hi" for
    // `format_html`.
    const std::size_t b = t.find_first_not_of(' ');
    t = t.substr(b, t.find_last_not_of(' ') - b + 1);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    out.push_back(format_html(t));
  }
  return out;
}

Found CorvaneElement::_relative(Relative op, const LocOrInt& arg, int index,
                                std::optional<double> timeout, bool ele_only) {
  if (op == Relative::parent) {
    std::string loc;
    if (arg.is_int()) {
      // XPath counts the ancestor axis from the nearest outwards, so [1] is the parent and [2] the
      // grandparent. Hence the position goes into the expression, and the lookup itself asks for
      // match 1.
      loc = "xpath:./ancestor::*[" + std::to_string(arg.number()) + "]";
    } else {
      // For a locator whose XPath is "//div" and index 2 this gives "./ancestor::div[2]".
      // `as_single_step` has to run first, because the position cannot be appended to a step
      // ending in "..".
      loc = "xpath:./ancestor::" +
            detail::as_single_step(detail::node_test(arg.locator(), true, "./ ")) + "[" +
            std::to_string(index) + "]";
    }
    Lookup r = _ele(loc, {.timeout = timeout,
                          .index = 1,
                          .raise_err = false,
                          .method = "parent()",
                          .relative = true});
    return std::get<Found>(std::move(r));
  }
  Locator locator = arg.is_int() ? Locator("") : arg.locator();
  // A number stands for the index and replaces the `index` argument; the empty locator then
  // matches whatever node kind `ele_only` allows.
  if (arg.is_int()) index = arg.number();
  const std::string test = detail::node_test(locator, ele_only);
  std::string loc;
  int pick = index;
  const char* method = "";
  switch (op) {
    case Relative::child:
      loc = "xpath:./" + test, method = "child()";
      break;
    case Relative::prev:
      // Matches come in document order, so the nearest preceding sibling is the last one and the
      // index is negated. With siblings A, B, C before the element, index 1 picks -1, which is C,
      // and index 2 picks B. `before` works the same way.
      loc = "xpath:./preceding-sibling::" + test, pick = -index, method = "prev()";
      break;
    case Relative::next:
      loc = "xpath:./following-sibling::" + test, method = "next()";
      break;
    case Relative::before:
      loc = "xpath:./preceding::" + test, pick = -index, method = "before()";
      break;
    case Relative::after:
      loc = "xpath:./following::" + test, method = "after()";
      break;
    case Relative::parent:
      break;
  }
  // The policy is kept from raising here, so that a miss reaches `_make_placeholder`. That one
  // reports the navigation call with the caller's locator and index instead of the XPath built
  // above, and raises if the global switch is on.
  Lookup r = _ele(loc, {.timeout = timeout, .index = pick, .raise_err = false, .relative = true});
  if (auto* one = std::get_if<Found>(&r); one && *one) return std::move(*one);
  return _make_placeholder(
      method, common::Value::dict(
                  {{"locator", locator.to_value()}, {"index", index}, {"ele_only", ele_only}}));
}

FoundList CorvaneElement::_relatives(Relatives op, const Locator& locator,
                                     std::optional<double> timeout, bool ele_only) {
  const std::string test = detail::node_test(locator, ele_only);
  std::string loc;
  switch (op) {
    case Relatives::children:
      loc = "xpath:./" + test;
      break;
    case Relatives::prevs:
      loc = "xpath:./preceding-sibling::" + test;
      break;
    case Relatives::nexts:
      loc = "xpath:./following-sibling::" + test;
      break;
    case Relatives::befores:
      loc = "xpath:./preceding::" + test;
      break;
    case Relatives::afters:
      loc = "xpath:./following::" + test;
      break;
  }
  LookupArgs args{.timeout = timeout, .index = std::nullopt, .relative = true};
  // `children` leaves `raise_err` to the global switch, the other directions turn raising off. An
  // empty list passes in either case.
  if (op != Relatives::children) args.raise_err = false;
  Lookup r = _ele(loc, args);
  // With `ele_only` false, node() also matches the white space between tags; those blank texts are
  // removed here.
  if (auto* all = std::get_if<FoundList>(&r)) return filter_blank(std::move(*all));
  FoundList list{std::shared_ptr<BaseParser>(owner_)};
  if (auto& one = std::get<Found>(r)) list.push_back(std::move(one));
  return list;
}

// The XPath node test a navigation locator gives: "*" or "node()" without a
// locator, else the locator's XPath without its leading "." and "/" (and, for
// `parent`, blanks). A CSS selector XPath cannot express is refused before
// anything is searched.
std::string detail::node_test(const Locator& locator, bool ele_only, std::string_view strip) {
  if (locator.empty()) return ele_only ? "*" : "node()";
  SelectorPair pair = get_loc(locator, true);
  if (pair.kind == By::CSS_SELECTOR) {
    throw LocatorError({Settings::_lang().get(txt::UNSUPPORTED_CSS_SYNTAX)});
  }
  // `strip` is a set of characters, not a prefix: ".//div" loses all three leading ones and
  // becomes "div". An expression made of nothing else gives an empty test.
  const std::size_t start = pair.expression.find_first_not_of(strip);
  return start == std::string::npos ? std::string() : pair.expression.substr(start);
}

// A text-form locator ends its XPath in "/text()[...]/..": no predicate may
// follow "..", so the text test moves into the step itself, which then names
// the same elements.
std::string detail::as_single_step(std::string expr) {
  // "div/text()[contains(., 'x')]/.." loses its "/..", is split at the last "/text()" and comes
  // back as "div[text()[contains(., 'x')]]", to which a position such as [1] can be added.
  // Anything not ending in "/.." is returned unchanged.
  if (expr.size() < 3 || expr.compare(expr.size() - 3, 3, "/..") != 0) return expr;
  expr.erase(expr.size() - 3);
  const std::size_t text = expr.rfind("/text()");
  // The ending belonged to some other parent step, so it is put back.
  if (text == std::string::npos) return expr + "/..";
  return expr.substr(0, text) + "[" + expr.substr(text + 1) + "]";
}

}  // namespace automation
