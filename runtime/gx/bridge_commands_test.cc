// The bridge's parser against bytes: commands split anywhere across blocks, XF loads re-sent as
// whole blocks, registers the renderer already holds, the BP mask with the translated scissor,
// the scissor offset moving scissor and viewport alike, display lists, indexed XF loads and
// pointers outside guest RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "runtime/gx/testing/bridge_rig.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::BridgeRig;
using testing::GameStream;

// A case of what the bridge forwards: `load` fed after `before`, whose output is dropped.
struct LoadRow {
  explicit LoadRow(const char* n) : name(n) {}
  const char* name;
  GameStream before, load, want;
};
// Each row gets a rig of its own, so registers left by one row cannot hide or cause output in the
// next. Leaving `want` empty asserts that nothing is forwarded.
void expect_forwarded(const std::vector<LoadRow>& rows) {
  for (const LoadRow& r : rows) {
    SCOPED_TRACE(r.name);
    BridgeRig rig;
    rig.feed(r.before);
    rig.take();
    rig.feed(r.load);
    EXPECT_EQ(rig.take(), r.want.bytes());
  }
}

// Writes `list` into the rig's RAM at `offset`, padded with NOPs to `size` bytes.
void place_display_list(BridgeRig& rig, const GameStream& list, uint32_t offset, size_t size) {
  std::vector<uint8_t> bytes = list.bytes();
  // The larger size wins, so a list longer than `size` is never cut here. `offset` plus the
  // resulting length must fit in the rig's RAM.
  bytes.resize(std::max(size, bytes.size()), 0);
  std::copy(bytes.begin(), bytes.end(), rig.ram.begin() + offset);
}

// One of every command kind the parser handles, with the RAM a display list and an indexed
// load read.
struct MixedStream {
  GameStream game;
  // The stream points at bytes this constructor writes into the given rig's RAM, so each rig that
  // parses the stream needs a MixedStream built on itself.
  explicit MixedStream(BridgeRig& rig) {
    // A display list at 0x3000 with one BP write and a point draw.
    GameStream list;
    list.bp(0x41, 0x55);
    const uint8_t vertex[2] = {7, 9};
    list.draw(0xB8, 0, 1, vertex);
    place_display_list(rig, list, 0x3000, 64);
    for (uint32_t i = 0; i < 4; ++i) rig.ram[0x4000 + 4 * i + 3] = static_cast<uint8_t>(i + 1);  // XF words 1-4

    // The parser needs the vertex format to know where a draw ends. This one is a direct position
    // of two u8 components, 2 bytes a vertex, so the triangle draw below is 3 + 2 x 2 = 7 bytes
    // long.
    game.cp(0x50, 1u << 9).cp(0x70, 0);
    game.xf(0x1040, {0x10, 0x20});
    game.raw(std::vector<uint8_t>(7, 0));
    game.bp(0x42, 0x123);
    game.cp(0xAC, 0x4000).cp(0xBC, 16);
    game.load_indexed_xf(0x20, 0, 0x0010, 4);
    game.call_display_list(0x3000, 64);
    const uint8_t v[4] = {1, 2, 3, 4};
    game.draw(0x90, 0, 2, v);  // two vertices of a triangle: skipped
    game.invalidate_vertex_cache();
  }
};

TEST(BridgeParseTest, TheOutputDoesNotDependOnHowTheStreamIsSplit) {
  // The reference comes from one undivided feed. It must not be empty, or a bridge that forwards
  // nothing would pass the comparisons below.
  std::vector<uint8_t> whole;
  {
    BridgeRig rig;
    MixedStream s(rig);
    rig.feed(s.game);
    whole = rig.take();
    ASSERT_FALSE(whole.empty());
  }
  BridgeRig probe;
  const size_t length = MixedStream(probe).game.size();
  for (size_t split = 1; split < length; ++split) {
    SCOPED_TRACE(split);
    BridgeRig rig;
    MixedStream s(rig);
    const std::vector<uint8_t>& b = s.game.bytes();
    rig.bridge.consume(b.data(), split);
    rig.bridge.consume(b.data() + split, b.size() - split);
    EXPECT_EQ(rig.take(), whole);
    EXPECT_EQ(rig.bridge.pending_bytes(), 0u);
  }
  for (size_t block : {1, 32}) {
    SCOPED_TRACE(block);
    BridgeRig rig;
    MixedStream s(rig);
    const std::vector<uint8_t>& b = s.game.bytes();
    for (size_t at = 0; at < b.size(); at += block) rig.bridge.consume(b.data() + at, std::min(block, b.size() - at));
    EXPECT_EQ(rig.take(), whole);
  }
}

TEST(BridgeParseTest, AnIncompleteCommandWaitsForTheRestOrIsDroppedByAnAbort) {
  BridgeRig rig;
  GameStream g;
  g.xf(0x1040, {0x77});
  const std::vector<uint8_t>& b = g.bytes();
  rig.bridge.consume(b.data(), 3);  // 3 of the 5 header bytes
  EXPECT_TRUE(rig.take().empty());
  EXPECT_EQ(rig.bridge.pending_bytes(), 3u);
  EXPECT_EQ(rig.bridge.counters().commands, 0u);
  rig.bridge.consume(b.data() + 3, b.size() - 3);
  EXPECT_EQ(rig.take(), b);
  EXPECT_EQ(rig.bridge.counters().commands, 1u);

  {
    zarn::testing::LogCapture log;
    const uint32_t mask = zarn_trace_mask.exchange(~0u);
    rig.bridge.consume(b.data(), 6);
    rig.bridge.abort_stream();
    zarn_trace_mask = mask;
    EXPECT_EQ(rig.bridge.pending_bytes(), 0u);
    EXPECT_EQ(log.count("stream aborted: 6 bytes of an incomplete command discarded"), 1);
  }
  // The aborted load still lacked 3 of its 9 bytes. Had its first 6 survived, the start of this BP
  // write would be taken as the missing payload.
  GameStream next;
  next.bp(0x41, 1);
  rig.feed(next);
  EXPECT_EQ(rig.take(), next.bytes()) << "parsing starts afresh after the abort";
}

TEST(BridgeParseTest, NopRunsUnknownOpcodesAndMetrics) {
  BridgeRig rig;
  GameStream g;
  g.raw(std::vector<uint8_t>(40, 0)).bp(0x41, 0x12);
  // An unknown opcode takes no arguments with it, so 0x44 is still read as an opcode after the two
  // skipped bytes. It forwards nothing.
  g.u8(0xC8).u8(0x60).u8(0x44);
  rig.feed(g);
  GameStream want;
  want.bp(0x41, 0x12);
  EXPECT_EQ(rig.take(), want.bytes());
  EXPECT_EQ(rig.bridge.counters().commands, 2u) << "the BP write and the metrics opcode; no NOPs";
  EXPECT_EQ(rig.bridge.counters().unknown_opcodes, 2u) << "0xC8 and 0x60 are one byte each";
}

TEST(BridgeParseTest, XfLoads) {
  std::vector<LoadRow> rows;
  {
    LoadRow r{"only the low four bits of the count field count"};
    // The count field is 0x0017; its low four bits give 7, so 7 + 1 = 8 words follow. Reading the
    // whole field would ask for 24 words and swallow the BP write that marks where parsing
    // resumes.
    r.load.u8(0x10).u32(0x00171040);
    for (uint32_t i = 0; i < 8; ++i) r.load.u32(i + 1);
    r.load.bp(0x41, 3);
    r.want.xf(0x1040, {1, 2, 3, 4, 5, 6, 7, 8}).bp(0x41, 3);
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"one word of a matrix re-sends the whole matrix from the shadow"};
    std::vector<uint32_t> m(12);
    for (uint32_t i = 0; i < 12; ++i) m[i] = 0x100 + i;
    r.before.xf(0x0000, m);
    r.load.xf(0x0005, {0xABC});
    m[5] = 0xABC;
    r.want.xf(0x0000, m);
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"a normal matrix is 9 words, a light 16"};
    // Normal matrices start at 0x0400 in steps of 9, so 0x040A is word 1 of the one at 0x0409.
    // Lights start at 0x0600 in steps of 16, so 0x0623 is word 3 of the one at 0x0620. Words not
    // loaded yet go out as zero.
    r.load.xf(0x040A, {1}).xf(0x0623, {2});
    std::vector<uint32_t> n(9), l(16);
    n[1] = 1;
    l[3] = 2;
    r.want.xf(0x0409, n).xf(0x0620, l);
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"registers before the viewport go as one run, the viewport whole after the load"};
    r.before.xf(0x101C, {0x30, 0x40, 0x50, 0x60});
    // The four words straddle the start of the viewport at 0x101A. The last two are joined with
    // the four that `before` wrote, so that the viewport goes out as six words.
    r.load.xf(0x1018, {7, 8, 9, 10});
    r.want.xf(0x1018, {7, 8}).xf(0x101A, {9, 10, 0x30, 0x40, 0x50, 0x60});
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"a run the renderer holds already is dropped"};
    r.before.xf(0x1040, {5, 6});
    r.load.xf(0x1040, {5, 6}).xf(0x1041, {6});
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"an unchanged matrix is not sent again"};
    r.before.xf(0x0000, {1});
    r.load.xf(0x0000, {1});
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"memory outside the matrices and lights never reaches the renderer"};
    r.load.xf(0x00F0, {1}).xf(0x0460, {2}).xf(0x0700, {3});
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"registers past 0x1057 go as received, in the run they end, and every time"};
    r.before.xf(0x1056, {5}).xf(0x1060, {4});
    // Register 0x1056 holds 5 already, yet the whole run goes out because it reaches 0x1058. The
    // equal value for 0x1060 is sent again too.
    r.load.xf(0x1056, {5, 6, 7}).xf(0x1060, {4}).xf(0xFFFF, {8});
    r.want.xf(0x1056, {5, 6, 7}).xf(0x1060, {4}).xf(0xFFFF, {8});
    rows.push_back(std::move(r));
  }
  expect_forwarded(rows);
}

TEST(BridgeParseTest, RegistersTheRendererHoldsAreNotSentAgain) {
  std::vector<LoadRow> rows;
  {
    LoadRow r{"a repeated CP value"};
    r.before.cp(0x30, 3);
    r.load.cp(0x30, 3).cp(0x30, 6);
    r.want.cp(0x30, 6);
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"vertex-format mirrors go under the number the renderer decodes"};
    // 0x50 and 0x60 lose their low four bits. The three format groups keep the low three bits, so
    // 0x7B becomes 0x73 and 0x98 becomes 0x90.
    r.load.cp(0x55, 0x200).cp(0x6C, 1).cp(0x7B, 9).cp(0x8F, 9).cp(0x98, 2);
    r.want.cp(0x50, 0x200).cp(0x60, 1).cp(0x73, 9).cp(0x87, 9).cp(0x90, 2);
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"array bases never reach the renderer"};
    // The bridge keeps the bases to itself, since a draw sends the renderer host pointers in place
    // of guest addresses.
    r.load.cp(0xA0, 0x80001000).cp(0xAF, 4);
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"a repeated BP value; a masked write that changes nothing still clears the mask"};
    r.before.bp(0x41, 0x10);
    // The masked 0x10 changes no bit and is not sent, but a mask lasts for one write only. The
    // bridge sends 0xFFFFFF to use it up; otherwise the renderer would apply 0x0000FF to the later
    // 0x11.
    r.load.bp(0x41, 0x10).bp(0xFE, 0x0000FF).bp(0x41, 0x10).bp(0x41, 0x11);
    r.want.bp(0xFE, 0xFF).bp(0xFE, 0xFFFFFF).bp(0x41, 0x11);
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"the matrix index written through XF makes the same CP value count again"};
    r.before.cp(0x30, 3).xf(0x1018, {6});
    // CP 0x30 and XF 0x1018 set the same matrix index, so a write to one makes the held value of
    // the other stale. The 3 replaces the 6 written through XF, and then the 6 is a change again.
    r.load.cp(0x30, 3).xf(0x1018, {6});
    r.want.cp(0x30, 3).xf(0x1018, {6});
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"GENMODE makes the same XF counts count again"};
    r.before.xf(0x1009, {1}).bp(0x00, 0x10);
    r.load.xf(0x1009, {1}).bp(0x00, 0x10);
    r.want.xf(0x1009, {1}).bp(0x00, 0x10);
    rows.push_back(std::move(r));
  }
  {
    LoadRow r{"commands act on every write"};
    r.before.bp(0x66, 0).bp(0x47, 1);
    // These writes trigger something, so an equal value is not redundant: dropping the second 0x47
    // would lose a token.
    r.load.bp(0x66, 0).bp(0x47, 1);
    r.want.bp(0x66, 0).bp(0x47, 1);
    rows.push_back(std::move(r));
  }
  expect_forwarded(rows);
}

TEST(BridgeParseTest, TheMaskIsClearedBeforeTranslatedRegisters) {
  BridgeRig rig;
  rig.feed(GameStream().bp(0x20, 0x156156).bp(0x21, 0x3D53D5));
  rig.take();
  // The bridge applies the mask itself: the low byte 0x60 replaces that of 0x156156 and gives
  // 0x156160. The finished words must not be masked again, so the mask is reset before both
  // corners go out.
  rig.feed(GameStream().bp(0xFE, 0x0000FF).bp(0x20, 0x000160));
  GameStream want;
  // The mask keeps the top-left's x field (342) and takes the new y (0x160 = 352).
  want.bp(0xFE, 0x0000FF).bp(0xFE, 0xFFFFFF).bp(0x20, 0x156160).bp(0x21, 0x3D53D5);
  EXPECT_EQ(rig.take(), want.bytes()) << "the game's own 0x20 word is never forwarded";
  EXPECT_EQ(rig.state().efb_scissor.y, 10);
}

// What the console's GXSetViewport, GXSetScissor and GXSetScissorBoxOffset write.
GameStream viewport_and_scissor(int left, int top, int width, int height, int dx, int dy) {
  GameStream g;
  const float words[6] = {width * 0.5f, -height * 0.5f, 16777215.0f, left + width * 0.5f + 342.0f,
                          top + height * 0.5f + 342.0f, 16777215.0f};
  std::vector<uint32_t> v;
  for (float f : words) v.push_back(std::bit_cast<uint32_t>(f));
  g.xf(0x101A, v);
  g.bp(0x20, static_cast<uint32_t>((top + 342) | (left + 342) << 12));
  // The bottom-right corner is inclusive, hence 341: with left 10 and width 100 the columns run
  // from 352 to 451, which is 100 of them.
  g.bp(0x21, static_cast<uint32_t>((top + height + 341) | (left + width + 341) << 12));
  // The offset is stored halved, so odd values would lose their last bit. The bias keeps negative
  // ones positive: -20 becomes 322 >> 1 = 161.
  g.bp(0x59, static_cast<uint32_t>(((dx + 342) >> 1) | ((dy + 342) >> 1) << 10));
  return g;
}

TEST(BridgeParseTest, TheScissorOffsetMovesScissorAndViewportAlike) {
  struct Row {
    int dx, dy;
  };
  for (Row r : {Row{0, 0}, Row{4, 6}, Row{-20, 32}}) {
    SCOPED_TRACE(std::to_string(r.dx) + "," + std::to_string(r.dy));
    BridgeRig rig;
    // The offset register comes last, after viewport and scissor have been parsed, so a changed
    // offset must make the bridge move both once more.
    rig.feed(viewport_and_scissor(10, 20, 100, 80, r.dx, r.dy));
    rig.take();
    const corvane::gx::GxState& s = rig.state();
    EXPECT_EQ(s.efb_scissor.x, 10 - r.dx);
    EXPECT_EQ(s.efb_scissor.y, 20 - r.dy);
    EXPECT_EQ(s.efb_scissor.width, 100);
    EXPECT_EQ(s.efb_scissor.height, 80);
    EXPECT_FLOAT_EQ(s.efb_viewport.left, static_cast<float>(10 - r.dx));
    EXPECT_FLOAT_EQ(s.efb_viewport.top, static_cast<float>(20 - r.dy));
    EXPECT_FLOAT_EQ(s.efb_viewport.width, 100.0f);
    EXPECT_FLOAT_EQ(s.efb_viewport.height, 80.0f);
  }
}

TEST(BridgeParseTest, TheNeutralOffsetLeavesTheViewportWordsAsWritten) {
  BridgeRig rig;
  GameStream g;
  g.xf(0x101A, {1, 2, 3, 0x44000000, 0x44100000, 6});
  rig.feed(g);
  EXPECT_EQ(rig.take(), g.bytes());
}

TEST(BridgeParseTest, DisplayListsAreInlinedFromGuestRam) {
  BridgeRig rig;
  MixedStream s(rig);  // fills the list at 0x3000
  rig.feed(GameStream().cp(0x50, 1u << 9).cp(0x70, 0));
  rig.take();
  // 0x80003000 names the same RAM as the bare offset 0x3000. The list's commands come out; the
  // call itself and the NOP padding do not.
  rig.feed(GameStream().call_display_list(0x80003000, 64));
  GameStream want;
  const uint8_t vertex[2] = {7, 9};
  want.bp(0x41, 0x55).draw(0xB8, 0, 1, vertex);
  EXPECT_EQ(rig.take(), want.bytes());
  EXPECT_EQ(rig.bridge.counters().display_lists, 1u);
  EXPECT_EQ(rig.bridge.counters().draws, 1u);

  rig.feed(GameStream().call_display_list(0x3000, 0));
  EXPECT_TRUE(rig.take().empty());
  EXPECT_EQ(rig.bridge.counters().display_lists, 2u) << "a list of 0 bytes counts and parses nothing";
}

TEST(BridgeParseTest, ADisplayListThatCallsItselfIsCut) {
  BridgeRig rig;
  GameStream list;
  // The write behind the nested call tells a skipped call from an abandoned list: 0x42 comes out
  // only if parsing continues after the cut.
  list.bp(0x41, 0x21).call_display_list(0x3000, 64).bp(0x42, 0x22);
  place_display_list(rig, list, 0x3000, 64);
  rig.feed(GameStream().call_display_list(0x3000, 64).bp(0x43, 0x23));
  GameStream want;
  want.bp(0x41, 0x21).bp(0x42, 0x22).bp(0x43, 0x23);
  EXPECT_EQ(rig.take(), want.bytes()) << "the list runs once, its call is skipped, then the stream goes on";
  EXPECT_EQ(rig.bridge.counters().display_lists, 1u);
  EXPECT_EQ(rig.bridge.counters().display_lists_cut, 1u);
}

TEST(BridgeParseTest, ATruncatedDisplayListStopsAtItsLastWholeCommand) {
  BridgeRig rig;
  GameStream list;
  list.bp(0x41, 0x21).xf(0x1040, {1, 2, 3, 4, 5, 6, 7});  // 5 + 33 bytes: cut by a 32-byte size
  // The whole list lies in RAM, so only the call's 32 bytes limit the parser. The BP write takes 5
  // of them and leaves 27.
  place_display_list(rig, list, 0x3000, list.size());
  zarn::testing::LogCapture log;
  const uint32_t mask = zarn_trace_mask.exchange(~0u);
  rig.feed(GameStream().call_display_list(0x3000, 32));
  zarn_trace_mask = mask;
  GameStream want;
  want.bp(0x41, 0x21);
  EXPECT_EQ(rig.take(), want.bytes());
  EXPECT_EQ(log.count("truncated display list: 27 remaining bytes ignored"), 1);
}

TEST(BridgeParseTest, IndexedXfLoadsBecomeXfLoadsFromGuestRam) {
  BridgeRig rig;
  for (uint32_t i = 0; i < 12; ++i) rig.ram[0x4000 + 48 + 4 * i + 3] = static_cast<uint8_t>(i + 1);
  // Array 12 (position matrices): base 0x4000, stride 48; element 1 is 12 words at XF 0x000.
  rig.feed(GameStream().cp(0xAC, 0x80004000).cp(0xBC, 48));
  rig.take();
  // Element 1 starts at 0x4000 + 1 x 48 = 0x4030, where the loop above put its words.
  rig.feed(GameStream().load_indexed_xf(0x20, 1, 0x000, 12));
  GameStream want;
  want.xf(0x0000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(rig.take(), want.bytes());
}

TEST(BridgeParseTest, PointersOutsideGuestRamAreCountedAndSkipped) {
  struct Row {
    const char* name;
    GameStream stream;
    const char* line;
  };
  const uint32_t end = testing::kRigRamSize;
  std::vector<Row> rows;
  rows.push_back({"display list starting past the end", {}, "GX: display list outside RAM (0x00010000, 32 bytes)"});
  rows.back().stream.call_display_list(end, 32);
  rows.push_back({"display list running past the end", {}, "GX: display list outside RAM (0x0000FFE0, 64 bytes)"});
  rows.back().stream.call_display_list(end - 32, 64);
  rows.push_back({"indexed load running past the end", {}, "GX: LOAD_INDX array 13 outside RAM (0x0000FFF8)"});
  rows.back().stream.cp(0xAD, end - 8).load_indexed_xf(0x28, 0, 0x400, 9);
  rows.push_back({"palette past the end", {}, "GX: TLUT outside RAM (0x0000FFE0, 64 bytes)"});
  // BP 0x64 takes the address in units of 32 bytes, and 0x65 the number of 32-byte lines from bit
  // 10 up. Two lines are 64 bytes, of which 32 fit.
  rows.back().stream.bp(0x64, (end - 32) >> 5).bp(0x65, 2 << 10);
  rows.push_back({"palette of no lines", {}, "GX: TLUT outside RAM (0x00001000, 0 bytes)"});
  // This address is inside RAM. A palette of no bytes is still refused and counted here, whereas a
  // display list of no bytes is accepted.
  rows.back().stream.bp(0x64, 0x1000 >> 5).bp(0x65, 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BridgeRig rig;
    zarn::testing::LogCapture log;
    rig.feed(r.stream);
    EXPECT_EQ(rig.bridge.counters().outside_ram, 1u);
    EXPECT_EQ(log.count(r.line), 1) << log.text();
    EXPECT_EQ(rig.bridge.counters().display_lists, 0u);
    EXPECT_EQ(rig.bridge.counters().tlut_loads, 0u);
  }
}

TEST(BridgeParseTest, LinesAboutBadAddressesAreLimitedThenCounted) {
  BridgeRig rig;
  zarn::testing::LogCapture log;
  GameStream g;
  for (int i = 0; i < 40; ++i) g.call_display_list(testing::kRigRamSize, 32);
  rig.feed(g);
  EXPECT_EQ(rig.bridge.counters().outside_ram, 40u);
  // The log stops after 16 lines and one closing note, while the counter goes on to 40.
  EXPECT_EQ(log.count("GX: display list outside RAM"), 16);
  EXPECT_EQ(log.count("only counted"), 1);
}

TEST(BridgeParseTest, DrawDoneAndTokensFlushTheFrameAndCallTheHost) {
  BridgeRig rig;
  struct Calls {
    int draw_done = 0;
    std::vector<std::pair<uint32_t, bool>> tokens;
  } calls;
  rig.bridge.callbacks.user = &calls;
  rig.bridge.callbacks.draw_done = [](void* u) { ++static_cast<Calls*>(u)->draw_done; };
  rig.bridge.callbacks.token = [](void* u, uint32_t v, bool irq) { static_cast<Calls*>(u)->tokens.push_back({v, irq}); };
  // 0x47 hands over its token without an interrupt, 0x48 with one, and 0x45 with the value 2
  // reports draw done.
  rig.feed(GameStream().bp(0x47, 0xBEEF).bp(0x48, 0x1234).bp(0x45, 2));
  EXPECT_EQ(calls.draw_done, 1);
  ASSERT_EQ(calls.tokens.size(), 2u);
  EXPECT_EQ(calls.tokens[0], std::make_pair(0xBEEFu, false));
  EXPECT_EQ(calls.tokens[1], std::make_pair(0x1234u, true));
  // The bytes are read without a take(), so they are there because the commands themselves flushed
  // the frame.
  EXPECT_EQ(rig.renderer.bytes, GameStream().bp(0x47, 0xBEEF).bp(0x48, 0x1234).bp(0x45, 2).bytes())
      << "decoded before the callbacks ran";
}

}  // namespace
}  // namespace zarn::gx
