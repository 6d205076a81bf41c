// Textures, palettes and EFB-to-texture copies against bytes: texture objects with frozen copies,
// palette slots and zero palettes, copies forwarded with their destination, the copy formats,
// and the copies the renderer is known to hold: kept while the game leaves their memory alone,
// dropped when it rewrites any byte of it, never assumed when the copy was not forwarded.
#include <gtest/gtest.h>

#include <cstdio>

#include "portable/testing/temp_dir.h"
#include "runtime/gx/testing/bridge_rig.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::BridgeRig;
using testing::GameStream;

// Feeds the bridge the FIFO bytes a game would write and compares what comes out with a stream
// built by hand from the same GameStream helpers. A texture object is emitted only when a draw
// finds its map dirty, so the tests set registers, discard that output with take(), and then draw
// a point to collect the textures alone. Where the bytes are not enough, the tests look at the
// bridge's counters and caches and at the state the renderer decoded. The same RAM array serves as
// guest memory, so host pointers into it tell a live texture from a frozen copy.
constexpr uint32_t kI8 = 1, kRgba8 = 6, kCi8 = 9;

// The texture registers of map 0 (BP 0x80 mode 0, 0x88 image 0, 0x94 image 3, 0x98 TLUT).
GameStream texture_map0(uint32_t offset, uint32_t width, uint32_t height, uint32_t format, uint32_t tlut = 0) {
  // Mode 0 and mode 1 are left alone, so the map has no mipmaps unless a test writes BP 0x80 and
  // 0x84 itself. Sizes are stored minus one: 4x4 RGBA8 gives 3 | 3 << 10 | 6 << 20 = 0x600C03. The
  // offset is stored in units of 32 bytes, so it must be a multiple of 32. The low ten bits of
  // `tlut` are the TMEM address and the two above them the palette format.
  GameStream g;
  g.bp(0x88, (width - 1) | (height - 1) << 10 | format << 20).bp(0x94, offset >> 5).bp(0x98, tlut);
  return g;
}

// One point draw: direct u8 xy positions, 2 bytes.
GameStream point() {
  // Two bytes are a whole vertex only after with_points has made a direct position the sole
  // attribute; vertex format 0 is never written, and its zero value means x and y as u8.
  const uint8_t v[2] = {1, 1};
  return std::move(GameStream().draw(0xB8, 0, 1, v));
}

// Every test that draws needs this first. The take() drops the descriptor write from the output,
// so that later comparisons start from an empty stream.
BridgeRig& with_points(BridgeRig& rig) {
  rig.feed(GameStream().cp(0x50, 1 << 9));
  rig.take();
  return rig;
}

// The expected object for map 0 without mipmaps. The last two zeros are the texture id and
// version, which the bridge always sends as zero.
std::vector<uint8_t> texture_object(uint64_t pointer, uint32_t width, uint32_t height, uint32_t format,
                                    uint32_t slot = 0) {
  GameStream w;
  w.texture_object({0, pointer, width, height, format, slot, 0, 0, 0});
  return w.bytes();
}

// The parts are compared as one byte string, so a test checks their order too: drops before
// objects, and objects before the draw.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(BridgeTextureTest, ATextureGoesAsAFrozenCopyBeforeTheDraw) {
  BridgeRig rig;
  with_points(rig);
  for (uint32_t i = 0; i < 64; ++i) rig.ram[0x2000 + i] = static_cast<uint8_t>(0x40 + i);
  rig.feed(texture_map0(0x2000, 4, 4, kRgba8));
  rig.take();
  rig.feed(point());
  // The cache key holds the byte size as well as the offset; a 4x4 RGBA8 texture is one tile of 64
  // bytes. The lookup has to follow the draw, since the block is made only then.
  const FifoBridge::Block block = rig.bridge.cached_texture(0x2000, 64);
  ASSERT_TRUE(block);
  EXPECT_EQ(0, std::memcmp(block->data.get(), rig.ram.data() + 0x2000, 64));
  EXPECT_EQ(rig.take(), cat({texture_object(reinterpret_cast<uint64_t>(block->data.get()), 4, 4, kRgba8), point().bytes()}));
  EXPECT_EQ(rig.bridge.counters().textures_sent, 1u);

  rig.feed(point());
  EXPECT_EQ(rig.take(), point().bytes()) << "an unchanged map is not sent again";
}

TEST(BridgeTextureTest, MapsThatAreNotConfiguredOrLieOutsideRam) {
  BridgeRig rig;
  with_points(rig);
  rig.feed(GameStream().bp(0x80, 0x10));  // mode only: image registers still zero
  rig.take();
  rig.feed(point());
  EXPECT_EQ(rig.take(), point().bytes());

  // A mipmapped 64x64 I8 texture whose later levels run past the end of RAM: sent without data.
  zarn::testing::LogCapture log;
  // Level 0 alone is 4096 bytes and ends exactly at the end of RAM. Max LOD 0x30 gives 3 + 1 = 4
  // levels, 4096 + 1024 + 256 + 64 = 5440 bytes, so only a size that counts the smaller levels
  // finds the texture outside.
  const uint32_t offset = testing::kRigRamSize - 4096;
  GameStream g = texture_map0(offset, 64, 64, kI8);
  g.bp(0x80, 1 << 5).bp(0x84, 0x30 << 8);  // linear mip filter, max LOD 3
  rig.feed(g);
  rig.take();
  rig.feed(point());
  GameStream want;
  // The object still goes out with its size and mip flag but a null pointer, so the renderer does
  // not go on with whatever the map held before.
  want.texture_object({0, 0, 64, 64, kI8, 0, 1, 0, 0});
  EXPECT_EQ(rig.take(), cat({want.bytes(), point().bytes()}));
  EXPECT_EQ(rig.bridge.counters().outside_ram, 1u);
  EXPECT_EQ(log.count("GX: texture 0 outside RAM (0x0000F000 64x64 fmt 1)"), 1);
}

TEST(BridgeTextureTest, ColourIndexedTexturesTakeTheirPaletteSlot) {
  struct Row {
    const char* name;
    uint32_t loaded_at;  // TMEM address of the palette load
    uint32_t read_at;    // TMEM address of the texture's TLUT register
    uint32_t slot, entries;
    bool zero;
  };
  const Row rows[] = {
      {"a loaded palette", 0x200, 0x200, 0, 16, false},
      {"nothing loaded there: a zero palette of 256 entries in a new slot", 0x300, 0x200, 1, 256, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BridgeRig rig;
    with_points(rig);
    for (uint32_t i = 0; i < 32; ++i) rig.ram[0x1000 + i] = static_cast<uint8_t>(i);
    // A count of 1 in bits 10 and up loads one 32-byte line, which is 16 entries. The load takes
    // slot 0 in both rows, so a zero palette made at the draw has to land in slot 1.
    rig.feed(GameStream().bp(0x64, 0x1000 >> 5).bp(0x65, 1 << 10 | r.loaded_at));
    rig.feed(texture_map0(0x2000, 8, 4, kCi8, r.read_at | 2 << 10));
    rig.take();
    rig.feed(point());
    const std::vector<uint8_t> out = rig.take();
    const corvane::gx::TlutSlot& slot = rig.state().tluts[r.slot];
    EXPECT_EQ(slot.entry_count, r.entries);
    EXPECT_EQ(slot.format, 2u);
    EXPECT_EQ(slot.tlut_id, r.slot + 1);
    // Loads and zero palettes draw from one stamp counter: the load gets 1, and the zero palette
    // created later gets 2.
    EXPECT_EQ(slot.tlut_version, r.zero ? 2u : 1u) << "the load stamp";
    const auto* palette = reinterpret_cast<const uint8_t*>(slot.data_handle);
    // Byte 1 tells the two cases apart; byte 0 is zero in the loaded palette as well.
    EXPECT_EQ(palette[1], r.zero ? 0 : 1);
    EXPECT_EQ(rig.state().texture_maps[0].tlut_slot, r.slot);
    EXPECT_EQ(rig.bridge.counters().zero_palettes, r.zero ? 1u : 0u);
    EXPECT_EQ(rig.bridge.counters().palettes_sent, 1u);
  }
}

TEST(BridgeTextureTest, WithEverySlotUsedALoadReplacesTheOldest) {
  BridgeRig rig;
  with_points(rig);
  GameStream g;
  g.bp(0x64, 0x1000 >> 5);
  // The addresses run from 0x100 to 0x230 and fill slots 0 to 19 with stamps 1 to 20. Reloading
  // 0x100 finds its own slot and raises it to stamp 21, which leaves slot 1 with the lowest stamp,
  // 2; the load at 0x3F0 replaces it and gets stamp 22.
  for (uint32_t s = 0; s < 20; ++s) g.bp(0x65, 1 << 10 | (0x100 + 16 * s));
  g.bp(0x65, 1 << 10 | 0x100);  // slot 0 again: now the newest
  g.bp(0x65, 1 << 10 | 0x3F0);  // a new address takes slot 1, the oldest
  rig.feed(g);
  rig.feed(texture_map0(0x2000, 8, 4, kCi8, 0x3F0));
  rig.take();
  rig.feed(point());
  rig.take();
  EXPECT_EQ(rig.state().texture_maps[0].tlut_slot, 1u);
  EXPECT_EQ(rig.state().tluts[1].tlut_version, 22u);
  EXPECT_EQ(rig.bridge.counters().tlut_loads, 22u);
}

TEST(BridgeTextureTest, CopyTextureFormats) {
  struct Row {
    uint32_t copy_format;
    bool depth, intensity;
    uint32_t code;
  };
  // Depth wins when both flags are set, and formats above 12 fall back to the RGBA8 code 0x06, or
  // 0x16 for depth.
  const Row rows[] = {
      {6, false, false, 0x06}, {6, true, false, 0x16},  {0, false, false, 0x20}, {0, true, false, 0x30},
      {0, false, true, 0x00},  {1, true, true, 0x11},   {7, false, false, 0x27}, {12, true, false, 0x3C},
      {13, true, false, 0x16}, {15, false, true, 0x06}, {9, false, true, 0x29},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.copy_format);
    EXPECT_EQ(copy_texture_format(r.copy_format, r.depth, r.intensity), r.code);
  }
}

// An EFB-to-texture copy of a w x h source to `destination` with copy register bits `extra`.
GameStream copy_to(uint32_t destination, uint32_t width, uint32_t height, uint32_t copy) {
  GameStream g;
  // BP 0x52 has to come last: it triggers the copy, which takes its rectangle and destination from
  // the registers written before it. In `copy`, bits 4-6 and bit 3 form the format and bit 9
  // halves the size.
  g.bp(0x49, 0).bp(0x4A, (width - 1) | (height - 1) << 10).bp(0x4B, destination >> 5).bp(0x52, copy);
  return g;
}

TEST(BridgeTextureTest, CopiesAreForwardedWithTheirDestination) {
  struct Row {
    const char* name;
    uint32_t pixel_format, width, height, copy;
    uint32_t dst_width, dst_height, code;
  };
  // Formats 1 and 8 both map to code 0x28 for a colour copy. Halving a width of 1 gives 0, which
  // is raised to 1.
  const Row rows[] = {
      {"RGB565 EFB, RGBA8 copy", 0, 64, 32, 6 << 4, 64, 32, 0x06},
      {"Z24 EFB, the same copy format", 3, 64, 32, 6 << 4, 64, 32, 0x16},
      {"half scale of 1x1 stays 1x1", 0, 1, 1, 1 << 9 | 1 << 4, 1, 1, 0x28},
      {"half scale", 0, 64, 30, 1 << 9 | 8, 32, 15, 0x28},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BridgeRig rig;
    struct Seen {
      std::vector<std::pair<uint32_t, uint32_t>> calls;
      size_t renderer_bytes_at_call = 0;
      BridgeRig* rig;
    } seen{{}, 0, &rig};
    rig.bridge.callbacks.user = &seen;
    rig.bridge.callbacks.efb_copy = [](void* u, uint32_t pixel_format, uint32_t flags) {
      auto* s = static_cast<Seen*>(u);
      s->calls.push_back({pixel_format, flags});
      // The bridge commits its pending bytes before it calls back, so flushing here lets the
      // renderer decode all that precedes the copy.
      s->rig->bridge.flush_frame();
      s->renderer_bytes_at_call = s->rig->renderer.bytes.size();
    };
    rig.feed(GameStream().bp(0x43, r.pixel_format));
    rig.take();
    rig.feed(copy_to(0x4000, r.width, r.height, r.copy));
    GameStream want;
    want.bp(0x49, 0).bp(0x4A, (r.width - 1) | (r.height - 1) << 10).bp(0x4B, 0x4000 >> 5);
    want.copy_source(0, 0, r.width, r.height).copy_dest(r.dst_width, r.dst_height, r.code, r.copy >> 9 & 1);
    want.copy_dest_handle(rig.host(0x4000));
    want.bp(0x52, r.copy);
    EXPECT_EQ(rig.take(), want.bytes());
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0], std::make_pair(r.pixel_format, 0u));
    // Three BP writes of five bytes each: the command byte and a 32-bit word for 0x49, 0x4A and
    // 0x4B.
    EXPECT_EQ(seen.renderer_bytes_at_call, 15u) << "everything before the copy was decoded first";
    EXPECT_EQ(rig.renderer.textures.events.size(), 1u) << "the renderer made the copy";
    EXPECT_EQ(rig.bridge.counters().efb_copies, 1u);
  }
}

// The renderer keeps a copy under its destination's host pointer and never writes guest RAM, so
// a copy is forwarded whenever its destination starts in RAM; its fingerprint covers what lies
// in RAM.
TEST(BridgeTextureTest, ACopyIsForwardedWhenItsDestinationStartsInRam) {
  struct Row {
    const char* name;
    uint32_t destination;
    bool forwarded;
  };
  // The fingerprint of the first row is cut to the 96 bytes that exist. The last row is the
  // highest address the register can express: 21 bits of 32-byte units, 0x1FFFFF << 5.
  const Row rows[] = {
      {"16x16 RGBA8 (1024 bytes) with 96 bytes of RAM left", testing::kRigRamSize - 96, true},
      {"at the end of RAM", testing::kRigRamSize, false},
      {"far beyond it", 0x3FFFFE0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BridgeRig rig;
    zarn::testing::LogCapture log;
    rig.feed(copy_to(r.destination, 16, 16, 6 << 4));
    const std::vector<uint8_t> out = rig.take();
    EXPECT_EQ(rig.bridge.counters().efb_copies, r.forwarded ? 1u : 0u);
    EXPECT_EQ(rig.bridge.counters().outside_ram, r.forwarded ? 0u : 1u);
    EXPECT_EQ(rig.bridge.copy_destinations(), r.forwarded ? 1u : 0u);
    char line[64];
    std::snprintf(line, sizeof line, "GX: EFB copy to an address outside RAM 0x%08X", r.destination);
    EXPECT_EQ(log.count(line), r.forwarded ? 0 : 1);
    ASSERT_EQ(rig.renderer.textures.events.size(), r.forwarded ? 1u : 0u);
    if (r.forwarded) {
      EXPECT_EQ(rig.state().copy_dst_handle, rig.host(r.destination));
    }
  }
}

constexpr uint32_t kDestination = 0x4000;
// Both the range the fingerprint covers and the size in the cache key of the texture bound there.
constexpr uint32_t kCopyBytes = 32 * 32 * 4;  // a 32x32 RGBA8 copy

// A copy to kDestination, then the same memory bound as a texture.
GameStream copy_then_texture() {
  GameStream g = copy_to(kDestination, 32, 32, 6 << 4);
  const std::vector<uint8_t> t = texture_map0(kDestination, 32, 32, kRgba8).bytes();
  g.raw(t);
  return g;
}

TEST(BridgeTextureTest, ATextureAtACopyTheRendererHoldsIsSentLiveUntilTheGameRewritesItsMemory) {
  BridgeRig rig;
  with_points(rig);
  rig.feed(copy_then_texture());
  rig.take();
  rig.feed(point());
  // The object carries the live RAM address because that address is the key under which the
  // renderer finds its copy.
  EXPECT_EQ(rig.take(), cat({texture_object(rig.host(kDestination), 32, 32, kRgba8), point().bytes()}));
  EXPECT_EQ(rig.bridge.texture_cache_size(), 0u) << "no frozen copy: the renderer draws its copy";
  EXPECT_EQ(rig.bridge.counters().copy_destination_reads, 1u);

  // One byte written far beyond the first 256: the copy is outdated all the same.
  zarn::testing::LogCapture log;
  rig.ram[kDestination + kCopyBytes - 1] = 0x77;
  // A draw looks only at dirty maps, so the changed byte goes unnoticed until the invalidate makes
  // the bridge examine the map again.
  rig.feed(GameStream().bp(0x66, 0));
  rig.take();
  rig.feed(point());
  const FifoBridge::Block block = rig.bridge.cached_texture(kDestination, kCopyBytes);
  ASSERT_TRUE(block) << "frozen from memory once the copy is dropped";
  GameStream drop;
  drop.drop_texture_handle(rig.host(kDestination));
  // The drop comes ahead of the new object, so the old copy is gone before the map is bound to the
  // frozen block.
  EXPECT_EQ(rig.take(),
            cat({drop.bytes(), texture_object(reinterpret_cast<uint64_t>(block->data.get()), 32, 32, kRgba8), point().bytes()}));
  EXPECT_EQ(rig.bridge.counters().stale_copies, 1u);
  EXPECT_EQ(rig.bridge.copy_destinations(), 0u);
  EXPECT_EQ(log.count("was the destination of an EFB copy 0 frames ago, but the game has rewritten that memory since: "
                      "copy evicted, texture read from memory"),
            1);
}

TEST(BridgeTextureTest, KeptStaleCopiesAreReportedOncePerChange) {
  // Set before the rig is built, so the bridge sees the variable from its construction on.
  zarn::testing::EnvGuard keep("ZARN_GX_STALE_COPIES", "keep");
  BridgeRig rig;
  with_points(rig);
  rig.feed(copy_then_texture());
  rig.feed(point());
  // Pass 0 finds the memory unchanged. Pass 1 finds the new byte, counts it and stores the new
  // fingerprint, so pass 2 matches again and the count stays at 1.
  for (int i = 0; i < 3; ++i) {
    if (i == 1) rig.ram[kDestination + 5] = 1;
    rig.feed(GameStream().bp(0x66, 0));
    rig.feed(point());
  }
  rig.take();
  EXPECT_EQ(rig.bridge.counters().stale_copies, 1u);
  EXPECT_EQ(rig.bridge.copy_destinations(), 1u);
  EXPECT_EQ(rig.state().texture_maps[0].data_handle, rig.host(kDestination)) << "the renderer goes on with its copy";
}

TEST(BridgeTextureTest, ACopyThatWasNotForwardedIsNeverAssumed) {
  for (bool copied_while_off : {true, false}) {
    SCOPED_TRACE(copied_while_off ? "made while forwarding was off" : "forgotten when forwarding comes on again");
    BridgeRig rig;
    with_points(rig);
    if (copied_while_off) rig.bridge.set_forwarding(false);
    rig.feed(copy_then_texture());
    // With forwarding off the renderer never receives the copy, so no destination is recorded for
    // it.
    EXPECT_EQ(rig.bridge.copy_destinations(), copied_while_off ? 0u : 1u);
    rig.bridge.set_forwarding(false);
    // The off and on cycle must empty the list of destinations; an entry that survived it would
    // make the next draw send a live address instead of a frozen block.
    rig.bridge.set_forwarding(true);
    rig.take();
    rig.feed(point());
    rig.take();
    EXPECT_EQ(rig.bridge.copy_destinations(), 0u);
    const FifoBridge::Block block = rig.bridge.cached_texture(kDestination, kCopyBytes);
    ASSERT_TRUE(block) << "a texture at the destination is frozen like any other";
    EXPECT_EQ(rig.state().texture_maps[0].data_handle, reinterpret_cast<uint64_t>(block->data.get()));
  }
}

}  // namespace
}  // namespace zarn::gx
