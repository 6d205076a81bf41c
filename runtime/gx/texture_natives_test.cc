// Texture and TLUT natives: the register numbers of each map, the TMEM region each load takes
// (native tables for the SDK's default callbacks, the game's own callbacks by nested call, or
// none), TLUT loads, coordinate scales, the TMEM layouts and the z texture.
#include <gtest/gtest.h>

#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_test_support.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::expect_words;
using testing::GxMachine;
using Lines = std::vector<std::string>;

constexpr uint32_t kObj = 0x80300000, kTlutObj = 0x80300040, kRegion = 0x80300080, kCallback = 0x80310000;
constexpr uint32_t kRegionWords = 3u << 18 | 3u << 15;  // TMEM address 0, 32 KiB caches

// A texture object: mode 0 and image words without register numbers, format and flags.
void texture_object(GxMachine& m, uint32_t format, uint8_t flags, uint32_t tlut_name = 0) {
  auto ram = m.ram();
  ram.write32(kObj + 0, 0x00000010);   // mode 0: linear magnification
  ram.write32(kObj + 4, 0x00000A00);   // mode 1: max LOD
  ram.write32(kObj + 8, 0x00600C03);   // image 0: 4 x 4, format 6
  ram.write32(kObj + 12, 0x00012345);  // image 3: the image address >> 5
  ram.write32(kObj + 20, format);
  ram.write32(kObj + 24, tlut_name);
  ram.write8(kObj + 31, flags);
}

TEST(TextureNatives, LoadsWriteTheMapsRegistersAndTheirRegion) {
  // RGBA8 mipmapped into map 5: set 2, entry 5; a map of 4-7 uses the second register bank.
  expect_words({{"RGBA8 mipmapped into map 5", {{"GXLoadTexObj", {kObj, 5}}},
                 {"BP A1000010", "BP A5000A00", "BP A9600C03", "BP AD0D8000", "BP B10D8000", "BP B5012345"}}},
               [](GxMachine& m) { texture_object(m, 6, 3); });
  expect_words({{"I8 into map 2, mipmap flag clear", {{"GXLoadTexObj", {kObj, 2}}},
                 {"BP 82000010", "BP 86000A00", "BP 8A600C03", "BP 8E0D8000", "BP 920D8000", "BP 96012345"}}},
               [](GxMachine& m) { texture_object(m, 1, 2); });
  // A colour-indexed texture: set 0 whatever its mipmap flag, then its TLUT word.
  expect_words({{"C8 into map 3 with TLUT 4", {{"GXLoadTexObj", {kObj, 3}}},
                 {"BP 83000010", "BP 87000A00", "BP 8B600C03", "BP 8F0D8000", "BP 930D8000", "BP 97012345",
                  "BP 9B000000"}}},
               [](GxMachine& m) { texture_object(m, 9, 1, 4); });

  GxMachine m;
  m.init();
  texture_object(m, 6, 3);
  m.call("GXLoadTexObj", {kObj, 5});
  EXPECT_EQ(m.ram().read32(kObj), 0xA1000010u) << "the register numbers are written back to the object";
  EXPECT_EQ(m.ram().read32(kObj + 12), 0xB5012345u);
  EXPECT_EQ(m.g.state.tex_regions[2][5].even, 0xAD0D8000u) << "and into the region";
  EXPECT_EQ(m.g.state.tex_image[5], 0xA9600C03u);
  EXPECT_EQ(m.g.state.tex_mode[5], 0xA1000010u);
  EXPECT_EQ(m.g.state.dirty & kDirtySuRegs, uint32_t(kDirtySuRegs));
}

TEST(TextureNatives, TheGamesOwnCallbacksGiveTheRegions) {
  GxMachine m;
  m.init();
  texture_object(m, 9, 0, 2);
  m.ram().write32(kRegion, 0x000C1234);
  m.ram().write32(kRegion + 4, 0x000C5678);
  uint32_t called_with[2] = {};
  m.guest[kCallback] = [&](CpuContext* c) {
    called_with[0] = c->state.gpr[3], called_with[1] = c->state.gpr[4];
    c->state.gpr[3] = kRegion;
  };
  m.guest[kCallback + 0x100] = [&](CpuContext* c) { c->state.gpr[3] = c->state.gpr[3] == 2 ? kRegion + 0x10 : 0; };
  m.ram().write32(kRegion + 0x14, 0x00ABCDEF);  // the TLUT region's TLUT word
  EXPECT_TRUE(m.call("GXSetTexRegionCallback", {kCallback}));
  EXPECT_EQ(m.r.gpr[3], 0u) << "the previous callback";
  m.call("GXSetTlutRegionCallback", {kCallback + 0x100});
  m.call("GXLoadTexObj", {kObj, 1});
  EXPECT_EQ(called_with[0], kObj);
  EXPECT_EQ(called_with[1], 1u);
  EXPECT_EQ(m.written_commands(), (Lines{"BP 81000010", "BP 85000A00", "BP 89600C03", "BP 8D0C1234", "BP 910C5678",
                                         "BP 95012345", "BP 99ABCDEF"}));
  EXPECT_EQ(m.ram().read32(kRegion), 0x8D0C1234u);
  EXPECT_EQ(m.ram().read32(kRegion + 0x14), 0x99ABCDEFu);
  m.call("GXSetTexRegionCallback", {0});
  EXPECT_EQ(m.r.gpr[3], kCallback) << "setting the old one back is possible";

  // A callback that gives no region: the TMEM words are left out, never written as BP 0.
  m.clear_written();
  m.guest[kCallback] = [](CpuContext* c) { c->state.gpr[3] = 0; };
  m.call("GXSetTexRegionCallback", {kCallback});
  texture_object(m, 6, 2);
  m.call("GXLoadTexObj", {kObj, 0});
  EXPECT_EQ(m.written_commands(), (Lines{"BP 80000010", "BP 84000A00", "BP 88600C03", "BP 94012345"}));
}

TEST(TextureNatives, PreloadedTexturesUseTheGivenRegion) {
  GxMachine m;
  m.init();
  texture_object(m, 6, 2);
  m.ram().write32(kRegion, 0x0001);
  m.ram().write32(kRegion + 4, 0x0002);
  m.call("GXLoadTexObjPreLoaded", {kObj, kRegion, 7});
  EXPECT_EQ(m.written_commands(), (Lines{"BP A3000010", "BP A7000A00", "BP AB600C03", "BP AF000001", "BP B3000002",
                                         "BP B7012345"}));
  m.clear_written();
  m.call("GXLoadTexObjPreLoaded", {kObj, 0, 7});
  EXPECT_EQ(m.written_commands(), (Lines{"BP A3000010", "BP A7000A00", "BP AB600C03", "BP B7012345"}));
}

TEST(TextureNatives, TlutLoads) {
  auto tlut = [](GxMachine& m) {
    m.ram().write32(kTlutObj, 0x00000400);      // format 1 in bits 10-11
    m.ram().write32(kTlutObj + 4, 0x64009876);  // source
    m.ram().write32(kTlutObj + 8, 256);         // entries
  };
  expect_words({
                   {"TLUT 16: 0xE0000 keeps bits 9-18, 64 units", {{"GXLoadTlut", {kTlutObj, 16}}},
                    {"BP 0F000000", "BP 64009876", "BP 65010300", "BP 0F000000"}},
                   {"TLUT 3", {{"GXLoadTlut", {kTlutObj, 3}}},
                    {"BP 0F000000", "BP 64009876", "BP 65004230", "BP 0F000000"}},
                   {"no TLUT 20: no load word, never BP 0", {{"GXLoadTlut", {kTlutObj, 20}}},
                    {"BP 0F000000", "BP 64009876", "BP 0F000000"}},
               },
               tlut);
  GxMachine m;
  m.init();
  tlut(m);
  m.call("GXLoadTlut", {kTlutObj, 16});
  EXPECT_EQ(m.ram().read32(kTlutObj), 0x00000700u) << "the TLUT word gets the TMEM address";
  const TlutRegion& r = m.g.state.tlut_regions[16];
  EXPECT_EQ(r.tlut, 0x00000700u);
  EXPECT_EQ(r.source, 0x64009876u);
  EXPECT_EQ(r.entries, 256u);
}

TEST(TextureNatives, CacheCoordinateScalesTmemAndZTexture) {
  expect_words({
      {"invalidate all", {{"GXInvalidateTexAll", {}}}, {"BP 0F000000", "BP 66001000", "BP 66001100", "BP 0F000000"}},
      {"z texture: add, 24-bit", {{"GXSetZTexture", {2, 22, 0x123456}}}, {"BP F4123456", "BP F500000A"}},
      {"z texture: replace, 8-bit", {{"GXSetZTexture", {1, 0x11, 5}}}, {"BP F4000005", "BP F5000004"}},
      {"z texture: off, 16-bit", {{"GXSetZTexture", {0, 0x13, 0}}}, {"BP F4000000", "BP F5000001"}},
      {"the BP mask", {{"__GXSetIndirectMask", {0x5A}}, {"__GXFlushTextureState", {}}},
       {"BP 0F00005A", "BP 0F00005A"}},
      {"TMEM layout 0: the small regions, first and last pairs",
       {{"__GXSetTmemConfig", {0}}},
       {"BP 8C0D8000", "BP 900DC000", "BP 8D0D8400", "BP 910DC400", "BP 8E0D8800", "BP 920DC800", "BP 8F0D8C00",
        "BP 930DCC00", "BP AC0D9000", "BP B00DD000", "BP AD0D9400", "BP B10DD400", "BP AE0D9800", "BP B20DD800",
        "BP AF0D9C00", "BP B30DDC00"}},
  });
  // A 4 x 4 texture in map 0 drives the scales of coordinate 1: 3 in both, no bias (clamped wrap).
  expect_words({{"coordinate scales from the map's image", {{"GXLoadTexObj", {kObj, 0}}, {"__SetSURegs", {0, 1}}},
                 {"BP 80000010", "BP 84000A00", "BP 88600C03", "BP 8C0D8000", "BP 900D8000", "BP 94012345",
                  "BP 32000003", "BP 33000003"}}},
               [](GxMachine& m) { texture_object(m, 6, 2); });
  // Repeating wrap in S (mode bits 0-1 = 1) sets the S bias.
  expect_words({{"S repeats: its bias bit", {{"GXLoadTexObj", {kObj, 0}}, {"__SetSURegs", {0, 0}}},
                 {"BP 80000011", "BP 84000A00", "BP 88600C03", "BP 8C0D8000", "BP 900D8000", "BP 94012345",
                  "BP 30010003", "BP 31000003"}}},
               [](GxMachine& m) {
                 texture_object(m, 6, 2);
                 m.ram().write32(kObj, 0x00000011);
               });
}

TEST(TextureNatives, SizesOneAnd1024ReachTheScalesAndModeWordsPassThrough) {
  struct Case {
    uint32_t image0, mode0;
    const char* s_word;
    const char* t_word;
  };
  // 1 x 1 and 1024 x 1024 (the image's size fields hold size - 1); the LOD bias at its limits
  // (+127 and -128 in bits 9-16) goes to the map as the object has it.
  const Case cases[] = {
      {0x00600000, 0x0001FE00, "BP 30000000", "BP 31000000"},
      {0x006FFFFF, 0x00010000, "BP 300003FF", "BP 310003FF"},
      {0x00600C07, 0x00000005, "BP 30010007", "BP 31010003"},
  };
  for (const Case& c : cases) {
    GxMachine m;
    m.init();
    texture_object(m, 6, 2);
    m.ram().write32(kObj + 8, c.image0);
    m.ram().write32(kObj, c.mode0);
    m.call("GXLoadTexObj", {kObj, 0});
    const Lines load = m.written_commands();
    EXPECT_EQ(load[0], "BP 80" + std::string(load[0].substr(5))) << "mode 0 unchanged below the register number";
    EXPECT_EQ(m.g.state.tex_mode[0] & 0xFFFFFF, c.mode0);
    m.clear_written();
    m.call("__SetSURegs", {0, 0});
    EXPECT_EQ(m.written_commands(), (Lines{c.s_word, c.t_word})) << std::hex << c.image0;
  }
}

TEST(TextureNatives, TheSuTexRegsFollowTheTevOrders) {
  GxMachine m;
  m.init();
  texture_object(m, 6, 2);
  m.call("GXLoadTexObj", {kObj, 3});
  // Stage 0 reads map 3 through coordinate 2; stage 1 uses no coordinate.
  m.g.state.stage_map[0] = 3;
  m.g.state.stage_coord_enable = 1;
  m.g.state.tev_order[0] = 0x28000000 | 2 << 3 | 3;
  m.g.state.stage_map[1] = 3;
  m.clear_written();
  m.call("__GXSetSUTexRegs");
  EXPECT_EQ(m.written_commands(), (Lines{"BP 34000003", "BP 35000003"}));
}

}  // namespace
}  // namespace zarn::gx
