/*
 * Computes the words that place textures and palettes in TMEM, and sends the layout and mask words
 * as BP writes. fill_regions fills the texture and TLUT region tables in the state through the two
 * init functions, and the load natives later take a region's words from those tables. The TMEM
 * configuration goes straight to the stream and leaves no copy, whereas the indirect mask is kept
 * in bp_mask, which other natives send again.
 */
#include "runtime/gx/texture_memory.h"

namespace zarn::gx {

namespace {

// The sixteen small TLUTs lie 0x2000 apart and end at 0xE0000, where the large ones begin.
constexpr uint32_t kTlutBase = 0xC0000, kTlutStep = 8192, kSmallTluts = 16, kSmallTlutSize = 16,
                   kLargeTlutSize = 64;
constexpr uint32_t kLargeTlutAddress[4] = {0xE0000, 0xE8000, 0xF0000, 0xF8000};
constexpr uint32_t kRegionTableWords = 8;  // per array

uint32_t even_code(uint32_t size) { return size <= 2 ? size + 3 : 0; }
// Size 3 gives code 0, no odd half; a larger size falls back to the even half's code.
uint32_t odd_code(uint32_t size, uint32_t even) {
  constexpr uint32_t kOdd[4] = {3, 4, 5, 0};
  return size <= 3 ? kOdd[size] : even;
}
// Code 3 at address 0x80000 gives 0xD8000 | 0x4000 = 0xDC000.
uint32_t region_word(uint32_t code, uint32_t address) { return code << 18 | code << 15 | ((address >> 5) & 0x7FFF); }

}  // namespace

void init_tex_region(TexRegion& r, uint32_t even_address, uint32_t even_size, uint32_t odd_address,
                     uint32_t odd_size, bool mipmap32) {
  const uint32_t even = even_code(even_size);
  r.even = region_word(even, even_address);
  r.odd = region_word(odd_code(odd_size, even), odd_address);
  r.mipmap32 = mipmap32;
  r.cached = 1;
}

void init_tlut_region(TlutRegion& r, uint32_t address, uint32_t size) {
  // TLUT 3 at 0xC6000 with 16 units: 0x4000 | 0x230 gives 0x65004230.
  r.load = 0x65000000u | ((size << 10) & 0x1FFFFF) | ((address >> 9) & 0x3FF);
}

void fill_regions(NativeGxState& s, const GuestRam& ram, uint32_t region_table) {
  for (uint32_t set = 0; set < kTexRegionSets; ++set) {
    for (uint32_t map = 0; map < kTextureMaps; ++map) {
      // Each set has an even array followed by an odd one: set 1, map 2 reads bytes 72 and 104.
      const uint32_t even_at = region_table + 4 * (2 * set * kRegionTableWords + map);
      const uint32_t odd_at = even_at + 4 * kRegionTableWords;
      // Without the game's table the regions start at TMEM address 0: guest address 0 is no table.
      const uint32_t even = region_table ? ram.read32(even_at) : 0, odd = region_table ? ram.read32(odd_at) : 0;
      init_tex_region(s.tex_regions[set][map], even, 0, odd, 0, set == 2);
    }
  }
  for (uint32_t i = 0; i < kTlutRegions; ++i) {
    if (i < kSmallTluts) init_tlut_region(s.tlut_regions[i], kTlutBase + kTlutStep * i, kSmallTlutSize);
    else init_tlut_region(s.tlut_regions[i], kLargeTlutAddress[i - kSmallTluts], kLargeTlutSize);
  }
}

void send_tmem_config(GxNatives& g, uint32_t layout) {
  static constexpr uint32_t kLarge[16] = {0x8C0D8000, 0x900DC000, 0x8D0D8800, 0x910DC800, 0x8E0D9000, 0x920DD000,
                                          0x8F0D9800, 0x930DD800, 0xAC0DA000, 0xB00DE000, 0xAD0DA800, 0xB10DE800,
                                          0xAE0DB000, 0xB20DF000, 0xAF0DB800, 0xB30DF800};
  // Layout 2 keeps the odd halves of maps 4-7 below the TLUTs.
  static constexpr uint32_t kLayout2Odd[4] = {0xB00DC400, 0xB10DCC00, 0xB20DD400, 0xB30DDC00};
  static constexpr uint32_t kSmall[16] = {0x8C0D8000, 0x900DC000, 0x8D0D8400, 0x910DC400, 0x8E0D8800, 0x920DC800,
                                          0x8F0D8C00, 0x930DCC00, 0xAC0D9000, 0xB00DD000, 0xAD0D9400, 0xB10DD400,
                                          0xAE0D9800, 0xB20DD800, 0xAF0D9C00, 0xB30DDC00};
  const bool large = layout == 1 || layout == 2;
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t word = large ? kLarge[i] : kSmall[i];
    // Entries 9, 11, 13 and 15 take words 0-3 of the layout 2 table.
    if (layout == 2 && i >= 8 && (i & 1)) word = kLayout2Odd[(i - 8) / 2];
    stream_put_bp(g.stream, word);  // the TMEM configuration leaves the flush-primitive flag
  }
}

void set_indirect_mask(GxNatives& g, uint32_t mask) {
  // The bits above the mask hold the register number and must survive.
  g.state.bp_mask = (g.state.bp_mask & ~0xFFu) | (mask & 0xFF);
  write_bp(g, g.state.bp_mask);
}

}  // namespace zarn::gx
