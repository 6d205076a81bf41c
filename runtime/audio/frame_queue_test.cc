#include "runtime/audio/frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace zarn::audio {
namespace {

constexpr uint32_t kRate = 32028;

// The defaults the SDL output gives the queue at 32028 Hz: target 64 ms, max 250 ms.
FrameQueueConfig defaults(uint32_t rate = kRate) {
  FrameQueueConfig c;
  c.rate = rate;
  return c;
}

std::vector<int16_t> constant(uint32_t frames, int16_t left, int16_t right) {
  std::vector<int16_t> v(2 * size_t(frames));
  for (uint32_t i = 0; i < frames; ++i) v[2 * i] = left, v[2 * i + 1] = right;
  return v;
}

// Frame i (from `first`) holds (i, -i): where a frame came from can be read off its value.
std::vector<int16_t> ramp(uint32_t first, uint32_t frames) {
  std::vector<int16_t> v(2 * size_t(frames));
  for (uint32_t i = 0; i < frames; ++i) v[2 * i] = int16_t(first + i), v[2 * i + 1] = int16_t(-int32_t(first + i));
  return v;
}

std::vector<int16_t> pull(FrameQueue& q, uint32_t frames) {
  std::vector<int16_t> out(2 * size_t(frames), 12345);
  q.pull(out.data(), frames);
  return out;
}

void push(FrameQueue& q, const std::vector<int16_t>& frames) {
  ASSERT_EQ(q.push(frames.data(), uint32_t(frames.size() / 2)), frames.size() / 2);
}

// The raised-cosine fade, written out as its formula.
double fade_in(uint32_t i, uint32_t length) { return 0.5 - 0.5 * std::cos((i + 0.5) * M_PI / length); }

struct Events {
  std::vector<std::array<uint32_t, 3>> seen;
  static void record(void* user, QueueEvent kind, uint32_t a, uint32_t b) {
    static_cast<Events*>(user)->seen.push_back({uint32_t(kind), a, b});
  }
};

TEST(FrameQueue, SizesFollowTheRateAndTheLatency) {
  struct Case {
    uint32_t rate, target_ms, max_ms;
    uint32_t capacity, min, target, max;
  } cases[] = {
      {kRate, 64, 250, 65536, 128, 2049, 8007},   // the defaults
      {48042, 64, 250, 65536, 192, 3074, 12010},  // the 48 kHz DMA rate
      {kRate, 100, 300, 65536, 128, 3202, 9608},  // ZARN_AUDIO_LATENCY_MS=100
      {kRate, 64, 2000, 131072, 128, 2049, 64056},
      {0, 64, 250, 65536, 32, 512, 2000},         // a rate below 8000 sizes as 8000
      {kRate, 1, 1, 65536, 128, 256, 512},        // target and max never below 2 x min, 2 x target
  };
  for (const Case& c : cases) {
    FrameQueueConfig config = defaults(c.rate);
    config.target_ms = c.target_ms;
    config.max_ms = c.max_ms;
    FrameQueue q(config);
    EXPECT_EQ(q.capacity(), c.capacity) << c.rate << " " << c.max_ms;
    EXPECT_EQ(q.min_frames(), c.min) << c.rate << " " << c.max_ms;
    EXPECT_EQ(q.target_frames(), c.target) << c.rate << " " << c.max_ms;
    EXPECT_EQ(q.max_frames(), c.max) << c.rate << " " << c.max_ms;
  }
  EXPECT_NEAR(FrameQueue(defaults()).decay(), std::exp(-1.0 / 64.056), 1e-6);
}

TEST(FrameQueue, WaitsInSilenceUntilTheTargetIsQueuedThenFadesIn) {
  FrameQueue q(defaults());
  Events events;
  q.set_event_callback(Events::record, &events);
  EXPECT_EQ(pull(q, 512), constant(512, 0, 0));
  push(q, constant(2048, 10000, -20000));
  EXPECT_EQ(pull(q, 512), constant(512, 0, 0)) << "one frame short of the target";
  EXPECT_FALSE(q.stats().playing);
  push(q, constant(1, 10000, -20000));
  const std::vector<int16_t> out = pull(q, 512);
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0], (std::array<uint32_t, 3>{1, 2049, 0}));
  for (uint32_t i = 0; i < 128; ++i) {
    EXPECT_NEAR(out[2 * i], 10000 * fade_in(i, 128), 1.0) << i;
    EXPECT_NEAR(out[2 * i + 1], -20000 * fade_in(i, 128), 1.0) << i;
  }
  for (uint32_t i = 128; i < 512; ++i) ASSERT_EQ(out[2 * i], 10000) << i;
  const FrameQueueStats s = q.stats();
  EXPECT_TRUE(s.playing);
  EXPECT_EQ(s.resumes, 1u);
  EXPECT_EQ(s.silence, 1024u);
  EXPECT_EQ(s.pulled, 512u);
  EXPECT_EQ(s.fill, 2049u - 512u);
}

TEST(FrameQueue, TooMuchQueuedCrossfadesIntoTheAudioTargetFramesBeforeTheEnd) {
  FrameQueue q(defaults());
  Events events;
  q.set_event_callback(Events::record, &events);
  push(q, ramp(0, 2049));
  pull(q, 128);  // resumes and fades in over the first 128 frames
  push(q, ramp(2049, 8100 - 1921));
  ASSERT_EQ(q.fill(), 8100u);
  const std::vector<int16_t> out = pull(q, 200);
  const uint32_t end = 2049 + 8100 - 1921;  // the write position
  for (uint32_t i = 0; i < 128; ++i) {
    const double x = fade_in(i, 128);
    const double expected = (1 - x) * (128 + i) + x * (end - 2049 + i);
    EXPECT_NEAR(out[2 * i], expected, 1.0) << i;
    EXPECT_NEAR(out[2 * i + 1], -expected, 1.0) << i;
  }
  // After the crossfade playback goes on from there, unchanged.
  for (uint32_t i = 128; i < 200; ++i) ASSERT_EQ(out[2 * i], int16_t(end - 2049 + i)) << i;
  ASSERT_EQ(events.seen.size(), 2u);
  EXPECT_EQ(events.seen[1], (std::array<uint32_t, 3>{3, 8100 - 2049, 8100}));
  const FrameQueueStats s = q.stats();
  EXPECT_EQ(s.skips, 1u);
  EXPECT_EQ(s.skipped, 8100u - 2049u);
  EXPECT_TRUE(s.playing) << "a skip never stops playback";
  EXPECT_EQ(s.fill, 2049u - 200u);
}

TEST(FrameQueue, RunningDryFadesOutThenPlaysTheDecayingTailAndWaitsAgain) {
  FrameQueue q(defaults());
  Events events;
  q.set_event_callback(Events::record, &events);
  push(q, constant(2049, 30000, -30000));
  pull(q, 2049 - 300);
  ASSERT_EQ(q.fill(), 300u);
  const std::vector<int16_t> out = pull(q, 512);
  for (uint32_t i = 0; i < 172; ++i) ASSERT_EQ(out[2 * i], 30000) << i;
  double last = 0;
  for (uint32_t j = 0; j < 128; ++j) {
    last = 30000 * (1 - fade_in(j, 128));
    EXPECT_NEAR(out[2 * (172 + j)], last, 1.0) << j;
    EXPECT_NEAR(out[2 * (172 + j) + 1], -last, 1.0) << j;
  }
  const double decay = std::exp(-1.0 / 64.056);
  double tail = last;
  for (uint32_t i = 300; i < 512; ++i) {
    tail *= decay;
    if (std::fabs(tail) < 0.5) tail = 0;
    EXPECT_NEAR(out[2 * i], tail, 1.0) << i;
  }
  ASSERT_EQ(events.seen.size(), 2u);
  EXPECT_EQ(events.seen[1], (std::array<uint32_t, 3>{2, 300, 128}));
  FrameQueueStats s = q.stats();
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.underruns, 1u);
  EXPECT_EQ(s.silence, 212u);
  // Waiting again: the next pull is the (now silent) tail until the target is back.
  push(q, constant(100, 1, 1));
  EXPECT_EQ(pull(q, 64), constant(64, 0, 0));
  EXPECT_EQ(q.stats().resumes, 1u);
}

TEST(FrameQueue, RatioSteersTheFillTowardsTheTargetWithinTheDriftRange) {
  struct Case {
    int32_t above;  // frames of fill above the target (2049)
    bool drift;
    double ratio;
  } cases[] = {
      {205, true, 1 + 205.0 / 2049 * 0.004},     // 10 % above: 1.0004
      {513, true, 1.001},                        // 25 % above reaches the range
      {1500, true, 1.001},                       // far above stays at the range
      {-205, true, 1 - 205.0 / 2049 * 0.004},
      {-1500, true, 0.999},
      {513, false, 1.0},                         // ZARN_AUDIO_DRIFT=0
  };
  for (const Case& c : cases) {
    FrameQueueConfig config = defaults();
    config.drift_compensation = c.drift;
    FrameQueue q(config);
    constexpr uint32_t kStep = 512;
    const uint32_t fill = uint32_t(2049 + c.above);
    // Prime with enough to resume, then hold the fill after each pull at `fill`.
    push(q, constant(std::max(fill + kStep, 2049u + kStep), 100, 100));
    pull(q, kStep);
    while (q.fill() > fill) pull(q, 1);
    const std::vector<int16_t> block = constant(kStep, 100, 100);
    for (int i = 0; i < 2000; ++i) {  // 32 s: sixteen time constants of the smoothing
      push(q, block);
      pull(q, kStep);
    }
    const FrameQueueStats s = q.stats();
    ASSERT_TRUE(s.playing) << c.above;
    EXPECT_NEAR(s.level, fill, 0.01) << c.above;
    EXPECT_NEAR(s.ratio, c.ratio, 1e-7) << c.above;
  }
}

TEST(FrameQueue, AFullRingTakesWhatFitsAndCountsTheRestAsRejected) {
  FrameQueue q(defaults());
  const std::vector<int16_t> many = constant(65500, 1, 2);
  push(q, many);
  const std::vector<int16_t> more = constant(100, 3, 4);
  EXPECT_EQ(q.push(more.data(), 100), 36u);
  EXPECT_EQ(q.push(more.data(), 100), 0u);
  const FrameQueueStats s = q.stats();
  EXPECT_EQ(s.pushed, 65536u);
  EXPECT_EQ(s.rejected, 164u);
}

TEST(FrameQueue, FramesSurviveTheWrapOfTheRing) {
  FrameQueue q(defaults());
  push(q, ramp(0, 2049));
  pull(q, 128);
  // Stream 150,000 frames through in steps that do not divide the capacity.
  uint32_t written = 2049, expected = 128;
  while (written < 150000) {
    push(q, ramp(written, 1000));
    written += 1000;
    const std::vector<int16_t> out = pull(q, 1000);
    for (uint32_t i = 0; i < 1000; ++i, ++expected) {
      ASSERT_EQ(out[2 * i], int16_t(expected)) << expected;
      ASSERT_EQ(out[2 * i + 1], int16_t(-int32_t(expected))) << expected;
    }
  }
  EXPECT_EQ(q.stats().underruns, 0u);
}

TEST(FrameQueue, ARateChangeEmptiesTheQueueAndWaitsForTheNewTarget) {
  FrameQueue q(defaults());
  push(q, constant(4000, 5000, 5000));
  pull(q, 512);
  for (int i = 0; i < 50; ++i) {
    push(q, constant(512, 5000, 5000));
    pull(q, 512);
  }
  const double ratio = q.stats().ratio;
  ASSERT_GT(ratio, 1.0);
  q.set_rate(48042);
  FrameQueueStats s = q.stats();
  EXPECT_EQ(s.fill, 0u);
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.ratio, ratio) << "the ratio stays until playback steers it again";
  EXPECT_EQ(s.resumes, 1u) << "counters are kept";
  EXPECT_EQ(q.target_frames(), 3074u);
  EXPECT_EQ(q.capacity(), 65536u);
  push(q, constant(3073, 5000, 5000));
  EXPECT_EQ(pull(q, 256), constant(256, 0, 0));
  push(q, constant(257, 5000, 5000));
  pull(q, 256);
  EXPECT_EQ(q.stats().resumes, 2u);
}

// One producer and one consumer on their own threads: whatever the timing, every frame the
// consumer plays is whole (left = -right, as pushed) and, with the producer keeping the fill
// below the skip point, every frame pushed is played or still queued.
TEST(FrameQueue, OneProducerAndOneConsumerShareTheRingWithoutLocks) {
  FrameQueue q(defaults());
  constexpr uint32_t kTotal = 200000, kChunk = 96;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    uint32_t sent = 0;
    while (sent < kTotal) {
      if (q.fill() > 6000) {
        std::this_thread::yield();
        continue;
      }
      const uint32_t n = std::min(kChunk, kTotal - sent);
      std::vector<int16_t> frames(2 * n);
      for (uint32_t i = 0; i < n; ++i) {
        const int16_t v = int16_t((sent + i) % 30000 + 1);
        frames[2 * i] = v, frames[2 * i + 1] = int16_t(-v);
      }
      sent += q.push(frames.data(), n);
    }
    done = true;
  });
  std::vector<int16_t> out(2 * 480);
  bool torn = false;
  while (!done || q.fill() > 0) {
    q.pull(out.data(), 480);
    for (uint32_t i = 0; i < 480; ++i) torn |= out[2 * i] != -out[2 * i + 1];
    if (q.stats().fill < 2049 && done) break;  // the rest never reaches the target
  }
  producer.join();
  EXPECT_FALSE(torn);
  const FrameQueueStats s = q.stats();
  EXPECT_EQ(s.pushed, kTotal);
  EXPECT_EQ(s.rejected, 0u);
  EXPECT_EQ(s.skips, 0u);
  EXPECT_EQ(s.pulled + s.fill, kTotal);
}

}  // namespace
}  // namespace zarn::audio
