// The natives' own copy of what the SDK keeps in its GX state. Register words are held whole,
// with the register number in the top byte where the word is a BP word, so that a native
// changes a field and writes the word as it stands. State that the SDK defers (texture
// coordinate scale, gen mode, vertex descriptor, vertex attribute formats) is marked dirty and
// written before the next draw. Game thread only.
#pragma once
#include <cstdint>

namespace zarn::gx {

// Deferred writes (NativeGxState::dirty).
enum DirtyBit : uint32_t {
  kDirtySuRegs = 1,      // texture coordinate scale of the used maps
  kDirtyIndStages = 2,   // indirect stage count changed; the flush writes nothing for it
  kDirtyGenMode = 4,
  kDirtyVcd = 8,         // vertex descriptor and the XF vertex attribute counts
  kDirtyVat = 0x10,      // VAT words of the formats in vat_dirty
};

// A TMEM region of the default texture region callback: the image 1 (even) and image 2 (odd)
// words without their register numbers. A game's own callback returns the same layout in
// guest memory (even word at byte 0, odd word at byte 4).
struct TexRegion {
  uint32_t even = 0, odd = 0;
  uint8_t mipmap32 = 0, cached = 0;
};
inline constexpr uint32_t kTexRegionEven = 0, kTexRegionOdd = 4;

// A TMEM region for a TLUT: its load word (BP 0x65: address >> 9 in bits 0-9, size in 16-entry
// units in bits 10-20), the TLUT, source and entry-count words. Same layout in guest memory.
struct TlutRegion {
  uint32_t load = 0, tlut = 0, source = 0, entries = 0;
};
inline constexpr uint32_t kTlutRegionLoad = 0, kTlutRegionTlut = 4, kTlutRegionSource = 8, kTlutRegionEntries = 12;

// The BP words of one kind of EFB copy.
struct CopyWords {
  uint32_t source = 0, size = 0, stride = 0, control = 0;
};

inline constexpr uint32_t kTexRegionSets = 3, kTextureMaps = 8, kTlutRegions = 20, kTevStages = 16,
                          kVertexFormats = 8, kTexCoords = 8;
inline constexpr uint32_t kNoTextureMap = 255;
inline constexpr uint32_t kMapGivenTexturingOff = 0x100;  // texture map of a stage: map given, texturing off

struct NativeGxState {
  uint16_t xf_flush_off = 0;      // 1: no flush primitive before draws
  uint16_t no_bp_since_xf = 0;    // 1 after the XF writes that call for a flush primitive
  uint16_t xf_flush_count = 0;    // vertices of the flush primitive (GXSetMisc option 1)
  uint16_t flush_vertex_size = 0;
  uint32_t vcd_low = 0, vcd_high = 0;  // CP 0x50, CP 0x60
  uint32_t vat_a[kVertexFormats]{}, vat_b[kVertexFormats]{}, vat_c[kVertexFormats]{};
  uint32_t line_point_size = 0;  // BP 0x22
  uint32_t matrix_index_a = 0, matrix_index_b = 0;  // CP 0x30 / XF 0x1018, CP 0x40 / XF 0x1019
  uint32_t ambient[2]{}, material[2]{};             // XF 0x100A-B, 0x100C-D
  uint32_t coord_scale_s[kTexCoords]{}, coord_scale_t[kTexCoords]{};  // BP 0x30 + 2c, 0x31 + 2c
  uint32_t scissor_top_left = 0, scissor_bottom_right = 0;          // BP 0x20, 0x21
  uint32_t tev_order[8]{};  // BP 0x28 + n, two stages each
  uint32_t indirect_order = 0;  // BP 0x27
  uint32_t bp_mask = 0;         // BP 0x0F
  uint32_t indirect_scale[2]{};  // BP 0x25, 0x26
  uint32_t tev_color[kTevStages]{}, tev_alpha[kTevStages]{};  // BP 0xC0 + 2s, 0xC1 + 2s
  uint32_t konst_select[8]{};                                  // BP 0xF6 + n
  uint32_t blend_mode = 0, dst_alpha = 0, z_mode = 0, pe_control = 0;  // BP 0x41, 0x42, 0x40, 0x43
  CopyWords display_copy, texture_copy;  // BP 0x49, 0x4A, 0x4D, 0x52 of each kind
  uint8_t texture_copy_is_depth = 0;
  uint32_t gen_mode = 0;  // BP 0x00
  TexRegion tex_regions[kTexRegionSets][kTextureMaps];
  TlutRegion tlut_regions[kTlutRegions];
  uint32_t tex_region_callback = 0, tlut_region_callback = 0;  // the game's current callbacks
  uint32_t normal_type = 0;  // last non-zero type of the normal or normal-binormal-tangent attribute
  uint8_t has_normals = 0, has_binormals = 0;
  uint32_t projection_type = 0;
  uint32_t projection[6]{};  // the six XF projection words (single-precision bits)
  float viewport[6]{};       // left, top, width, height, near, far
  float z_offset = 0, z_scale = 0;
  uint32_t tex_image[kTextureMaps]{}, tex_mode[kTextureMaps]{};  // image 0, mode 0 of the map's last load
  uint32_t stage_map[kTevStages]{};  // kNoTextureMap, or the map (| kMapGivenTexturingOff)
  uint32_t stage_coord_enable = 0;   // bit s: stage s uses a texture coordinate
  uint32_t metric0 = 0, metric1 = 0;
  uint32_t cp_metric = 0;  // CP 0x20
  uint8_t misc_option2 = 0, misc_option3 = 0;
  uint8_t vat_dirty = 0;  // bit n: the VAT words of format n
  uint32_t dirty = 0;     // DirtyBit
};

}  // namespace zarn::gx
