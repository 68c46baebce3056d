#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/main_loop.hpp"

namespace {

// No loop runs in this test process, so its context is free for any thread to take: exactly when
// a queue that ran work on the spot would run it in the caller.
TEST(MainLoopQueue, WorkNeverRunsInsideTheQueueingCallOnAnyThread) {
  auto ran = std::make_shared<std::atomic<int>>(0);

  // As a command body on the main thread queues it (exit_app): the answer must go out first.
  qev::platform::queue_on_main_loop([ran] { ++*ran; });
  EXPECT_EQ(ran->load(), 0);

  // As a window-opening worker queues it: the worker must never touch windows itself.
  std::thread worker([ran] { qev::platform::queue_on_main_loop([ran] { ++*ran; }); });
  worker.join();
  EXPECT_EQ(ran->load(), 0);
}

}  // namespace
