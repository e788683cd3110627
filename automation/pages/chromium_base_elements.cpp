// The tab's element lookups: the browser's own DOM search behind `ele` and
// `eles`, static lookups over the tab's HTML, the focused element, the page
// as JSON, and adding and removing elements.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/pages/chromium_base.h"
#include "automation/pages/waiter.h"
#include "common/errors.h"
#include "common/json_text.h"

namespace automation {

namespace {

constexpr std::string_view kDisconnected = "connection disconnected";

bool is_error(const Json& reply) { return reply.is_object() && reply.contains(kErrorKey); }

// Tells a dead connection from other error replies by the exact text; a search that merely timed
// out carries "timeout" and does not match, so a lookup may retry after it.
bool is_disconnect(const Json& reply) {
  return is_error(reply) && reply[kErrorKey].is_string() &&
         reply[kErrorKey].get<std::string>() == kDisconnected;
}

// The searches one lookup opened, discarded in order however the lookup
// ends. The discards are sent without waiting for replies, and a failed one
// is ignored: the lookup's answer does not depend on them, and a lookup that
// timed out would otherwise leave its result sets in the renderer.
class SearchSet {
 public:
  explicit SearchSet(std::shared_ptr<Driver> driver) : driver_(std::move(driver)) {}
  SearchSet(const SearchSet&) = delete;
  SearchSet& operator=(const SearchSet&) = delete;
  // Swallows whatever a discard throws: the destructor also runs while an exception leaves the
  // lookup, and a second one escaping here would end the process.
  ~SearchSet() {
    for (const auto& id : ids_) {
      try {
        driver_->run("DOM.discardSearchResults", {{"searchId", id}}, TimeLimit::no_wait());
      } catch (...) {
      }
    }
  }
  // A search; its count, or empty for a reply that is no count. Records the
  // search id of a successful one. A search whose reply comes after
  // `reply_wait` is discarded when the reply comes: the renderer made its
  // result set all the same.
  std::optional<long> search(const std::string& query, double reply_wait, Json& reply) {
    // The state shared by the waiting thread and the reply callback. Since `answer` and
    // `abandoned` change under one mutex, either the waiter takes the reply or the callback
    // discards the late result set, not both.
    struct Pending {
      std::mutex mutex;
      std::condition_variable arrived;
      std::optional<Json> answer;  // guarded by mutex
      bool abandoned = false;      // guarded by mutex
    };
    // Held by shared pointer because the callback can run after this call has timed out and
    // returned.
    auto pending = std::make_shared<Pending>();
    // Weak, so that a reply still outstanding does not keep the driver alive; if the driver is
    // gone by then, the late discard is skipped.
    std::weak_ptr<Driver> weak = driver_;
    driver_->send("DOM.performSearch", {{"query", query}, {"includeUserAgentShadowDOM", true}},
                  [pending, weak](Json answer) {
                    {
                      std::lock_guard lock(pending->mutex);
                      if (!pending->abandoned) {
                        pending->answer = std::move(answer);
                        pending->arrived.notify_all();
                        return;
                      }
                    }
                    auto driver = weak.lock();
                    if (driver && answer.is_object() && answer.contains("searchId")) {
                      driver->run("DOM.discardSearchResults", {{"searchId", answer["searchId"]}},
                                  TimeLimit::no_wait());
                    }
                  });
    {
      std::unique_lock lock(pending->mutex);
      // Capped far beyond any real wait, where the clock's range ends.
      const std::chrono::duration<double> wait(std::min(reply_wait, 1e7));
      // The predicate covers a reply that came before the wait began as well as spurious wakeups.
      if (!pending->arrived.wait_for(lock, wait, [&] { return pending->answer.has_value(); })) {
        pending->abandoned = true;
        // Gives the caller an ordinary error reply; as its text is not the disconnect text, it
        // reads as "nothing found yet".
        reply = {{kErrorKey, "timeout"}, {"type", "timeout"}};
        return std::nullopt;
      }
      reply = std::move(*pending->answer);
    }
    if (!reply.is_object() || is_error(reply) || !reply.contains("searchId") ||
        !reply["searchId"].is_string() || !reply.contains("resultCount") ||
        !reply["resultCount"].is_number()) {
      return std::nullopt;
    }
    // Recorded only after the whole reply has been checked, so `latest()` names the search whose
    // count is returned here.
    ids_.push_back(reply["searchId"].get<std::string>());
    return reply["resultCount"].get<long>();
  }
  // Needs at least one successful search before it; the lookup calls it only after a count above
  // zero, which `search` returns only once it has stored an id.
  const std::string& latest() const { return ids_.back(); }
  Driver& driver() { return *driver_; }

 private:
  std::shared_ptr<Driver> driver_;
  std::vector<std::string> ids_;
};

}  // namespace

Json ChromiumBase::_run_raw(std::string_view cmd, Json args) {
  return driver()->run(cmd, std::move(args));
}

void ChromiumBase::_wait_doc_loaded() { wait().doc_loaded(); }
// The promise is shared with the callback, so it outlives this call until the reply sets it. A
// callback destroyed without being run leaves a broken promise, which the future reports as an
// exception.
std::future<Json> ChromiumBase::_send_raw(std::string_view cmd, Json args) {
  auto answer = std::make_shared<std::promise<Json>>();
  auto future = answer->get_future();
  driver()->send(cmd, std::move(args),
                 [answer](Json reply) { answer->set_value(std::move(reply)); });
  return future;
}

// Turns a node the script returned into an element object, or into a JSON string when the node
// proves to be text. Anything but a single result is reported as a lost element.
JsResult ChromiumBase::_node_result(const Json& remote_object) {
  auto self = std::dynamic_pointer_cast<BasePage>(shared_from_this());
  auto made = make_chromium_eles(self, {remote_object.at("objectId")});
  if (auto* one = std::get_if<Found>(&made)) {
    if (one->kind() == Found::Kind::text) return Json(one->as_text());
    return JsResult::object(one->object());
  }
  throw ElementLostError();
}

// Runs the search, fetches the node ids and builds elements from them, repeating from a fresh
// search until something usable comes or the time is up. With an index it returns one element or a
// NoneElement, without one a list that may be empty.
Lookup ChromiumBase::_find_elements(const Locator& locator, double timeout,
                                    std::optional<int> index, bool, std::optional<bool>) {
  auto self = std::dynamic_pointer_cast<BasePage>(shared_from_this());
  // An element or frame passed as the locator is its own answer: no search is made, and the
  // timeout and index play no part. A null object or one of another type throws.
  if (locator.is_object()) {
    const auto& object = locator.object();
    if (object && (object->_type() == "ChromiumElement" || object->_type() == "ChromiumFrame")) {
      return Found::element(object);
    }
    const Texts& lang = Settings::_lang();
    throw LocatorError({lang.join({}, {{"ALLOW_TYPE", lang.get(txt::ELE_OR_LOC)},
                                       {"CURR_VAL", object ? object->_type() : "None"}})});
  }
  // A malformed locator fails here, before any wait.
  const std::string query = get_loc(locator).expression;
  wait().doc_loaded();

  using Clock = std::chrono::steady_clock;
  // The clock starts after the document has loaded, so that wait is not charged to `timeout`.
  const auto end_time = Clock::now() + std::chrono::duration<double>(timeout);
  auto remaining = [&] { return std::chrono::duration<double>(end_time - Clock::now()).count(); };

  // Declared outside the loop: it gathers the result sets of all the repeats and discards them
  // together on every way out, exceptions included.
  SearchSet searches(driver());
  Json reply;
  // A zero timeout still grants the reply half a second, otherwise the single search it allows
  // could hardly succeed. A failed search counts as zero matches.
  long num = searches.search(query, timeout <= 0 ? 0.5 : timeout, reply).value_or(0);
  // Without a repeat search a dead connection would read as "not found".
  if (timeout <= 0 && is_disconnect(reply)) throw PageDisconnectedError();

  for (;;) {
    if (num > 0) {
      long from = 0, end = num;
      std::optional<int> index_arg;
      if (index) {
        index_arg = 0;
        // Turns the caller's index, 1 for the first and -1 for the last, into a zero-based range
        // of one node. With 5 matches, 2 gives from 1 to 2 and -1 gives from 4 to 5.
        from = *index >= 0 ? *index - 1 : num + *index;
        end = from + 1;
      }
      // An index beyond the matches asks for nothing and waits for more to appear: with 5 matches,
      // index 6 gives from 5, which exceeds 4.
      if (from <= num - 1) {
        Json got = searches.driver().run(
            "DOM.getSearchResults",
            {{"searchId", searches.latest()}, {"fromIndex", from}, {"toIndex", end}});
        if (is_disconnect(got)) throw PageDisconnectedError();
        const Json* ids = !is_error(got) && got.contains("nodeIds") ? &got["nodeIds"] : nullptr;
        // A first node id of 0 marks nodes that cannot be used yet, so the search is repeated
        // instead of building elements from them.
        if (ids && ids->is_array() && !ids->empty() && (*ids)[0] != 0) {
          auto made =
              make_chromium_eles(self, ids->get<std::vector<Json>>(), index_arg, false, true);
          // When the result holds neither an element nor a list, control falls through to the time
          // check and a new search.
          if (auto* one = std::get_if<Found>(&made)) return std::move(*one);
          if (auto* all = std::get_if<ChromiumElementsList>(&made)) {
            return static_cast<FoundList>(std::move(*all));
          }
        } else if (ids && ids->is_array() && ids->empty() && !index) {
          return FoundList(std::shared_ptr<BaseParser>(self));
        }
      }
    }
    // Checked after the matches have been tried, so even a timeout of zero gets one full attempt.
    if (remaining() <= 0) {
      if (index) return NoneElement::found(self);
      return FoundList(std::shared_ptr<BaseParser>(self));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Measured again after the sleep, which may have used up the rest. In that case a last search
    // still gets half a second, so a lookup can run slightly past its timeout.
    double left = remaining();
    num = searches.search(query, left <= 0 ? 0.5 : left, reply).value_or(0);
    if (is_disconnect(reply)) throw PageDisconnectedError();
  }
}

// Waits in the live page until the locator matches, then searches the tab's content statically. On
// a timeout the NoneElement carries the call's arguments; an empty locator skips the wait.
Found ChromiumBase::s_ele(const Locator& locator, int index, std::optional<double> timeout) {
  double wait_for = timeout.value_or(this->timeout());
  auto self = std::dynamic_pointer_cast<BasePage>(shared_from_this());
  if (!locator.empty() && !wait().eles_loaded({locator}, wait_for)) {
    return NoneElement::found(
        self, "s_ele()",
        common::Value::dict(
            {{"locator", locator.to_value()}, {"index", index}, {"timeout", wait_for}}));
  }
  Lookup r = make_session_ele(shared_from_this(), locator, index, "s_ele()");
  if (auto* one = std::get_if<Found>(&r)) return std::move(*one);
  auto& all = std::get<FoundList>(r);
  // A list is reduced to its first entry, and an empty list to an empty Found.
  return all.empty() ? Found() : all.front();
}

// Returns an empty list when the wait fails, without a static search. A single result is wrapped
// so that callers see a list in either case.
FoundList ChromiumBase::s_eles(const Locator& locator, std::optional<double> timeout) {
  if (!wait().eles_loaded({locator}, timeout)) return FoundList();
  Lookup r = make_session_ele(shared_from_this(), locator, std::nullopt);
  if (auto* all = std::get_if<FoundList>(&r)) return std::move(*all);
  FoundList list(weak_from_this());
  if (auto& one = std::get<Found>(r)) list.push_back(std::move(one));
  return list;
}

// The script's answer decides the kind: an object becomes an element, a string becomes text, and
// everything else, such as null, an empty Found.
Found ChromiumBase::active_ele() {
  JsResult r = _run_js_loaded("return document.activeElement;");
  if (r.kind() == JsResult::Kind::object) return Found::element(r.object());
  if (r.kind() == JsResult::Kind::value && r.value().is_string()) {
    return Found::text(r.value().get<std::string>());
  }
  return Found();
}

std::optional<Json> ChromiumBase::json() {
  // Never raises for a page without one, whatever the not-found setting.
  Lookup r = _ele("t:pre", {.timeout = 0.5, .raise_err = false, .method = "json"});
  const auto* one = std::get_if<Found>(&r);
  if (!one || !one->is_element()) return std::nullopt;
  const Found& pre = *one;
  std::optional<std::string> text = pre->text();
  if (!text) return std::nullopt;
  try {
    // A page whose text is `null` yields a JSON null inside the optional, which differs from the
    // empty optional returned for text that does not parse.
    return Json::parse(*text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

namespace {

// The scripts declare `ele` with `let`, so a page's own global `ele`
// survives.
constexpr const char* kAddBefore =
    "let ele = document.createElement(null);\n"
    "arguments[1].insertBefore(ele, arguments[2]);\n"
    "ele.outerHTML = arguments[0];\n"
    "return arguments[2].previousElementSibling;";
// The placeholder has to be in the tree first, because setting outerHTML replaces an element
// within its parent. That detaches `ele`, so the new node is read back from the parent; for
// "<i>1</i><b>2</b>" this is the <b>, the last one added.
constexpr const char* kAddAtEnd =
    "let ele = document.createElement(null);\n"
    "arguments[1].appendChild(ele);\n"
    "ele.outerHTML = arguments[0];\n"
    "return arguments[1].lastElementChild;";
// The opening part of a script that `add_ele` completes with one of the insert lines, or none, and
// then the return. innerHTML and innerText are assigned as properties, since setAttribute would
// only add attributes of those names.
constexpr const char* kCreate =
    "let ele = document.createElement(arguments[0]);\n"
    "for(let k in arguments[1]){\n"
    "if(k==\"innerHTML\"){ele.innerHTML=arguments[1][k]}\n"
    "else if(k==\"innerText\"){ele.innerText=arguments[1][k]}\n"
    "else{ele.setAttribute(k, arguments[1][k]);}\n"
    "}\n";
// Arguments 2 and 3 are the parent and the sibling, so `add_ele` must append its values in that
// order after the tag name and properties.
constexpr const char* kInsertBefore = "arguments[2].insertBefore(ele, arguments[3]);\n";
constexpr const char* kInsertAtEnd = "arguments[2].appendChild(ele);\n";
constexpr const char* kReturn = "return ele;";

Found as_found(const JsResult& r) {
  if (r.kind() == JsResult::Kind::object) return Found::element(r.object());
  return Found();
}

}  // namespace

Found ChromiumBase::add_ele(const std::string& html, const Locator& insert_to,
                            const Locator& before) {
  Found parent = insert_to.empty() ? ele("t:body") : ele(insert_to);
  std::vector<ScriptArg> values{html, parent};
  const char* script = kAddAtEnd;
  if (!before.empty()) {
    // Searched inside the parent, but insertBefore also demands a direct child: a deeper match
    // makes the script fail, which surfaces as the runtime_error below.
    values.emplace_back(parent->ele(before));
    script = kAddBefore;
  }
  try {
    return as_found(_run_js(script, values));
  } catch (const JavaScriptError&) {
    const Texts& lang = Settings::_lang();
    throw std::runtime_error(lang.join({lang.get(txt::DICT_TO_NEW_ELE)}));
  }
}

// Builds the element from a tag name and its properties. Without `insert_to` it is created and
// returned but attached nowhere, and `before` is then ignored.
Found ChromiumBase::add_ele(const std::pair<std::string, Json>& tag_and_properties,
                            const Locator& insert_to, const Locator& before) {
  std::vector<ScriptArg> values{tag_and_properties.first, tag_and_properties.second};
  std::string script = kCreate;
  if (!insert_to.empty()) {
    values.emplace_back(ele(insert_to));
    if (!before.empty()) {
      // Looked up in the whole tab, unlike in the HTML overload, yet it must still be a direct
      // child of the `insert_to` element for the script to succeed.
      values.emplace_back(ele(before));
      script += kInsertBefore;
    } else {
      script += kInsertAtEnd;
    }
  }
  script += kReturn;
  try {
    return as_found(_run_js(script, values));
  } catch (const JavaScriptError&) {
    const Texts& lang = Settings::_lang();
    throw std::runtime_error(lang.join({lang.get(txt::DICT_TO_NEW_ELE)}));
  }
}

// An empty Found or one that holds text is ignored; an element goes through the locator overload.
void ChromiumBase::remove_ele(const Found& element) {
  if (!element || !element.is_element()) return;
  remove_ele(Locator(element.object()));
}

// Removing something that is not there is no error: an empty locator, a NoneElement and a lookup
// without a match all return quietly.
void ChromiumBase::remove_ele(const Locator& loc_or_ele) {
  if (loc_or_ele.empty()) return;
  if (loc_or_ele.is_object()) {
    auto* e = dynamic_cast<BaseElement*>(loc_or_ele.object().get());
    if (!e || e->_type() == "NoneElement") return;
  }
  Lookup r = _ele(loc_or_ele, {.raise_err = false});
  auto* one = std::get_if<Found>(&r);
  if (!one || !*one) return;
  auto element = one->as<ChromiumElement>();
  if (!element) return;
  // A node lost between the lookup and this command is already gone, so that error is ignored.
  _run_cdp("DOM.removeNode", {{"nodeId", element->_node_id()}}, ignore<ElementLostError>());
}

}  // namespace automation
