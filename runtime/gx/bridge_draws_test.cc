// Draws against bytes: vertex counts cut to whole primitives, the opcodes the renderer draws,
// formats the renderer cannot read, and the indexed arrays each draw uploads as frozen copies: the range
// its indices reach, null indices, reuse, re-checks after the game's invalidation and the end of
// guest RAM.
#include <gtest/gtest.h>

#include "platform/gx/vertex_size.h"
#include "portable/testing/temp_dir.h"
#include "runtime/gx/testing/bridge_rig.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::BridgeRig;
using testing::GameStream;

// Values of a vertex descriptor field: the data stands in the vertex itself, or an 8-bit or 16-bit
// index points into a CP array.
constexpr uint32_t kDirect = 1, kIndex8 = 2, kIndex16 = 3;

// Every VAT: a direct u8 xy position, 2 bytes a vertex.
GameStream direct_points() { return std::move(GameStream().cp(0x50, kDirect << 9)); }

TEST(BridgeDrawTest, CountsAreCutToWholePrimitives) {
  struct Row {
    uint8_t opcode;
    uint16_t count;
    uint8_t forwarded;  // 0: skipped
    uint16_t usable;
  };
  // The renderer does not know 0x8A and 0x8F as quads, so they go out as 0x82 and 0x87 with the
  // format number in the low three bits unchanged. Nine vertices make two quads, and the ninth is
  // cut.
  const Row rows[] = {
      {0x80, 7, 0x80, 4}, {0x90, 5, 0x90, 3}, {0x98, 2, 0, 0},    {0x98, 3, 0x98, 3}, {0xA0, 4, 0xA0, 4},
      {0xA8, 3, 0xA8, 2}, {0xB0, 1, 0, 0},    {0xB0, 2, 0xB0, 2}, {0xB8, 1, 0xB8, 1}, {0x8A, 4, 0x82, 4},
      {0x8F, 9, 0x87, 8}, {0x90, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(r.opcode) << std::dec << " x " << r.count);
    BridgeRig rig;
    rig.feed(direct_points());
    rig.take();
    std::vector<uint8_t> vertices(2 * r.count);
    // Values start at 1, so a vertex byte wrongly left for the parser would not pass as a NOP.
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<uint8_t>(i + 1);
    GameStream g;
    g.draw(r.opcode, 0, r.count, vertices).bp(0x41, 5);  // parsing goes on after the whole command
    rig.feed(g);
    GameStream want;
    if (r.forwarded) want.draw(r.forwarded, 0, r.usable, std::span(vertices).first(2 * r.usable));
    want.bp(0x41, 5);
    EXPECT_EQ(rig.take(), want.bytes());
    EXPECT_EQ(rig.bridge.counters().draws, r.forwarded ? 1u : 0u);
    EXPECT_EQ(rig.bridge.counters().draws_skipped, r.forwarded ? 0u : 1u);
    EXPECT_EQ(rig.bridge.counters().vertices, r.usable);
  }
}

// Formats whose types the renderer cannot read still have their size by the one rule: the draw's
// vertex bytes, made to look like a BP write (61 41 00 00 07), travel inside the draw and never
// reach a register, and the renderer consumes them without drawing.
TEST(BridgeDrawTest, AFormatTheRendererCannotReadIsCutByItsSizeAndItsBytesAreNoCommands) {
  struct Row {
    const char* what;
    uint32_t vcd_low, vat_a;
    uint32_t size;
    bool drawn;
  };
  // For the position, bit 0 of `vat_a` picks XYZ over XY and the type starts at bit 1. Type 5
  // still counts 4 bytes a component, 3 x 4 = 12, and colour formats 6 and 7 count 4 bytes, 12 + 4
  // = 16.
  const Row rows[] = {
      {"position XYZ type 5", kDirect << 9, 1 | 5 << 1, 12, false},
      {"position XY type 7", kDirect << 9, 0 | 7 << 1, 8, false},
      {"position XYZ f32, colour format 6", kDirect << 9 | kDirect << 13, 1 | 4 << 1 | 6 << 14, 16, false},
      {"position XYZ f32, colour 1 format 7", kDirect << 9 | kDirect << 15, 1 | 4 << 1 | 7u << 18, 16, false},
      {"position XY u8 and a normal with the three-index bit alone", kDirect << 9 | kDirect << 11, 0 | 1u << 31, 2 + 3,
       true},
      {"position XY u8 (readable, for comparison)", kDirect << 9, 0, 2, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BridgeRig rig;
    rig.feed(GameStream().cp(0x50, r.vcd_low).cp(0x70, r.vat_a));
    rig.take();
    EXPECT_EQ(rig.bridge.vertex_size(0), r.size);
    EXPECT_EQ(corvane::gx::cached_vertex_size(rig.state(), 0), r.size) << "the renderer cuts the stream alike";
    std::vector<uint8_t> vertices(3 * r.size);
    const uint8_t command[] = {0x61, 0x41, 0x00, 0x00, 0x07};
    // Three vertices give at least 6 bytes, so every row holds one whole fake write of 7 to
    // register 0x41. Parsed as a command, it would break the byte comparison.
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = command[i % 5];
    rig.feed(GameStream().draw(0x90, 0, 3, vertices).bp(0x41, 1));
    GameStream want;
    want.draw(0x90, 0, 3, vertices).bp(0x41, 1);
    EXPECT_EQ(rig.take(), want.bytes()) << "the whole draw, then the game's own BP write";
    EXPECT_EQ(rig.bridge.bp_shadow(0x41), 1u) << "no stray register write";
    // The renderer keeps the register number in the top byte of the stored word.
    EXPECT_EQ(rig.state().bp_regs[0x41], 0x41000001u);
    EXPECT_EQ(rig.bridge.counters().unknown_opcodes, 0u);
    EXPECT_EQ(rig.renderer.draws.draws.size(), r.drawn ? 1u : 0u);
  }
}

// Positions through an index (8- or 16-bit) into array 0: xyz f32, 12 bytes an element.
GameStream indexed_positions(uint32_t type, uint32_t base, uint32_t stride) {
  GameStream g;
  g.cp(0x50, type << 9).cp(0x70, 1 | 4 << 1).cp(0xA0, base).cp(0xB0, stride);
  return g;
}

// Builds the bytes expected for one upload. They contain the host address of the frozen copy,
// known only after the draw, so tests fetch the block from the bridge first. `array` is the
// attribute number: CP array 0 is attribute 9, the position.
std::vector<uint8_t> upload(const FifoBridge::Block& block, uint32_t array = 9) {
  GameStream w;
  w.load_array_base(array, block->data.get(), block->size, false);
  return w.bytes();
}

TEST(BridgeDrawTest, AnArrayIsUploadedForTheRangeItsIndicesReach) {
  BridgeRig rig;
  for (uint32_t i = 0; i < 64; ++i) rig.ram[0x1000 + i] = static_cast<uint8_t>(i);
  rig.feed(indexed_positions(kIndex8, 0x1000, 12));
  rig.take();
  // 0xFF is the null 8-bit index and must not count as the largest: it would ask for 255 x 12 + 12
  // = 3072 bytes instead of 48.
  const uint8_t indices[4] = {0, 3, 0xFF, 1};
  rig.feed(GameStream().draw(0xB8, 0, 4, indices));
  const FifoBridge::Block block = rig.bridge.cached_array(0x1000);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size, 64u) << "3 x 12 + 12 = 48 bytes needed, rounded up to 64";
  EXPECT_EQ(0, std::memcmp(block->data.get(), rig.ram.data() + 0x1000, 64));
  std::vector<uint8_t> want = upload(block);
  const std::vector<uint8_t> draw = GameStream().draw(0xB8, 0, 4, indices).bytes();
  want.insert(want.end(), draw.begin(), draw.end());
  EXPECT_EQ(rig.take(), want);
  // The renderer reads from the copy, so later writes to guest RAM do not change what this draw
  // sees.
  EXPECT_EQ(rig.state().arrays[9].data, reinterpret_cast<uint64_t>(block->data.get()));
  EXPECT_EQ(rig.bridge.counters().array_uploads, 1u);
  EXPECT_EQ(rig.bridge.counters().array_bytes, 64u);
}

TEST(BridgeDrawTest, NullIndicesReadNothing) {
  BridgeRig rig;
  // With a real index this base would drop the draw. With nothing but 0xFFFF no largest index is
  // found, and upload_array returns before the range check.
  rig.feed(indexed_positions(kIndex16, testing::kRigRamSize + 0x1000, 12));  // far outside RAM
  rig.take();
  const uint8_t indices[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  rig.feed(GameStream().draw(0x90, 0, 3, indices));
  EXPECT_EQ(rig.take(), GameStream().draw(0x90, 0, 3, indices).bytes()) << "no upload and no range check";
  EXPECT_EQ(rig.bridge.counters().outside_ram, 0u);
}

TEST(BridgeDrawTest, AnUploadIsReusedUntilTheGameInvalidatesTheVertexCache) {
  BridgeRig rig;
  rig.feed(indexed_positions(kIndex8, 0x1000, 12));
  rig.take();
  // Index 2 needs 2 x 12 + 12 = 36 bytes, rounded up to 64. Index 1 needs 24 at the same base,
  // which the first upload covers.
  const uint8_t first[1] = {2}, smaller[1] = {1};
  rig.feed(GameStream().draw(0xB8, 0, 1, first).draw(0xB8, 0, 1, smaller));
  const FifoBridge::Block block = rig.bridge.cached_array(0x1000);
  std::vector<uint8_t> want = upload(block);
  for (const uint8_t* i : {first, smaller}) {
    const std::vector<uint8_t> d = GameStream().draw(0xB8, 0, 1, std::span(i, 1)).bytes();
    want.insert(want.end(), d.begin(), d.end());
  }
  EXPECT_EQ(rig.take(), want) << "one upload for both";

  // After the invalidation the unchanged array is compared with RAM once and kept.
  rig.feed(GameStream().invalidate_vertex_cache().draw(0xB8, 0, 1, first));
  // The invalidation leaves the array's epoch behind, so upload_array asks for a frozen copy
  // again. It gets the same block back and sends nothing.
  EXPECT_EQ(rig.take(), GameStream().invalidate_vertex_cache().draw(0xB8, 0, 1, first).bytes());
  EXPECT_EQ(rig.bridge.counters().arrays_unchanged, 1u);
  EXPECT_EQ(rig.bridge.cached_array(0x1000), block);

  // Changed memory after the next invalidation: a new copy, and the old one lives until the flush.
  rig.ram[0x1000] = 0x5A;
  // Without the invalidation the changed byte would go unnoticed: base and size still match, and
  // only the epoch forces another look.
  rig.feed(GameStream().invalidate_vertex_cache().draw(0xB8, 0, 1, first));
  const FifoBridge::Block fresh = rig.bridge.cached_array(0x1000);
  ASSERT_NE(fresh, block);
  EXPECT_EQ(fresh->data[0], 0x5A);
  std::vector<uint8_t> again = GameStream().invalidate_vertex_cache().bytes();
  const std::vector<uint8_t> u = upload(fresh);
  again.insert(again.end(), u.begin(), u.end());
  const std::vector<uint8_t> d = GameStream().draw(0xB8, 0, 1, first).bytes();
  again.insert(again.end(), d.begin(), d.end());
  EXPECT_EQ(rig.take(), again);
  // The cache and the array slot have moved on to the new block. Commands forwarded earlier in
  // this frame carry a raw pointer to the old one, so it must live until flush_frame.
  EXPECT_EQ(block.use_count(), 2) << "the test's reference and the frame hold list";
  rig.bridge.flush_frame();
  EXPECT_EQ(block.use_count(), 1);
}

TEST(BridgeDrawTest, TheEndOfGuestRam) {
  const uint32_t end = testing::kRigRamSize;
  struct Row {
    const char* name;
    uint32_t base;
    uint8_t index;
    bool drawn;
    uint32_t uploaded;
  };
  // Index 2 needs 36 bytes and 40 are left, so the rounded 64 is clipped to 40. Index 3 needs 48:
  // the rounding may be clipped, the needed range may not, and the draw is dropped.
  const Row rows[] = {
      {"the rounded size is cut to the end of RAM", end - 40, 2, true, 40},
      {"a needed range past the end drops the draw", end - 40, 3, false, 0},
      {"a base past the end drops the draw", end + 0x100, 0, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BridgeRig rig;
    zarn::testing::LogCapture log;
    rig.feed(indexed_positions(kIndex8, r.base, 12));
    rig.take();
    const uint8_t index[1] = {r.index};
    rig.feed(GameStream().draw(0xB8, 0, 1, index));
    const std::vector<uint8_t> out = rig.take();
    EXPECT_EQ(rig.bridge.counters().draws, r.drawn ? 1u : 0u);
    if (r.drawn) {
      ASSERT_TRUE(rig.bridge.cached_array(r.base));
      EXPECT_EQ(rig.bridge.cached_array(r.base)->size, r.uploaded);
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(rig.bridge.counters().draws_skipped, 1u);
      EXPECT_EQ(rig.bridge.counters().outside_ram, 1u);
      // Two fragments are matched because the base address between them differs from row to row.
      EXPECT_EQ(log.count("GX: array 0 outside RAM (base 0x"), 1);
      EXPECT_EQ(log.count("bytes): draw skipped"), 1);
    }
  }
}

TEST(BridgeDrawTest, ADrawDroppedForItsSecondArrayKeepsTheFirstUploadAndSendsNoTexture) {
  BridgeRig rig;
  GameStream g = indexed_positions(kIndex8, 0x1000, 12);
  // Colour 0 through an 8-bit index into array 2, based past the end of RAM.
  g.cp(0x50, kIndex8 << 9 | kIndex8 << 13).cp(0xA2, testing::kRigRamSize).cp(0xB2, 4);
  g.bp(0x88, 7 | 3 << 10 | 1 << 20).bp(0x94, 0x2000 >> 5);  // a texture the draw would send
  rig.feed(g);
  rig.take();
  const uint8_t vertex[2] = {0, 0};
  // Arrays are handled in ascending order, so array 0 is uploaded before array 2 fails, and
  // on_draw then returns ahead of send_textures. The upload stays recorded, so a later draw can
  // reuse it.
  rig.feed(GameStream().draw(0xB8, 0, 1, vertex));
  EXPECT_EQ(rig.take(), upload(rig.bridge.cached_array(0x1000)));
  EXPECT_EQ(rig.bridge.counters().textures_sent, 0u);
  EXPECT_EQ(rig.bridge.counters().draws, 0u);
}

TEST(BridgeDrawTest, ThreeNormalIndicesAreEachChecked) {
  BridgeRig rig;
  // Position direct u8 xy; normal through three 8-bit indices, s8 components (3 bytes a vector).
  GameStream g;
  g.cp(0x50, kDirect << 9 | kIndex8 << 11).cp(0x70, 1 << 9 | 1u << 31 | 1 << 10).cp(0xA1, 0x2000).cp(0xB1, 3);
  rig.feed(g);
  rig.take();
  // Two position bytes, then the indices 4, 9 and the null 0xFF. Counting the null would ask for
  // 255 x 3 + 3 = 768 bytes.
  const uint8_t vertex[5] = {1, 2, 4, 9, 0xFF};
  rig.feed(GameStream().draw(0xB8, 0, 1, vertex));
  const FifoBridge::Block block = rig.bridge.cached_array(0x2000);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size, 64u) << "index 9: 9 x 3 + 3 = 30 bytes";
  rig.take();
  EXPECT_EQ(rig.state().arrays[10].data, reinterpret_cast<uint64_t>(block->data.get()));
}

TEST(BridgeDrawTest, WithoutFreezingTheRendererGetsLivePointers) {
  // Set before the rig is built, so the bridge runs with the variable from its start.
  zarn::testing::EnvGuard freeze("ZARN_GX_FREEZE", "0");
  BridgeRig rig;
  rig.feed(indexed_positions(kIndex8, 0x1000, 12));
  rig.take();
  const uint8_t index[1] = {0};
  rig.feed(GameStream().draw(0xB8, 0, 1, index));
  rig.take();
  EXPECT_EQ(rig.state().arrays[9].data, rig.host(0x1000));
  // Live pointers are sent with the rounded size as well: 12 needed bytes become 64.
  EXPECT_EQ(rig.state().arrays[9].size, 64u);
  EXPECT_EQ(rig.bridge.array_cache_size(), 0u);
  EXPECT_EQ(rig.bridge.hold_list_size(), 0u);
}

}  // namespace
}  // namespace zarn::gx
