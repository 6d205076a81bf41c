#include "platform/gx/fifo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/log.h"
#include "platform/base/thread.h"
#include "platform/gx/stream_format.h"

namespace corvane::gfx {
namespace {

constexpr log::Module kLog{"corvane::gx::fifo"};
constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();

// The FIFO whose processor runs on this thread, if any. Set by the thread itself, so reading it
// never races with the writer thread's start or join.
thread_local const Fifo* t_processor_of = nullptr;

}  // namespace

Fifo::~Fifo() {
  join_processor();
  std::free(buffer_);
}

void Fifo::init() {
  join_processor();
  std::free(buffer_);
  buffer_ = static_cast<uint8_t*>(std::malloc(kInitialCapacity));
  if (!buffer_) log::fatal(kLog, "fifo::init: failed to allocate {} bytes", kInitialCapacity);
  size_.store(0, std::memory_order_relaxed);
  capacity_ = kInitialCapacity;
  frame_active_ = false;
  base_ = 0;
  published_.store(0, std::memory_order_relaxed);
  processed_.store(0, std::memory_order_relaxed);
  wake_.store(0, std::memory_order_relaxed);
  // Pinned beside the thread that starts it (the game thread), which shares its cache with the
  // bytes the processor reads.
  processor_ = start_thread({"Corvane FIFO processor", 1, true}, [this](std::stop_token stop) { processor_main(stop); });
}

void Fifo::write_data(const void* bytes, uint32_t length) {
  if (length == 0) return;
  const uint32_t size = size_.load(std::memory_order_relaxed);
  const uint64_t new_size = uint64_t{size} + length;
  if (new_size > kMaxSize) log::fatal(kLog, "fifo::write_data: buffer size overflow");
  if (new_size > capacity_) {
    const uint64_t new_capacity = std::min(std::max(uint64_t{capacity_} * 2, new_size), kMaxSize);
    std::lock_guard lock(buffer_mutex_);
    void* grown = std::realloc(buffer_, new_capacity);
    if (!grown) log::fatal(kLog, "fifo::write_data: failed to allocate {} bytes", new_capacity);
    buffer_ = static_cast<uint8_t*>(grown);
    capacity_ = static_cast<uint32_t>(new_capacity);
  }
  // Beyond base + size: the processor never reads here before the next publication.
  std::memcpy(buffer_ + size, bytes, length);
  size_.store(static_cast<uint32_t>(new_size), std::memory_order_release);
}

void Fifo::wake_processor() {
  wake_.fetch_add(1, std::memory_order_acq_rel);
  wake_.notify_all();
}

void Fifo::publish() {
  if (!frame_active_) return;
  const uint64_t end = base_ + size_.load(std::memory_order_relaxed);
  if (end <= published_.load(std::memory_order_relaxed)) return;
  published_.store(end, std::memory_order_release);
  wake_processor();
}

void Fifo::flush() {
  // Decoding reached the command that asks: everything before it in the stream has taken effect.
  if (t_processor_of == this) return;
  const uint32_t size = size_.load(std::memory_order_relaxed);
  if (size == 0) return;
  if (!processor_.joinable()) log::fatal(kLog, "fifo::flush: no FIFO processor runs to decode {} bytes", size);
  const uint64_t end = base_ + size;
  published_.store(end, std::memory_order_release);
  wake_processor();
  for (uint64_t p = processed_.load(std::memory_order_acquire); p < end; p = processed_.load(std::memory_order_acquire))
    processed_.wait(p, std::memory_order_acquire);
  std::lock_guard lock(buffer_mutex_);
  base_ = end;
  size_.store(0, std::memory_order_relaxed);
}

void Fifo::join_processor() {
  if (!processor_.joinable()) return;
  if (t_processor_of == this)
    log::fatal(kLog, "fifo::join_processor: called on the FIFO processor thread");
  processor_.request_stop();
  processor_.join();
  processor_ = std::jthread();
}

void Fifo::processor_main(std::stop_token stop) {
  t_processor_of = this;
  std::stop_callback on_stop(stop, [this] { wake_processor(); });
  for (;;) {
    // The wake counter is read before the positions, so a publication between these reads and
    // the wait below changes the counter and the wait returns at once.
    const uint32_t w = wake_.load(std::memory_order_acquire);
    uint64_t pos = processed_.load(std::memory_order_relaxed);
    const uint64_t target = published_.load(std::memory_order_acquire);
    if (target == pos) {
      if (stop.stop_requested()) break;
      wake_.wait(w, std::memory_order_acquire);
      continue;
    }
    while (pos < target) {
      uint64_t result;
      {
        std::lock_guard lock(buffer_mutex_);
        const uint64_t end = base_ + size_.load(std::memory_order_acquire);
        if (pos < base_ || target > end)
          log::fatal(kLog, "FIFO processing range [{}, {}) is outside buffered range [{}, {})", pos, target, base_, end);
        result = decoder_(user_, buffer_ + (pos - base_), static_cast<uint32_t>(target - pos));
      }
      const uint32_t consumed = static_cast<uint32_t>(result);
      if (consumed == 0 || consumed > target - pos)
        log::fatal(kLog, "FIFO processor made invalid progress: processed {} of {} remaining bytes", consumed, target - pos);
      if (result & gx::stream::kStoppedAtDrawDone)
        if (auto hook = draw_done_hook_.load(std::memory_order_acquire)) hook();
      pos += consumed;
      processed_.store(pos, std::memory_order_release);
      processed_.notify_all();
    }
  }
}

}  // namespace corvane::gfx
