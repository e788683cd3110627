// The select-box unit against a real headless Chromium: single and multiple
// selects whose "change" events the page counts, each way of choosing and
// cancelling, the final selection, and each refusal.
#include <gmock/gmock.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/browser/chromium_setter.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/selector.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/states.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::SelectElement;
using automation::Settings;
using testing_support::TabTest;

// In the multiple select two options share the text "A", and the last has no value attribute,
// which is what the text and value rows rely on. The script counts only bubbling change events,
// and its counters start at 0 with each load of the page.
const char* const kSelects = R"(<!DOCTYPE html><html><head><title>selects</title></head><body>
<select id=single><option value=1>One</option><option value=2>Two</option><option>Three</option>
</select>
<select id=multi multiple><optgroup label=g><option value=a>A</option><option value=b>B</option>
</optgroup><option value=c>C</option><option>A</option></select>
<select id=bare multiple></select>
<div id=plain>plain</div>
<script>
window.changes = {single: 0, multi: 0, bare: 0};
for (const id in changes)
  document.getElementById(id).addEventListener('change', e => { if (e.bubbles) changes[id]++; });
</script></body></html>)";

class SelectTest : public TabTest {
 protected:
  // Hides the fixture's static function of the same name, so it has to call that one first: the
  // route can only be added once server_ exists.
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/selects", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kSelects, "text/html");
    });
  }
  void SetUp() override {
    Settings::set_language("en");
    tab_ = open_tab();
    // A fatal check, because every test needs the page's selects and its change counters.
    ASSERT_TRUE(tab_->get(url("/selects")));
    // Reading a select without options waits the base time-out.
    tab_->set().timeouts(0.3);
  }
  void TearDown() override {
    Settings::set_language(std::nullopt);
    TabTest::TearDown();
  }

  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  // A failed cast is reported with the id, and the null pointer is still returned.
  std::shared_ptr<ChromiumElement> ele(const std::string& id) {
    auto e = tab_->ele("#" + id).as<ChromiumElement>();
    EXPECT_TRUE(e) << id;
    return e;
  }
  // The chosen options' texts, in document order, joined by ",".
  std::string chosen(const std::string& id) {
    return tab_
        ->run_js(
            "return [...document.getElementById(arguments[0]).options]"
            ".filter(o => o.selected).map(o => o.textContent).join(',');",
            {id})
        .value()
        .get<std::string>();
  }
  // Reads the page's own counter, so it shows what listeners on the page saw and not what the unit
  // believes it sent.
  int changes(const std::string& id) {
    return tab_->run_js("return changes[arguments[0]];", {id}).value().get<int>();
  }

  std::shared_ptr<testing_support::TestTab> tab_;
};

// Runs `call` and gives the catalogue text of what it threw, or "none".
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    const std::string text = e.what();
    auto start = text.find_first_not_of('\n');
    const std::string main = text.substr(start, text.find('\n', start) - start);
    // Nothing but the version line follows the text; anything else shows whole.
    return text == "\n" + main + "\nVersion: 4.1.1.2" ? main : text;
  }
  return "none";
}

TEST_F(SelectTest, EachWayOfChoosingEndsInItsSelectionAndItsEvents) {
  using Op = std::function<ChromiumElement&(SelectElement&)>;
  // One operation with the state it starts from, the texts that must be chosen afterwards and the
  // number of change events the page must have counted.
  struct Row {
    const char* name;
    const char* box;
    const char* before;  // a script run on the select first, no event
    Op op;
    const char* chosen;
    int events;
  };
  // Indexes count from 1, and 0 means the first option as 1 does; negative ones count from the
  // end. Events are counted per option changed: choosing "A" and "C" on the multiple select
  // touches three options, A, C and the second A, so three events. invert() is the exception, with
  // one event for the whole change. A single select given several options takes only the first.
  const Row rows[] = {
      {"text", "single", "", [](SelectElement & s) -> auto& {return s.by_text("Two");
}
, "Two", 1
}  // namespace
, {"value", "single", "", [](SelectElement& s) -> auto& {return s.by_value("2");
}
, "Two", 1
}
, {"index 1", "single", "this.selectedIndex = 2;",
   [](SelectElement& s) -> auto& {return s.by_index(1);
}
, "One", 1
}
, {"index 0 is the first", "single", "this.selectedIndex = 2;",
   [](SelectElement& s) -> auto& {return s.by_index(0);
}
, "One", 1
}
, {"index -1 is the last", "single", "", [](SelectElement& s) -> auto& {return s.by_index(-1);
}
, "Three", 1
}
, {"the call with a number", "single", "", [](SelectElement& s) -> auto& {return s(3);
}
, "Three", 1
}
, {"the call with a text", "single", "", [](SelectElement& s) -> auto& {return s("Two");
}
, "Two", 1
}
, {"locator", "single", "",
   [](SelectElement& s) -> auto& {return s.by_locator("tag:option@value=2");
}
, "Two", 1
}
, {"a locator finding several: the first", "single", "this.selectedIndex = 2;",
   [](SelectElement& s) -> auto& {return s.by_locator("tag:option");
}
, "One", 1
}
, {"options on a single select: the first", "single", "",
   [](SelectElement& s) -> auto& {return s.by_option(s.options());
}
, "One", 1
}
, {"every option of a wanted text", "multi", "",
   [](SelectElement& s) -> auto& {return s.by_text({"A", "C"});
}
, "A,C,A", 3
}
, {"one item on a multiple select", "multi", "",
   [](SelectElement& s) -> auto& {return s.by_text("B");
}
, "B", 1
}
, {"a text wanted twice counts once", "multi", "",
   [](SelectElement& s) -> auto& {return s.by_text({"B", "B"});
}
, "B", 1
}
, {"values; an option without one never matches", "multi", "",
   [](SelectElement& s) -> auto& {return s.by_value({"a", "c"});
}
, "A,C", 2
}
, {"indexes", "multi", "", [](SelectElement& s) -> auto& {return s.by_index({1, -1});
}
, "A,A", 2
}
, {"an empty list chooses nothing", "multi", "",
   [](SelectElement& s) -> auto& {return s.by_text(std::vector<std::string>{});
}
, "", 0
}
, {"options", "multi", "", [](SelectElement& s) -> auto& {return s.by_option(s.options());
}
, "A,B,C,A", 4
}
, {"all", "multi", "", [](SelectElement& s) -> auto& {return s.all();
}
, "A,B,C,A", 4
}
, {"clear", "multi", "for (const o of this.options) o.selected = true;",
   [](SelectElement& s) -> auto& {return s.clear();
}
, "", 4
}
, {"invert: one event", "multi", "this.options[1].selected = true;",
   [](SelectElement& s) -> auto& {return s.invert();
}
, "A,C,A", 1
}
, {"invert without options: none", "bare", "", [](SelectElement& s) -> auto& {return s.invert();
}
, "", 0
}
, {"cancel by text", "multi", "for (const o of this.options) o.selected = true;",
   [](SelectElement& s) -> auto& {return s.cancel_by_text("A");
}
, "B,C", 2
}
, {"cancel by value", "multi", "for (const o of this.options) o.selected = true;",
   [](SelectElement& s) -> auto& {return s.cancel_by_value({"b", "c"});
}
, "A,A", 2
}
, {"cancel by index", "multi", "for (const o of this.options) o.selected = true;",
   [](SelectElement& s) -> auto& {return s.cancel_by_index(2);
}
, "A,C,A", 1
}
, {"cancel by locator", "multi", "for (const o of this.options) o.selected = true;",
   [](SelectElement& s) -> auto& {return s.cancel_by_locator("tag:option@value=c");
}
, "A,B,A", 1
}
, {"cancel by option", "multi", "for (const o of this.options) o.selected = true;",
   [](SelectElement& s) -> auto& {return s.cancel_by_option(*s.options()[0]);
}
, "B,C,A", 1
}
,
}
;
for (const auto& row : rows) {
  SCOPED_TRACE(row.name);
  // Loading the page again sets the counters back to 0 and restores the default selection, so the
  // rows do not depend on their order. The select must be looked up after this, since the old
  // element belongs to the page that was left.
  ASSERT_TRUE(tab_->get(url("/selects")));
  auto box = ele(row.box);
  // Setting selected or selectedIndex from a script fires no change event in a browser, so the
  // starting state adds nothing to the count.
  if (*row.before) box->run_js(row.before);
  SelectElement* unit = box->select();
  ASSERT_NE(unit, nullptr);
  // An operation returns the select element itself, not the unit, and the addresses are compared
  // to prove it.
  EXPECT_EQ(&row.op(*unit), box.get());
  EXPECT_EQ(chosen(row.box), row.chosen);
  EXPECT_EQ(changes(row.box), row.events);
}
}

TEST_F(SelectTest, TheReadingsFollowThePage) {
  auto single = ele("single"), multi = ele("multi");
  // The unit belongs to its element, and asking twice gives the same pointer.
  EXPECT_EQ(single->select(), single->select());  // one unit, kept
  EXPECT_FALSE(single->select()->is_multi());
  EXPECT_TRUE(multi->select()->is_multi());
  EXPECT_EQ(multi->select()->options().size(), 4u);
  // Nothing is chosen in a multiple select at first: the single reading is null and the list
  // reading is empty, and neither waits nor raises.
  EXPECT_EQ(multi->select()->selected_option(), nullptr);
  EXPECT_TRUE(multi->select()->selected_options().empty());
  multi->select()->by_value({"b", "c"});
  // With several options chosen, selected_option() gives the first of them, here "B" of "B" and
  // "C".
  EXPECT_EQ(multi->select()->selected_option()->text(), "B");
  auto selected = multi->select()->selected_options();
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[1]->text(), "C");
  // A drop-down select shows its first option when the page names none, so "One" is selected
  // without any call.
  EXPECT_EQ(single->select()->selected_option()->text(), "One");
}

TEST_F(SelectTest, ClickingAnOptionChoosesItThroughItsSelect) {
  auto single = ele("single"), multi = ele("multi");
  // Position 1 of the vector is the second option: "Two" in the single select and "B" in the
  // multiple one.
  auto two = single->select()->options()[1], b = multi->select()->options()[1];
  auto one = single->select()->options()[0];
  // The click returns the option that was clicked, although the choice is made through its select.
  EXPECT_EQ(two->click()(), two.get());
  EXPECT_EQ(chosen("single"), "Two");
  EXPECT_EQ(two->click()(), two.get());  // a chosen option of a single select stays
  EXPECT_EQ(chosen("single"), "Two");
  // Two clicks but one event: the second click found the option already chosen and changed
  // nothing.
  EXPECT_EQ(changes("single"), 1);
  EXPECT_EQ(b->click()(), b.get());
  EXPECT_EQ(chosen("multi"), "B");
  EXPECT_EQ(b->click()(), b.get());  // and of a multiple select is cancelled
  EXPECT_EQ(chosen("multi"), "");
  // One event for choosing "B" and one for cancelling it.
  EXPECT_EQ(changes("multi"), 2);
  // Read from an option fetched before the clicks, which shows that the state is taken from the
  // page at the time of the call.
  EXPECT_EQ(one->states().is_selected(), false);
}

TEST_F(SelectTest, BadInputIsRefusedAndMissingOptionsFailAtTheDeadline) {
  auto single = ele("single"), multi = ele("multi"), bare = ele("bare"), plain = ele("plain");
  // Asking an ordinary element for its select unit gives null, while building the unit on it
  // directly throws.
  EXPECT_EQ(plain->select(), nullptr);
  EXPECT_THROW(SelectElement{*plain}, common::TypeError);
  EXPECT_EQ(failure([&] { SelectElement unit(*plain); }),
            "The select method can only be used on <select> elements.");
  const std::string multi_only = "You can only do this from the multiple select element.";
  const std::string single_str = "Single-choice select element can only be passed in str format.";
  const std::string not_found = "The specified option was not found.";
  const std::string no_indexes =
      "index: an empty list names no option to choose; give one index or more";
  // References into units owned by the two elements; single and multi must stay alive for as long
  // as the rows use them.
  auto& s = *single->select();
  auto& m = *multi->select();
  struct Row {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  // The short time-outs bound the wait for options that do not exist. Two rows show the limits:
  // with time-out 0 even the present option "One" is reported as not found, and index -4 lies
  // before the first of three options. bare->select()->all() takes no time-out here and waits the
  // base one set in SetUp.
  const Row rows[] = {
      {"all on a single select", [&] { s.all(); }, multi_only},
      {"clear on a single select", [&] { s.clear(); }, multi_only},
      {"invert on a single select", [&] { s.invert(); }, multi_only},
      {"a list of one text", [&] { s.by_text({"One"}); }, single_str},
      {"a list of values",
       [&] {
         s.cancel_by_value({"1", "2"});
       },
       single_str},
      {"a list of indexes", [&] { s.by_index({1}); }, single_str},
      {"no such text", [&] { s.by_text("Nope", 0.2); }, not_found},
      {"time-out 0", [&] { s.by_text("One", 0); }, not_found},
      {"no such value", [&] { m.by_value("zz", 0.2); }, not_found},
      {"an index beyond the options", [&] { s.by_index(5, 0.2); }, not_found},
      {"a negative index beyond them", [&] { s.by_index(-4, 0.2); }, not_found},
      {"a locator finding nothing", [&] { s.by_locator("tag:div", 0.2); }, not_found},
      {"all without options", [&] { bare->select()->all(); }, not_found},
      // Two options of "A" do not stand in for a missing "Z".
      {"one wanted text missing",
       [&] {
         // The select holds two options "A", as many matches as there are wanted texts. A check by
         // number alone would accept this, so the missing "Z" must be noticed by itself.
         m.by_text({"A", "Z"}, 0.2);
       },
       not_found},
      // The argument named, not the failure of the step that meets it.
      {"no indexes", [&] { m.by_index(std::vector<long>{}); }, no_indexes},
      {"no indexes to cancel", [&] { m.cancel_by_index(std::vector<long>{}); }, no_indexes},
      {"index 0 without options", [&] { bare->select()->by_index(0); }, "list index out of range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure(row.call), row.text);
  }
  // The refusals left the multiple select as it was. In particular the "A" options of the failed
  // {"A", "Z"} call were not chosen on the way.
  EXPECT_EQ(chosen("multi"), "");
  EXPECT_EQ(changes("multi"), 0);
  // failure() compares texts only, so the exception types are checked separately: a bad argument,
  // an index into an empty list and a passed deadline can be told apart by a caller.
  EXPECT_THROW(m.by_index(std::vector<long>{}), std::invalid_argument);
  EXPECT_THROW(m.cancel_by_index(std::vector<long>{}), std::invalid_argument);
  EXPECT_THROW(bare->select()->by_index(0), std::out_of_range);
  EXPECT_THROW(m.by_text({"A", "Z"}, 0.1), std::runtime_error);
}

}  // namespace
