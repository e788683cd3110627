// Typing, clearing, focus, checkboxes and file inputs of browser elements on
// real headless Chromium: what the page's fields hold and which events the
// page saw, with the commands counted at the wire by the relay.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/elements/shadow_root.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/keys.h"
#include "tests/automation/relayed_tab_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using automation::ChromiumElement;
namespace Keys = automation::Keys;
using automation::Settings;

// Every field logs its key, input, change, click and submit events; `plain`
// cannot take the focus and has a focus() of its own that says when it ran.
constexpr const char* kPage = R"html(<!DOCTYPE html><html><body>
<form id=f><input id=t name=t><input id=s type=submit value=go></form>
<textarea id=a></textarea>
<input id=c type=checkbox>
<input id=files type=file multiple>
<div id=plain>plain</div>
<input id=hidden style="display: none">
<input id=off disabled value=was>
<div style="display: none"><input id=inside value=was></div>
<span id=words>words</span>
<input id=ro readonly value=fixed>
<div id=host></div>
<script>
// A field inside a closed shadow root: the host is what its document
// sees focused.
const inner = document.getElementById('host').attachShadow({mode: 'closed'});
inner.innerHTML = '<input id=deep>';
window.deep = inner.getElementById('deep');
window.log = [];
const note = (e) => log.push({type: e.type, id: e.target.id, key: e.key || '',
                              keyCode: e.keyCode || 0, ctrl: !!e.ctrlKey, trusted: e.isTrusted});
for (const t of ['keydown', 'input', 'change', 'click', 'submit'])
  document.addEventListener(t, note, true);
document.getElementById('f').addEventListener('submit', (e) => e.preventDefault());
document.getElementById('plain').focus = () => log.push({type: 'focus()', id: 'plain'});
</script></body></html>)html";

class ElementInput : public testing_support::RelayedTabTest {
 protected:
  static void SetUpTestSuite() { start_suite("/form", kPage); }
  static void TearDownTestSuite() { stop_suite(); }

  void SetUp() override {
    Settings::set_language("en");
    RelayedTabTest::SetUp();
    tab_->run_cdp("Page.bringToFront");
  }

  Json read(const std::string& expression, const std::vector<automation::ScriptArg>& args = {}) {
    return tab_->run_js("return " + expression + ";", args).to_json();
  }
  // The page's events of `type` since the log was last emptied.
  std::vector<Json> events(const std::string& type) {
    std::vector<Json> out;
    for (const auto& e : read("window.log")) {
      if (e.at("type") == type) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> keys_down() {
    std::vector<std::string> out;
    for (const auto& e : events("keydown")) out.push_back(e.at("key").get<std::string>());
    return out;
  }
  void reset(const std::string& id, const std::string& value) {
    // Each case starts unfocused, with the caret at the end, wherever an
    // earlier case left it.
    tab_->run_js(R"(const e = document.getElementById(arguments[0]);
        if (document.activeElement) document.activeElement.blur();
        e.value = arguments[1];
        e.setSelectionRange(e.value.length, e.value.length);
        window.log = [];)",
                 {id, value});
  }
};

// One call on a field holding `start`, and what it leaves.
struct InputCase {
  const char* name;
  const char* id;
  const char* start;
  std::function<void(ChromiumElement&)> act;
  const char* value;
  std::vector<std::string> keys;  // keydown events, in order
  std::size_t changes;            // change events (a submission fires one for a typed value)
  bool submitted;
};

TEST_F(ElementInput, InputAndClear) {
  const std::string canary =
      "say \"hi\"; back\\slash\nline two </script><script>window.pwned=1</script>"
      "\";window.pwned=1;//";
  const std::vector<InputCase> cases = {
      {"text is inserted",
       "t",
       "",
       [](ChromiumElement& e) { e.input("hello"); },
       "hello",
       {},
       0,
       false},
      {"text ending in a line feed submits",
       "t",
       "",
       [](ChromiumElement& e) { e.input("world\n"); },
       "world",
       {"Enter"},
       1,
       true},
      {"clear replaces",
       "t",
       "old",
       [](ChromiumElement& e) { e.input("new", true); },
       "new",
       {"Control", "a", "Delete"},
       0,
       false},
      {"a submit value never clears",
       "t",
       "keep",
       [](ChromiumElement& e) { e.input(Keys::ENTER, true); },
       "keep",
       {"Enter"},
       0,
       true},
      {"a line feed alone never clears",
       "t",
       "keep",
       [](ChromiumElement& e) { e.input("\n", true); },
       "keep",
       {"Enter"},
       0,
       true},
      {"an editing key moves the caret",
       "t",
       "ac",
       [](ChromiumElement& e) {
         e.input(Keys::LEFT);
         e.input("b");
       },
       "abc",
       {"ArrowLeft"},
       0,
       false},
      {"backspace deletes one character",
       "t",
       "abc",
       [](ChromiumElement& e) { e.input(Keys::BACKSPACE); },
       "ab",
       {"Backspace"},
       0,
       false},
      {"a number is typed as its text",
       "t",
       "",
       [](ChromiumElement& e) {
         e.input(12);
         e.input(1.5);
       },
       "121.5",
       {"1", "2", "1", ".", "5"},
       0,
       false},
      {"a sequence by script is joined, one change",
       "t",
       "x",
       [](ChromiumElement& e) {
         e.input({"ab", "cd"}, false, true);
       },
       "abcd",
       {},
       1,
       false},
      {"by script with clear: two changes",
       "t",
       "x",
       [](ChromiumElement& e) { e.input("new", true, true); },
       "new",
       {},
       2,
       false},
      {"by script the value arrives exactly",
       "a",
       "",
       [&](ChromiumElement& e) { e.input(canary, false, true); },
       canary.c_str(),
       {},
       1,
       false},
      {"clear by keys",
       "t",
       "abc",
       [](ChromiumElement& e) { e.clear(); },
       "",
       {"Control", "a", "Delete"},
       0,
       false},
      {"clear by script", "a", "abc", [](ChromiumElement& e) { e.clear(true); }, "", {}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = element(std::string("#") + c.id);
    reset(c.id, c.start);
    c.act(*field);
    EXPECT_EQ(read("document.getElementById(arguments[0]).value", {c.id}), c.value);
    EXPECT_EQ(keys_down(), c.keys);
    EXPECT_EQ(events("change").size(), c.changes);
    EXPECT_EQ(events("submit").size(), c.submitted ? 1u : 0u);
    for (const auto& e : read("window.log")) {
      EXPECT_TRUE(e.value("trusted", true) || e.at("type") == "change") << e.dump();
    }
  }
  EXPECT_TRUE(read("window.pwned").is_null());
}

TEST_F(ElementInput, ChecksBothWaysAndLeavesAMatchingBoxAlone) {
  auto box = element("#c");
  struct Step {
    bool uncheck;
    bool by_js;
    bool checked_after;
    std::size_t clicks;
    std::size_t changes;
  };
  const Step steps[] = {
      {false, false, true, 1, 1},  // checks by a click
      {false, false, true, 0, 0},  // already checked: nothing
      {false, true, true, 0, 0},   // the same by script
      {true, false, false, 1, 1},  // unchecks by a click
      {true, true, false, 0, 0},   // already unchecked: nothing
      {false, true, true, 0, 1},   // checks by script: a change, no click
      {true, true, false, 0, 1},   // unchecks by script
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << "uncheck " << s.uncheck << " by_js " << s.by_js);
    tab_->run_js("window.log = [];");
    EXPECT_EQ(box->check(s.uncheck, s.by_js), box);
    EXPECT_EQ(read("document.getElementById('c').checked"), s.checked_after);
    EXPECT_EQ(events("click").size(), s.clicks);
    EXPECT_EQ(events("change").size(), s.changes);
  }
}

TEST_F(ElementInput, FocusFallsBackWhereDevToolsRefuses) {
  auto field = element("#t");
  EXPECT_EQ(field->focus(), field);
  EXPECT_EQ(read("document.activeElement.id"), "t");

  // A plain div takes no focus: DevTools refuses, and the page's own focus()
  // runs instead.
  auto plain = element("#plain");
  relay_->clear();
  tab_->run_js("window.log = [];");
  plain->focus();
  EXPECT_EQ(relay_->count("DOM.focus", target_), 1u);
  EXPECT_EQ(events("focus()").size(), 1u);
  EXPECT_TRUE(events("click").empty());

  // The focus step of typing clicks it instead, and the click gives it no
  // focus either.
  tab_->run_js("window.log = [];");
  EXPECT_THROW(plain->_input_focus(), automation::ElementNotFocusableError);
  EXPECT_TRUE(events("focus()").empty());
  ASSERT_EQ(events("click").size(), 1u);
  EXPECT_EQ(events("click")[0].at("id"), "plain");
}

// Keys go wherever the focus is: typing into an element that does not take
// it sends none, instead of typing into the field focused before.
TEST_F(ElementInput, AnElementThatTakesNoFocusGetsNoKeys) {
  tab_->set().timeouts(0.5);  // the click fallback waits for a usable element
  const struct {
    const char* id;
    std::function<void(ChromiumElement&)> act;
  } rows[] = {
      {"off", [](ChromiumElement& e) { e.input("SECRET"); }},
      {"off", [](ChromiumElement& e) { e.input("SECRET", true); }},
      {"off", [](ChromiumElement& e) { e.clear(); }},
      {"inside", [](ChromiumElement& e) { e.input("SECRET"); }},
      {"inside", [](ChromiumElement& e) { e.clear(); }},
      {"words", [](ChromiumElement& e) { e.input("SECRET"); }},
      {"words", [](ChromiumElement& e) { e.input(Keys::BACKSPACE, true); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    auto target = element(std::string("#") + row.id);
    // Another field holds the focus and a text.
    reset("t", "mine");
    tab_->run_js("document.getElementById('t').focus();");
    relay_->clear();
    try {
      row.act(*target);
      ADD_FAILURE() << "no error";
    } catch (const automation::ElementNotFocusableError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text, "\nThe element does not take the keyboard focus, so no key was sent to it: " +
                          target->to_string() + "\nVersion: 4.1.1.2");
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    }
    // The click of the focus step may press the mouse; no key goes out.
    EXPECT_EQ(relay_->count("Input.insertText", target_), 0u);
    EXPECT_EQ(relay_->count("Input.dispatchKeyEvent", target_), 0u);
    EXPECT_EQ(read("document.getElementById('t').value"), "mine");
    EXPECT_TRUE(keys_down().empty());
  }
  EXPECT_EQ(read("document.getElementById('off').value"), "was");
  EXPECT_EQ(read("document.getElementById('inside').value"), "was");
  EXPECT_EQ(read("document.getElementById('words').textContent"), "words");
}

// Elements that do take the focus are typed into as before: a field inside
// a shadow root through its host's tree, and a read-only field, which holds
// the focus while the browser refuses the text.
TEST_F(ElementInput, FocusedFieldsOfEveryKindAreTypedInto) {
  auto deep =
      std::dynamic_pointer_cast<ChromiumElement>(tab_->run_js("return window.deep;").object());
  ASSERT_TRUE(deep);
  reset("t", "mine");
  EXPECT_EQ(deep->input("below"), deep);
  EXPECT_EQ(read("window.deep.value"), "below");

  auto ro = element("#ro");
  reset("t", "mine");
  tab_->run_js("document.getElementById('t').focus();");
  EXPECT_EQ(ro->input("SECRET"), ro);
  EXPECT_EQ(read("document.activeElement.id"), "ro");
  EXPECT_EQ(read("document.getElementById('ro').value"), "fixed");
  EXPECT_EQ(read("document.getElementById('t').value"), "mine");
  EXPECT_EQ(ro->input("x", true), ro);
  EXPECT_EQ(read("document.getElementById('ro').value"), "fixed");
}

TEST_F(ElementInput, AFailedClickableWaitRaisesOnlyWhenAsked) {
  auto hidden = element("#hidden");
  // Ignored by default: typing goes ahead after the half second, and finds
  // that the element cannot take the focus.
  EXPECT_THROW(hidden->input("x"), automation::ElementNotFocusableError);

  struct Raising {
    Raising() { Settings::set_raise_when_wait_failed(true); }
    ~Raising() { Settings::set_raise_when_wait_failed(false); }
  } raising;
  relay_->clear();
  EXPECT_THROW(hidden->input("y"), automation::WaitTimeoutError);
  for (const auto& m : relay_->methods(target_)) {
    EXPECT_FALSE(m.starts_with("Input.") || m == "DOM.focus") << m;
  }
}

TEST_F(ElementInput, FileInputGetsAbsolutePathsInOneCommand) {
  testing_support::WorkDir dir;
  dir.write("one.txt", "1");
  std::filesystem::create_directories(dir.path() / "sub");
  dir.write("sub/two.txt", "2");
  const std::string absolute = (dir.path() / "sub" / "two.txt").string();
  auto input = element("#files");

  // Two paths in one text, one of them relative to the working folder.
  relay_->clear();
  EXPECT_EQ(input->input("one.txt\n" + absolute, true, true), input);
  EXPECT_EQ(read("Array.from(document.getElementById('files').files).map(f => f.name)"),
            Json({"one.txt", "two.txt"}));
  ASSERT_EQ(relay_->count("DOM.setFileInputFiles", target_), 1u);
  for (const auto& c : relay_->commands(target_)) {
    if (c.method != "DOM.setFileInputFiles") continue;
    EXPECT_EQ(c.params.at("files"), Json({(dir.path() / "one.txt").string(), absolute}));
    EXPECT_EQ(c.params.at("backendNodeId"), input->_backend_id());
  }
  // No key, script value or change of the typing ways ran.
  EXPECT_EQ(relay_->count("Input.insertText", target_), 0u);
  EXPECT_EQ(relay_->count("Input.dispatchKeyEvent", target_), 0u);

  // A sequence of paths; a relative path is not normalised.
  relay_->clear();
  input->_set_file_input(std::vector<std::string>{"sub/../one.txt"});
  EXPECT_EQ(read("Array.from(document.getElementById('files').files).map(f => f.name)"),
            Json({"one.txt"}));
  for (const auto& c : relay_->commands(target_)) {
    if (c.method != "DOM.setFileInputFiles") continue;
    EXPECT_EQ(c.params.at("files"), Json({(dir.path() / "sub/../one.txt").string()}));
  }

  // A path that names no file is refused with that path before anything
  // is sent; the input keeps what it held.
  for (const auto& given : {std::string("one.txt\nmissing.txt"), std::string("missing.txt")}) {
    SCOPED_TRACE(given);
    relay_->clear();
    try {
      input->input(given);
      ADD_FAILURE() << "accepted";
    } catch (const std::filesystem::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::no_such_file_or_directory));
      EXPECT_EQ(e.path1(), dir.path() / "missing.txt");
      EXPECT_STREQ(e.what(), std::filesystem::filesystem_error(
                                 "no file to upload at " + (dir.path() / "missing.txt").string(),
                                 e.path1(), e.code())
                                 .what());
    }
    EXPECT_EQ(relay_->count("DOM.setFileInputFiles", target_), 0u);
    EXPECT_EQ(read("Array.from(document.getElementById('files').files).map(f => f.name)"),
              Json({"one.txt"}));
  }

  // An element that is no file input: the browser's refusal passes out.
  EXPECT_THROW(element("#t")->_set_file_input("one.txt"), automation::BaseError);
}

// Elements that do not take the focus themselves but whose keys still reach
// them: editable content inside an editor, whose editing host takes the
// focus, and a label, whose control does.
constexpr const char* kHeldPage = R"html(<!DOCTYPE html><html><body>
<div id=editor contenteditable><p id=para><br></p></div>
<div contenteditable><p id=island contenteditable=false>fixed</p><p><br></p></div>
<div id=outer contenteditable><div contenteditable><p id=nested><br></p></div></div>
<label id=wrap>Name <input id=wrapped></label>
<label id=named for=field>Field</label><input id=field value=old>
<label id=lonely>no control</label>
<label id=offlabel for=offfield>off</label><input id=offfield disabled>
<div id=box tabindex=0><p id=inbox>not editable</p></div>
<div id=host></div>
<iframe id=frame srcdoc="<div contenteditable><p id=inframe><br></p></div>"></iframe>
<iframe id=away></iframe>
<input id=other>
<script>
// The same server under another site: a frame with a target of its own.
document.getElementById('away').src = 'http://localhost:' + location.port + '/editor';
document.getElementById('host').attachShadow({mode: 'open'}).innerHTML =
    '<div contenteditable><p id=inshadow><br></p></div>';
</script></body></html>)html";

class HeldFocus : public testing_support::RelayedTabTest {
 protected:
  static void SetUpTestSuite() {
    start_suite("/held", kHeldPage);
    server_->server().Get("/editor", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<div contenteditable><p id=away><br></p></div>", "text/html");
    });
  }
  static void TearDownTestSuite() { stop_suite(); }
  void SetUp() override {
    Settings::set_language("en");
    RelayedTabTest::SetUp();
    tab_->run_cdp("Page.bringToFront");
    tab_->set().timeouts(0.5);  // the click fallback waits for a usable element
  }
  Json read(const std::string& expression) {
    return tab_->run_js("return " + expression + ";").to_json();
  }
  std::shared_ptr<automation::ChromiumFrame> frame(const std::string& locator) {
    auto f = tab_->get_frame(locator).as<automation::ChromiumFrame>();
    EXPECT_TRUE(f) << locator;
    return f;
  }
  std::shared_ptr<ChromiumElement> in_frame(const std::string& frame_locator,
                                            const std::string& locator) {
    auto f = frame(frame_locator);
    return f ? f->ele(locator).as<ChromiumElement>() : nullptr;
  }
  std::shared_ptr<ChromiumElement> in_shadow(const std::string& locator) {
    return element("#host")->shadow_root()->ele(locator).as<ChromiumElement>();
  }
};

TEST_F(HeldFocus, KeysReachEditorContentAndLabelledFields) {
  const std::string frame_doc = "document.getElementById('frame').contentDocument";
  const std::string shadow = "document.getElementById('host').shadowRoot";
  const struct {
    const char* name;
    std::function<std::shared_ptr<ChromiumElement>()> find;
    std::function<void(ChromiumElement&)> act;
    std::string reading;  // a page expression; empty: the other site's frame reads
    std::string after;
  } rows[] = {
      {"a paragraph of an editor", [&] { return element("#para"); },
       [](ChromiumElement& e) { e.input("Hello world"); },
       "document.getElementById('para').textContent", "Hello world"},
      {"a paragraph of an editor, cleared first", [&] { return element("#para"); },
       [](ChromiumElement& e) { e.input("Hello world", true); },
       "document.getElementById('editor').textContent", "Hello world"},
      {"an editor's paragraph cleared: select all empties the editor",
       [&] { return element("#para"); }, [](ChromiumElement& e) { e.clear(); },
       "document.getElementById('editor').textContent", ""},
      {"a paragraph of an editor inside another", [&] { return element("#nested"); },
       [](ChromiumElement& e) { e.input("deep"); }, "document.getElementById('nested').textContent",
       "deep"},
      {"a paragraph of an editor in a shadow root", [&] { return in_shadow("css:#inshadow"); },
       [](ChromiumElement& e) { e.input("shadowed"); },
       shadow + ".getElementById('inshadow').textContent", "shadowed"},
      {"a paragraph of an editor in a frame", [&] { return in_frame("#frame", "#inframe"); },
       [](ChromiumElement& e) { e.input("framed"); },
       frame_doc + ".getElementById('inframe').textContent", "framed"},
      {"a paragraph of an editor in a frame of another site",
       [&] { return in_frame("#away", "#away"); }, [](ChromiumElement& e) { e.input("away"); }, "",
       "away"},
      {"a label around its field", [&] { return element("#wrap"); },
       [](ChromiumElement& e) { e.input("typed"); }, "document.getElementById('wrapped').value",
       "typed"},
      {"a label naming its field", [&] { return element("#named"); },
       [](ChromiumElement& e) { e.input("typed", true); }, "document.getElementById('field').value",
       "typed"},
      {"a label naming its field, cleared", [&] { return element("#named"); },
       [](ChromiumElement& e) { e.clear(); }, "document.getElementById('field').value", ""},
      // By script the value goes where the keys would have gone.
      {"a label around its field, by script", [&] { return element("#wrap"); },
       [](ChromiumElement& e) { e.input("scripted", false, true); },
       "document.getElementById('wrapped').value", "scripted"},
      {"a label naming its field, by script", [&] { return element("#named"); },
       [](ChromiumElement& e) { e.input("scripted", true, true); },
       "document.getElementById('field').value", "scripted"},
      {"a label naming its field, cleared by script", [&] { return element("#named"); },
       [](ChromiumElement& e) { e.clear(true); }, "document.getElementById('field').value", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(tab_->get(server_->url(path_)));
    tab_->run_js("document.getElementById('other').focus();");
    auto target = row.find();
    ASSERT_TRUE(target);
    try {
      row.act(*target);
    } catch (const automation::ElementNotFocusableError& e) {
      ADD_FAILURE() << e.what();
    }
    if (row.reading.empty()) {  // read in the frame of another site
      EXPECT_EQ(
          frame("#away")->run_js("return document.getElementById('away').textContent;").to_json(),
          row.after);
    } else {
      EXPECT_EQ(read(row.reading), row.after);
    }
    EXPECT_EQ(read("document.getElementById('other').value"), "");
  }
}

// An element that the focus lands around, not in: no key goes out.
TEST_F(HeldFocus, ContentThatTakesNoKeysStillRaises) {
  const struct {
    const char* name;
    const char* locator;
  } rows[] = {
      {"a label without a control", "#lonely"},
      {"a label of a disabled field", "#offlabel"},
      {"a paragraph of a focused box that is no editor", "#inbox"},
      {"a part of an editor that is not editable", "#island"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto target = element(row.locator);
    tab_->run_js("document.getElementById('other').focus();");
    relay_->clear();
    EXPECT_THROW(target->input("SECRET"), automation::ElementNotFocusableError);
    EXPECT_EQ(relay_->count("Input.insertText", target_), 0u);
    EXPECT_EQ(relay_->count("Input.dispatchKeyEvent", target_), 0u);
    EXPECT_EQ(read("document.body.innerHTML.includes('SECRET')"), false);
  }
}

}  // namespace
