// The renderer FIFO with its real processor thread: growth, publication and flush rules, positions
// across flushes, draw-done rounds, restart, the fatal misuses, and a producer/consumer stress
// run against the real command processor (built for the ThreadSanitizer tree too).
#include "platform/gx/fifo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gx/command_processor.h"
#include "platform/gx/stream_format.h"
#include "platform/gx/stream_writer.h"
#include "platform/gx/testing/gx_fixture.h"

namespace corvane::gfx {
namespace {

using gx::StreamWriter;
using gx::testing::GxFixture;

// Consumes whole ranges and keeps what it saw. Touched by the processor thread while decoding,
// read by the test after a flush (which orders the two).
struct Recorder {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> calls;
  std::thread::id thread;
  int calls_on_thread = 0;  // calls the decoding thread has made: 1 on a new thread
  static uint64_t decode(void* user, const uint8_t* data, uint32_t size) {
    static thread_local int calls = 0;
    auto* r = static_cast<Recorder*>(user);
    r->bytes.insert(r->bytes.end(), data, data + size);
    r->calls.push_back(size);
    r->thread = std::this_thread::get_id();
    r->calls_on_thread = ++calls;
    return size;
  }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(FifoTest, GrowsToTwiceItsCapacityOrExactlyTheNewSize) {
  struct Row {
    const char* name;
    std::vector<uint32_t> writes;
    uint32_t capacity;
  };
  const Row rows[] = {
      {"fits", {65536}, 65536},
      {"70,000 bytes double 64 KiB", {70000}, 131072},
      {"200,000 bytes take exactly their size", {200000}, 200000},
      {"200,000 after 70,000: 200,000 + the previous size", {70000, 200000}, 270000},
      {"a write that fits after growth keeps the capacity", {70000, 1000}, 131072},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Recorder rec;
    Fifo fifo(&Recorder::decode, &rec);
    fifo.init();
    std::vector<uint8_t> all;
    for (uint32_t n : r.writes) {
      const std::vector<uint8_t> b = pattern(n, static_cast<uint8_t>(all.size()));
      fifo.write_data(b.data(), n);
      all.insert(all.end(), b.begin(), b.end());
    }
    EXPECT_EQ(fifo.capacity(), r.capacity);
    EXPECT_EQ(fifo.size(), all.size());
    fifo.flush();
    EXPECT_EQ(rec.bytes, all) << "growth keeps the bytes";
  }
}

TEST(FifoTest, PublishFlushAndPositions) {
  Recorder rec;
  Fifo fifo(&Recorder::decode, &rec);
  fifo.init();
  EXPECT_TRUE(fifo.processor_running());
  EXPECT_EQ(fifo.capacity(), Fifo::kInitialCapacity);

  fifo.flush();  // nothing buffered
  EXPECT_EQ(fifo.published(), 0u);
  EXPECT_EQ(fifo.base(), 0u);

  const std::vector<uint8_t> a = pattern(100, 1);
  fifo.write_data(a.data(), 100);
  fifo.publish();  // outside a frame: nothing
  EXPECT_EQ(fifo.published(), 0u);
  fifo.flush();  // outside a frame still hands over and waits
  EXPECT_EQ(fifo.processed(), 100u);
  EXPECT_EQ(fifo.base(), 100u);
  EXPECT_EQ(fifo.size(), 0u);
  EXPECT_EQ(rec.bytes, a);

  // The next write starts at buffer offset 0; positions keep counting.
  fifo.begin_frame();
  const std::vector<uint8_t> b = pattern(40, 9);
  fifo.write_data(b.data(), 40);
  fifo.publish();
  EXPECT_EQ(fifo.published(), 140u);
  fifo.publish();  // nothing new: no second publication
  fifo.flush();
  fifo.end_frame();
  EXPECT_FALSE(fifo.frame_active());
  EXPECT_EQ(fifo.processed(), 140u);
  EXPECT_EQ(fifo.base(), 140u);
  EXPECT_EQ(std::vector<uint8_t>(rec.bytes.begin() + 100, rec.bytes.end()), b);
  EXPECT_NE(rec.thread, std::this_thread::get_id());
}

// The real command processor, with the processed position seen at each call.
struct Rounds {
  GxFixture gx;
  Fifo* fifo = nullptr;
  std::vector<uint64_t> processed_at_call;
  std::vector<uint64_t> results;
  static uint64_t decode(void* user, const uint8_t* data, uint32_t size) {
    auto* r = static_cast<Rounds*>(user);
    r->processed_at_call.push_back(r->fifo->processed());
    const uint64_t result = gx::command_processor(*r->gx.gx, data, size);
    r->results.push_back(result);
    return result;
  }
};

int g_draw_done_calls = 0;  // written by the processor, read after the flush

TEST(FifoTest, DrawDoneWritesSplitARangeIntoRounds) {
  Rounds rounds;
  Fifo fifo(&Rounds::decode, &rounds);
  rounds.fifo = &fifo;
  fifo.init();
  g_draw_done_calls = 0;
  fifo.set_draw_done_hook([] { ++g_draw_done_calls; });
  StreamWriter w;
  w.load_bp(gx::stream::kBpDrawDone, 0).nop().load_bp(gx::stream::kBpDrawDone, 1).nop().nop();
  fifo.write_data(w.bytes().data(), static_cast<uint32_t>(w.size()));
  fifo.flush();  // one published range of 13 bytes
  const uint64_t done = gx::stream::kStoppedAtDrawDone;
  EXPECT_EQ(rounds.results, (std::vector<uint64_t>{5 | done, 6 | done, 2}));
  EXPECT_EQ(rounds.processed_at_call, (std::vector<uint64_t>{0, 5, 11}));
  EXPECT_EQ(g_draw_done_calls, 2);
  EXPECT_EQ(fifo.processed(), 13u);
}

TEST(FifoTest, InitStopsTheRunningProcessorAndStartsAFreshOne) {
  Recorder rec;
  Fifo fifo(&Recorder::decode, &rec);
  fifo.init();
  const std::vector<uint8_t> a = pattern(70000, 3);
  fifo.write_data(a.data(), 70000);
  fifo.flush();
  EXPECT_EQ(rec.calls_on_thread, 1);
  fifo.init();
  EXPECT_TRUE(fifo.processor_running());
  EXPECT_EQ(fifo.base(), 0u);
  EXPECT_EQ(fifo.published(), 0u);
  EXPECT_EQ(fifo.processed(), 0u);
  EXPECT_EQ(fifo.size(), 0u);
  EXPECT_EQ(fifo.capacity(), Fifo::kInitialCapacity);
  fifo.write_data(a.data(), 10);
  fifo.flush();
  EXPECT_EQ(rec.calls_on_thread, 1) << "decoded by a new thread";
  EXPECT_EQ(fifo.processed(), 10u);
  fifo.join_processor();
  EXPECT_FALSE(fifo.processor_running());
  fifo.join_processor();  // nothing left to join
}

// A command that asks for a flush while it is decoded (a pass snapshot, say) must not wait for
// itself.
Fifo* g_flushing = nullptr;

TEST(FifoTest, FlushOnTheProcessorThreadReturnsAtOnce) {
  Fifo fifo(
      [](void*, const uint8_t*, uint32_t size) -> uint64_t {
        g_flushing->flush();
        return size;
      },
      nullptr);
  g_flushing = &fifo;
  fifo.init();
  const uint8_t bytes[8] = {};
  fifo.write_data(bytes, 8);
  fifo.flush();
  EXPECT_EQ(fifo.processed(), 8u);
  EXPECT_EQ(fifo.base(), 8u);
}

// ---- Misuse is fatal ------------------------------------------------------------------------------

Fifo* g_self_joining = nullptr;

TEST(FifoDeathTest, BrokenDecodersAndMisuseAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](Fifo::Decoder decoder) {
    Fifo fifo(decoder, nullptr);
    g_self_joining = &fifo;
    fifo.init();
    const uint8_t bytes[4] = {};
    fifo.write_data(bytes, 4);
    fifo.flush();
  };
  EXPECT_DEATH(run([](void*, const uint8_t*, uint32_t) -> uint64_t { return 0; }),
               "FIFO processor made invalid progress: processed 0 of 4 remaining bytes");
  EXPECT_DEATH(run([](void*, const uint8_t*, uint32_t size) -> uint64_t { return size + 1; }),
               "FIFO processor made invalid progress: processed 5 of 4 remaining bytes");
  EXPECT_DEATH(run([](void*, const uint8_t*, uint32_t size) -> uint64_t {
                 g_self_joining->join_processor();
                 return size;
               }),
               "fifo::join_processor: called on the FIFO processor thread");
  EXPECT_DEATH(
      {
        Recorder rec;
        Fifo fifo(&Recorder::decode, &rec);
        const uint8_t bytes[4] = {};
        fifo.write_data(bytes, 4);  // never initialised: no processor
        fifo.flush();
      },
      "fifo::flush: no FIFO processor runs to decode 4 bytes");
}

// ---- Stress -------------------------------------------------------------------------------------

// Checks that draws arrive complete and in order: each carries its sequence number as x.
struct Sequence final : gx::DrawHandler {
  uint32_t next = 0, wrong = 0;
  void draw(gx::GxContext&, uint32_t, uint32_t, uint16_t count, ByteView v) override {
    for (uint16_t i = 0; i < count; ++i)
      if (zarn::portable::load_be32(v.data + 12 * i) != next++) ++wrong;
  }
  void draw_indexed(gx::GxContext&, uint32_t, uint16_t, ByteView, uint32_t, ByteView) override {}
  void end_frame() override {}
};

uint64_t decode_into(void* user, const uint8_t* data, uint32_t size) {
  return gx::command_processor(*static_cast<gx::GxContext*>(user), data, size);
}

TEST(FifoTest, ProducerAndProcessorRunConcurrently) {
  gx::testing::FakeTarget target;
  gx::testing::RecordingTextures textures;
  Sequence sequence;
  auto context = std::make_unique<gx::GxContext>(target, sequence, textures);
  Fifo fifo(&decode_into, context.get());
  fifo.init();
  auto write = [&](const StreamWriter& w) { fifo.write_data(w.bytes().data(), static_cast<uint32_t>(w.size())); };
  StreamWriter format;
  format.load_cp(0x50, 1u << 9).load_cp(0x70, 1u | 4u << 1);  // x, y, z as f32
  write(format);

  constexpr int kFrames = 12, kDrawsPerFrame = 1500, kPublishEvery = 16;
  uint32_t sent = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    fifo.begin_frame();
    for (int d = 0; d < kDrawsPerFrame; ++d) {
      // Mostly one-vertex draws; now and then a long one, so the buffer grows while decoding.
      const uint16_t count = d % 500 == 7 ? 3000 : 1;
      StreamWriter w;
      w.load_bp(0x40, static_cast<uint32_t>(d & 1));
      std::vector<uint32_t> words;
      for (uint16_t i = 0; i < count; ++i) words.insert(words.end(), {sent++, 0, 0});
      w.draw(gx::stream::kDrawTriangles, 0, count, gx::be_bytes(words));
      if (d % 100 == 99) w.load_bp(gx::stream::kBpDrawDone, static_cast<uint32_t>(d));
      write(w);
      if (d % kPublishEvery == 0) fifo.publish();
    }
    fifo.flush();
    fifo.end_frame();
  }
  fifo.join_processor();
  EXPECT_EQ(sequence.next, sent);
  EXPECT_EQ(sequence.wrong, 0u);
  EXPECT_GT(fifo.capacity(), Fifo::kInitialCapacity);
}

}  // namespace
}  // namespace corvane::gfx
