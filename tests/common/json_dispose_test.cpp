// common::dispose lets a large tree go without first taking room in
// proportion to it. The program counts its allocations itself: the largest
// one made while a tree is let go is what the tests look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "common/json.h"
#include "common/json_text.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void* allocate(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kItems = 50'000;

// The shape of a work list as the platform sends it: many small objects in
// one array, beside a few other members.
Json wide_document() {
  Json items = Json::array();
  for (int i = 0; i < kItems; ++i)
    items.push_back({{"i", i}, {"name", "work number " + std::to_string(i)}, {"likes", i % 97}});
  return {{"items", std::move(items)}, {"pad", std::string(5000, 'x')}, {"more", {1, 2, 3}}};
}

// Arrays and objects in turn, `depth` levels down, each level with a few
// members beside the one that goes deeper.
Json deep_document(int depth) {
  Json value = "bottom";
  for (int level = 0; level < depth; ++level) {
    if (level % 2) {
      value = Json::array({level, std::move(value), Json::object({{"k", level}})});
    } else {
      value = Json::object({{"a", level}, {"down", std::move(value)}, {"b", Json::array()}});
    }
  }
  return value;
}

// The largest single allocation `let_go` makes.
template <class LetGo>
std::size_t largest_allocation(LetGo&& let_go) {
  largest = 0;
  watching = true;
  let_go();
  watching = false;
  return largest;
}

TEST(JsonDispose, AWideTreeGoesWithoutRoomInProportionToIt) {
  {
    // What the fault looks like: the tree's own destructor gathers the
    // array's items into one new list first.
    Json document = wide_document();
    const std::size_t by_destructor = largest_allocation([&] { document = nullptr; });
    EXPECT_GE(by_destructor, kItems * sizeof(Json));
  }
  Json document = wide_document();
  const std::size_t by_dispose = largest_allocation([&] { common::dispose(document); });
  EXPECT_LT(by_dispose, 4096u);
  EXPECT_TRUE(document.is_null());
}

TEST(JsonDispose, ADeepTreeNeedsRoomForItsNestingOnly) {
  Json document = deep_document(common::kMaxNesting - 1);
  const std::size_t by_dispose = largest_allocation([&] { common::dispose(document); });
  EXPECT_LE(by_dispose, 2 * common::kMaxNesting * sizeof(Json));
  EXPECT_TRUE(document.is_null());
}

TEST(JsonDispose, EveryKindOfValueEndsNull) {
  for (Json value : {Json(), Json(1), Json("text"), Json::array(), Json::object(),
                     Json::array({Json::array(), Json::object()}), Json::binary({1, 2, 3}),
                     Json({{"a", {{"b", Json::array({1})}}}})}) {
    const std::string before = value.dump();
    common::dispose(value);
    EXPECT_TRUE(value.is_null()) << before;
  }
}

}  // namespace
