// TMEM as the natives hand it out: the texture and TLUT regions of the SDK's default region
// callbacks, the TMEM configuration words and the BP mask. Game thread only.
#pragma once
#include <cstdint>

#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/gx_natives.h"

namespace zarn::gx {

// Cache size codes of a region (the SDK's 32K, 64K, 128K and, for the odd half, none).
void init_tex_region(TexRegion& r, uint32_t even_address, uint32_t even_size, uint32_t odd_address,
                     uint32_t odd_size, bool mipmap32);
// `size` in 16-entry units.
void init_tlut_region(TlutRegion& r, uint32_t address, uint32_t size);
// The regions GXInit sets up: texture regions from the game's region table (six arrays of
// eight TMEM addresses; without the table, address 0), the twenty TLUT regions at fixed places.
void fill_regions(NativeGxState& s, const GuestRam& ram, uint32_t region_table);
// The TMEM configuration of a layout as BP words (1 and 2: the two large layouts).
void send_tmem_config(GxNatives& g, uint32_t layout);
// BP mask bits 0-7 = mask, then the word written.
void set_indirect_mask(GxNatives& g, uint32_t mask);

}  // namespace zarn::gx
