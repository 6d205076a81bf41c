/*
 * Moves stereo frames from a producer to a consumer through a power-of-two ring and smooths the
 * joins when it holds too little or too much. push and pull each advance one 64-bit position that
 * is masked only on access, so the fill is simply write minus read. pull is a small state machine
 * that waits on the tail, plays or skips ahead, and one call may pass through several of these
 * states.
 */
#include "runtime/audio/frame_queue.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zarn::audio {
namespace {

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMinCapacity = 65536;
constexpr uint32_t kMinMinFrames = 8;
constexpr float kFadeMsFloor = 0.05f;
constexpr float kTailFloor = 0.5f;  // a tail this small is silence

struct Frame {
  float s[2];
};

Frame load(const uint32_t* ring, uint32_t mask, uint64_t position) {
  int16_t pair[2];
  std::memcpy(pair, &ring[position & mask], sizeof pair);
  return {{float(pair[0]), float(pair[1])}};
}

int16_t nearest(float v) {
  // Ties to even (the default rounding mode), then the 16-bit range.
  return int16_t(std::clamp(std::nearbyint(v), -32768.0f, 32767.0f));
}

// Raised cosine from 0 to 1 over `length` steps, sampled at the middle of step `i`.
float rise(uint32_t i, uint32_t length) {
  return 0.5f - 0.5f * std::cos((float(i) + 0.5f) * std::numbers::pi_v<float> / float(length));
}

}  // namespace

FrameQueue::FrameQueue(const FrameQueueConfig& config) : config_(config) {
  const uint64_t r = std::max(config.rate, kMinRate);
  // Twice the maximum latency, rounded up to a power of two so that mask_ can replace a modulo:
  // 2000 ms at 32028 Hz spans 128112 frames and gets 131072.
  const uint64_t span = 2 * (r * std::max(config.max_ms, 1u) / 1000);
  capacity_ = uint32_t(std::bit_ceil(std::max<uint64_t>(span, kMinCapacity)));
  mask_ = capacity_ - 1;
  ring_ = std::make_unique<uint32_t[]>(capacity_);
  size_for_rate();
}

void FrameQueue::size_for_rate() {
  const uint64_t r = std::max(config_.rate, kMinRate);
  min_ = uint32_t(std::max<uint64_t>(r * config_.min_ms / 1000, kMinMinFrames));
  target_ = uint32_t(std::max<uint64_t>(r * config_.target_ms / 1000, 2ull * min_));
  // The cap is applied last because set_rate can raise the rate while the ring keeps its size; a
  // fill above max_ must stay reachable for pull to skip.
  max_ = uint32_t(std::min<uint64_t>(capacity_ / 2, std::max<uint64_t>(r * config_.max_ms / 1000, 2ull * target_)));
  decay_ = float(std::exp(-1.0 / (double(r) * std::max(config_.fade_ms, kFadeMsFloor) / 1000.0)));
}

uint32_t FrameQueue::push(const int16_t* frames, uint32_t count) {
  const uint64_t w = write_.load(std::memory_order_relaxed);
  // Pairs with the release in pull: the consumer has finished reading these slots before they are
  // overwritten. An outdated position only makes the free space look smaller.
  const uint64_t r = read_.load(std::memory_order_acquire);
  const uint64_t free = r + capacity_ - w;
  const uint32_t accepted = uint32_t(std::min<uint64_t>(free, count));
  const uint32_t at = uint32_t(w & mask_);
  // The copy splits at the end of the ring: with 65536 slots, 100 frames at index 65500 go in as
  // 36, then 64 from index 0.
  const uint32_t first = std::min(accepted, capacity_ - at);
  std::memcpy(&ring_[at], frames, size_t(first) * 4);
  std::memcpy(&ring_[0], frames + 2 * size_t(first), size_t(accepted - first) * 4);
  write_.store(w + accepted, std::memory_order_release);
  pushed_.fetch_add(accepted, std::memory_order_relaxed);
  if (count > free) rejected_.fetch_add(count - free, std::memory_order_relaxed);
  return accepted;
}

void FrameQueue::decay_tail() {
  for (float& t : tail_) {
    t *= decay_;
    if (std::fabs(t) < kTailFloor) t = 0;
  }
}

void FrameQueue::pull(int16_t* out, uint32_t n) {
  // One snapshot serves the whole call, so frames pushed meanwhile wait for the next pull. r stays
  // local until the end, which keeps the producer off slots still being read.
  const uint64_t w = write_.load(std::memory_order_acquire);
  uint64_t r = read_.load(std::memory_order_relaxed);
  const bool reset = reset_min_max_.exchange(0, std::memory_order_relaxed) != 0;
  uint32_t lo = reset ? kNoMin : min_fill_.load(std::memory_order_relaxed);
  uint32_t hi = reset ? 0 : max_fill_.load(std::memory_order_relaxed);
  uint32_t t = 0;
  uint64_t taken = 0;
  while (t < n) {
    const uint64_t fill = w - r;
    if (playing_) {
      hi = uint32_t(std::max<uint64_t>(hi, fill));
      if (fill > max_) {
        // Too much queued: crossfade from where playback is to `target` frames before the end.
        const uint32_t k = std::min(n - t, min_);
        const uint64_t ahead = w - target_;
        for (uint32_t i = 0; i < k; ++i) {
          const float x = rise(i, k);
          const Frame a = load(ring_.get(), mask_, r + i), b = load(ring_.get(), mask_, ahead + i);
          for (int c = 0; c < 2; ++c) {
            last_[c] = (1 - x) * a.s[c] + x * b.s[c];
            out[2 * (t + i) + c] = nearest(last_[c]);
          }
        }
        const uint64_t skipped = fill - target_;
        skips_.fetch_add(1, std::memory_order_relaxed);
        skipped_.fetch_add(skipped, std::memory_order_relaxed);
        emit(QueueEvent::skip, uint32_t(skipped), uint32_t(fill));
        // Playback lands after the k frames already blended in: a fill of 8100 with target 2049
        // and k 128 moves r by 6179 and leaves 1921.
        r += skipped + k;
        t += k;
        continue;
      }
      const uint32_t k = uint32_t(std::min<uint64_t>(n - t, fill));
      const bool runs_dry = fill < n - t;
      // Only the last d frames fade: with 300 queued, 512 wanted and min_ 128, those are frames
      // 172 to 299. The loop then goes round again with an empty queue and fills the other 212
      // from the tail.
      const uint32_t d = runs_dry ? std::min(min_, k) : 0;
      for (uint32_t i = 0; i < k; ++i) {
        const Frame v = load(ring_.get(), mask_, r + i);
        float m = 1, l = 1;
        if (fade_in_ < min_) m = rise(fade_in_++, min_);
        if (i + d >= k) l = 1 - rise(i - (k - d), d);
        if (m == 1 && l == 1) {
          for (int c = 0; c < 2; ++c) {
            last_[c] = v.s[c];
            out[2 * (t + i) + c] = int16_t(v.s[c]);
          }
          continue;
        }
        // The old tail keeps decaying beneath the fade-in, so the output moves from it to the new
        // audio without a step.
        decay_tail();
        for (int c = 0; c < 2; ++c) {
          last_[c] = l * (m * v.s[c] + (1 - m) * tail_[c]);
          out[2 * (t + i) + c] = nearest(last_[c]);
        }
      }
      t += k;
      taken += k;
      r += k;
      if (runs_dry) {
        playing_ = 0;
        tail_[0] = last_[0];
        tail_[1] = last_[1];
        underruns_.fetch_add(1, std::memory_order_relaxed);
        emit(QueueEvent::underrun, k, d);
      }
    } else if (fill < target_) {
      // Waiting for the target: the last output dies away.
      for (uint32_t i = t; i < n; ++i) {
        decay_tail();
        out[2 * i] = nearest(tail_[0]);
        out[2 * i + 1] = nearest(tail_[1]);
      }
      last_[0] = tail_[0];
      last_[1] = tail_[1];
      silence_.fetch_add(n - t, std::memory_order_relaxed);
      t = n;
    } else {
      // Nothing is consumed here; the next pass plays. Starting level_ at the target keeps the
      // fill history from before the gap out of the ratio.
      playing_ = 1;
      fade_in_ = 0;
      level_ = target_;
      resumes_.fetch_add(1, std::memory_order_relaxed);
      emit(QueueEvent::resumed, uint32_t(fill), 0);
    }
  }
  read_.store(r, std::memory_order_release);
  pulled_.fetch_add(taken, std::memory_order_relaxed);
  const uint64_t f = w - r;
  if (playing_) lo = uint32_t(std::min<uint64_t>(lo, f));
  if (lo != kNoMin) {
    min_fill_.store(lo, std::memory_order_relaxed);
    max_fill_.store(hi, std::memory_order_relaxed);
  }
  if (playing_) {
    // The weight follows the duration of the pull, so smoothing does not depend on block size: 512
    // frames at 32028 Hz against 2 s let in about 0.8 % of the new fill.
    const double smoothing = std::exp(-(double(n) / std::max(config_.rate, 1u)) / std::max(config_.level_time_constant, 0.01));
    level_ = (double(f) - level_) * (1 - smoothing) + level_;
    ratio_ = 1.0;
    if (config_.drift_compensation) {
      // A level 10 % over target gives 1.0004 with gain 0.004; from 25 % on, a range of 0.001
      // holds it at 1.001.
      const double off = (level_ - target_) / target_ * config_.drift_gain;
      ratio_ = 1 + std::clamp(off, -config_.drift_range, config_.drift_range);
    }
  }
  level_out_.store(level_, std::memory_order_relaxed);
  ratio_out_.store(ratio_, std::memory_order_relaxed);
  playing_out_.store(uint8_t(playing_), std::memory_order_relaxed);
}

void FrameQueue::set_rate(uint32_t rate) {
  config_.rate = rate;
  size_for_rate();
  // Plain resets work only while neither push nor pull runs: a push in progress would store its
  // old position over the 0.
  write_.store(0, std::memory_order_relaxed);
  read_.store(0, std::memory_order_relaxed);
  playing_ = fade_in_ = 0;
  last_[0] = last_[1] = tail_[0] = tail_[1] = 0;
  level_ = 0;
  playing_out_.store(0, std::memory_order_relaxed);
}

uint32_t FrameQueue::fill() const {
  // read_ comes first: loaded after write_, it could already have passed that older value and the
  // difference would wrap.
  const uint64_t r = read_.load(std::memory_order_acquire);
  return uint32_t(write_.load(std::memory_order_acquire) - r);
}

FrameQueueStats FrameQueue::stats() const {
  FrameQueueStats s;
  s.pushed = pushed_.load(std::memory_order_relaxed);
  s.rejected = rejected_.load(std::memory_order_relaxed);
  s.pulled = pulled_.load(std::memory_order_relaxed);
  s.silence = silence_.load(std::memory_order_relaxed);
  s.skipped = skipped_.load(std::memory_order_relaxed);
  s.underruns = underruns_.load(std::memory_order_relaxed);
  s.resumes = resumes_.load(std::memory_order_relaxed);
  s.skips = skips_.load(std::memory_order_relaxed);
  const uint32_t lo = min_fill_.load(std::memory_order_relaxed);
  s.min_fill = lo == kNoMin ? 0 : lo;
  s.max_fill = max_fill_.load(std::memory_order_relaxed);
  s.fill = fill();
  s.level = level_out_.load(std::memory_order_relaxed);
  s.ratio = ratio_out_.load(std::memory_order_relaxed);
  s.playing = playing_out_.load(std::memory_order_relaxed) != 0;
  return s;
}

}  // namespace zarn::audio
