// The input iterator of a stream whose `next()` gives each item in turn and
// an empty optional once the stream has ended, so that range-for runs over it:
//
//   class Steps {
//    public:
//     std::optional<Item> next();
//     using iterator = common::NextIterator<Steps, Item>;
//     iterator begin() { return iterator(this); }
//     std::default_sentinel_t end() { return {}; }
//   };
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>

namespace common {

template <class Stream, class Item>
class NextIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Item;
  using difference_type = std::ptrdiff_t;

  NextIterator() = default;
  // Waits for the first item at once, as range-for asks for it next.
  explicit NextIterator(Stream* stream) : stream_(stream) { ++*this; }

  const Item& operator*() const { return *item_; }
  const Item* operator->() const { return &*item_; }
  NextIterator& operator++() {
    item_ = stream_->next();
    return *this;
  }
  void operator++(int) { ++*this; }
  bool operator==(std::default_sentinel_t) const { return !item_; }

 private:
  Stream* stream_ = nullptr;
  std::optional<Item> item_;
};

}  // namespace common
