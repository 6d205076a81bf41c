// The render worker: one thread ("Corvane render worker") that runs small commands strictly in
// submission order. Any thread may submit; the queue holds at most 256 commands and a producer
// blocks while it is full. A command submitted from the worker itself runs at once; while no
// worker runs (before start, after stop) a command runs on the submitting thread.
// start, stop and wait_idle: main thread only (stop must never run on the worker).
//
// Frame code uses the free functions of corvane::gfx::render_worker (one process-wide worker);
// `Worker` is the same machine as a value, for tests.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane::gfx::render_worker {

enum class CommandKind : uint8_t { BeginFrame = 0, Op = 1, EndFrame = 2, Post = 3, Stop = 4 };

// Completion record shared by one waiter and one command.
struct SyncState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void signal();
  void wait();
};

// Move-only. Destroying a command that never ran drops its function unrun and leaves its
// SyncState unsignalled.
struct Command {
  CommandKind kind = CommandKind::Post;
  uint64_t sequence = 0;   // frame packet's sequence; 0 for posts and stop
  uint32_t op_index = 0;   // kind Op only
  std::function<void()> function;
  std::shared_ptr<SyncState> sync;

  Command() = default;
  Command(Command&&) = default;
  Command& operator=(Command&&) = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
};

class Queue {
 public:
  static constexpr size_t kCapacity = 256;
  enum class PopResult { Taken, Empty, StoppedAndEmpty };

  // Blocks while full; false when the queue is stopped (the command is left with the caller).
  bool push(Command& command);
  PopResult pop(Command& out, int64_t timeout_ms);
  void set_stopped(bool stopped);
  void clear();  // discards queued commands unrun
  size_t size() const;
  size_t waiting_producers() const;  // producers blocked on a full queue

 private:
  mutable std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  std::deque<Command> commands_;
  bool stopped_ = false;
  size_t waiting_ = 0;
};

class Worker {
 public:
  Worker() = default;
  ~Worker();  // asks a running worker to stop through its stop token and joins it
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void start();
  void stop();
  void submit(Command command);
  void post(std::function<void()> function);
  void submit_begin_frame(uint64_t sequence, std::function<void()> function);
  void submit_op(uint64_t sequence, uint32_t op_index, std::function<void()> function);
  void submit_end_frame(uint64_t sequence, std::function<void()> function);
  void wait_idle();
  bool is_idle() const { return pending_.load(std::memory_order_acquire) == 0; }
  bool is_worker_thread() const { return worker_id_.load(std::memory_order_acquire) == std::this_thread::get_id(); }
  bool running() const { return running_.load(std::memory_order_acquire); }
  uint64_t pending() const { return pending_.load(std::memory_order_acquire); }
  size_t queued() const { return queue_.size(); }
  size_t waiting_producers() const { return queue_.waiting_producers(); }

 private:
  void thread_main(std::stop_token token);
  static void run(Command& command);

  Queue queue_;
  std::atomic<bool> running_{false};
  std::atomic<std::thread::id> worker_id_{};
  std::atomic<uint64_t> pending_{0};
  std::jthread thread_;
};

// ---- The process-wide worker ---------------------------------------------------------------
Worker& instance();
void start();
void stop();
void submit(Command command);
void submit_begin_frame(uint64_t sequence, std::function<void()> function);
void submit_op(uint64_t sequence, uint32_t op_index, std::function<void()> function);
void submit_end_frame(uint64_t sequence, std::function<void()> function);
void post(std::function<void()> function);
void wait_idle();
bool is_idle();
bool is_worker_thread();

}  // namespace corvane::gfx::render_worker

namespace corvane::gfx {

// Free-slot pool: hands out the lowest free index, never blocks. Any thread.
class FramePacketPool {
 public:
  explicit FramePacketPool(size_t slots) : free_(slots, true) {}
  std::optional<size_t> acquire();
  void release(size_t index);  // out-of-range indices are ignored
  void release_all();
  size_t size() const { return free_.size(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<bool> free_;
};

FramePacketPool& frame_packet_pool();    // 2 slots
FramePacketPool& staging_buffer_pool();  // 5 slots

}  // namespace corvane::gfx
