// The tab core: one DevTools target of a running browser (a tab, or an
// out-of-process frame in the frame kind built on it). It attaches over its
// own connection, follows the load state from the page's events, navigates
// with retries, runs commands and page scripts, and hands out its units.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "automation/base/base.h"
#include "automation/base/driver.h"
#include "automation/base/page_script.h"
#include "automation/base/screenshot.h"
#include "automation/base/timeout.h"
#include "automation/functions/cookies.h"  // `cookies()` hands out a complete list
#include "automation/functions/error_mapping.h"
#include "automation/tab/load_tracker.h"
#include "automation/tab/rect.h"
// `set()` hands out a complete type.
#include "automation/tab/chromium_base_setter.h"
#include "automation/units/states.h"
// `actions()` hands out a complete type.
#include "automation/units/actions.h"
#include "automation/units/alert.h"
#include "automation/units/capture_owner.h"
#include "automation/units/element_host.h"
#include "automation/units/listener_owner.h"
#include "common/json.h"

namespace automation {

class BrowserLink;
class BackgroundRead;
class BaseWaiter;
class ChromiumElement;
template <class E>
class ElementsList;
using ChromiumElementsList = ElementsList<ChromiumElement>;
class ChromiumBaseSetter;
class Console;
class CookiesList;
class Listener;
class PageScroller;
class Screencast;

// The key by which a reply of the connection is known as an error record.
inline constexpr std::string_view kErrorKey = "error";

// Options of `get`.
struct GetOptions {
  bool show_errmsg = false;          // raise the last attempt's error, print retry lines
  std::optional<int> retry{};        // empty: `retry_times`
  std::optional<double> interval{};  // empty: `retry_interval`
  std::optional<double> timeout{};   // per attempt; empty: `timeouts().page_load`
};

// What `clear_cache` clears; by default everything.
struct ClearCacheOptions {
  bool session_storage = true;
  bool local_storage = true;
  bool cache = true;
  bool cookies = true;
};

// The result of a document read.
enum class DocumentRead { read, failed, busy };

class ChromiumBase : public virtual BasePage,
                     public DriverOwner,
                     public ListenerOwner,
                     public CaptureOwner,
                     public ElementHost,
                     public ScriptTarget {
 public:
  // Makes a tab object of type `T` (ChromiumBase or a kind built on it) and
  // attaches it to target `target_id`, or to the browser's first usable page
  // target when it is empty. Throws what the attachment throws.
  template <class T = ChromiumBase, class... A>
  static std::shared_ptr<T> create(std::shared_ptr<BrowserLink> browser,
                                   std::optional<std::string> target_id, A&&... args) {
    std::shared_ptr<T> tab(new T(std::move(browser), std::forward<A>(args)...), Deleter{});
    tab->_initialize(target_id);
    return tab;
  }

  // The deleter of every tab object: its connection lets go of it before any
  // destructor runs, so that a connection ending at that moment (the browser
  // went away) never calls the disconnection hook of a half-destroyed object.
  struct Deleter {
    void operator()(ChromiumBase* tab) const;
  };

  ~ChromiumBase() override;

  // ---- attachment and command channel ----
  const std::shared_ptr<BrowserLink>& browser() const override { return _browser; }
  // The connection; BrowserConnectError when the object has none.
  std::shared_ptr<Driver> driver() const;
  // The connection, or null when the object has none.
  std::shared_ptr<Driver> _driver() const;
  // The target id of the connection; raises as `driver` does.
  std::string tab_id() const override;
  std::string _target_id() const override;
  // Empty until attached.
  std::optional<std::string> _frame_id() const override;
  // The browser's page object, whose downloads are the browser's own.
  bool _is_page_object() const override { return false; }
  // The tabs its clicks open are dual-mode tab objects.
  bool _opens_mix_tabs() const override { return false; }
  // The top-level tab or page whose target holds this object's document when
  // that is another object (a frame's tab); null for a tab or page.
  virtual std::shared_ptr<ChromiumBase> _holding_tab() const { return nullptr; }

  // A DevTools command; the reply's result, or the mapped error raised (an
  // unknown method error as a runtime error). "_timeout" in `args` is the
  // reply wait in seconds (0: do not wait); it is not sent.
  Json run_cdp(std::string_view cmd, Json args = Json::object());
  // The same for the library's own use; an error that `ignore` matches gives
  // Json null.
  Json _run_cdp(std::string_view cmd, Json args = Json::object(),
                const Ignore& ignore = {}) override;
  // The same, once the document has been read (up to the base time-out).
  Json run_cdp_loaded(std::string_view cmd, Json args = Json::object());
  Json _run_cdp_loaded(std::string_view cmd, Json args = Json::object(), const Ignore& ignore = {});

  void disconnect();
  void reconnect(double wait = 0);
  void _on_disconnect() override {}

  // ---- page scripts ----
  JsResult run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                  const JsOptions& options = {});
  JsResult run_js_loaded(std::string_view script, const std::vector<ScriptArg>& args = {},
                         const JsOptions& options = {});
  JsResult _run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                   const JsOptions& options = {}) override;
  JsResult _run_js_loaded(std::string_view script, const std::vector<ScriptArg>& args = {},
                          const JsOptions& options = {});
  // Sends the script and returns at once; errors of the script are not seen.
  void run_async_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                    bool as_expr = false);
  // The remote object id of the document root; empty until read.
  std::optional<std::string> _root_id() const override;
  // A page-script result that is a DOM node (other than the document): its
  // element object, or the text of a text or comment node; ElementLostError
  // when the browser can no longer describe it.
  JsResult _node_result(const Json& remote_object) override;
  Json _run_raw(std::string_view cmd, Json args = Json::object()) override;
  Json _run_raw_read(std::string_view cmd, Json args = Json::object()) override;
  std::future<Json> _send_raw(std::string_view cmd, Json args) override;
  // A reply that `_run_raw` or `_send_raw` gave: its result, or its error
  // raised as `_run_cdp` raises it (null when `ignore` takes it).
  Json _cdp_result(Json reply, const Ignore& ignore = {}) override;
  // The connection's reply to `cmd`; a read held up by a dialog that the
  // library answers is asked again once that dialog has closed.
  Json _run_past_dialogs(Driver& connection, std::string_view cmd, Json args);
  double _script_timeout() const override { return _timeouts->script.load(); }
  void _wait_doc_loaded() override;

  // ---- element lookups ----
  // The browser's own DOM search, polled every 0.01 s until the wanted match
  // exists or `timeout` ends; an element object given comes back unchanged.
  // Every search it opens is discarded before it returns. Reply time-outs and
  // error records count as nothing yet; a lost connection raises
  // PageDisconnectedError, also at the first search when no repeat follows.
  // No defaults here: the public lookups carry them, and a page kind that
  // combines both halves overrides this with one signature.
  Lookup _find_elements(const Locator& locator, double timeout, std::optional<int> index,
                        bool relative, std::optional<bool> raise_err) override;
  // Static lookups in the tab's HTML, once `wait().eles_loaded` saw the
  // locator; `s_ele()` without a locator is the whole document.
  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  FoundList s_eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  // The element that has the focus.
  Found active_ele();
  // An iframe or frame of the tab by name or id, locator, 1-based position
  // or frame object (`get_frame`, automation/base/lookups.h); the
  // placeholder marked "get_frame()" when none is found.
  Found get_frame(const FrameRef& loc_ind_ele, std::optional<double> timeout = std::nullopt);
  // The tab's iframe and frame elements as frame objects, in document order,
  // or what `locator` finds (its frame elements as frame objects); an empty
  // list when none is found within `timeout` (empty: the base time-out).
  ChromiumElementsList get_frames(const Locator& locator = {},
                                  std::optional<double> timeout = std::nullopt);
  // A found iframe or frame element as its frame object.
  Found _frame_object(const std::shared_ptr<BaseParser>& ele, const Json& info) override;
  // The text of the page's "pre" parsed as JSON; empty for text that is no
  // JSON or a page without one.
  std::optional<Json> json() override;
  // Adds an element built from `html` (the caller's markup, which runs in the
  // page as it stands) or from a tag and its properties, into `insert_to`
  // (none: only created) before `before`; the new element.
  Found add_ele(const std::string& html, const Locator& insert_to = {}, const Locator& before = {});
  Found add_ele(const std::pair<std::string, Json>& tag_and_properties,
                const Locator& insert_to = {}, const Locator& before = {});
  // Removes the element, or the one the locator finds; nothing for a miss.
  void remove_ele(const Locator& loc_or_ele);
  void remove_ele(const Found& element);

  // ---- time-outs and load state ----
  double timeout() const override;
  const std::shared_ptr<Timeout>& timeouts() const { return _timeouts; }
  std::string load_mode() const { return std::string(to_string(_load_mode.load())); }
  ReadyState _ready_state() const { return load_.ready_state(); }
  bool _is_loading() const { return load_.is_loading(); }
  // PageDisconnectedError when the connection has ended other than by
  // `disconnect` (for a frame: its tab's connection). Only its events end a
  // load, so a wait for one (each call that waits for the document) asks
  // this first and raises at once instead of running out its time.
  void _raise_when_gone() const;
  bool _has_alert() const override { return has_alert_.load(); }
  // Waits up to `seconds` until the opening handler has taken every dialog
  // the connection announced; false when it has not by then.
  bool _await_alert_handler(double seconds);
  // Whether a dialog keeps a script from running: one the library answers
  // (automatically or by a call) is first waited for, up to `timeout` and the
  // base time-out, to close.
  bool _alert_blocks_script(double timeout) override;
  // The dialog record of the current attachment.
  std::shared_ptr<Alert> _alert() const;
  // Waits up to `seconds` until the dialog has closed for this object and
  // its dialog peer (see `_dialog_peer`): each connection saw the closing and
  // the handlers of both ends have run. False when a dialog is still open
  // then.
  bool _await_alert_closed(double seconds);

  void stop_loading();
  bool _wait_loaded(std::optional<double> timeout = std::nullopt);

  // ---- navigation ----
  bool get(const UrlArg& url, const GetOptions& options = {});
  bool _d_connect(const std::string& to_url, int times = 0, double interval = 1,
                  bool show_errmsg = false, std::optional<double> timeout = std::nullopt);
  void refresh(bool ignore_cache = false);
  void forward(int steps = 1) { _forward_or_back(steps); }
  void back(int steps = 1) { _forward_or_back(-steps); }

  // ---- page information ----
  std::optional<std::string> title() override;
  std::optional<std::string> url() override;
  // The tab's address whatever a dual-mode kind's mode is.
  virtual std::optional<std::string> _browser_url() { return url(); }
  std::string html() override;
  std::optional<std::string> user_agent() override;
  // The cookies of the current address, with all their attributes, for the
  // page's download manager.
  std::vector<Json> _download_cookies() override;
  // The files waiting for the next intercepted file chooser.
  std::optional<std::vector<std::string>> upload_list() const;
  void _set_upload_list(std::optional<std::vector<std::string>> paths);
  // Makes `paths` the files of the next file chooser. The first arming of an
  // idle tab registers the chooser handler, then switches interception on;
  // the list is stored last. std::invalid_argument for an empty list, before
  // anything is armed.
  void _arm_upload(std::vector<std::string> paths);

  // The load mode of later loads; the page object also makes it its
  // browser's.
  virtual void _set_load_mode(std::string_view mode);
  // The automatic dialog answer of this tab object, from the next dialog on.
  void _set_alert_auto(AlertAuto automatic);
  AlertAuto _alert_auto() const { return _auto_handle_alert.load(); }

  // ---- screenshots ----
  // The viewport, the whole page or a region, as a file, bytes or base64.
  // Throws std::invalid_argument (`INCORRECT_VAL_`) for a refused format
  // before anything is sent, std::runtime_error (`ZERO_PAGE_SIZE`) for a
  // whole page of no size, the mapped error when the browser refuses, and the
  // file system's error when the file cannot be written.
  Screenshot get_screenshot(const ScreenshotOptions& options = {});
  // The picture taker the kinds replace; `ele` is the element a picture is
  // taken for, unused here.
  Screenshot _get_screenshot(const ScreenshotOptions& options,
                             const BaseElement* ele = nullptr) override;

  // ---- units, made on first use ----
  // The setting unit; the kinds hand out their own kind of it.
  ChromiumBaseSetter& set();
  BaseWaiter& wait();
  // Waits for the document first (up to the base time-out), then the unit.
  PageScroller& scroll();
  PageStates& states();
  TabRect& rect();
  // The action chain, made once; every read first waits for the document
  // (up to the base time-out).
  Actions& actions() override;
  // `rect().size()` of the tab geometry, for a frame too.
  Point _page_size() override;
  PageScroller& _scroller() override { return scroll(); }
  BaseWaiter& _waiter() override { return wait(); }
  void _upload_files(const UploadFiles& files) override;
  Point _box_origin() override { return {0, 0}; }
  Point _screen_point(const std::function<Point()>& reading) override;
  // Held by each mouse or keyboard input sequence (a click's press and
  // release, a chain's step, a typed text) for the whole sequence, so that
  // input from other threads never lands between its events. One per tab: a
  // frame's input goes to its tab's lock. Taken again by the thread that
  // holds it.
  std::unique_lock<std::recursive_mutex> _input_lock() override;
  // The tab's network listener; it opens its own connection when started.
  Listener& listen();

  // What the listener reads of the tab: its id, its target and the browser's
  // "ws://" endpoint.
  std::string listen_tab_id() const override { return tab_id(); }
  std::string listen_target_id() const override { return _target_id(); }
  std::string listen_address() const override;

  // The tab's console capture, on the tab's own connection.
  Console& console();
  // The tab's screen recorder.
  Screencast& screencast();

  // What the console capture and the screen recorder use of the tab.
  std::shared_ptr<Driver> capture_driver() const override { return driver(); }
  Json capture_cdp(std::string_view cmd, Json args = Json::object()) override {
    return _run_cdp(cmd, std::move(args));
  }
  JsResult capture_js(std::string_view script, bool as_expr = false) override {
    return _run_js(script, {}, {.as_expr = as_expr});
  }
  void capture_screenshot(const std::string& folder, const std::string& name) override;
  std::string capture_tmp_path() const override;
  double capture_script_timeout() const override { return _script_timeout(); }
  // ---- storage, cookies, start-up scripts, cache ----
  // The cookies of the current page and its frames, or with `all_domains`
  // every cookie of the browser; each reduced to "name", "value" and
  // "domain" unless `all_info`.
  CookiesList cookies(bool all_domains = false, bool all_info = false);
  // The item's text, null for a missing item, or without `item` (or with an
  // empty one) the whole storage as an object of key to text.
  Json session_storage(std::string_view item = {});
  Json local_storage(std::string_view item = {});
  // Runs `script` at the start of every later document of the tab; its id.
  std::string add_init_js(std::string_view script);
  // Removes one script added here (an unknown id is ignored), or all of them.
  void remove_init_js(std::optional<std::string> script_id = std::nullopt);
  // Clears what the options name. The defaults wipe storage, cache and
  // cookies of every site the browser knows, not only of this tab's page.
  // StorageError for a page whose origin names no storage (a sandboxed one):
  // the steps after that are not carried out.
  void clear_cache(const ClearCacheOptions& options = {});

  // ---- dialogs ----
  // As `_handle_alert`; an answer (accept true or false) then waits for the
  // dialog to close, woken by its closing event, up to the base time-out:
  // after that it gives empty (as when no dialog came), with `_has_alert()`
  // still true.
  std::optional<std::string> handle_alert(std::optional<bool> accept = true,
                                          std::optional<std::string> send = std::nullopt,
                                          std::optional<double> timeout = std::nullopt,
                                          bool next_one = false);
  // Answers the open dialog (accept true/false; empty only reads its text),
  // waiting up to `timeout` for one to appear; with `next_one` stores the
  // answer for the next dialog instead. The dialog's text, or empty when none
  // appeared.
  std::optional<std::string> _handle_alert(std::optional<bool> accept = true,
                                           std::optional<std::string> send = std::nullopt,
                                           std::optional<double> timeout = std::nullopt,
                                           bool next_one = false);

 protected:
  explicit ChromiumBase(std::shared_ptr<BrowserLink> browser);

  // Second phase of construction: the settings hook, then the attachment.
  void _initialize(const std::optional<std::string>& target_id);

  // Hooks and handlers the kinds replace.
  virtual void _d_set_runtime_settings() {}
  virtual void _connect_browser(std::optional<std::string> target_id);
  virtual void _driver_init(const std::string& target_id);
  virtual DocumentRead _get_document(double timeout = 10);
  // Whether the document of a load is read in the background at
  // DOMContentLoaded (see `begin_background_read`); a kind whose document
  // read is its own reads it in place.
  virtual bool _reads_in_background() const { return true; }
  // "loading", "interactive", "complete"; empty when the page's context is
  // gone; "timeout" when it gave no answer within 3 s.
  virtual std::optional<std::string> _js_ready_state();
  virtual std::unique_ptr<BaseWaiter> _make_wait();
  virtual std::unique_ptr<PageScroller> _make_scroll();
  virtual std::unique_ptr<ChromiumBaseSetter> _make_set();
  // The network listener `listen()` makes on first use.
  virtual std::unique_ptr<Listener> _make_listen();
  // The listener once `listen()` made it; null before.
  Listener* _made_listener();
  // The load state, for a kind that rebinds itself to another target.
  LoadTracker& _load_tracker() { return load_; }

  virtual void _onFrameStartedLoading(const Json& params);
  virtual void _onFrameNavigated(const Json& params);
  virtual void _onDomContentEventFired(const Json& params);
  virtual void _onLoadEventFired(const Json& params);
  virtual void _onFrameStoppedLoading(const Json& params);
  virtual void _onFrameAttached(const Json& params);
  virtual void _onFrameDetached(const Json& params);
  virtual void _on_alert_open(const Json& params);
  virtual void _on_alert_close(const Json& params);
  // Puts the pending files into the intercepted chooser, then disarms.
  virtual void _onFileChooserOpened(const Json& params);

  void _forward_or_back(int steps);
  // The object whose dialog record also speaks for this one's dialogs, when
  // there is one: a frame in its owner's process runs its scripts in the
  // owner's document, and the browser reports the dialogs of a frame in a
  // process of its own to the tab that shows them. Null here.
  virtual ChromiumBase* _dialog_peer() const { return nullptr; }
  // Whether a dialog holds the page that `driver` is attached to; asked when
  // the page does not answer.
  virtual bool _dialog_blocks(Driver& driver);
  void _set_frame_id(std::optional<std::string> frame_id);
  // Forgets the connection (a dual-mode page that closed its browser half).
  void _drop_driver();
  // Turns an error record into the mapped exception; returns when `ignore`
  // takes it.
  void _raise(const Json& record, const Ignore& ignore, bool user);
  // Tells the browser which tab holds each frame of `frame_tree`.
  void register_frames(const Json& frame_tree);
  // The DevTools format of a picture asked for as data under `arg` ("png"
  // when none is named); std::invalid_argument (`INCORRECT_VAL_`) for a type
  // other than the four.
  static std::string _picture_data_format(const ShotFormat& format, const char* arg);

  // Set by the kinds' settings hook, before the attachment.
  std::shared_ptr<Timeout> _timeouts;
  std::atomic<LoadMode> _load_mode{LoadMode::normal};
  std::atomic<AlertAuto> _auto_handle_alert{AlertAuto::unset};

  const std::shared_ptr<BrowserLink> _browser;
  std::atomic<bool> _disconnect_flag{false};

 private:
  // Registers a handler that reaches this object only while it lives and
  // keeps an error inside one handler from going anywhere else.
  void on_event(const std::shared_ptr<Driver>& driver, const char* event,
                void (ChromiumBase::*handler)(const Json&), bool immediate = false);
  // Reads the document bounded by the current load's deadline.
  bool read_bounded();
  // Waits, up to the base time-out, until the document the tab is on its way
  // to has committed (or has been read), unless a dialog waits for the
  // caller's answer.
  void await_document_read();
  // The document read of DOMContentLoaded, sent without waiting for its
  // answers: a page that has just loaded answers no command before it has
  // rendered, and the load event comes before that. The loading ends as soon
  // as the read's commands are out, as every later command reaches the page
  // after them; `_root_id` waits for the root object they bring. False when
  // another read runs or there is no connection. With `ends_loading` off the
  // loading goes on: the read only gives scripts the document as it stands.
  bool begin_background_read(bool ends_loading = true);
  // The root object read in place, tried again while `read` has time left,
  // for a background read that failed.
  void read_root_again(const std::shared_ptr<BackgroundRead>& read) const;
  // Takes the root of read number `number` unless a later read's root is
  // there already. Called with mutex_ held.
  void keep_root(std::uint64_t number, std::string root, std::string loader) const;
  // Whether the root `_root_id` hands out belongs to a document the main
  // frame has since left, with no read of the new one under way.
  bool root_is_stale() const;
  void schedule_stopper();
  void stopper_loop(std::stop_token stop);
  // Guards driver_, frame_id_, root_id_, alert_, upload_list_ and init_jss_.
  mutable std::mutex mutex_;
  std::vector<std::string> init_jss_;  // start-up scripts added, in order
  std::shared_ptr<Driver> driver_;
  std::optional<std::string> frame_id_;
  mutable std::optional<std::string> root_id_;
  // Every document read gets the next number; root_id_ holds the root of read
  // number root_read_, so an older read that answers late never replaces a
  // newer root. background_read_: the latest read begun in the background,
  // until `_root_id` has taken what it brought. All guarded by mutex_.
  std::uint64_t reads_begun_ = 0;
  mutable std::uint64_t root_read_ = 0;
  // root_loader_: the loader of the document committed when the read of
  // root_id_ began.
  mutable std::string root_loader_;
  mutable std::shared_ptr<BackgroundRead> background_read_;
  std::shared_ptr<Alert> alert_;
  std::optional<std::vector<std::string>> upload_list_;

  // Fed by the event thread and by the commands that start or stop a load;
  // the load waits wake at each of its changes instead of only at the end of
  // their polling slice, which stays their longest sleep.
  LoadTracker load_;
  // Written by the immediate event thread, polled by callers; each change is
  // announced on alert_cv_ (under alert_mutex_).
  std::atomic<bool> has_alert_{false};
  // Dialog openings of the connection the opening handler has taken, counted
  // on from the connection's count at the attachment; guarded by
  // alert_mutex_, a rise announced on alert_cv_.
  std::uint64_t dialogs_taken_ = 0;
  std::mutex alert_mutex_;
  std::condition_variable alert_cv_;
  // The attachment found a dialog open and could not read the document; the
  // dialog's closing reads it.
  std::atomic<bool> document_owed_{false};
  // The load state when the dialog was found; guarded by mutex_.
  LoadTicket owed_since_;
  // How long a page has to answer before the attachment asks whether a
  // dialog holds it.
  static constexpr double kResponsiveWait = 1.0;

  // Units, each made once under its own lock: wait_mutex_ guards wait_,
  // set_mutex_ set_, scroll_mutex_ scroll_, listen_mutex_ listen_,
  // states_mutex_ states_, rect_mutex_ rect_, capture_mutex_ console_ and
  // screencast_, actions_mutex_ actions_.
  std::mutex wait_mutex_, set_mutex_, scroll_mutex_, listen_mutex_, states_mutex_, rect_mutex_,
      capture_mutex_, actions_mutex_;
  std::unique_ptr<BaseWaiter> wait_;
  std::unique_ptr<ChromiumBaseSetter> set_;
  std::unique_ptr<PageScroller> scroll_;
  std::unique_ptr<Listener> listen_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Screencast> screencast_;
  std::unique_ptr<PageStates> states_;
  std::unique_ptr<TabRect> rect_;
  std::unique_ptr<Actions> actions_;
  std::recursive_mutex input_mutex_;

  // The eager mode's stoppers: one deadline per main-frame load start, served
  // by one thread of this object. stopper_mutex_ guards stopper_deadlines_ and
  // the start of stopper_; stopper_cv_ is notified when a deadline is added.
  std::mutex stopper_mutex_;
  std::condition_variable_any stopper_cv_;
  std::vector<double> stopper_deadlines_;
  std::jthread stopper_;
};

// Acknowledges the browser's privacy notice shown in target `tid`; never
// throws.
void close_privacy_dialog(ChromiumBase& page, const std::string& tid);

}  // namespace automation
