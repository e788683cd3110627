/*
 * Polls the browser until a page or an element reaches an awaited state or a deadline passes. Page
 * waits read the tab directly, or look an element up and leave the rest to that element's own wait
 * unit, where the single-state checks run through _wait_state. Timeouts are usually reported by
 * wait_failed, which throws or returns false depending on raise_err and the library setting.
 * FrameWaiter joins both kinds of wait and supplies the frame's current element and timeout to the
 * element side.
 */
#include "automation/units/waiter.h"

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "automation/base/driver.h"
#include "automation/base/page_script.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/element_rect.h"
#include "automation/errors.h"
#include "automation/functions/by.h"
#include "automation/functions/css_to_xpath.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/browser_link.h"
#include "automation/units/downloader.h"
#include "automation/units/states.h"

namespace automation {

namespace {

// Zero and negative times return at once, so a caller may pass a computed time without checking
// it.
void sleep_for(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

// An explicit raise_err wins over the library-wide setting, which counts only when it is empty.
// The false result lets a bool wait return this call directly; pointer waits call it and then
// return null themselves. The details travel with the exception and are dropped when nothing is
// thrown.
bool wait_failed(std::optional<bool> raise_err, std::string_view awaited_key, double timeout,
                 Details details) {
  if (raise_err.value_or(Settings::raise_when_wait_failed())) {
    const Texts& lang = Settings::_lang();
    throw WaitTimeoutError({lang.get(txt::WAITING_FAILED_), lang.get(awaited_key), timeout},
                           std::move(details));
  }
  return false;
}

template <class Owner>
Owner& OriginWaiter<Owner>::operator()(double second, std::optional<double> scope) {
  if (!scope) {
    sleep_for(second);
  } else {
    // The two values may come in either order: (3, 1) pauses for 1 to 3 seconds. Each thread has
    // its own generator, seeded on first use, so concurrent waits share no random state and need
    // no lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    double low = std::min(second, *scope), high = std::max(second, *scope);
    // Equal bounds would give the distribution an empty half-open range, so that value is slept as
    // it is.
    sleep_for(low == high ? low : std::uniform_real_distribution<double>(low, high)(engine));
  }
  return _owner;
}

// The call operator is defined in this source file, so other source files can link only against
// the owners instantiated here.
template class OriginWaiter<ChromiumBase>;
template class OriginWaiter<ChromiumElement>;

// A load that begins and ends between two polls goes unnoticed; the 2 ms gap keeps that window
// small.
bool BaseWaiter::load_start(std::optional<double> timeout, std::optional<bool> raise_err) {
  return _loading(timeout, true, 0.002, raise_err);
}

bool BaseWaiter::doc_loaded(std::optional<double> timeout, std::optional<bool> raise_err) {
  return _loading(timeout, false, 0.01, raise_err);
}

// `start` is the loading flag to wait for: true ends the wait while the page loads, false once it
// does not. With false an idle page therefore succeeds on the first poll.
bool BaseWaiter::_loading(std::optional<double> timeout, bool start, double gap,
                          std::optional<bool> raise_err) {
  double seconds = timeout.value_or(_owner.timeout());
  // Without this a timeout of 0 would skip the loop and fail before the flag was read even once.
  if (seconds <= 0) seconds = 0.1;
  double end = monotonic_now() + seconds;
  while (monotonic_now() < end) {
    // An exception from here ends the wait at once and does not pass through wait_failed, whatever
    // raise_err says.
    _owner._raise_when_gone();
    if (_owner._is_loading() == start) return true;
    sleep_for(gap);
  }
  return wait_failed(raise_err, txt::PAGE_LOADED, seconds);
}

// Succeeds when all locators match in the same round, or with any_one when a single one does. An
// empty list succeeds in the first round, but with any_one it can only time out. There is no check
// ahead of the loop, so a timeout of 0 or less fails without a search.
bool BaseWaiter::eles_loaded(const std::vector<Locator>& locators, std::optional<double> timeout,
                             bool any_one, std::optional<bool> raise_err) {
  // Each locator is searched as `ele` searches it, so that the wait ends
  // when `ele` would find it, and only then. A selector the browser does not
  // know but the library translates (":contains()") is searched by its
  // translated XPath, which is what the static copy is searched with.
  struct Query {
    // What the next search uses; replaced by the translation once the browser has refused it.
    SelectorPair loc;
    // The fallback, empty for an XPath locator, for a selector the library cannot translate, and
    // after it has been put to use.
    std::optional<SelectorPair> translated;
  };
  std::vector<Query> queries;
  for (const auto& locator : locators) {
    Query q{get_loc(locator), std::nullopt};
    if (q.loc.kind != By::XPATH) {
      try {
        // From the document node down, as the static copy is searched.
        q.translated = SelectorPair{std::string(By::XPATH), css_to_xpath(q.loc.expression)};
      } catch (const ExpressionError&) {
        // The library has no reading of its own either.
      }
    }
    queries.push_back(std::move(q));
  }
  // Searches at most twice in a call: a refused selector is swapped for its translation and tried
  // again, and a second refusal counts as not matched. The swap stays in the query, so later
  // rounds start with the XPath and the browser is not asked about the refused selector again.
  auto matches = [&](Query& q) {
    for (;;) {
      try {
        Lookup r =
            _owner._find_elements(Locator::Pair{q.loc.kind, q.loc.expression}, 0, 1, false, false);
        const auto* one = std::get_if<Found>(&r);
        return one && one->is_element();
      } catch (const LocatorError&) {
        // Refused by the browser: counts as not matched, unless the library
        // has its own reading of it.
        if (!q.translated) return false;
        q.loc = std::move(*q.translated);
        // Moving the pair out leaves the optional engaged. Without the reset a second refusal
        // would put the moved-from pair into the query and the loop would go on.
        q.translated.reset();
      } catch (const PageDisconnectedError&) {
        // A wait reads a lost connection as nothing found, never raises it.
        return false;
      }
    }
  };
  double seconds = timeout.value_or(_owner.timeout());
  double end = monotonic_now() + seconds;
  while (monotonic_now() < end) {
    bool all = true, one = false;
    for (auto& query : queries) {
      // Searched before the flags are combined, so each locator is tried in each round even when
      // an earlier one has settled the answer.
      bool found = matches(query);
      all = all && found;
      one = one || found;
    }
    if (any_one ? one : all) return true;
    sleep_for(0.01);
  }
  // A query that fell back is listed by its XPath, not by the selector the caller gave.
  common::Value list = common::Value::list();
  for (const auto& query : queries) list.items().emplace_back(query.loc.expression);
  return wait_failed(raise_err, txt::ELE_LOADED, seconds, {{"LOCATOR", std::move(list)}});
}

// A missing list counts as done just like an empty one, so the call succeeds at once when no
// upload is pending. A timeout gives false and never a wait error, as neither raise_err nor the
// library setting is consulted.
bool BaseWaiter::upload_paths_inputted() {
  double end = monotonic_now() + _owner.timeout();
  while (monotonic_now() < end) {
    auto list = _owner.upload_list();
    if (!list || list->empty()) return true;
    sleep_for(0.01);
  }
  return false;
}

// The text is matched as a case-sensitive substring, not as a whole value. An empty text is
// contained in every value, so with `exclude` it can only time out.
bool BaseWaiter::_change(std::string_view arg, std::string_view text, bool exclude,
                         std::optional<double> timeout, std::optional<bool> raise_err) {
  // The name doubles as the key read from the target's record below, so other names are refused
  // before anything is sent.
  if (arg != "url" && arg != "title") {
    throw std::invalid_argument("arg must be \"url\" or \"title\", not \"" + std::string(arg) +
                                "\"");
  }
  auto passes = [&] {
    Json info = _owner._run_cdp("Target.getTargetInfo", {{"targetId", _owner._target_id()}});
    const Json& value = info.at("targetInfo").at(std::string(arg));
    bool contains = value.get<std::string>().find(text) != std::string::npos;
    return exclude ? !contains : contains;
  };
  // Checked ahead of the deadline, so even a timeout of 0 gets one look.
  if (passes()) return true;
  double seconds = timeout.value_or(_owner.timeout());
  double end = monotonic_now() + seconds;
  // Sleeping comes before the check, so the last look may fall just after the deadline: ignoring
  // the time the queries take, a timeout of 0.12 s checks at 0, 0.05, 0.10 and 0.15 s.
  while (monotonic_now() < end) {
    sleep_for(0.05);
    if (passes()) return true;
  }
  return wait_failed(raise_err, txt::ARG, seconds, {{"ARG", std::string(arg)}});
}

// Returns the tab itself on success and null on a timeout that does not throw. With "login" and
// `exclude` true it waits until the URL no longer contains "login".
ChromiumBase* BaseWaiter::url_change(std::string_view text, bool exclude,
                                     std::optional<double> timeout, std::optional<bool> raise_err) {
  return _change("url", text, exclude, timeout, raise_err) ? &_owner : nullptr;
}

ChromiumBase* BaseWaiter::title_change(std::string_view text, bool exclude,
                                       std::optional<double> timeout,
                                       std::optional<bool> raise_err) {
  return _change("title", text, exclude, timeout, raise_err) ? &_owner : nullptr;
}

MissionWait BaseWaiter::download_begin(std::optional<double> timeout, bool cancel_it) {
  // Guards the dereference below. This is an error in the setup, not a failed wait, so it throws
  // whatever the wait settings say.
  if (!_owner.browser()) throw std::logic_error("tab without a browser object");
  DownloadTracking& downloads = _owner.browser()->_downloads();
  // Not running is said before anything of the tab is read.
  downloads._need_running();
  return downloads._wait_download_begin(_owner.tab_id(), timeout ? *timeout : _owner.timeout(),
                                        cancel_it);
}

}  // namespace automation

// ---- page waits on elements ----------------------------------------------------------

namespace automation {

namespace {

// Null when the lookup holds something other than a single Found, or when that one does not yield
// a ChromiumElement.
std::shared_ptr<ChromiumElement> element_of(const Lookup& found) {
  const auto* one = std::get_if<Found>(&found);
  return one ? one->as<ChromiumElement>() : nullptr;
}

}  // namespace

// The lookup gets no time of its own: an element that is not there now already counts as deleted,
// and the wait does not hold out for it to appear first. One that is found gets the whole timeout
// to go away.
bool BaseWaiter::ele_deleted(const Locator& loc_or_ele, std::optional<double> timeout,
                             std::optional<bool> raise_err) {
  auto ele = element_of(
      _owner._ele(loc_or_ele, {.timeout = 0, .raise_err = false, .method = "ele_deleted()"}));
  if (!ele) return true;
  return ele->wait().deleted(timeout, raise_err) != nullptr;
}

std::shared_ptr<ChromiumElement> BaseWaiter::ele_displayed(const Locator& loc_or_ele,
                                                           std::optional<double> timeout,
                                                           std::optional<bool> raise_err) {
  const double seconds = timeout.value_or(_owner.timeout());
  const double end = monotonic_now() + seconds;
  // The lookup must not raise by itself, so that a missing element is reported as this wait's own
  // failure, under its own text.
  auto ele = element_of(_owner._ele(
      loc_or_ele, {.timeout = seconds, .raise_err = false, .method = "ele_displayed()"}));
  if (!ele) {
    wait_failed(raise_err, txt::ELE_DISPLAYED, seconds);
    return nullptr;
  }
  // Search and wait share one budget: with 10 s and an element found after 4 s, 6 s remain. Should
  // nothing remain, the element wait still checks the state once before it gives up.
  return ele->wait().displayed(end - monotonic_now(), raise_err) ? ele : nullptr;
}

std::shared_ptr<ChromiumElement> BaseWaiter::ele_hidden(const Locator& loc_or_ele,
                                                        std::optional<double> timeout,
                                                        std::optional<bool> raise_err) {
  const double seconds = timeout.value_or(_owner.timeout());
  const double end = monotonic_now() + seconds;
  Lookup found =
      _owner._ele(loc_or_ele, {.timeout = seconds, .raise_err = false, .method = "ele_hidden()"});
  const double left = end - monotonic_now();
  // Tested before the result is looked at, so a search that used up the whole time is a failed
  // wait, whether or not it found something. The not-found error further down is for a search that
  // came back empty with time left.
  if (left <= 0) {
    wait_failed(raise_err, txt::ELE_HIDDEN, seconds);
    return nullptr;
  }
  auto ele = element_of(found);
  // A missing element does not count as hidden: it raises even when raise_err is false.
  if (!ele) {
    // The placeholder has no wait unit: asking it for one is its error.
    const auto* one = std::get_if<Found>(&found);
    throw ElementNotFoundError(
        {},
        {{"METHOD", one && !one->method().empty() ? common::Value(one->method()) : common::Value()},
         {"ARGS", one ? one->args() : common::Value::dict()}});
  }
  return ele->wait().hidden(left, raise_err) ? ele : nullptr;
}

// ---- element waits -------------------------------------------------------------------

namespace {

// The two overloads let _wait_state compare a bool and an optional with `mode` alike. For an
// optional only its presence counts, so a covering node with id 0 would still be true.
bool truth(bool value) { return value; }
template <class T>
bool truth(const std::optional<T>& value) {
  return value.has_value();
}

// The rule of `wait_failed` with "Failed to wait for element state change".
bool state_change_failed(std::optional<bool> raise_err, double timeout) {
  // The message names no awaited state, only the timeout; _wait_state comes here when it is given
  // an empty err_text.
  if (raise_err.value_or(Settings::raise_when_wait_failed())) {
    const Texts& lang = Settings::_lang();
    throw WaitTimeoutError({lang.get(txt::ELE_STATE_CHANGED_), timeout});
  }
  return false;
}

}  // namespace

double ElementWaiter::_timeout() const { return _ele.timeout(); }

// get() gives the element's address, but the use count is 0 and the pointer keeps nothing alive.
// It must not be stored beyond the element's life.
std::shared_ptr<ChromiumElement> ElementWaiter::_element() const {
  // The element outlives its own unit: a view that owns nothing.
  return std::shared_ptr<ChromiumElement>(std::shared_ptr<void>(), &_ele);
}

// Polls one state until its truth equals `mode`. A bool state yields the element's pointer on
// success, other types yield the state's value wrapped in the result, so that success can be told
// from a value that is itself empty.
template <class T>
ElementWaiter::StateResult<T> ElementWaiter::_wait_state(
    const std::function<T(ElementStates&)>& attr, bool mode, std::optional<double> timeout,
    std::optional<bool> raise_err, std::string_view err_text) {
  // Held until the return, because `states` below refers into this element. For a frame the
  // pointer comes from frame_ele(), and the frame may move on to another element during the wait.
  std::shared_ptr<ChromiumElement> ele = _element();
  auto success = [&](T value) -> StateResult<T> {
    if constexpr (std::is_same_v<T, bool>) {
      // The value itself would mislead when `mode` is false: `hidden` succeeds on a false reading,
      // which a caller would take for failure.
      return ele.get();
    } else {
      return StateResult<T>(std::move(value));
    }
  };
  ElementStates& states = ele->states();
  T value = attr(states);
  // This look comes before the deadline is set, so a timeout of 0 or less still succeeds when the
  // state already holds.
  if (truth(value) == mode) return success(std::move(value));
  const double seconds = timeout.value_or(_timeout());
  const double end = monotonic_now() + seconds;
  while (monotonic_now() < end) {
    value = attr(states);
    if (truth(value) == mode) return success(std::move(value));
    // The sleep is not cut to the time left, so a failing wait may overrun by up to 0.05 s, and
    // there is no further look after the deadline.
    sleep_for(0.05);
  }
  if (err_text.empty()) {
    state_change_failed(raise_err, seconds);
  } else {
    wait_failed(raise_err, err_text, seconds);
  }
  // A null element pointer for a bool state, an empty result for the others.
  return {};
}

// The template's body lives in this file, so a state with another result type needs its own
// instantiation here before other source files can use it.
template ElementWaiter::StateResult<bool> ElementWaiter::_wait_state<bool>(
    const std::function<bool(ElementStates&)>&, bool, std::optional<double>, std::optional<bool>,
    std::string_view);
template ElementWaiter::StateResult<std::optional<std::int64_t>>
ElementWaiter::_wait_state<std::optional<std::int64_t>>(
    const std::function<std::optional<std::int64_t>(ElementStates&)>&, bool, std::optional<double>,
    std::optional<bool>, std::string_view);
template ElementWaiter::StateResult<std::optional<Corners>> ElementWaiter::_wait_state<
    std::optional<Corners>>(const std::function<std::optional<Corners>(ElementStates&)>&, bool,
                            std::optional<double>, std::optional<bool>, std::string_view);

// The member pointer converts to the std::function that _wait_state calls with the states object.
// Passing `mode` false waits for the same check to turn false.
ChromiumElement* ElementWaiter::state(bool (ElementStates::*attr)() const, bool mode,
                                      std::optional<double> timeout, std::optional<bool> raise_err,
                                      std::string_view key) {
  return _wait_state<bool>(attr, mode, timeout, raise_err, key);
}

ChromiumElement* ElementWaiter::deleted(std::optional<double> timeout,
                                        std::optional<bool> raise_err) {
  // Success still returns a non-null pointer: the object outlives its node in the page and merely
  // marks the result here.
  return state(&ElementStates::is_alive, false, timeout, raise_err, txt::ELE_DEL);
}

ChromiumElement* ElementWaiter::displayed(std::optional<double> timeout,
                                          std::optional<bool> raise_err) {
  return state(&ElementStates::is_displayed, true, timeout, raise_err, txt::ELE_DISPLAYED);
}

ChromiumElement* ElementWaiter::hidden(std::optional<double> timeout,
                                       std::optional<bool> raise_err) {
  return state(&ElementStates::is_displayed, false, timeout, raise_err, txt::ELE_HIDDEN);
}

ChromiumElement* ElementWaiter::covered(std::optional<double> timeout,
                                        std::optional<bool> raise_err) {
  std::shared_ptr<ChromiumElement> ele = _element();
  auto r = _wait_state<std::optional<std::int64_t>>(&ElementStates::is_covered, true, timeout,
                                                    raise_err, txt::ELE_COVERED);
  // Two levels are tested: the outer one says whether the wait succeeded, the inner one holds the
  // covering node's id. The id itself is dropped and the caller gets the element.
  return r && truth(*r) ? ele.get() : nullptr;
}

ChromiumElement* ElementWaiter::not_covered(std::optional<double> timeout,
                                            std::optional<bool> raise_err) {
  // Success is an empty state (no other node at the click point, or none at
  // all), which as a value would read like a failure: the element stands
  // for it.
  std::shared_ptr<ChromiumElement> ele = _element();
  auto r = _wait_state<std::optional<std::int64_t>>(&ElementStates::is_covered, false, timeout,
                                                    raise_err, txt::ELE_NOT_COVERED);
  return r ? ele.get() : nullptr;
}

ChromiumElement* ElementWaiter::enabled(std::optional<double> timeout,
                                        std::optional<bool> raise_err) {
  return state(&ElementStates::is_enabled, true, timeout, raise_err, txt::ELE_AVAILABLE);
}

ChromiumElement* ElementWaiter::disabled(std::optional<double> timeout,
                                         std::optional<bool> raise_err) {
  return state(&ElementStates::is_enabled, false, timeout, raise_err, txt::ELE_NOT_AVAILABLE);
}

ChromiumElement* ElementWaiter::has_rect(std::optional<double> timeout,
                                         std::optional<bool> raise_err) {
  std::shared_ptr<ChromiumElement> ele = _element();
  // The corners that ended the wait are not passed on; a caller that needs them reads them again.
  auto r = _wait_state<std::optional<Corners>>(&ElementStates::has_rect, true, timeout, raise_err,
                                               txt::ELE_HAS_RECT);
  return r && truth(*r) ? ele.get() : nullptr;
}

ChromiumElement* ElementWaiter::disabled_or_deleted(std::optional<double> timeout,
                                                    std::optional<bool> raise_err) {
  std::shared_ptr<ChromiumElement> ele = _element();
  // Either condition ends the wait, and is_alive is asked only while the element still reads as
  // enabled.
  auto done = [&ele] {
    ElementStates& states = ele->states();
    return !states.is_enabled() || !states.is_alive();
  };
  if (done()) return ele.get();
  const double seconds = timeout.value_or(_timeout());
  const double end = monotonic_now() + seconds;
  while (monotonic_now() < end) {
    if (done()) return ele.get();
    sleep_for(0.05);
  }
  wait_failed(raise_err, txt::ELE_HIDDEN_DEL, seconds);
  return nullptr;
}

// Both stages share one timeout: an element that becomes clickable after 3 of 10 s has 7 s left to
// come to rest. When nothing is left, stop_moving raises its share to 0.1 s.
ChromiumElement* ElementWaiter::clickable(bool wait_moved, std::optional<double> timeout,
                                          std::optional<bool> raise_err) {
  const double seconds = timeout.value_or(_timeout());
  const double start = monotonic_now();
  ChromiumElement* r =
      state(&ElementStates::is_clickable, true, seconds, raise_err, txt::ELE_CLICKABLE);
  if (wait_moved && r) r = stop_moving(seconds - (monotonic_now() - start));
  // Concerns an element that became clickable but did not come to rest: with raise_err true,
  // `state` has already thrown if it never became clickable.
  if (raise_err == true && !r) wait_failed(true, txt::ELE_CLICKABLE, seconds);
  return r;
}

// Works in two stages under one deadline: first it waits for the element to have a box and samples
// its size and location, then it compares a fresh reading with the latest sample after each gap.
// Success comes at the first match, so a gap too short for a slow animation takes it for still.
ChromiumElement* ElementWaiter::stop_moving(std::optional<double> timeout, double gap,
                                            std::optional<bool> raise_err) {
  double seconds = timeout.value_or(_timeout());
  if (seconds <= 0) seconds = 0.1;
  const double end = monotonic_now() + seconds;
  std::shared_ptr<ChromiumElement> ele = _element();
  ElementRect& rect = ele->rect();
  std::optional<std::pair<Point, Point>> sample;
  while (monotonic_now() < end) {
    try {
      // Read into a local first, since the order in which two calls in one argument list run is
      // unspecified; here size comes before location.
      Point size = rect.size();
      sample.emplace(size, rect.location());
      break;
    } catch (const NoRectError&) {
      sleep_for(0.005);
    }
  }
  // No box appeared in the whole time. This throws even when raise_err is false, as there was no
  // position to watch.
  if (!sample) throw NoRectError();
  while (monotonic_now() < end) {
    sleep_for(gap);
    if (rect.size() == sample->first && rect.location() == sample->second) return ele.get();
    // The sample is replaced after each mismatch, so the comparison is with the latest position
    // and not the first; an element that has moved elsewhere and stopped there succeeds.
    Point size = rect.size();
    sample.emplace(size, rect.location());
  }
  wait_failed(raise_err, txt::ELE_STOP_MOVING, seconds);
  return nullptr;
}

// ---- FrameWaiter ------------------------------------------------------------------------

FrameWaiter::FrameWaiter(ChromiumFrame& frame) : FrameWaiter(frame, frame.frame_ele()) {}

// Taking the element as a parameter makes the reference in ElementWaiter and made_with_ refer to
// the same object, which made_with_ keeps alive for as long as this unit exists. Bases are
// initialised before members, so *ele is read before the pointer is moved from.
FrameWaiter::FrameWaiter(ChromiumFrame& frame, std::shared_ptr<ChromiumElement> ele)
    : BaseWaiter(frame), ElementWaiter(*ele), frame_(frame), made_with_(std::move(ele)) {}

// The default comes from the frame, not from its frame element, whose timeout may differ.
double FrameWaiter::_timeout() const { return frame_.timeout(); }

// Asks the frame on each call, so a new wait works on the frame's current element even when that
// is no longer the one this unit was made with. Unlike the plain element's version, the pointer
// comes from the frame itself.
std::shared_ptr<ChromiumElement> FrameWaiter::_element() const { return frame_.frame_ele(); }

}  // namespace automation
