/*
 * Checks what the queue promises between threads: items leave in the order they were pushed, and a
 * wait ends by an item, a time limit, a wake or a close.
 */
#include "common/blocking_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Queue = common::BlockingQueue<int>;

TEST(BlockingQueue, KeepsOrderAcrossThreads) {
  Queue q;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) q.push(i);
  });
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(q.pop(), i);
  producer.join();
}

TEST(BlockingQueue, TimedPopReturnsEmptyAfterTheLimit) {
  Queue q;
  EXPECT_EQ(q.pop(0.05), std::nullopt);
  EXPECT_EQ(q.pop(0.0), std::nullopt);
  q.push(3);
  // A zero limit still hands over an item that is already there.
  EXPECT_EQ(q.pop(0.0), 3);
}

TEST(BlockingQueue, WakeAndCloseEndWaitsAtOnce) {
  for (bool close : {false, true}) {
    Queue q;
    std::thread waker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      close ? q.close() : q.wake();
    });
    EXPECT_EQ(q.pop(), std::nullopt);  // no limit: only the waker ends it
    waker.join();
    // After a close the push is refused; after a mere wake the queue still takes items.
    EXPECT_EQ(q.push(1), !close);
  }
}

TEST(BlockingQueue, ClosedQueueDrainsFirst) {
  Queue q;
  q.push(1);
  q.push(2);
  q.close();
  EXPECT_EQ(q.pop(), 1);
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), std::nullopt);
}

}  // namespace
