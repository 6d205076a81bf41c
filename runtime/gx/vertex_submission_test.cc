// Vertex submission: GXBegin's command and the draw it opens, the vertex size of a format,
// pipe stores (inside, across and outside a draw, through the MMIO hook and its mirrors), the
// words of a native shape, and GXCallDisplayList.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "runtime/cpu/memory.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_test_support.h"
#include "runtime/gx/vertex_submission.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::bytes_of;
using testing::GxMachine;

// Position XYZ f32 and colour 0 RGBA8, both direct, in format 0: 16 bytes a vertex.
void position_and_color(NativeGxState& s) {
  s.vcd_low = kDescDirect << 9 | kDescDirect << 13;
  s.vat_a[0] = 1 << 0 | 4 << 1 | 1 << 13 | 5 << 14;
}

// Twelve words of one triangle: three times x, y, z, RGBA.
std::vector<uint32_t> triangle_words() {
  std::vector<uint32_t> w;
  const float xyz[3][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}};
  const uint32_t rgba[3] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF};
  for (int v = 0; v < 3; ++v) {
    for (float f : xyz[v]) w.push_back(std::bit_cast<uint32_t>(f));
    w.push_back(rgba[v]);
  }
  return w;
}

TEST(VertexSize, FollowsTheDescriptorAndTheFormat) {
  struct Case {
    const char* what;
    uint32_t vcd_low, vcd_high, vat_a, vat_b, vat_c;
    uint32_t size;
  };
  const Case cases[] = {
      {"nothing", 0, 0, 0, 0, 0, 0},
      {"position XYZ f32 + colour RGBA8", 1 << 9 | 1 << 13, 0, 1 | 4 << 1 | 1 << 13 | 5 << 14, 0, 0, 16},
      {"position XY s16", 1 << 9, 0, 0 << 0 | 3 << 1, 0, 0, 4},
      {"position XYZ u8, 8-bit index ignores the type", 2 << 9, 0, 1 | 4 << 1, 0, 0, 1},
      {"position 16-bit index", 3 << 9, 0, 0, 0, 0, 2},
      {"matrix indices: one byte each", 0x1FF, 0, 0, 0, 0, 9},
      {"normal s8 direct", 1 << 11, 0, 1 << 10, 0, 0, 3},
      {"normal, binormal, tangent f32 direct", 1 << 11, 0, 1 << 9 | 4 << 10, 0, 0, 36},
      {"NBT, one 16-bit index", 3 << 11, 0, 1 << 9, 0, 0, 2},
      {"NBT, three 16-bit indices", 3u << 11, 0, 1u << 9 | 1u << 31, 0, 0, 6},
      {"NBT, three 8-bit indices", 2u << 11, 0, 1u << 9 | 1u << 31, 0, 0, 3},
      {"colours by type: RGB565, RGBA4, RGBA8", 1 << 13 | 1 << 15, 0, 0 << 14 | 3 << 18, 0, 0, 4},
      {"colour 1 RGB8", 1 << 15, 0, 1 << 18, 0, 0, 3},
      {"texture 0 ST f32", 0, 1, 1 << 21 | 4 << 22, 0, 0, 8},
      {"texture 1 S u16 (VAT B)", 0, 1 << 2, 0, 2 << 1, 0, 2},
      {"texture 4 ST s8 (VAT B, fraction in C)", 0, 1 << 8, 0, 1u << 27 | 1u << 28, 0, 2},
      {"texture 7 ST f32 (VAT C)", 0, 1 << 14, 0, 0, 1u << 23 | 4u << 24, 8},
      {"texture 3 index8, texture 5 index16", 0, 2 << 6 | 3 << 10, 0, 0, 0, 3},
      {"position XYZ type 5, 6, 7: 4 bytes a component", 1 << 9, 0, 1 | 6 << 1, 0, 0, 12},
      {"colour formats 6 and 7: 4 bytes", 1 << 13 | 1 << 15, 0, 6 << 14 | 7u << 18, 0, 0, 8},
      {"normal with only the three-index bit", 2u << 11, 0, 1u << 31, 0, 0, 1},
  };
  for (const Case& c : cases) {
    NativeGxState s;
    s.vcd_low = c.vcd_low;
    s.vcd_high = c.vcd_high;
    s.vat_a[5] = c.vat_a, s.vat_b[5] = c.vat_b, s.vat_c[5] = c.vat_c;
    EXPECT_EQ(vertex_size_of(s, 5), c.size) << c.what;
    EXPECT_EQ(vertex_size_of(s, 13), c.size) << c.what << ": the format is taken & 7";
  }
}

TEST(GXBegin, OpensADrawThatTwelvePipeStoresComplete) {
  GxMachine m;
  position_and_color(m.g.state);
  m.g.state.xf_flush_off = 1;
  m.call("GXBegin", {0x90, 0, 3});
  EXPECT_EQ(m.r.gpr[3], 0x90u) << "r3 is left as the call had it";
  EXPECT_EQ(m.r.pc, 0x80050000u);
  EXPECT_EQ(m.written(), bytes_of({0x90, 0x00, 0x03}));
  ASSERT_TRUE(m.g.stream.draw_open);
  EXPECT_EQ(m.g.stream.draw_end - m.g.stream.end(), 48u);

  const std::vector<uint32_t> words = triangle_words();
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_TRUE(m.capture.handovers.empty()) << "nothing goes out before the draw is complete";
    EXPECT_TRUE(zarn_gx_gather_pipe_hook(&m.g.pipe, 0xCC008000, 4, words[i]));
  }
  EXPECT_FALSE(m.g.stream.draw_open);
  EXPECT_EQ(m.capture.handovers, std::vector<uint64_t>{32}) << "the complete draw goes out at once";
  EXPECT_EQ(m.g.stream.counters.inline_vertex_bytes, 48u);
  EXPECT_EQ(m.g.stream.counters.pipe_writes_outside, 0u);
  EXPECT_EQ(m.written().size(), 51u);
}

TEST(GXBegin, PipeStoresAndShapeWordsGiveTheSameStream) {
  const std::vector<uint32_t> words = triangle_words();
  auto draw = [&](auto store) {
    GxMachine m;
    position_and_color(m.g.state);
    m.g.state.xf_flush_off = 1;
    m.call("GXBegin", {0x90, 0, 3});
    store(m);
    m.call("GXFlush");
    EXPECT_FALSE(m.g.stream.draw_open);
    EXPECT_EQ(m.g.stream.counters.calls_before_end, 0u);
    return m.written();
  };
  const auto by_words = draw([&](GxMachine& m) {
    for (uint32_t w : words) shape_vertex_check(m.ctx, w);
  });
  // The pipe as the game uses it: 32-bit stores for the floats, bytes for the colour.
  const auto by_pipe = draw([&](GxMachine& m) {
    for (size_t i = 0; i < words.size(); ++i) {
      if (i % 4 != 3) {
        zarn_gx_gather_pipe_hook(&m.g.pipe, 0xCC008000, 4, words[i]);
        continue;
      }
      for (int b = 3; b >= 0; --b) zarn_gx_gather_pipe_hook(&m.g.pipe, 0xCC008000, 1, (words[i] >> (8 * b)) & 0xFF);
    }
  });
  // And as 64-bit stores.
  const auto by_doubles = draw([&](GxMachine& m) {
    for (size_t i = 0; i < words.size(); i += 2)
      zarn_gx_gather_pipe_hook(&m.g.pipe, 0xCC008000, 8, uint64_t(words[i]) << 32 | words[i + 1]);
  });
  EXPECT_EQ(by_pipe, by_words);
  EXPECT_EQ(by_doubles, by_words);
  ASSERT_EQ(by_words.size(), 3u + 48u + 32u);
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(portable::load_be32(&by_words[3 + 4 * i]), words[i]) << i;
  }
}

TEST(GXBegin, FlushesDirtyStateAndSendsTheFlushPrimitiveFirst) {
  GxMachine m;
  NativeGxState& s = m.g.state;
  position_and_color(s);
  s.xf_flush_count = 1;
  s.vat_dirty = 1;
  s.dirty = kDirtyVcd | kDirtyVat;
  m.call("GXBegin", {0x98, 0, 0});
  std::vector<uint8_t> expected = bytes_of({0x08, 0x50, 0x00, 0x00, 0x22, 0x00, 0x08, 0x60, 0, 0, 0, 0,  // VCD
                                            0x10, 0x00, 0x00, 0x10, 0x08, 0, 0, 0, 0x01,              // 1 colour
                                            0x08, 0x70, 0x00, 0x01, 0x60, 0x09, 0x08, 0x80, 0, 0, 0, 0, 0x08, 0x90,
                                            0, 0, 0, 0});
  // The descriptor write leaves no-BP-since-XF set: no flush primitive yet.
  expected.insert(expected.end(), {0x98, 0x00, 0x00});
  EXPECT_EQ(m.written(), expected);
  EXPECT_EQ(s.flush_vertex_size, 16);
  EXPECT_FALSE(m.g.stream.draw_open) << "a count of 0 opens no draw";

  // After a BP write the next draw starts with one flush vertex of 16 zero bytes.
  m.clear_written();
  s.no_bp_since_xf = 0;
  s.xf_flush_off = 0;
  m.call("GXBegin", {0x90, 0, 1});
  std::vector<uint8_t> flushed = bytes_of({0x98, 0x00, 0x01});
  flushed.resize(3 + 16, 0);
  flushed.insert(flushed.end(), {0x90, 0x00, 0x01});
  EXPECT_EQ(m.written(), flushed);
  EXPECT_TRUE(m.g.stream.draw_open);
}

// A count above 0xFFFF, in the two ways a game can come by one: a register whose high half the
// caller never cleared (the game stores the vertices of the low 16 bits, then calls on), and a
// count the game really stores all vertices of. Either way the stream holds the draw of the low
// 16 bits and nothing else of the game's vertex stores, whose bytes are made to look like a BP
// write; the next native's bytes follow the draw.
TEST(GXBegin, ACountAbove0xFFFFDrawsItsLow16BitsAndNoVertexBytesBecomeCommands) {
  const uint8_t kCommandLike[] = {0x61, 0x41, 0x00, 0x00, 0x07, 0x61, 0x41, 0x00};
  const uint64_t kStore = 0x6141000007614100;  // 8 pipe bytes that read as a BP write
  struct Case {
    const char* what;
    uint32_t count;
    uint32_t stored;  // vertices the game stores
  };
  const Case cases[] = {
      {"high half never cleared: the game stores 3", 0x10003, 3},
      {"the game stores every vertex of its count", 0x10003, 0x10003},
      {"a count of 0x20000 draws nothing; its stores are dropped", 0x20000, 0x20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GxMachine m;
    position_and_color(m.g.state);  // 16 bytes a vertex
    m.g.state.xf_flush_off = 1;
    zarn::testing::LogCapture log;
    m.call("GXBegin", {0x90, 0, c.count});
    for (uint64_t i = 0; i < uint64_t{c.stored} * 2; ++i) zarn_gx_gather_pipe_hook(&m.g.pipe, 0xCC008000, 8, kStore);
    m.call("GXSetLineWidth", {12, 0});
    const uint16_t low = uint16_t(c.count);
    std::vector<uint8_t> want = {0x90};
    portable::append_be(want, low);
    for (uint32_t v = 0; v < low * 2u; ++v) want.insert(want.end(), kCommandLike, kCommandLike + 8);
    const std::vector<uint8_t> written = m.written();
    ASSERT_GE(written.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), written.begin())) << "the draw of the low 16 bits";
    EXPECT_EQ(written[want.size()], 0x61) << "the native's BP write follows the draw";
    EXPECT_EQ(written.size(), want.size() + 5) << "and nothing else";
    EXPECT_EQ(m.g.stream.counters.pipe_bytes_outside, 0u);
    EXPECT_EQ(m.g.stream.counters.pipe_bytes_dropped, uint64_t{c.stored - low} * 16);
    EXPECT_EQ(log.count("GXBegin: vertex count " + std::to_string(c.count) + " above 65535"), 1);
    EXPECT_EQ(log.count("before the end of the open draw"), 0);
  }
  GxMachine m;
  position_and_color(m.g.state);
  m.g.state.xf_flush_off = 1;
  m.call("GXBegin", {0x90, 0, 0xFFFF});
  EXPECT_EQ(m.written(), bytes_of({0x90, 0xFF, 0xFF}));
  EXPECT_EQ(m.g.stream.draw_end - m.g.stream.end(), 16u * 0xFFFF);
  EXPECT_EQ(m.g.stream.drop_after_draw, 0u);
}

// An abort closes the draw: pipe stores after it are outside any draw, of a cut count too.
TEST(GXBegin, AfterAnAbortPipeStoresOfACutCountAreOutsideADraw) {
  for (const char* abort : {"GXAbortFrame", "__GXAbort"}) {
    SCOPED_TRACE(abort);
    GxMachine m;
    position_and_color(m.g.state);  // 16 bytes a vertex
    m.g.state.xf_flush_off = 1;
    m.call("GXBegin", {0x90, 0, 0x10001});
    zarn_gx_gather_pipe_hook(&m.g.pipe, 0xCC008000, 8, 0x0102030405060708);
    m.call(abort);
    m.clear_written();
    zarn::testing::LogCapture log;
    zarn_gx_gather_pipe_hook(&m.g.pipe, 0xCC008000, 8, 0x1112131415161718);
    EXPECT_EQ(m.g.stream.counters.pipe_bytes_dropped, 0u);
    EXPECT_EQ(m.g.stream.counters.pipe_bytes_outside, 8u);
    EXPECT_EQ(m.g.stream.counters.pipe_writes_outside, 1u);
    EXPECT_EQ(m.ctx->hw_stats[kHwRegionWgpipeOutside].writes, 1u);
    EXPECT_EQ(log.count("native GX: write of 8 byte(s) to the pipe outside an open draw"), 1);
    EXPECT_EQ(m.written(), bytes_of({0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18})) << "kept in the stream";
  }
}

TEST(GatherPipe, BytesPastTheDrawsEndCountAsOutsideAndStayInTheStream) {
  GxMachine m;
  m.g.state.vcd_low = kDescDirect << 9;
  m.g.state.vat_a[0] = 1 | 4 << 1;  // 12 bytes a vertex
  m.g.state.xf_flush_off = 1;
  m.call("GXBegin", {0xB8, 0, 1});
  zarn::testing::LogCapture log;
  zarn_gx_gather_pipe_hook(&m.g.pipe, 0xCC008000, 8, 0x0102030405060708);
  zarn_gx_gather_pipe_hook(&m.g.pipe, 0xCC008000, 8, 0x1112131415161718);  // 4 inside, 4 past
  EXPECT_FALSE(m.g.stream.draw_open);
  EXPECT_EQ(m.g.stream.counters.inline_vertex_bytes, 12u);
  EXPECT_EQ(m.g.stream.counters.pipe_bytes_outside, 4u);
  EXPECT_EQ(m.g.stream.counters.pipe_writes_outside, 1u);
  EXPECT_EQ(m.ctx->hw_stats[kHwRegionWgpipeOutside].writes, 1u);
  EXPECT_EQ(log.count("native GX: write of 4 byte(s) to the pipe outside an open draw (address CC008000"), 1);
  EXPECT_EQ(m.written(), bytes_of({0xB8, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                   0x18}));

  // Outside any draw: reported the first 8 times, counted always, never dropped.
  for (int i = 0; i < 10; ++i) zarn_gx_gather_pipe_hook(&m.g.pipe, 0x0C008004, 2, 0xABCD);
  EXPECT_EQ(log.count("to the pipe outside an open draw"), 8);
  EXPECT_EQ(m.g.stream.counters.pipe_writes_outside, 11u);
  EXPECT_EQ(m.g.stream.counters.pipe_writes, 12u);
  EXPECT_EQ(m.written().size(), 19u + 20u);
}

TEST(GatherPipe, TheHookTakesThePipePageAndItsMirrorsOnly) {
  GxMachine m;
  const uint32_t pipe[] = {0xCC008000, 0x0C008000, 0x4C008FFC, 0x8C008010};
  for (uint32_t a : pipe) EXPECT_TRUE(zarn_gx_gather_pipe_hook(&m.g.pipe, a, 1, 0x5A)) << std::hex << a;
  const uint32_t other[] = {0xCC009000, 0xCC007FFC, 0xCC000000, 0xC8008000};
  for (uint32_t a : other) EXPECT_FALSE(zarn_gx_gather_pipe_hook(&m.g.pipe, a, 1, 0x5A)) << std::hex << a;
  EXPECT_EQ(m.written(), std::vector<uint8_t>(4, 0x5A));

  // Through the context's memory map, as translated code stores.
  connect_gather_pipe(m.ctx);
  mem_write32(m.ctx, 0xCC008000, 0xCAFEF00D);
  mem_write16(m.ctx, 0xCC008000, 0x1234);
  EXPECT_EQ(m.written(), bytes_of({0x5A, 0x5A, 0x5A, 0x5A, 0xCA, 0xFE, 0xF0, 0x0D, 0x12, 0x34}));
  EXPECT_EQ(m.ctx->unhandled_count, 0u);
}

TEST(ShapeVertices, WordsOutsideADrawAreReportedAndKept) {
  GxMachine m;
  zarn::testing::LogCapture log;
  for (int i = 0; i < 9; ++i) shape_vertex_check(m.ctx, 0x3F800000);
  EXPECT_EQ(log.count("native GX: SDK shape vertex outside an open draw"), 8);
  EXPECT_EQ(m.g.stream.counters.shape_bytes_outside, 36u);
  EXPECT_EQ(m.g.stream.counters.shape_vertex_bytes, 36u);
  EXPECT_EQ(m.written().size(), 36u);
}

TEST(GXCallDisplayList, WritesTheCallAfterTheDirtyState) {
  GxMachine m;
  m.g.state.gen_mode = 0x00080000;
  m.g.state.dirty = kDirtyGenMode;
  m.g.state.xf_flush_off = 1;
  m.call("GXCallDisplayList", {0x80123460, 0x120});
  EXPECT_EQ(m.written(), bytes_of({0x61, 0x00, 0x08, 0x00, 0x00, 0x40, 0x80, 0x12, 0x34, 0x60, 0x00, 0x00, 0x01,
                                   0x20}));
  EXPECT_EQ(m.r.gpr[3], 0u);
}

}  // namespace
}  // namespace zarn::gx
