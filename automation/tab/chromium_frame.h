// A frame used as a page: an `iframe` or `frame` element whose document is
// driven like a tab's (scripts, element search, load state), while element
// operations (attributes, geometry, relatives) act on the frame element in
// the page that contains it. One object per frame id (while
// Settings::singleton_tab_obj() is on).
//
//   Found f = tab->get_frame("#main");
//   auto frame = f.as<ChromiumFrame>();
//   frame->ele("#inside")->click();
//   frame->frame_ele()->attr("src");
//
// A frame is of one of two kinds, decided when it is bound and again when it
// is rebound: a same-process frame talks to the target of the page that
// contains it (its document element belongs to that page), a cross-origin
// frame to a target of its own (its document element belongs to the frame).
// When the frame navigates across origins or its target goes away, the frame
// rebinds itself on its connection's immediate thread; the fields that a
// rebinding replaces sit under the frame's lock, and every accessor below may
// be called from any thread. An operation takes one snapshot of them
// (`_binding`) and uses it throughout.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/base/script_threads.h"
#include "automation/elements/chromium_element.h"
#include "automation/tab/chromium_base.h"
#include "common/json.h"
#include "common/value.h"

namespace automation {

// What a rebinding replaces, read together.
struct FrameBinding {
  std::shared_ptr<ChromiumElement> frame_ele;  // in the owner's document
  std::shared_ptr<ChromiumElement> doc_ele;    // the frame's document node
  bool diff_domain = false;                    // cross-origin: a target of its own
  std::string frame_id;
};

class FrameFace;

class ChromiumFrame : public ChromiumBase, public FrameItem {
 public:
  // The frame object of frame element `ele` of `owner` (a page, tab or frame;
  // `ele` belongs to it). `info`: the element's "DOM.describeNode" reply
  // when the caller has it (null or empty: it is described here). With the
  // singleton switch on, the registered object of the frame id once it is
  // bound (WaitTimeoutError when it is not bound within
  // Settings::browser_connect_timeout(); its failed binding throws here
  // too); otherwise a new one, which replaces the registered one. Throws
  // common::KeyError when the element shows no frame id, and what binding
  // throws, leaving nothing registered.
  static std::shared_ptr<ChromiumFrame> create(const std::shared_ptr<ChromiumBase>& owner,
                                               const std::shared_ptr<ChromiumElement>& ele,
                                               const Json& info = nullptr);
  // The object registered for `frame_id`, if any.
  static std::shared_ptr<ChromiumFrame> _find(const std::string& frame_id);
  // Unregisters every frame whose top-level tab is `tab`: the frames hold
  // their owners, and would keep a closed tab alive.
  static void _drop_frames_of(const ChromiumBase& tab);

  ~ChromiumFrame() override;

  // ---- binding; each accessor is safe from any thread ----
  FrameBinding _binding() const;
  // The frame element, an element of `_target_page()`.
  std::shared_ptr<ChromiumElement> frame_ele() const;
  // The frame's document as an element: of the owner for a same-process
  // frame, of the frame itself for a cross-origin one.
  std::shared_ptr<ChromiumElement> doc_ele() const;
  bool _is_diff_domain() const;
  // The page, tab or frame through which the frame element is reached.
  const std::shared_ptr<ChromiumBase>& _target_page() const { return target_page_; }
  // The top-level page or tab that holds the frame at any depth.
  const std::shared_ptr<ChromiumBase>& tab() const { return tab_; }
  const std::shared_ptr<ChromiumBase>& _tab() const { return tab_; }
  std::shared_ptr<ChromiumBase> _holding_tab() const override { return tab_; }
  // The frame element's backend node id, which survives its document.
  std::int64_t _backend_id() const { return backend_id_; }
  // True while a rebinding runs.
  bool _reloading() const { return reloading_.load(); }
  // True once a rebinding found the frame element gone: the frame stays
  // disconnected for good.
  bool _is_lost() const { return lost_.load(); }
  // Whether the frame's id occurs in the frame tree of `_target_page()`'s
  // target (a same-process frame).
  bool _is_inner_frame();

  // "<ChromiumFrame tag name='value' ...>"
  std::string to_string() const;
  // Equal to any page object whose frame id is this frame's.
  bool operator==(const ChromiumBase& other) const;

  // ---- the frame element's face ----
  // The page, tab or frame whose document holds the frame element.
  std::shared_ptr<BasePage> owner() const;
  std::string tag();
  std::optional<std::string> link();
  common::Value attrs();
  std::string xpath();
  std::string css_path();
  std::shared_ptr<ShadowRoot> sr();
  std::shared_ptr<ShadowRoot> shadow_root() { return sr(); }
  std::string _obj_id() const;
  std::int64_t _node_id() const;
  std::optional<std::string> attr(std::string_view name);
  JsResult property(std::string_view name);
  // Unlike the element's, returns nothing.
  void remove_attr(std::string_view name);
  std::string style(std::string_view style, std::string_view pseudo_ele = {});

  // Relatives of the frame element in the owner's document.
  Found parent(LocOrInt level_or_loc = 1, int index = 1, std::optional<double> timeout = 0);
  Found prev(LocOrInt locator = "", int index = 1, std::optional<double> timeout = 0,
             bool ele_only = true);
  Found next(LocOrInt locator = "", int index = 1, std::optional<double> timeout = 0,
             bool ele_only = true);
  Found before(LocOrInt locator = "", int index = 1, std::optional<double> timeout = std::nullopt,
               bool ele_only = true);
  Found after(LocOrInt locator = "", int index = 1, std::optional<double> timeout = std::nullopt,
              bool ele_only = true);
  ChromiumElementsList prevs(const Locator& locator = "", std::optional<double> timeout = 0,
                             bool ele_only = true);
  ChromiumElementsList nexts(const Locator& locator = "", std::optional<double> timeout = 0,
                             bool ele_only = true);
  ChromiumElementsList befores(const Locator& locator = "",
                               std::optional<double> timeout = std::nullopt, bool ele_only = true);
  ChromiumElementsList afters(const Locator& locator = "",
                              std::optional<double> timeout = std::nullopt, bool ele_only = true);

  // ---- the page face: the frame's document ----
  // Its location; empty when the script fails in the page.
  std::optional<std::string> url() override;
  // The text of its first title element; empty when it has none (after the
  // base time-out).
  std::optional<std::string> title() override;
  // The frame element's start tag, the document's HTML and the end tag.
  std::string html() override;
  std::string inner_html();
  Found active_ele();
  // The element children of the document node (1 for a loaded document).
  int child_count();
  // The id of the tab that holds the frame, not of the frame's own target.
  std::string tab_id() const override;
  // A click in the frame is its tab's click: its downloads are the browser's
  // own in the page object's frames, and it opens dual-mode tabs from a
  // dual-mode tab's frames.
  bool _is_page_object() const override { return tab_->_is_page_object(); }
  bool _opens_mix_tabs() const override { return tab_->_opens_mix_tabs(); }
  std::optional<std::string> download_path() const override;
  // Reloads the document; returns at once.
  void refresh();
  // A script beginning "this.scrollIntoView" runs on the frame element in
  // the owner's document; any other with the frame's document as `this`
  // (`run_js` comes here too).
  JsResult _run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                   const JsOptions& options = {}) override;
  // Lookups inside the frame's document, once it has loaded; the elements
  // found belong to the owner of `doc_ele()`. `relative` has no effect.
  Lookup _find_elements(const Locator& locator, double timeout, std::optional<int> index,
                        bool relative, std::optional<bool> raise_err) override;

  // The remote object id of the frame's document, once read.
  std::optional<std::string> _root_id() const override;

  // What the network listener reads: the top-level tab's id, the target of
  // the frame's own connection.
  std::string listen_tab_id() const override;
  std::string listen_target_id() const override;

  // The frame element, as a list item reads it.
  std::shared_ptr<BaseParser> _item_element() const override { return frame_ele(); }
  std::string _item_source_html() override { return inner_html(); }
  // For a frame with a target of its own: its content box in the viewport
  // of the page holding its frame element (at any depth); otherwise its
  // page's origin.
  Point _box_origin() override;
  // A frame with a target of its own places its viewport inside its frame
  // element's content box; any other on its own viewport location.
  Point _screen_point(const std::function<Point()>& reading) override;
  // What `->` on a found frame reaches (see FrameFace), made on first use.
  CorvaneElement* _element_face() override;

  // A dialog open for the frame, as its dialog peer's record says.
  bool _has_alert() const override;
  bool _alert_blocks_script(double timeout) override;

  // The frame's connection ended without a rebinding stopping it: nothing
  // waits for its load any more.
  void _on_disconnect() override;

  // ---- units (chromium_frame_units.cpp) ----
  // The frame's units, each made on first use and kept for the frame's life,
  // through every rebinding: a unit holds only the frame and reads the
  // frame's current element, document and kind at each call.
  class ChromiumFrameSetter& set();
  class FrameWaiter& wait();
  // Waits for the frame's document first (up to the base time-out).
  class FrameScroller& scroll();
  FrameStates& states();
  FrameRect& rect();
  class FrameListener& listen();
  // A same-process frame's own frame id, whose requests alone its listener
  // passes on; empty for a cross-origin frame (its target is its own).
  std::optional<std::string> listen_frame_filter() const override;

  // Static lookups in the frame's document (see `make_session_ele`), once the
  // frame's own lookup has seen the locator there within `timeout` (empty:
  // the base time-out): a search of the target would not see into a frame
  // that shares its tab's target.
  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  FoundList s_eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;

  // The picture of the frame as the page that holds it shows it: its frame
  // element's (by default "iframe.jpg" or "frame.jpg" when neither a name
  // nor data is asked for).
  Screenshot get_screenshot(const EleScreenshotOptions& options = {});
  // The picture of `ele`, an element of this frame. A same-process frame
  // takes it as the tab core does. A cross-origin frame checks the picture
  // type first (std::invalid_argument, INCORRECT_VAL_, before anything
  // moves), brings its frame element and then `ele` into view, and cuts the
  // element from the tab's own screenshot: at the frame element's content
  // box plus the element's place in the frame's viewport, shifted by the
  // tab's scroll offsets. Nothing is put into the tab's page. Without an
  // element it gives the frame element's picture.
  Screenshot _get_screenshot(const ScreenshotOptions& options,
                             const BaseElement* ele = nullptr) override;

 protected:
  std::unique_ptr<BaseWaiter> _make_wait() override;
  std::unique_ptr<PageScroller> _make_scroll() override;
  std::unique_ptr<ChromiumBaseSetter> _make_set() override;
  std::unique_ptr<Listener> _make_listen() override;

 private:
  std::mutex face_mutex_;  // guards the first making of face_
  std::shared_ptr<FrameFace> face_;
  std::mutex frame_units_mutex_;  // guards the first making of frame_states_, frame_rect_
  std::unique_ptr<FrameStates> frame_states_;
  std::unique_ptr<FrameRect> frame_rect_;

 protected:
  ChromiumFrame(std::shared_ptr<BrowserLink> browser, std::shared_ptr<ChromiumBase> owner,
                std::shared_ptr<ChromiumElement> ele);
  friend class ChromiumBase;  // create<T>()

  // The binding of a new object from its frame element's described node:
  // kind, document element, attachment.
  void _bind(const Json& node);
  void _d_set_runtime_settings() override;
  void _driver_init(const std::string& target_id) override;
  DocumentRead _get_document(double timeout = 10) override;
  bool _reads_in_background() const override { return false; }
  std::optional<std::string> _js_ready_state() override;
  void _onFrameDetached(const Json& params) override;
  void _onInspectorDetached(const Json& params);
  // A same-process frame's owner, a cross-origin frame's tab.
  ChromiumBase* _dialog_peer() const override;
  // Rebinds the object to its frame element after a detach; runs on the
  // connection's immediate thread.
  void _reload();

 private:
  // A document read's result: an element of the owner, or (`own`) of the
  // frame itself, kept as ids only.
  void set_document(std::shared_ptr<ChromiumElement> doc, bool own);
  void retarget_listener(const std::string& target_id);
  // The rebinding found no frame element: stopped for good.
  void mark_lost();
  // The content document of the frame element described by `node`, as an
  // element of the owner.
  std::shared_ptr<ChromiumElement> content_document(Json node);

  const std::shared_ptr<ChromiumBase> target_page_;
  const std::shared_ptr<ChromiumBase> tab_;
  const std::int64_t backend_id_;
  std::string registered_id_;  // the registry key; set before the object is shared

  // Guards frame_ele_, doc_ele_, doc_ids_, root_id_ and diff_domain_; the
  // frame id lives in the tab core's own field and is written only while
  // this lock is held, so that `_binding` reads all of them as one.
  mutable std::mutex binding_mutex_;
  std::shared_ptr<ChromiumElement> frame_ele_;
  std::shared_ptr<ChromiumElement> doc_ele_;  // same-process: of the owner
  NodeIds doc_ids_;  // cross-origin: the frame's own document (no element held: a cycle)
  std::optional<std::string> root_id_;
  bool diff_domain_ = false;

  std::atomic<bool> created_{false};          // binding began
  std::atomic<bool> bound_{false};            // bound once
  std::atomic<bool> reloading_{false};        // a rebinding runs
  std::atomic<bool> lost_{false};             // the frame element is gone
  std::atomic<bool> settings_copied_{false};  // the owner's settings were taken once
  // Rebindings after a connection that closed by itself; last, so that they
  // are joined before anything they use goes.
  ScriptThreads rebinders_;
};

// A frame object as an element, for `->` on a lookup's result: the frame
// element's face (tag, attributes, paths, texts and relatives, in the page
// that holds it) and the frame's page face (lookups, HTML, the child count,
// on its document), each answered as the frame object answers it. The frame
// owns its face; the face holds the frame weakly.
class FrameFace final : public CorvaneElement {
 public:
  explicit FrameFace(const std::shared_ptr<ChromiumFrame>& frame);

  double timeout() const override;
  Found ele(const Locator& locator, int index = 1,
            std::optional<double> timeout = std::nullopt) override;
  FoundList eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  std::string html() override;
  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  FoundList s_eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  Lookup _ele(const Locator& locator, const LookupArgs& args) override;
  Lookup _find_elements(const Locator& locator, double timeout, std::optional<int> index,
                        bool relative, std::optional<bool> raise_err) override;
  int child_count() override;
  std::string inner_html() override;

  std::optional<std::string> text() override;
  std::optional<std::string> raw_text() override;
  std::string tag() override;
  common::Value attrs() override;
  std::optional<std::string> attr(std::string_view name) override;
  std::optional<std::string> link() override;
  std::string css_path() override;
  std::string xpath() override;
  FoundList comments() override;
  std::string _get_ele_path(bool xpath = true) override;

 protected:
  Found _relative(Relative op, const LocOrInt& locator, int index, std::optional<double> timeout,
                  bool ele_only) override;
  FoundList _relatives(Relatives op, const Locator& locator, std::optional<double> timeout,
                       bool ele_only) override;
  std::vector<std::string> _texts(bool text_node_only) override;

 private:
  // The frame; ElementLostError once it has gone.
  std::shared_ptr<ChromiumFrame> frame() const;

  std::weak_ptr<ChromiumFrame> frame_;
};

}  // namespace automation
