/*
 * Moves render commands from any number of submitting threads to one worker thread through a
 * bounded queue. A submit counts the command in pending_, then pushes it; thread_main pops it,
 * runs its function, lowers the count and signals its SyncState if it has one. Called on the
 * worker, or while none is running, submit skips the queue and runs the command in place. Stopping
 * goes through the same queue, so it takes effect behind the work already there. The pools at the
 * end are separate and only track which slot indices are taken.
 */
#include "platform/worker/render_worker.h"

#include <chrono>

#include "platform/base/thread.h"

namespace corvane::gfx::render_worker {

void SyncState::signal() {
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_all();
}

void SyncState::wait() {
  std::unique_lock lock(mutex);
  // The predicate covers a signal that came before the wait as well as spurious wakeups.
  cv.wait(lock, [&] { return done; });
}

bool Queue::push(Command& command) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return false;
    if (commands_.size() < kCapacity) {
      // Moved from only once there is room, so a refused command is still whole in the caller's
      // hands.
      commands_.push_back(std::move(command));
      lock.unlock();
      not_empty_.notify_one();
      return true;
    }
    // Counted under the lock that the wait releases, so anyone who reads 1 knows that the producer
    // has found the queue full.
    ++waiting_;
    not_full_.wait(lock);
    --waiting_;
  }
}

Queue::PopResult Queue::pop(Command& out, int64_t timeout_ms) {
  // A fixed deadline, so repeated wakeups cannot stretch the total wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(mutex_);
  for (;;) {
    // Looked at before stopped_, so a stopped queue still hands out what it holds.
    if (!commands_.empty()) {
      out = std::move(commands_.front());
      commands_.pop_front();
      lock.unlock();
      not_full_.notify_one();
      return PopResult::Taken;
    }
    if (stopped_) return PopResult::StoppedAndEmpty;
    if (not_empty_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A push can land just as the wait times out; the command is taken instead of reporting
      // Empty.
      if (!commands_.empty()) continue;
      return stopped_ ? PopResult::StoppedAndEmpty : PopResult::Empty;
    }
  }
}

void Queue::set_stopped(bool stopped) {
  {
    // Changed under the mutex: a thread between its check and its wait would otherwise miss the
    // notification.
    std::lock_guard lock(mutex_);
    stopped_ = stopped;
  }
  not_empty_.notify_all();
  not_full_.notify_all();
}

void Queue::clear() {
  std::deque<Command> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(commands_);
  }
  not_full_.notify_all();
  // `dropped` is destroyed here, outside the lock: functions are destroyed unrun.
}

size_t Queue::waiting_producers() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

size_t Queue::size() const {
  std::lock_guard lock(mutex_);
  return commands_.size();
}

Worker::~Worker() {
  if (thread_.joinable()) {
    // No Stop command is sent here. The loop looks at the token only when a pop takes nothing, so
    // queued commands still run first.
    thread_.request_stop();
    thread_.join();
  }
}

void Worker::run(Command& command) {
  // Either part may be missing: the wait_idle marker has no function, and calling an empty
  // std::function would throw.
  if (command.function) command.function();
  if (command.sync) command.sync->signal();
}

void Worker::thread_main(std::stop_token token) {
  // Set before the first pop, so commands already see is_worker_thread as true.
  worker_id_.store(std::this_thread::get_id(), std::memory_order_release);
  for (;;) {
    Command command;
    Queue::PopResult result = queue_.pop(command, 1);
    if (result == Queue::PopResult::Taken) {
      bool last = command.kind == CommandKind::Stop;
      if (command.function) command.function();
      // Taken out first, since the reset below would drop the record before its waiter is
      // signalled.
      std::shared_ptr<SyncState> sync = std::move(command.sync);
      command = Command{};  // destroy the function before the command counts as finished
      // Finished before the waiter wakes: right after wait_idle, is_idle holds.
      pending_.fetch_sub(1, std::memory_order_acq_rel);
      if (sync) sync->signal();
      if (last) break;
      continue;
    }
    if (result == Queue::PopResult::StoppedAndEmpty || token.stop_requested()) break;
  }
  worker_id_.store(std::thread::id{}, std::memory_order_release);
}

void Worker::start() {
  if (running_.exchange(true, std::memory_order_acq_rel)) return;
  queue_.clear();
  queue_.set_stopped(false);
  pending_.store(0, std::memory_order_release);
  thread_ = start_thread(ThreadConfig{"Corvane render worker", 1, true},
                         [this](std::stop_token token) { thread_main(token); });
}

void Worker::stop() {
  if (!running_.load(std::memory_order_acquire)) return;
  Command stop_command;
  stop_command.kind = CommandKind::Stop;
  // Queued last, so everything submitted earlier runs before the join returns. On the worker
  // itself this would run inline and the join would wait for its own thread.
  submit(std::move(stop_command));
  if (thread_.joinable()) thread_.join();
  // Cleared only after the join, so no submitter runs commands inline beside a live worker.
  running_.store(false, std::memory_order_release);
  queue_.set_stopped(true);
  queue_.clear();
  queue_.set_stopped(false);
  pending_.store(0, std::memory_order_release);
}

void Worker::submit(Command command) {
  // The worker is the queue's only consumer; blocking on a full queue here would never end.
  if (is_worker_thread()) {
    run(command);
    return;
  }
  if (running_.load(std::memory_order_acquire)) {
    // Counted before the push: the worker could otherwise finish the command first and take the
    // unsigned count from 0 to its maximum.
    pending_.fetch_add(1, std::memory_order_acq_rel);
    if (!queue_.push(command)) pending_.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  run(command);
}

void Worker::post(std::function<void()> function) {
  Command c;
  c.kind = CommandKind::Post;
  c.function = std::move(function);
  submit(std::move(c));
}

void Worker::submit_begin_frame(uint64_t sequence, std::function<void()> function) {
  Command c;
  c.kind = CommandKind::BeginFrame;
  c.sequence = sequence;
  c.function = std::move(function);
  submit(std::move(c));
}

void Worker::submit_op(uint64_t sequence, uint32_t op_index, std::function<void()> function) {
  Command c;
  c.kind = CommandKind::Op;
  c.sequence = sequence;
  c.op_index = op_index;
  c.function = std::move(function);
  submit(std::move(c));
}

void Worker::submit_end_frame(uint64_t sequence, std::function<void()> function) {
  Command c;
  c.kind = CommandKind::EndFrame;
  c.sequence = sequence;
  c.function = std::move(function);
  submit(std::move(c));
}

void Worker::wait_idle() {
  if (is_worker_thread()) return;
  auto sync = std::make_shared<SyncState>();
  Command marker;
  marker.kind = CommandKind::Post;
  // The marker carries only the record. Being first in, first out, the queue reaches it after
  // everything pushed earlier.
  marker.sync = sync;
  submit(std::move(marker));
  // A marker refused by a stopping queue is never signalled; stop runs on this same thread,
  // so no stop can be in progress while we wait here.
  sync->wait();
}

Worker& instance() {
  static Worker worker;
  return worker;
}
void start() { instance().start(); }
void stop() { instance().stop(); }
void submit(Command command) { instance().submit(std::move(command)); }
void submit_begin_frame(uint64_t s, std::function<void()> f) { instance().submit_begin_frame(s, std::move(f)); }
void submit_op(uint64_t s, uint32_t i, std::function<void()> f) { instance().submit_op(s, i, std::move(f)); }
void submit_end_frame(uint64_t s, std::function<void()> f) { instance().submit_end_frame(s, std::move(f)); }
void post(std::function<void()> f) { instance().post(std::move(f)); }
void wait_idle() { instance().wait_idle(); }
bool is_idle() { return instance().is_idle(); }
bool is_worker_thread() { return instance().is_worker_thread(); }

}  // namespace corvane::gfx::render_worker

namespace corvane::gfx {

std::optional<size_t> FramePacketPool::acquire() {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < free_.size(); ++i) {
    if (free_[i]) {
      free_[i] = false;
      return i;
    }
  }
  return std::nullopt;
}

void FramePacketPool::release(size_t index) {
  {
    std::lock_guard lock(mutex_);
    if (index < free_.size()) free_[index] = true;
  }
  cv_.notify_one();
}

void FramePacketPool::release_all() {
  {
    std::lock_guard lock(mutex_);
    // Frees slots that are still held too, so earlier holders must be done with their indices.
    free_.assign(free_.size(), true);
  }
  cv_.notify_all();
}

FramePacketPool& frame_packet_pool() {
  static FramePacketPool pool(2);
  return pool;
}

FramePacketPool& staging_buffer_pool() {
  static FramePacketPool pool(5);
  return pool;
}

}  // namespace corvane::gfx
