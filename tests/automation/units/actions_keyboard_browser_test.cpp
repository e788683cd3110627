// Typing against a real headless Chromium: a form whose listeners record
// every key and click event with its key, code, keyCode, whether the browser
// made it and the modifier flags.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/actions.h"
#include "automation/units/keys.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

namespace Keys = automation::Keys;
using testing_support::eventually;
using testing_support::TabTest;

constexpr const char* kFormPage = R"(<!DOCTYPE html><html><head><title>form</title><style>
body{margin:0} #t{display:block;width:300px;height:30px} #b{display:block;width:100px;height:40px}
</style></head><body>
<form id=f><input id=t name=q autocomplete=off><button id=b type=button>b</button></form>
<script>
window.log = [];
window.submitted = 0;
const flags = e => ({trusted: e.isTrusted, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey,
                     meta: e.metaKey});
for (const type of ['keydown', 'keyup', 'keypress'])
  document.addEventListener(type, e => log.push(Object.assign(
      {type, key: e.key, code: e.code, keyCode: e.keyCode}, flags(e))), true);
document.addEventListener('click', e => log.push(Object.assign({type: 'click', id: e.target.id},
                                                                flags(e))), true);
f.addEventListener('submit', e => { e.preventDefault(); submitted++; });
</script></body></html>)";

class TypingTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/form", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFormPage, "text/html");
    });
  }
  void SetUp() override {
    automation::Settings::set_language("en");
    tab_ = open_tab();
    ASSERT_TRUE(tab_->get(url("/form")));
    tab_->run_js("document.getElementById('t').focus();");
  }
  void TearDown() override {
    automation::Settings::set_language(std::nullopt);
    tab_.reset();
    TabTest::TearDown();
  }

  std::string value() { return tab_->run_js("return t.value;").value().get<std::string>(); }
  void fill(const std::string& text) {
    tab_->run_js("t.value = arguments[0]; t.focus(); log.length = 0;", {text});
  }
  // The logged events of `type`, each as "<key> <keyCode>" plus the flags
  // that are set, untrusted ones marked.
  std::vector<std::string> events(const std::string& type) {
    Json log = tab_->run_js("return log;").to_json();
    std::vector<std::string> out;
    for (const Json& e : log) {
      if (e.at("type") != type) continue;
      std::string line = type == "click" ? e.at("id").get<std::string>()
                                         : e.at("key").get<std::string>() + " " +
                                               std::to_string(e.at("keyCode").get<int>());
      for (const char* flag : {"ctrl", "shift", "alt", "meta"}) {
        if (e.at(flag).get<bool>()) line += std::string(" ") + flag;
      }
      if (!e.at("trusted").get<bool>()) line += " untrusted";
      out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<testing_support::TestTab> tab_;
};

using V = std::vector<std::string>;

TEST_F(TypingTest, TextGoesInOneInsertionAndAFinalLineFeedSubmits) {
  automation::input_text_or_keys(*tab_, "hello");
  EXPECT_EQ(value(), "hello");
  EXPECT_EQ(events("keydown"), V{});
  automation::input_text_or_keys(*tab_, "world\n");
  EXPECT_EQ(value(), "helloworld");
  EXPECT_EQ(events("keydown"), V{"Enter 13"});
  EXPECT_EQ(tab_->run_js("return submitted;").value(), 1);
}

TEST_F(TypingTest, TheChainTypesKeyByKeyAndEditsWithEditingKeys) {
  automation::_set_platform_name("linux");
  automation::Actions& chain = tab_->actions();
  chain.type("abc");
  EXPECT_EQ(value(), "abc");
  EXPECT_EQ(events("keydown"), (V{"a 65", "b 66", "c 67"}));
  EXPECT_EQ(events("keyup"), (V{"a 65", "b 66", "c 67"}));
  // A number is typed as its text; a list, each character of its items.
  fill("");
  chain.type(123).type({"de", "f"});
  EXPECT_EQ(value(), "123def");
  EXPECT_EQ(events("keydown").size(), 6u);

  // The browser edits from the Windows key code, which every event carries.
  fill("abc");
  chain.type(Keys::BACKSPACE);
  EXPECT_EQ(value(), "ab");
  EXPECT_EQ(events("keydown"), V{"Backspace 8"});

  fill("abc");
  chain.type(Keys::LEFT).type("X");
  EXPECT_EQ(value(), "abXc");

  fill("filled");
  chain.type({Keys::CTRL_A, Keys::DEL});
  EXPECT_EQ(value(), "");
  // Control is held for A and Delete, then let go of; the chain holds
  // nothing afterwards.
  EXPECT_EQ(events("keydown"), (V{"Control 17 ctrl", "a 65 ctrl", "Delete 46 ctrl"}));
  EXPECT_EQ(events("keyup"), (V{"a 65 ctrl", "Delete 46 ctrl", "Control 17"}));
  EXPECT_EQ(chain.modifier(), 0);
}

TEST_F(TypingTest, ACharacterWithoutAKeyIsOneCharEvent) {
  tab_->actions().type("\xE4\xB8\xAD");
  EXPECT_EQ(value(), "\xE4\xB8\xAD");
  EXPECT_EQ(events("keydown"), V{});
  EXPECT_EQ(events("keypress").size(), 1u);
}

TEST_F(TypingTest, HeldModifiersReachClicksUntilReleased) {
  automation::Actions& chain = tab_->actions();
  chain.key_down("ctrl").click("#b");
  EXPECT_EQ(events("click"), V{"b ctrl"});
  // No event for the modifier itself.
  EXPECT_EQ(events("keydown"), V{});
  chain.key_up("ctrl").click("#b");
  EXPECT_EQ(events("click"), (V{"b ctrl", "b"}));
  EXPECT_EQ(chain.modifier(), 0);

  // Releasing what is not held presses nothing.
  chain.key_up("alt").click("#b");
  EXPECT_EQ(chain.modifier(), 0);
  EXPECT_EQ(events("click").back(), "b");

  // A modifier held before `type` stays held after it.
  chain.key_down("shift").type("a");
  EXPECT_EQ(chain.modifier(), 8);
  EXPECT_EQ(events("keydown").back(), "a 65 shift");
  chain.key_up("SHIFT");
  EXPECT_EQ(chain.modifier(), 0);
}

TEST_F(TypingTest, KeysByNameAndUnknownKeys) {
  automation::Actions& chain = tab_->actions();
  chain.key_down("enter").key_up("Enter");
  EXPECT_EQ(events("keydown"), V{"Enter 13"});
  EXPECT_EQ(events("keyup"), V{"Enter 13"});
  // The message names the key as it was made into key codes.
  const struct {
    const char* name;
    const char* shown;
  } unknown[] = {{"null", "\ue000"}, {"ctrl_a", "('\\ue009', 'a')"}};
  for (const auto& bad : unknown) {
    try {
      chain.key_down(bad.name);
      ADD_FAILURE() << bad.name;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("\nThere is no button: ") + bad.shown + "\nVersion: 4.1.1.2");
    }
  }
  EXPECT_EQ(events("keydown").size(), 1u);
  EXPECT_EQ(chain.modifier(), 0);
}

TEST_F(TypingTest, AnErrorPartWayLetsGoOfTheModifiersTypePressed) {
  automation::Actions& chain = tab_->actions();
  // A number inside the sequence is no key: what came before it went, and
  // Shift comes up again.
  EXPECT_THROW(chain.type({Keys::SHIFT, "a", 5}), common::TypeError);
  EXPECT_EQ(chain.modifier(), 0);
  EXPECT_EQ(events("keydown"), (V{"Shift 16 shift", "a 65 shift"}));
  EXPECT_EQ(events("keyup").back(), "Shift 16");

  // A connection that is gone fails the first event; nothing stays held.
  tab_->disconnect();
  EXPECT_THROW(chain.type({Keys::CONTROL, "a"}), automation::PageDisconnectedError);
  EXPECT_EQ(chain.modifier(), 0);
  tab_->reconnect();
  chain.type("b");
  EXPECT_EQ(events("keydown").back(), "b 66");
}

TEST_F(TypingTest, KeyEventsDuringADialogRaiseNothing) {
  // The browser answers key events while a dialog is open (and drops them);
  // the chain's mask is back to what it was.
  automation::Actions& chain = tab_->actions();
  tab_->run_async_js("setTimeout(() => alert('stop'), 0);");
  ASSERT_TRUE(eventually([&] { return tab_->_has_alert(); }));
  chain.type({Keys::CONTROL, "\xE4\xB8\xAD"});
  EXPECT_EQ(chain.modifier(), 0);
  tab_->handle_alert(true);
}

TEST_F(TypingTest, ChainInputIgnoresHeldModifiers) {
  tab_->actions().key_down("ctrl").input("a");
  EXPECT_EQ(value(), "a");
  EXPECT_EQ(events("keydown"), V{});
  tab_->actions().key_up("ctrl");
}

}  // namespace
