// The renderer FIFO: the one byte queue through which the graphics bridge (game thread) hands GX
// commands to the "Corvane FIFO processor" thread, which decodes published ranges in place.
//
// Positions are absolute stream offsets: buffer byte i is position base + i, and
// base <= processed <= published <= base + size always holds. The writer appends (write_data),
// makes what it wrote visible (publish, only inside a frame) and hands everything over and waits
// for it (flush, which then empties the buffer and advances base). The processor decodes
// [processed, published) in rounds: the decoder may stop early after a draw-done write, and the
// buffer mutex is released between rounds. The buffer only grows, doubling, and only under the
// mutex; appends that fit go in place without it, beyond everything the processor may read.
//
// Threads: write_data, publish, flush, begin_frame, end_frame, init and join_processor belong to
// one writer thread (the game thread); the decoder runs on the processor thread. Failures
// (allocation, size overflow, a published range outside the buffer, a decoder that makes no or
// impossible progress) are fatal through module "corvane::gx::fifo"; nothing is ever dropped.
//
// The process uses one Fifo through corvane::gfx::fifo (fifo_process.h); a Fifo is also a value,
// for tests.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

namespace corvane::gfx {

class Fifo {
 public:
  // Decodes [bytes, bytes + size): bytes consumed in bits 0-31, bit 32 when it stopped right
  // after a draw-done write (command_processor's contract).
  using Decoder = uint64_t (*)(void* user, const uint8_t* bytes, uint32_t size);
  static constexpr uint32_t kInitialCapacity = 65536;

  Fifo(Decoder decoder, void* user) : decoder_(decoder), user_(user) {}
  ~Fifo();  // stops and joins a running processor, frees the buffer
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  // (Re)initialises: joins a running processor, allocates a fresh 64 KiB buffer, sets every
  // position to 0 and starts a new processor thread.
  void init();
  // Appends in place when the bytes fit, else grows the capacity to the larger of twice the
  // capacity and the new size first.
  void write_data(const void* bytes, uint32_t length);
  void publish();
  // Returns at once when nothing is buffered, and on the processor thread itself (a command being
  // decoded asks for it: what precedes that command has taken effect). A flush with bytes but no
  // processor is fatal: it could never return.
  void flush();
  void begin_frame() { frame_active_ = true; }
  void end_frame() { frame_active_ = false; }
  // Requests the processor's stop (it first drains what is published) and joins it. Fatal when
  // called on the processor thread itself.
  void join_processor();
  // Called by the processor after a round that ended at a draw-done write; null: none.
  void set_draw_done_hook(void (*hook)()) { draw_done_hook_.store(hook, std::memory_order_release); }

  // Observers (writer thread).
  uint32_t size() const { return size_.load(std::memory_order_relaxed); }
  uint32_t capacity() const { return capacity_; }
  uint64_t base() const { return base_; }
  uint64_t published() const { return published_.load(std::memory_order_acquire); }
  uint64_t processed() const { return processed_.load(std::memory_order_acquire); }
  bool frame_active() const { return frame_active_; }
  bool processor_running() const { return processor_.joinable(); }

 private:
  void processor_main(std::stop_token stop);
  void wake_processor();

  const Decoder decoder_;
  void* const user_;
  uint8_t* buffer_ = nullptr;           // moved only under buffer_mutex_
  std::atomic<uint32_t> size_{0};       // the processor reads it against published ranges
  uint32_t capacity_ = 0;
  bool frame_active_ = false;
  uint64_t base_ = 0;                   // written by flush under buffer_mutex_
  std::atomic<uint64_t> published_{0};
  std::atomic<uint64_t> processed_{0};
  std::atomic<uint32_t> wake_{0};
  std::atomic<void (*)()> draw_done_hook_{nullptr};
  std::mutex buffer_mutex_;
  std::jthread processor_;
};

}  // namespace corvane::gfx
