// The page scroll unit against a real headless Chromium: each operation read
// back from the page's scroll position, more content requested at the
// bottom, and the wait-until-stopped flag.
#include "automation/units/scroller.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using testing_support::seconds_since;
using testing_support::TabTest;
using Clock = std::chrono::steady_clock;

const char* const kLongPage =
    "<!DOCTYPE html><html><head><title>long</title><style>body{margin:0}"
    "#big{width:5000px;height:8000px;background:linear-gradient(red,blue)}</style></head>"
    "<body><div id=big></div></body></html>";

class ScrollTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    auto& s = server_->server();
    s.Get("/long", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kLongPage, "text/html");
    });
    s.Get("/smooth", [](const httplib::Request&, httplib::Response& res) {
      std::string page = kLongPage;
      page.replace(page.find("body{margin:0}"), 14, "html{scroll-behavior:smooth}body{margin:0}");
      res.set_content(page, "text/html");
    });
    // Each request for a batch adds a screenful of items to the page.
    s.Get("/feed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!DOCTYPE html><html><head><title>feed</title></head><body><div id=list></div><script>"
          "let asked = 0;"
          "function more() { asked++; fetch('/batch?n=' + asked).then(r => r.text()).then(t => {"
          "  const d = document.createElement('div'); d.style.height = '3000px';"
          "  d.textContent = t; document.getElementById('list').appendChild(d); }); }"
          "more();"
          "window.addEventListener('scroll', () => {"
          "  if (innerHeight + scrollY >= document.documentElement.scrollHeight - 5) more(); });"
          "</script></body></html>",
          "text/html");
    });
    s.Get("/batch", [](const httplib::Request& req, httplib::Response& res) {
      ++batches_;
      res.set_content("batch " + req.get_param_value("n"), "text/plain");
    });
  }

  // The page's scroll offsets, (left, top).
  static std::pair<double, double> position(automation::ChromiumBase& tab) {
    Json p = tab.run_js(
                    "return [document.documentElement.scrollLeft, "
                    "document.documentElement.scrollTop];")
                 .to_json();
    return {p[0].get<double>(), p[1].get<double>()};
  }

  static inline std::atomic<int> batches_{0};
};

TEST_F(ScrollTest, EachOperationMovesThePageAndReturnsTheTab) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/long")));
  Json size = tab->run_js(
                     "const e = document.documentElement; return [e.scrollWidth - "
                     "e.clientWidth, e.scrollHeight - e.clientHeight, e.scrollHeight];")
                  .to_json();
  const double max_x = size[0].get<double>(), max_y = size[1].get<double>();
  const double height = size[2].get<double>();
  auto& scroll = tab->scroll();

  EXPECT_EQ(&scroll.to_bottom(), tab.get());
  EXPECT_EQ(position(*tab), std::make_pair(0.0, max_y));
  scroll.to_top();
  EXPECT_EQ(position(*tab), std::make_pair(0.0, 0.0));
  scroll.to_half();
  EXPECT_EQ(position(*tab).second, height / 2);
  scroll.to_rightmost();
  EXPECT_EQ(position(*tab), std::make_pair(max_x, height / 2));
  scroll.to_leftmost();
  EXPECT_EQ(position(*tab), std::make_pair(0.0, height / 2));
  scroll.to_location(120, 340);
  EXPECT_EQ(position(*tab), std::make_pair(120.0, 340.0));
  scroll.down(60);
  EXPECT_EQ(position(*tab), std::make_pair(120.0, 400.0));
  scroll.up();
  EXPECT_EQ(position(*tab), std::make_pair(120.0, 100.0));
  scroll.right(80);
  EXPECT_EQ(position(*tab), std::make_pair(200.0, 100.0));
  scroll.left(50);
  EXPECT_EQ(position(*tab), std::make_pair(150.0, 100.0));
  EXPECT_EQ(&scroll(), tab.get());  // the unit itself: down(300)
  EXPECT_EQ(position(*tab), std::make_pair(150.0, 400.0));
  EXPECT_THROW(scroll.down(std::nan("")), std::invalid_argument);
  EXPECT_EQ(position(*tab), std::make_pair(150.0, 400.0));
}

TEST_F(ScrollTest, ScrollingToTheBottomRequestsTheNextBatch) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/feed")));
  auto shown = [&] { return tab->run_js("return list.children.length;").value().get<int>(); };
  for (auto end = Clock::now() + std::chrono::seconds(5); shown() < 1 && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int before = batches_;
  tab->scroll().to_bottom();
  for (auto end = Clock::now() + std::chrono::seconds(5); batches_ == before && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(batches_, before + 1);
  for (auto end = Clock::now() + std::chrono::seconds(5); shown() < 2 && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(shown(), 2);
}

TEST_F(ScrollTest, TheWaitFlagReturnsOnlyOnceSmoothScrollingSettles) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/smooth")));
  auto& scroll = tab->scroll();
  const double bottom =
      tab->run_js("const e = document.documentElement; return e.scrollHeight - e.clientHeight;")
          .value()
          .get<double>();

  // Off: the call returns while the page is still on its way.
  scroll.to_bottom();
  EXPECT_LT(position(*tab).second, bottom);
  for (auto end = Clock::now() + std::chrono::seconds(5);
       position(*tab).second < bottom && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // On: the call returns once the page has stopped, at the target.
  scroll._set_wait_complete(true);
  auto start = Clock::now();
  scroll.to_top();
  EXPECT_EQ(position(*tab).second, 0);
  EXPECT_LT(seconds_since(start), tab->timeout());
  scroll.to_bottom();
  EXPECT_EQ(position(*tab).second, bottom);
  // A scroll that moves nothing returns after the short start allowance.
  start = Clock::now();
  scroll.to_bottom();
  EXPECT_LT(seconds_since(start), 2);
}

}  // namespace
