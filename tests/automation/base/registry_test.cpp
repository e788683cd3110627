#include "automation/base/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace automation {
namespace {

using namespace std::chrono_literals;

struct Item {
  explicit Item(int serial) : serial(serial) {}
  int serial;
  bool initialised = false;
};

// Makes items with increasing serial numbers and counts the calls.
struct Maker {
  std::atomic<int> made{0};
  std::shared_ptr<Item> operator()() { return std::make_shared<Item>(++made); }
};

TEST(RegistryTest, RacingCallersForOneIdShareOneObjectMadeOnce) {
  Registry<Item> registry;
  Maker make;
  std::atomic<int> initialisations{0};
  constexpr int kCallers = 16;
  std::latch start(kCallers);
  std::vector<std::future<std::shared_ptr<Item>>> results;
  for (int i = 0; i < kCallers; ++i) {
    results.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return registry.find_or_create(
          "tab", [&] { return make(); },
          [&](Item& item) {
            ++initialisations;
            // Long enough that the other callers find it still initialising.
            std::this_thread::sleep_for(50ms);
            item.initialised = true;
          });
    }));
  }
  std::shared_ptr<Item> first = results.front().get();
  for (size_t i = 1; i < results.size(); ++i) {
    auto item = results[i].get();
    EXPECT_EQ(item, first);
    // Nobody is handed an object before its initialisation has ended.
    EXPECT_TRUE(item->initialised);
  }
  EXPECT_EQ(make.made, 1);
  EXPECT_EQ(initialisations, 1);
  EXPECT_EQ(registry.find("tab"), first);
}

TEST(RegistryTest, FailedInitialisationWakesItsWaitersWithItsErrorAndLeavesNothing) {
  Registry<Item> registry;
  Maker make;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;

  auto creator = std::async(std::launch::async, [&] {
    return registry.find_or_create(
        "browser", [&] { return make(); },
        [&](Item&) {
          entered.set_value();
          released.wait();
          throw std::runtime_error("attach failed");
        });
  });
  entered.get_future().wait();
  // The entry is there while the initialisation runs.
  ASSERT_NE(registry.find("browser"), nullptr);

  std::vector<std::future<std::shared_ptr<Item>>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      return registry.find_or_create(
          "browser", [&] { return make(); }, [](Item&) {});
    }));
  }
  std::this_thread::sleep_for(50ms);  // let the waiters reach their wait
  release.set_value();

  EXPECT_THROW(creator.get(), std::runtime_error);
  for (auto& waiter : waiters) {
    // A waiter either saw the failure or came after it and made its own object.
    try {
      auto item = waiter.get();
      EXPECT_NE(item->serial, 1);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "attach failed");
    }
  }
  auto registered = registry.find("browser");
  if (registered) {
    EXPECT_NE(registered->serial, 1) << "the failed object stayed registered";
  }
}

TEST(RegistryTest, FailureUnregistersEveryIdTheObjectGot) {
  Registry<Item> registry;
  EXPECT_THROW(registry.find_or_create(
                   "old", [] { return std::make_shared<Item>(1); },
                   [&](Item&) {
                     registry.add("new", registry.find("old"));
                     throw std::runtime_error("relaunch failed");
                   }),
               std::runtime_error);
  EXPECT_EQ(registry.find("old"), nullptr);
  EXPECT_EQ(registry.find("new"), nullptr);
}

TEST(RegistryTest, AddedIdWaitsForTheInitialisationToo) {
  Registry<Item> registry;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> added;
  auto creator = std::async(std::launch::async, [&] {
    return registry.find_or_create(
        "old", [] { return std::make_shared<Item>(1); },
        [&](Item& item) {
          EXPECT_TRUE(registry.add("new", registry.find("old")));
          added.set_value();
          released.wait();
          item.initialised = true;
        });
  });
  added.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] {
    return registry.find_or_create(
        "new", [] { return std::make_shared<Item>(2); }, [](Item&) {});
  });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout) << "did not wait";
  release.set_value();
  auto item = waiter.get();
  EXPECT_EQ(item, creator.get());
  EXPECT_TRUE(item->initialised);
  // A taken id is left alone.
  EXPECT_FALSE(registry.add("new", std::make_shared<Item>(3)));
  EXPECT_EQ(registry.find("new"), item);
}

TEST(RegistryTest, WaitBeyondTheLimitGivesNull) {
  Registry<Item> registry;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  auto creator = std::async(std::launch::async, [&] {
    return registry.find_or_create(
        "page", [] { return std::make_shared<Item>(1); },
        [&](Item&) {
          entered.set_value();
          released.wait();
        });
  });
  entered.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(registry.find_or_create(
                "page", [] { return std::make_shared<Item>(2); }, [](Item&) {}, 0.1),
            nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  release.set_value();
  EXPECT_EQ(creator.get()->serial, 1);
}

TEST(RegistryTest, EraseOfAReplacedEntryLeavesTheNewOne) {
  Registry<Item> registry;
  Maker make;
  auto old_item = registry.find_or_create(
      "tab", [&] { return make(); }, [](Item&) {});
  auto new_item = registry.find_or_create(
      "tab", [&] { return make(); }, [](Item&) {}, std::nullopt, Reuse::replace);
  ASSERT_NE(new_item, old_item);
  EXPECT_EQ(registry.find("tab"), new_item);

  // The old object's own clean-up must not take its successor's entry.
  EXPECT_EQ(registry.erase("tab", old_item.get()), nullptr);
  EXPECT_EQ(registry.find("tab"), new_item);

  EXPECT_EQ(registry.erase("tab", new_item.get()), new_item);
  EXPECT_EQ(registry.find("tab"), nullptr);
  EXPECT_EQ(registry.erase("tab"), nullptr);
}

TEST(RegistryTest, EraseHandsBackTheLastReference) {
  Registry<Item> registry;
  std::weak_ptr<Item> watch;
  {
    auto item = registry.find_or_create(
        "tab", [] { return std::make_shared<Item>(1); }, [](Item&) {});
    watch = item;
  }
  auto removed = registry.erase("tab");
  ASSERT_EQ(removed, watch.lock());
  removed.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(RegistryTest, OfferKeepsALiveEntryAndReplacesAStaleOne) {
  Registry<Item> registry;
  auto is_live = [](const Item& item) { return item.initialised; };
  auto first = std::make_shared<Item>(1);
  first->initialised = true;
  EXPECT_EQ(registry.offer("browser", first, is_live), first);

  // A second connection made meanwhile loses to the live one.
  auto second = std::make_shared<Item>(2);
  EXPECT_EQ(registry.offer("browser", second, is_live), first);

  // Once the registered one has ended, the next one takes its place.
  first->initialised = false;
  auto third = std::make_shared<Item>(3);
  EXPECT_EQ(registry.offer("browser", third, is_live), third);
  EXPECT_EQ(registry.find("browser"), third);
}

}  // namespace
}  // namespace automation
