// The lock-free single-producer, single-consumer ring between the game's audio and SDL's audio
// thread. It holds a target amount of audio: the consumer waits (playing the decaying tail of
// the last output) until the target is queued, fades in, crossfades ahead when too much piles
// up, fades out and waits again when the queue runs dry, and derives a frequency ratio within
// +/- the drift range that steers the fill towards the target.
// Threads: push on the producer (the game thread); pull on the consumer (SDL's audio thread);
// set_rate with the consumer held off by the caller (the stream lock); stats and
// request_min_max_reset from any thread. Positions are published release/acquire; counters and
// published figures are atomics. Neither push nor pull allocates or locks.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

namespace zarn::audio {

struct FrameQueueConfig {
  uint32_t rate = 32028;
  uint32_t target_ms = 64;
  uint32_t max_ms = 250;
  uint32_t min_ms = 4;
  float fade_ms = 2.0f;
  bool drift_compensation = true;
  double drift_range = 0.001;
  double drift_gain = 0.004;
  double level_time_constant = 2.0;  // seconds
};

struct FrameQueueStats {
  uint64_t pushed = 0, rejected = 0, pulled = 0, silence = 0, skipped = 0;
  uint64_t underruns = 0, resumes = 0, skips = 0;
  uint32_t min_fill = 0, max_fill = 0;  // since the last reset; 0 before a playing pull
  uint32_t fill = 0;
  double level = 0;  // smoothed fill in frames
  double ratio = 1.0;
  bool playing = false;
};

// Events told to the event callback from pull (the consumer's thread).
enum class QueueEvent : uint32_t {
  resumed = 1,   // a = fill, b = 0
  underrun = 2,  // a = frames played in that step, b = fade-out length
  skip = 3,      // a = frames skipped, b = fill before
};
using QueueEventFn = void (*)(void* user, QueueEvent kind, uint32_t a, uint32_t b);

class FrameQueue {
 public:
  explicit FrameQueue(const FrameQueueConfig& config);

  // Producer: copies up to `count` frames (pairs of s16) and returns how many fitted.
  uint32_t push(const int16_t* frames, uint32_t count);
  // Consumer: always writes `count` frames.
  void pull(int16_t* out, uint32_t count);
  // A new input rate: sizes follow (the capacity stays), the queue is emptied and waits again.
  void set_rate(uint32_t rate);
  void set_event_callback(QueueEventFn fn, void* user) {
    event_ = fn;
    event_user_ = user;
  }
  // The next pull starts new min and max figures.
  void request_min_max_reset() { reset_min_max_.store(1, std::memory_order_relaxed); }

  FrameQueueStats stats() const;
  uint32_t fill() const;
  double ratio() const { return ratio_out_.load(std::memory_order_relaxed); }
  uint32_t capacity() const { return capacity_; }
  uint32_t target_frames() const { return target_; }
  uint32_t max_frames() const { return max_; }
  uint32_t min_frames() const { return min_; }
  float decay() const { return decay_; }
  const FrameQueueConfig& config() const { return config_; }

 private:
  static constexpr uint32_t kNoMin = 0xFFFFFFFF;
  void size_for_rate();
  void emit(QueueEvent kind, uint32_t a, uint32_t b) {
    if (event_) event_(event_user_, kind, a, b);
  }
  void decay_tail();

  FrameQueueConfig config_;
  uint32_t capacity_ = 0, mask_ = 0;
  std::unique_ptr<uint32_t[]> ring_;  // one frame per word, the two samples in host order
  std::atomic<uint64_t> write_{0}, read_{0};
  uint32_t target_ = 0, max_ = 0, min_ = 0;
  float decay_ = 0;

  // Consumer state.
  uint32_t playing_ = 0, fade_in_ = 0;
  float last_[2] = {}, tail_[2] = {};
  double level_ = 0, ratio_ = 1.0;

  std::atomic<uint64_t> pushed_{0}, rejected_{0}, pulled_{0}, silence_{0}, skipped_{0};
  std::atomic<uint64_t> underruns_{0}, resumes_{0}, skips_{0};
  std::atomic<uint32_t> min_fill_{kNoMin}, max_fill_{0};
  std::atomic<double> level_out_{0}, ratio_out_{1.0};
  std::atomic<uint8_t> playing_out_{0}, reset_min_max_{0};
  QueueEventFn event_ = nullptr;
  void* event_user_ = nullptr;
};

}  // namespace zarn::audio
