// Attachment, the command channel, properties and waits of the tab core,
// against a real headless Chromium.
#include "automation/errors.h"
#include "automation/units/waiter.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumBase;
using automation::LoadMode;
using automation::ReadyState;
using testing_support::seconds_since;
using testing_support::TabTest;
using testing_support::TestTab;
using Clock = std::chrono::steady_clock;

// Attachment has to leave the tab fully usable: its frame known to the browser, the document root
// read and loading over, with no navigation made by the test itself.
TEST_F(TabTest, AttachesToAGivenTargetAndReadsItsDocument) {
  auto tab = open_tab();
  EXPECT_EQ(tab->tab_id(), target_);
  EXPECT_EQ(tab->_type(), "ChromiumBase");
  // The settings hook of the kind ran before the attachment.
  EXPECT_EQ(tab->timeout(), 5);
  ASSERT_TRUE(tab->_frame_id());
  // The browser's frame table must lead from the tab's frame id back to the target, the two sides
  // agreeing on who owns it.
  EXPECT_EQ(browser_->_frame_owner(*tab->_frame_id()), target_);
  EXPECT_TRUE(tab->_root_id());
  EXPECT_EQ(tab->_ready_state(), ReadyState::complete);
  EXPECT_FALSE(tab->_is_loading());
  EXPECT_EQ(driver_count(target_), 1u);
}

TEST_F(TabTest, AttachesToTheFirstUsablePageWithoutATargetId) {
  // A second page makes this a real choice; with one page, any choice would pass.
  std::string other = new_target();
  auto tab = ChromiumBase::create(browser_, std::nullopt);
  httplib::Client devtools("127.0.0.1", chromium_->port());
  auto targets = Json::parse(devtools.Get("/json")->body);
  std::string first;
  // The expected tab is the first entry of type "page" in the order the endpoint lists them;
  // entries of other types are skipped. With no page listed, first stays empty and the comparison
  // fails.
  for (const auto& t : targets) {
    if (t.value("type", "") == "page") {
      first = t.at("id").get<std::string>();
      break;
    }
  }
  EXPECT_EQ(tab->tab_id(), first);
  close_target(other);
}

TEST_F(TabTest, CommandChannelMapsErrorsAndHonoursIgnoreAndTimeout) {
  auto tab = open_tab();
  // An unknown method: a runtime error for the user's call, CDPError never.
  EXPECT_THROW(tab->run_cdp("Page.noSuchMethod"), std::runtime_error);
  // No node of the page has this id, so the browser's refusal must surface as a lost element. The
  // next call repeats it with that error ignored and gets a null result instead of an exception.
  EXPECT_THROW(tab->_run_cdp("DOM.describeNode", {{"nodeId", 987654}}),
               automation::ElementLostError);
  EXPECT_TRUE(tab->_run_cdp("DOM.describeNode", {{"nodeId", 987654}},
                            automation::ignore<automation::ElementLostError>())
                  .is_null());
  // "_timeout" is the reply wait, taken out before the command is sent.
  Json r = tab->run_cdp("Runtime.evaluate", {{"expression", "1+1"}, {"_timeout", 5}});
  EXPECT_EQ(r.at("result").at("value"), 2);
  // 0: sent without waiting, an empty result at once.
  EXPECT_TRUE(tab->run_cdp("Runtime.evaluate", {{"expression", "1"}, {"_timeout", 0}}).empty());
}

TEST_F(TabTest, DisconnectKeepsTheObjectAndReconnectAttachesAgain) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=kept")));
  // Both are kept for the comparison after the reconnect: the frame id must survive, the alert
  // state must not.
  auto frame = tab->_frame_id();
  auto alert_before = tab->_alert();
  tab->disconnect();
  tab->disconnect();  // harmless
  EXPECT_EQ(tab->tab_id(), target_);
  EXPECT_EQ(driver_count(target_), 0u);
  EXPECT_THROW(tab->run_cdp("Runtime.evaluate", {{"expression", "1"}}),
               automation::PageDisconnectedError);

  auto browser_connection = browser_->_driver();
  auto start = Clock::now();
  // The argument is a pause in seconds before attaching again, so at least 0.5 s must pass.
  tab->reconnect(0.5);
  EXPECT_GE(seconds_since(start), 0.5);
  // The browser's own connection was made again as well.
  EXPECT_NE(browser_->_driver(), browser_connection);
  EXPECT_TRUE(browser_->_driver()->is_running());
  EXPECT_EQ(driver_count(target_), 1u);
  // The page stayed open in the browser while the tab was detached, so its frame id and title are
  // unchanged.
  EXPECT_EQ(tab->_frame_id(), frame);
  EXPECT_NE(tab->_alert(), alert_before);
  EXPECT_EQ(tab->title(), "kept");
}

TEST_F(TabTest, PropertiesDescribeTheCurrentPage) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=props")));
  EXPECT_EQ(tab->title(), "props");
  EXPECT_EQ(tab->url(), url("/page?title=props"));
  EXPECT_EQ(tab->_browser_url(), tab->url());
  EXPECT_NE(tab->html().find("<p>props</p>"), std::string::npos);
  // A missing user agent becomes an empty text, which fails the check instead of throwing.
  EXPECT_NE(tab->user_agent().value_or("").find("Chrome"), std::string::npos);
  // Units are made once and kept.
  EXPECT_EQ(&tab->wait(), &tab->wait());
  EXPECT_EQ(&tab->scroll(), &tab->scroll());
}

TEST_F(TabTest, WaitsPollTheTabAndFollowTheFailureRule) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=first")));
  auto& wait = tab->wait();
  EXPECT_TRUE(wait.doc_loaded());
  EXPECT_EQ(wait.url_change("title=first", false, 0), tab.get());  // one test, even at 0
  auto start = Clock::now();
  // With true as the second argument the wait is for the text to leave the address. It never does
  // here, so the full 0.3 s passes and the result is null, where success gives the tab.
  EXPECT_EQ(wait.url_change("title=first", true, 0.3), nullptr);
  EXPECT_GE(seconds_since(start), 0.3);
  try {
    // The last argument turns a failed wait into an exception; its message names the property and
    // the 0.2 s waited.
    wait.title_change("nothing like it", false, 0.2, true);
    ADD_FAILURE() << "no WaitTimeoutError";
  } catch (const automation::WaitTimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), "\n等待参数失败（等待0.2秒）。\n参数: title\n版本: 4.1.1.2");
  }
  EXPECT_THROW(wait._change("host", "x"), std::invalid_argument);

  // A change that comes later is seen by the poll.
  tab->run_js("setTimeout(() => { document.title = 'second'; }, 300);");
  EXPECT_EQ(wait.title_change("second", false, 5), tab.get());

  tab->_set_upload_list(std::vector<std::string>{"/tmp/x"});
  // The upload wait is given no time-out of its own and falls back on the tab's base, shortened
  // here to 0.3 s. It fails while a list is pending and succeeds once the list is cleared.
  tab->timeouts()->base = 0.3;
  start = Clock::now();
  EXPECT_FALSE(wait.upload_paths_inputted());
  EXPECT_GE(seconds_since(start), 0.3);
  tab->_set_upload_list(std::nullopt);
  EXPECT_TRUE(wait.upload_paths_inputted());
}

}  // namespace
