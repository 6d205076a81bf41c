// The GX stream: the bytes of each put, the 32-byte hand-over with and without a sink, growth,
// and the natives that act on the stream as a whole (GXFlush, GXSetMisc, the aborts, the
// frame's closing of an unfinished draw).
#include <gtest/gtest.h>

#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_test_support.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::bytes_of;
using testing::CaptureSink;
using testing::GxMachine;

std::vector<uint8_t> held(const GxStream& s) { return std::vector<uint8_t>(s.bytes, s.bytes + s.length); }

TEST(GxStream, PutsWriteTheConsoleCommandBytes) {
  struct Case {
    const char* what;
    void (*put)(GxStream&);
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"xf(0x06, 0x12345): 16-bit value", [](GxStream& s) { stream_put_xf(s, 0x06, 0x12345); },
       bytes_of({0x10, 0x00, 0x00, 0x10, 0x06, 0x00, 0x00, 0x23, 0x45})},
      {"xf keeps only the low byte of the register", [](GxStream& s) { stream_put_xf(s, 0x112, 1); },
       bytes_of({0x10, 0x00, 0x00, 0x10, 0x12, 0x00, 0x00, 0x00, 0x01})},
      {"bp(0x45000002)", [](GxStream& s) { stream_put_bp(s, 0x45000002); }, bytes_of({0x61, 0x45, 0x00, 0x00, 0x02})},
      {"cp(0x50, 0x600)", [](GxStream& s) { stream_put_cp(s, 0x50, 0x600); },
       bytes_of({0x08, 0x50, 0x00, 0x00, 0x06, 0x00})},
      {"xf word: the whole value", [](GxStream& s) { stream_put_xf_word(s, 0x1008, 0xDEADBEEF); },
       bytes_of({0x10, 0x00, 0x00, 0x10, 0x08, 0xDE, 0xAD, 0xBE, 0xEF})},
      {"xf header of 12 words at 0x500", [](GxStream& s) { stream_put_xf_header(s, 0x500, 12); },
       bytes_of({0x10, 0x00, 0x0B, 0x05, 0x00})},
      {"u8 u16 u32", [](GxStream& s) { stream_put_u8(s, 0x98), stream_put_u16(s, 0x1234), stream_put_u32(s, 0xCAFEF00D); },
       bytes_of({0x98, 0x12, 0x34, 0xCA, 0xFE, 0xF0, 0x0D})},
  };
  for (const Case& c : cases) {
    GxStream s;
    c.put(s);
    EXPECT_EQ(held(s), c.bytes) << c.what;
  }
}

TEST(GxStream, HandsOverWholeBlocksAndKeepsTheRest) {
  GxStream s;
  CaptureSink capture;
  StreamSink sink = capture.record();
  set_stream_sink(s, &sink);

  for (int i = 0; i < 5; ++i) stream_put_u8(s, uint8_t(i));
  hand_over_blocks(s);
  EXPECT_TRUE(capture.handovers.empty()) << "5 bytes are no block";

  for (int i = 5; i < 33; ++i) stream_put_u8(s, uint8_t(i));
  hand_over_blocks(s);
  ASSERT_EQ(capture.handovers, std::vector<uint64_t>{32});
  for (int i = 0; i < 32; ++i) EXPECT_EQ(capture.bytes[i], i);
  EXPECT_EQ(held(s), bytes_of({32}));
  EXPECT_EQ(s.handed, 32u);
  EXPECT_EQ(s.end(), 33u);
  EXPECT_EQ(s.counters.blocks, 1u);

  // Several blocks go in one call.
  for (int i = 0; i < 70; ++i) stream_put_u8(s, 0xAA);
  hand_over_blocks(s);
  EXPECT_EQ(capture.handovers, (std::vector<uint64_t>{32, 64}));
  EXPECT_EQ(s.length, 7u);
  EXPECT_EQ(s.counters.blocks, 3u);
}

TEST(GxStream, WithoutASinkBlocksAreDroppedAndCounted) {
  GxStream s;
  for (int i = 0; i < 40; ++i) stream_put_u8(s, uint8_t(i));
  hand_over_blocks(s);
  EXPECT_EQ(s.handed, 32u);
  EXPECT_EQ(s.counters.blocks, 1u);
  EXPECT_EQ(held(s), bytes_of({32, 33, 34, 35, 36, 37, 38, 39}));
}

TEST(GxStream, GrowsByDoublingFrom4096AndKeepsItsBytes) {
  GxStream s;
  EXPECT_EQ(s.capacity, 0u);
  stream_put_u8(s, 1);
  EXPECT_EQ(s.capacity, 4096u);
  for (uint32_t i = 1; i < 9000; ++i) stream_put_u8(s, uint8_t(i));
  EXPECT_EQ(s.capacity, 16384u);
  for (uint32_t i = 0; i < 9000; ++i) ASSERT_EQ(s.bytes[i], uint8_t(i ? i : 1)) << i;
}

TEST(GxStreamNatives, GXFlushOnAnEmptyStreamHandsOver32ZeroBytes) {
  GxMachine m;
  EXPECT_TRUE(m.call("GXFlush"));
  EXPECT_EQ(m.capture.handovers, std::vector<uint64_t>{32});
  EXPECT_EQ(m.capture.bytes, std::vector<uint8_t>(32, 0));
  EXPECT_EQ(m.g.stream.length, 0u);
  EXPECT_EQ(m.r.pc, 0x80050000u);
  EXPECT_EQ(m.r.gpr[3], 0u);
}

TEST(GxStreamNatives, GXFlushWritesTheDirtyStateFirst) {
  GxMachine m;
  m.g.state.gen_mode = 0x00000410;
  m.g.state.dirty = kDirtyGenMode | kDirtyIndStages;
  m.call("GXFlush");
  std::vector<uint8_t> expected = bytes_of({0x61, 0x00, 0x00, 0x04, 0x10});
  expected.resize(5 + 32, 0);
  EXPECT_EQ(m.written(), expected);
  EXPECT_EQ(m.g.state.dirty, 0u) << "bit 2 is cleared with nothing written for it";
}

TEST(GxStreamNatives, GXSetMiscSwitchesTheFlushPrimitive) {
  GxMachine m;
  NativeGxState& s = m.g.state;
  m.call("GXSetMisc", {1, 0});
  EXPECT_EQ(s.xf_flush_off, 1);
  EXPECT_EQ(s.dirty, 0u);

  // A count of 8 with position direct only (XY u8 in format 0): the next draw first sends the
  // descriptor and then a flush primitive of 8 vertices of format 0, 2 bytes each, as its reader
  // cuts the stream.
  s.vcd_low = kDescDirect << 9;
  m.call("GXSetMisc", {1, 8});
  EXPECT_EQ(s.xf_flush_count, 8);
  EXPECT_EQ(s.xf_flush_off, 0);
  EXPECT_EQ(s.dirty, uint32_t(kDirtyVcd));
  s.no_bp_since_xf = 0;
  flush_dirty_state(m.g);
  EXPECT_EQ(s.flush_vertex_size, 2);
  EXPECT_EQ(s.no_bp_since_xf, 1) << "the XF vertex attribute-count write counts as an XF write";

  m.clear_written();
  s.no_bp_since_xf = 0;
  flush_prim_if_needed(m.g);
  std::vector<uint8_t> expected = bytes_of({0x98, 0x00, 0x08});
  expected.resize(3 + 16, 0);
  EXPECT_EQ(m.written(), expected);

  m.call("GXSetMisc", {2, 5});
  m.call("GXSetMisc", {3, 0});
  EXPECT_EQ(s.misc_option2, 1);
  EXPECT_EQ(s.misc_option3, 0);
}

TEST(GxStreamNatives, GXAbortFrameDropsTheHeldBytesAndResetsTheGp) {
  GxMachine m;
  SdkLocations& sdk = m.g.sdk;
  sdk.sda_base = 0x80010000;
  sdk.fifo_found = true;
  sdk.gp_fifo = -0x20;
  m.ram().write32(sdk.var(sdk.gp_fifo), 0x80200000);
  for (int i = 0; i < 20; ++i) stream_put_u8(m.g.stream, 0xEE);
  m.g.state.vat_b[3] = 0x12;
  m.g.state.no_bp_since_xf = 0;
  m.g.state.dirty = kDirtyVat;

  zarn::testing::LogCapture log;
  const zarn::testing::TraceOn gx(LogKind::gx);  // the discard is a traced line
  m.call("GXAbortFrame");
  EXPECT_EQ(m.capture.aborts, 1);
  EXPECT_EQ(m.g.stream.handed, m.written().size() - m.g.stream.length) << "positions count what was handed";
  std::vector<uint8_t> expected;
  for (uint32_t n = 0; n < 8; ++n) {
    const uint32_t b = n == 3 ? 0x80000012 : 0x80000000;
    expected.insert(expected.end(), {0x08, uint8_t(0x80 + n)});
    portable::append_be(expected, b);
  }
  for (int v : {0x10, 0, 0, 0x10, 0x00, 0, 0, 0, 0x3F, 0x10, 0, 0, 0x10, 0x12, 0, 0, 0, 1, 0x61, 0x58, 0, 0, 0x0F})
    expected.push_back(uint8_t(v));
  expected.resize(expected.size() + 32, 0);
  EXPECT_EQ(m.written(), expected) << "the 20 held bytes are gone";
  EXPECT_EQ(m.g.state.dirty, 0u);
  EXPECT_EQ(m.g.state.no_bp_since_xf, 0) << "none of the reset writes counts for the flush primitive";
  EXPECT_EQ(log.count("GXAbortFrame: GX stream discarded"), 1);

  // Without a GP FIFO only the bytes are dropped.
  m.ram().write32(sdk.var(sdk.gp_fifo), 0);
  m.clear_written();
  stream_put_u8(m.g.stream, 1);
  m.call("__GXAbort");
  EXPECT_TRUE(m.written().empty());
  EXPECT_EQ(m.capture.aborts, 2);
  EXPECT_EQ(m.g.stream.counters.aborts, 2u);
}

TEST(GxStreamNatives, ACallBeforeTheDrawsEndClosesItAndReportsTheFirstEight) {
  GxMachine m;
  zarn::testing::LogCapture log;
  for (int i = 0; i < 10; ++i) {
    m.g.stream.draw_open = true;
    m.g.stream.draw_end = m.g.stream.end() + 12;
    m.call("GXFlush", {}, 0x80051234);
    EXPECT_FALSE(m.g.stream.draw_open);
  }
  EXPECT_EQ(log.count("native GX: GX call (pc 80060000, lr 80051234) before the end of the open draw's vertices "
                      "(12 bytes missing)"),
            8);
  EXPECT_EQ(m.g.stream.counters.calls_before_end, 10u);
}

TEST(GxStreamNatives, SharedStubsReportAndReturnZero) {
  GxMachine m;
  ::testing::internal::CaptureStderr();
  for (const char* name : {"GXCPInterruptHandler", "__GXShutdown"}) m.call(name, {5}, 0x80055550);
  m.call("__GXDefaultTlutRegionCallback", {3}, 0x80055554);
  m.call("GXPokeZMode", {1, 2, 3});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "zarn native GX: dead function called at 80060000 (lr 80055550): ignored\n"
            "zarn native GX: dead function called at 80060000 (lr 80055550): ignored\n"
            "zarn native GX: default region callback called directly at 80060000 (lr 80055554): 0 returned\n");
  EXPECT_EQ(m.r.gpr[3], 0u);
  EXPECT_TRUE(m.written().empty());
}

}  // namespace
}  // namespace zarn::gx
