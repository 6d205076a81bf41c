/*
 * Runs the worker, its queue and the slot pool through their ordering, blocking and shutdown
 * rules. The worker tests use a local Worker each, so no queue or count carries over between them.
 * Where timing matters, a Gate holds the worker inside a command while the test looks at the state
 * around it. Plain variables written by commands are read after wait_idle, whose SyncState mutex
 * makes those writes visible to the test thread.
 */
#include "platform/worker/render_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using corvane::gfx::FramePacketPool;
using corvane::gfx::render_worker::Command;
using corvane::gfx::render_worker::CommandKind;
using corvane::gfx::render_worker::Queue;
using corvane::gfx::render_worker::SyncState;
using corvane::gfx::render_worker::Worker;

// A door the worker waits at, opened by the test.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool reached = false;
  void wait() {
    std::unique_lock lock(mutex);
    // Announced under the mutex before sleeping, so wait_reached returns only once the worker is
    // inside the command.
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_reached() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return reached; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// Spins, since the counters polled here have no condition variable to sleep on.
template <typename F>
void wait_until(F&& condition) {
  while (!condition()) std::this_thread::yield();
}

TEST(RenderWorkerTest, FullQueueBlocksTheProducerUntilOneCommandIsTaken) {
  Worker worker;
  worker.start();
  Gate gate;
  std::vector<int> order;  // written only by the worker
  worker.post([&] { gate.wait(); });
  gate.wait_reached();  // the worker holds the gate command: the queue is empty now
  for (int i = 0; i < static_cast<int>(Queue::kCapacity); ++i) worker.post([&order, i] { order.push_back(i); });
  EXPECT_EQ(worker.queued(), Queue::kCapacity);

  std::atomic<bool> returned{false};
  std::thread producer([&] {
    worker.post([&order] { order.push_back(256); });
    returned = true;
  });
  // Without this, returned could be false merely because the producer thread had not got to its
  // post yet.
  wait_until([&] { return worker.waiting_producers() == 1; });
  EXPECT_FALSE(returned.load()) << "the 257th submit must wait while 256 are queued";
  gate.release();
  producer.join();
  EXPECT_TRUE(returned.load());
  worker.wait_idle();
  // 256 queued values and the producer's one; value 256 must come last, as its push had to wait
  // for a free place.
  ASSERT_EQ(order.size(), 257u);
  for (int i = 0; i < 257; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(worker.is_idle());
  worker.stop();
}

TEST(RenderWorkerTest, WaitIdleOnTheWorkerAndBeforeStartReturnAtOnce) {
  Worker worker;
  worker.wait_idle();  // not started: handled inline
  worker.start();
  bool inner_returned = false;
  worker.post([&] {
    worker.wait_idle();
    inner_returned = true;
  });
  worker.wait_idle();
  EXPECT_TRUE(inner_returned);
  worker.stop();
}

TEST(RenderWorkerTest, PostFromTheWorkerRunsBeforeThePosterContinues) {
  Worker worker;
  worker.start();
  std::vector<int> steps;
  std::thread::id worker_id, nested_id;
  worker.post([&] {
    worker_id = std::this_thread::get_id();
    steps.push_back(1);
    // Runs inline on the worker. Had it been queued, the steps would read 1, 3, 2.
    worker.post([&] {
      nested_id = std::this_thread::get_id();
      steps.push_back(2);
    });
    steps.push_back(3);
  });
  worker.wait_idle();
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(worker_id, nested_id);
  EXPECT_NE(worker_id, std::this_thread::get_id());
  worker.stop();
}

TEST(RenderWorkerTest, SubmitAfterStopRunsInlineAndSignals) {
  Worker worker;
  worker.stop();  // never ran: nothing happens
  worker.start();
  worker.stop();
  EXPECT_FALSE(worker.running());
  std::thread::id ran_on;
  Command c;
  c.function = [&] { ran_on = std::this_thread::get_id(); };
  c.sync = std::make_shared<SyncState>();
  // Copied before the move, which leaves c.sync empty.
  auto sync = c.sync;
  worker.submit(std::move(c));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // Readable without the lock, because the command ran on this very thread.
  EXPECT_TRUE(sync->done);
}

TEST(RenderWorkerTest, StopThenStartBeginsEmptyAndWorks) {
  Worker worker;
  worker.start();
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) worker.post([&] { ++ran; });
  // The Stop command lies behind the 50 posts, so the join cannot return before they have run.
  worker.stop();  // drains everything submitted before it
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(worker.queued(), 0u);
  EXPECT_EQ(worker.pending(), 0u);
  worker.start();
  std::thread::id ran_on;
  worker.submit_op(7, 3, [&] { ran_on = std::this_thread::get_id(); });
  worker.wait_idle();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // A default id means no thread, so this tells "ran on the worker" from "never ran".
  EXPECT_NE(ran_on, std::thread::id{});
  worker.stop();
}

TEST(RenderWorkerTest, ProducersKeepTheirOwnOrderAndIdleComesLast) {
  Worker worker;
  worker.start();
  constexpr int kPerProducer = 400;  // more than the queue holds: producers block on the way
  std::vector<int> seen[3];
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&, p] {
      // Only the order within one producer is checked, since the three interleave freely. The
      // vectors need no lock: the worker alone appends to them.
      for (int i = 0; i < kPerProducer; ++i) worker.submit_op(1, i, [&seen, p, i] { seen[p].push_back(i); });
    });
  }
  // Joined first, so that all 1200 commands are queued ahead of the idle marker.
  for (auto& t : producers) t.join();
  worker.wait_idle();
  EXPECT_TRUE(worker.is_idle());
  for (int p = 0; p < 3; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer));
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i);
  }
  worker.stop();
}

TEST(RenderWorkerTest, IdleTurnsTrueOnlyAfterTheLastCommand) {
  Worker worker;
  worker.start();
  Gate gate;
  std::atomic<bool> last_ran{false};
  worker.post([&] { gate.wait(); });
  worker.submit_end_frame(9, [&] { last_ran = true; });
  gate.wait_reached();
  // Two commands are pending here: the one held at the gate and the end of frame behind it.
  EXPECT_FALSE(worker.is_idle());
  gate.release();
  // The count drops after a command's function has returned, so reading zero also makes its write
  // to last_ran visible.
  wait_until([&] { return worker.is_idle(); });
  EXPECT_TRUE(last_ran.load());
  worker.stop();
}

TEST(RenderWorkerTest, UnrunCommandDropsItsFunctionWithoutSignalling) {
  auto sync = std::make_shared<SyncState>();
  bool ran = false;
  {
    Command c;
    c.function = [&] { ran = true; };
    c.sync = sync;
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(sync->done);
  // The count is back to 1: the destroyed command gave up its share of the record.
  EXPECT_EQ(sync.use_count(), 1);
}

TEST(FramePacketPoolTest, LowestFreeSlotFirstAndRangeChecks) {
  FramePacketPool pool(2);
  EXPECT_EQ(pool.acquire(), 0u);
  EXPECT_EQ(pool.acquire(), 1u);
  EXPECT_EQ(pool.acquire(), std::nullopt);
  pool.release(1);
  // Slot 0 is still taken, so the lowest free one is 1.
  EXPECT_EQ(pool.acquire(), 1u);
  pool.release(7);  // out of range: ignored
  EXPECT_EQ(pool.acquire(), std::nullopt);
  pool.release_all();
  EXPECT_EQ(pool.acquire(), 0u);
  EXPECT_EQ(corvane::gfx::frame_packet_pool().size(), 2u);
  EXPECT_EQ(corvane::gfx::staging_buffer_pool().size(), 5u);
}

}  // namespace
