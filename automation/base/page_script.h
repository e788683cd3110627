// Running JavaScript in a page: the arguments a script takes, the values it
// gives back, and the runner every script method of a tab ends in.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "automation/base/base.h"
#include "automation/base/script_threads.h"
#include "automation/functions/error_mapping.h"
#include "common/json.h"

namespace automation {

// Options of the script methods.
struct JsOptions {
  bool as_expr = false;             // evaluate as an expression; arguments unused
  std::optional<double> timeout{};  // empty: `timeouts().script`; 0: do not wait
};

// One value handed to a page script. Scripts receive their arguments as
// values of the DevTools call (never as script text): numbers, texts, truth
// values and mappings by value, infinities as the JavaScript values, an
// object already in the page by its remote id. A JSON array or null is
// refused with common::TypeError when the script is run, before anything is
// sent.
class ScriptArg {
 public:
  // The remote object id of something that lives in the page (an element).
  struct ObjectRef {
    std::string object_id;
    // What keeps the object alive in the page until the script has run: the
    // element lets go of its object when it goes.
    std::shared_ptr<const void> holder;
  };

  template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                             !std::is_same_v<I, char>,
                                         int> = 0>
  ScriptArg(I value) : value_(Json(static_cast<std::int64_t>(value))) {}
  ScriptArg(double value) : value_(value) {}
  ScriptArg(bool value) : value_(Json(value)) {}
  ScriptArg(const char* text) : value_(Json(std::string(text))) {}
  ScriptArg(std::string text) : value_(Json(std::move(text))) {}
  ScriptArg(std::string_view text) : value_(Json(std::string(text))) {}
  ScriptArg(Json value) : value_(std::move(value)) {}
  ScriptArg(ObjectRef ref) : value_(std::move(ref)) {}
  // An element of a lookup result goes in by its remote object id; anything
  // else a lookup gives (a placeholder, a text) is refused like a JSON array.
  ScriptArg(const Found& found);
  // Any object of the library that lives in the page (a browser element).
  template <class E>
  requires requires(const E& e) {
    { e._script_ref() } -> std::same_as<ObjectRef>;
  }
  ScriptArg(const std::shared_ptr<E>& object) : value_(object->_script_ref()) {}

  // The DevTools call argument ({"value": ...}, {"unserializableValue":
  // "Infinity"} or {"objectId": ...}); throws common::TypeError for a value of
  // no supported kind.
  Json to_call_argument() const;

 private:
  // A value of no supported kind, kept as its text form and type name for
  // the error.
  struct Unsupported {
    std::string text;
    std::string type;
  };
  std::variant<Json, double, ObjectRef, Unsupported> value_;
};

// What lives in the page and goes into a script by its remote object id (the
// browser element).
class ScriptObject {
 public:
  virtual ScriptArg::ObjectRef _script_ref() const = 0;

 protected:
  ~ScriptObject() = default;
};

// What a page script gave back, converted: nothing (undefined, null), a plain
// value (number, text, truth value; a mapping for a plain object, the
// document's remote-object record, a function's source text, a Blob's data),
// a list of converted items, or an object of the library (an element; made by
// the element kinds).
class JsResult {
 public:
  enum class Kind { none, value, list, object };

  JsResult() = default;
  JsResult(Json value)
      : kind_(value.is_null() ? Kind::none : Kind::value), value_(std::move(value)) {}
  static JsResult list(std::vector<JsResult> items);
  static JsResult object(std::shared_ptr<BaseParser> object);

  Kind kind() const { return kind_; }
  bool is_none() const { return kind_ == Kind::none; }
  const Json& value() const { return value_; }
  const std::vector<JsResult>& items() const { return items_; }
  const std::shared_ptr<BaseParser>& object() const { return object_; }
  // The result as JSON: lists become arrays, an object its kind text.
  Json to_json() const;

 private:
  Kind kind_ = Kind::none;
  Json value_;
  std::vector<JsResult> items_;
  std::shared_ptr<BaseParser> object_;
};

// Makes the object of a script result that is a shadow root (its remote
// object), with what the script ran on as its host. Without one such a result
// stays its remote-object record, as for a page script, whose document is no
// element to host it.
using ShadowRootMaker = std::function<JsResult(const Json& remote_object)>;

class SearchGroup;

// What a page script runs against: the tab core, and the frames built on it.
class ScriptTarget {
 public:
  // The remote object id of the document root; empty until read.
  virtual std::optional<std::string> _root_id() const = 0;
  // True while a JavaScript dialog is open.
  virtual bool _has_alert() const = 0;
  // True when an open dialog keeps a script from running; a target that
  // answers dialogs may first wait up to `timeout` seconds for one to close.
  virtual bool _alert_blocks_script(double timeout) {
    (void)timeout;
    return _has_alert();
  }
  // Raises AlertExistsError when `_alert_blocks_script(timeout)` says so.
  // Every page script asks this before it is sent, and so does every lookup,
  // which is a page script too: the page answers neither while the dialog
  // shows.
  void _refuse_under_dialog(double timeout);
  // A DevTools command; the reply's result, or the mapped error raised (Json
  // null when `ignore` takes it).
  virtual Json _run_cdp(std::string_view cmd, Json args = Json::object(),
                        const Ignore& ignore = {}) = 0;
  // A page-script result that is a DOM node other than the document.
  virtual JsResult _node_result(const Json& remote_object) = 0;
  // A DevTools command over the raw connection: the reply's result, or the
  // connection's error record; never throws for a protocol failure.
  virtual Json _run_raw(std::string_view cmd, Json args = Json::object()) = 0;
  // The same for a command that only reads: one that a dialog held up, where
  // the library answers that dialog, is asked again once it has closed.
  virtual Json _run_raw_read(std::string_view cmd, Json args = Json::object()) {
    return _run_raw(cmd, std::move(args));
  }
  // The same command sent without waiting, so that several travel together;
  // the future gets what `_run_raw` would have answered (the connection's
  // record when it ends first). Here it is answered before returning.
  virtual std::future<Json> _send_raw(std::string_view cmd, Json args) {
    std::promise<Json> answer;
    answer.set_value(_run_raw(cmd, std::move(args)));
    return answer.get_future();
  }
  // The script time-out in seconds.
  virtual double _script_timeout() const = 0;
  // Waits, with the owner's defaults, until its document has finished
  // loading; element searches call it before their first attempt.
  virtual void _wait_doc_loaded() = 0;

  // The background script threads of this target, which its owner joins
  // before the target goes.
  ScriptThreads& _script_threads() { return script_threads_; }

  // The library's own script world in this target's document: its context
  // id and the document root it was made for (0 and empty until made; -1
  // when the browser made none for that document), the id of the frame it
  // was made in, and the worlds made in the frames below it that run in this
  // target (by frame id), which go with the document.
  struct LookupWorld {
    std::mutex mutex;
    std::int64_t context = 0;                    // guarded by mutex
    std::string document;                        // guarded by mutex
    std::string frame;                           // guarded by mutex
    std::map<std::string, std::int64_t> frames;  // guarded by mutex
  };
  LookupWorld& _lookup_world() { return lookup_world_; }

  // The search groups some of whose elements are gone while others live on:
  // the objects of the gone ones are let go of at the next search.
  struct GoneObjects {
    std::mutex mutex;
    std::vector<std::weak_ptr<const SearchGroup>> groups;  // guarded by mutex
  };
  GoneObjects& _gone_objects() { return gone_objects_; }

 protected:
  ~ScriptTarget() = default;

 private:
  ScriptThreads script_threads_;
  LookupWorld lookup_world_;
  GoneObjects gone_objects_;
};

// Runs `script` with the document of tab `page` as `this` (or, with
// `as_expr`, as an expression in the page's global scope, `args` unused),
// waiting `timeout` seconds for the answer (0: send and return none at once).
// A script text that names an existing UTF-8 file runs that file's text.
// Throws: std::runtime_error (no document within 5 s; a result it cannot
// convert), AlertExistsError (a dialog is open), common::TypeError (an
// argument), common::TimeoutError, ContextLostError, JavaScriptError (the
// script threw), and what the command channel throws.
JsResult run_js(ScriptTarget& page, std::string_view script, bool as_expr, double timeout,
                const std::vector<ScriptArg>& args = {});

// The same with the remote object `this_id` (an element of `page`) as
// `this`. The browser forgetting that object, or its context, is
// ElementLostError; there is no wait for the document. `shadow_root` makes
// the shadow roots among the results.
JsResult run_js_on(ScriptTarget& page, const std::string& this_id, std::string_view script,
                   bool as_expr, double timeout, const std::vector<ScriptArg>& args = {},
                   const ShadowRootMaker& shadow_root = {});

// The same for a caller that drops the answer: nothing of it is converted, so
// no object of the library is made from it. Raises as `run_js_on`.
void run_js_on_discarding(ScriptTarget& page, const std::string& this_id, std::string_view script,
                          bool as_expr, double timeout, const std::vector<ScriptArg>& args = {});

// The conversion of one remote object of a script's answer, with follow-up
// commands through `page` bounded by `end_time` (seconds on the steady
// clock).
JsResult parse_js_result(ScriptTarget& page, const Json& result, double end_time,
                         const ShadowRootMaker& shadow_root = {});

// The file's UTF-8 text when `script` names a readable file; empty for
// anything that is no usable path, or a file that is not valid UTF-8 (the
// script is then the text as given).
std::optional<std::string> script_file_text(std::string_view script);

// True for a text that, without surrounding blanks, starts with "function" or
// "async " and ends with "}".
bool is_js_func(std::string_view script);

// Seconds on the steady clock, the time base of every deadline here.
double monotonic_now();

}  // namespace automation
