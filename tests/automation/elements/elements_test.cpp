// Element lists over mixed items: positions, slices, owners and the column
// getters.
#include "automation/elements/lists.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/elements/session_element.h"

namespace {

using automation::Found;
using automation::FoundList;
using automation::make_session_ele;
using automation::SessionElement;
using automation::SessionElementsList;

class Page : public automation::BasePage {
 public:
  double timeout() const override { return 1; }
  std::string html() override {
    return "<div><a id='a' href='/x'>A</a>t1<img id='i' src='i.png'>"
           "<span id='s'>S</span></div>";
  }
  std::optional<std::string> url() override { return "http://h.test/d/"; }
};

std::vector<std::string> ids(const FoundList& list) {
  std::vector<std::string> out;
  for (const Found& f : list) out.push_back(f.is_element() ? *f->attr("id") : f.as_text());
  return out;
}

TEST(ElementsList, PositionsAndSlices) {
  auto page = std::make_shared<Page>();
  SessionElementsList list =
      std::get<FoundList>(make_session_ele(std::static_pointer_cast<automation::BaseParser>(page),
                                           "xpath:./* | ./text()", std::nullopt));
  ASSERT_EQ(ids(list), (std::vector<std::string>{"a", "t1", "i", "s"}));
  EXPECT_EQ(list.owner(), page);
  EXPECT_EQ(*list[0]->attr("id"), "a");
  EXPECT_EQ(*list[-1]->attr("id"), "s");
  EXPECT_THROW(list[4], std::out_of_range);
  EXPECT_THROW(list[-5], std::out_of_range);
  EXPECT_EQ(list.element(1), nullptr);  // a text item
  EXPECT_EQ(list.element(2)->tag(), "img");
  struct Row {
    std::optional<long> start, stop, step;
    std::vector<std::string> ids;
  };
  for (const Row& row : {
           Row{0, 5, {}, {"a", "t1", "i", "s"}},
           Row{1, 3, {}, {"t1", "i"}},
           Row{-2, {}, {}, {"i", "s"}},
           Row{{}, {}, -1, {"s", "i", "t1", "a"}},
           Row{{}, {}, 2, {"a", "i"}},
           Row{3, 0, -2, {"s", "t1"}},
           Row{10, 20, {}, {}},
           Row{-10, 1, {}, {"a"}},
       }) {
    SessionElementsList part = list.slice(row.start, row.stop, row.step);
    EXPECT_EQ(ids(part), row.ids);
    EXPECT_EQ(part.owner(), page);
  }
  EXPECT_THROW(list.slice(0, 1, 0), std::invalid_argument);
  SessionElementsList empty = SessionElementsList(page).slice(0, 5);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.owner(), page);
}

TEST(ElementsList, GettersSkipTextsExceptForTexts) {
  auto page = std::make_shared<Page>();
  SessionElementsList list =
      std::get<FoundList>(make_session_ele(std::static_pointer_cast<automation::BaseParser>(page),
                                           "xpath:./* | ./text()", std::nullopt));
  using Texts = std::vector<std::optional<std::string>>;
  EXPECT_EQ(list.get().texts(), (Texts{"A", "t1", "", "S"}));
  EXPECT_EQ(list.get().links(), (Texts{"http://h.test/x", "http://h.test/d/i.png", std::nullopt}));
  EXPECT_EQ(list.get().attrs("id"), (Texts{"a", "i", "s"}));
  // A getter reads the list when called.
  SessionElementsList grown(page);
  auto getter = grown.get();
  grown.push_back(Found::text("late"));
  EXPECT_EQ(getter.texts(), (Texts{"late"}));
  EXPECT_TRUE(SessionElementsList().get().links().empty());
  // A getter of a temporary list keeps that list: no read of a destroyed one.
  auto kept = SessionElementsList(std::get<FoundList>(make_session_ele(
                                      std::static_pointer_cast<automation::BaseParser>(page),
                                      "xpath:./*", std::nullopt)))
                  .get();
  EXPECT_EQ(kept.attrs("id"), (Texts{"a", "i", "s"}));
}

// A list of static matches makes each element when it is first reached: each
// item still stands for one element object however it is reached, copied or
// moved, from however many threads, and keeps its tree alive.
TEST(ElementsList, EachItemOfAStaticListIsOneElement) {
  const std::string html = "<div><p id='a'>A</p><p id='b'>B</p>t<p id='c'>C</p></div>";
  auto found = [&] {
    return std::get<FoundList>(make_session_ele(html, "xpath://p", std::nullopt));
  };
  FoundList list = found();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[1].is_element());
  EXPECT_TRUE(static_cast<bool>(list[1]));
  // Reached through a copy, a slice, `->`, `as` and `object()`: one object.
  const Found copy = list[0];
  SessionElementsList part = SessionElementsList(list).slice(1);
  const SessionElement* b = list[1].as<SessionElement>().get();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(copy.object(), list[0].object());
  EXPECT_EQ(part[0].object().get(), b);
  EXPECT_EQ(part.element(1), list[2].as<SessionElement>());
  EXPECT_EQ(&*list[1], b);
  EXPECT_EQ(*list[2]->attr("id"), "c");
  // A moved item is the element it was; its list's own copy is gone with it.
  FoundList other = found();
  const Found moved = std::move(other[2]);
  EXPECT_EQ(*moved->attr("id"), "c");
  EXPECT_EQ(moved.object(), moved.object());
  // Taken out of lists that then go, never reached before: each reads its
  // tree, as one reached before the list went does.
  Found kept_unread, kept_copy;
  {
    FoundList gone = found();
    kept_unread = std::move(gone[1]);
    kept_copy = gone[0];
  }
  EXPECT_EQ(kept_unread->text(), "B");
  EXPECT_EQ(kept_copy->xpath(), "/html/body/div/p[1]");
  EXPECT_EQ(kept_unread->parent()->tag(), "div");
}

// Reached for the first time after its list and every other handle of its
// page went: the item reads that page (its address resolves links), and the
// page goes with the last item.
TEST(ElementsList, AnUnreachedItemKeepsItsPageUntilItGoes) {
  auto page = std::make_shared<Page>();
  const std::weak_ptr<Page> watch = page;
  Found kept;
  {
    FoundList list =
        std::get<FoundList>(make_session_ele(std::static_pointer_cast<automation::BaseParser>(page),
                                             "xpath:./* | ./text()", std::nullopt));
    kept = std::move(list[0]);
  }
  page.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(kept->link(), "http://h.test/x");
  EXPECT_EQ(kept->next()->tag(), "img");
  kept = Found();
  EXPECT_TRUE(watch.expired());
}

// Naming the call of a result looks at a not-found result's placeholder
// only: on an item not yet reached it names the call and leaves the element.
TEST(ElementsList, NamingTheCallOfAnUnreachedItemKeepsItsElement) {
  FoundList list = std::get<FoundList>(
      make_session_ele("<p id='a'>A</p><p id='b'>B</p>", "tag:p", std::nullopt));
  ASSERT_EQ(list.size(), 2u);
  list[1].set_call("eles()", common::Value::dict());
  EXPECT_EQ(list[1].method(), "eles()");
  EXPECT_EQ(*list[1]->attr("id"), "b");
}

TEST(ElementsList, ThreadsReachingOneStaticListShareItsElements) {
  std::string html = "<div>";
  for (int i = 0; i < 400; ++i) html += "<p id='p" + std::to_string(i) + "'>x</p>";
  html += "</div>";
  constexpr int kThreads = 8;
  // Fresh lists, the threads let go at once, each reaching every item in its
  // own way: its object, a copy, `as`, `->`, a truth test then a copy of the
  // whole list.
  for (int round = 0; round < 5; ++round) {
    const FoundList list = std::get<FoundList>(make_session_ele(html, "tag:p", std::nullopt));
    ASSERT_EQ(list.size(), 400u);
    std::vector<std::vector<const automation::BaseParser*>> seen(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        const FoundList copied = t % 5 == 4 && list.front() ? list.slice(std::nullopt) : list;
        // Half the threads from each end, so that they meet on every item.
        for (std::size_t i = 0; i < list.size(); ++i) {
          const std::size_t at = t % 2 ? list.size() - 1 - i : i;
          const Found& item = list[static_cast<long>(at)];
          const automation::BaseParser* got = nullptr;
          switch (t % 5) {
            case 0:
              got = item.object().get();
              break;
            case 1:
              got = Found(item).object().get();
              break;
            case 2:
              got = item.as<SessionElement>().get();
              break;
            case 3:
              got = static_cast<const automation::BaseParser*>(&*item);
              break;
            default:
              got = copied[static_cast<long>(at)].object().get();
              break;
          }
          seen[t].push_back(got);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const automation::BaseParser* expected = list[static_cast<long>(i)].object().get();
      ASSERT_NE(expected, nullptr);
      for (int t = 0; t < kThreads; ++t) {
        const std::size_t at = t % 2 ? list.size() - 1 - i : i;
        ASSERT_EQ(seen[t][at], expected) << "item " << i << ", thread " << t;
      }
    }
    EXPECT_EQ(*list[399]->attr("id"), "p399");
  }
}

TEST(ElementsList, IndexingPastTheEndSaysTheIndexAndTheSize) {
  auto page = std::make_shared<Page>();
  auto source = std::static_pointer_cast<automation::BaseParser>(page);
  SessionElementsList list =
      std::get<FoundList>(make_session_ele(source, "xpath:./*", std::nullopt));
  ASSERT_EQ(list.size(), 3u);
  const struct {
    const char* name;
    std::function<void()> index;
    const char* message;
  } rows[] = {
      {"a lookup that found nothing",
       [&] {
         (void)SessionElementsList(
             std::get<FoundList>(make_session_ele(source, "tag:table", std::nullopt)))[0];
       },
       "list index out of range: index 0, list size 0"},
      {"a list filtered to nothing", [&] { (void)list.filter().tag("table")[0]; },
       "list index out of range: index 0, list size 0"},
      {"the last of an empty list", [&] { (void)SessionElementsList(page).element(-1); },
       "list index out of range: index -1, list size 0"},
      {"past the end", [&] { (void)list[3]; }, "list index out of range: index 3, list size 3"},
      {"before the start", [&] { (void)list[-4]; },
       "list index out of range: index -4, list size 3"},
      {"a slice past its end", [&] { (void)list.slice(1)[2]; },
       "list index out of range: index 2, list size 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      row.index();
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

}  // namespace
