// corvane::gx::GxState: the renderer's model of the GameCube graphics processor. Decoded BP, CP
// and XF register state, transform memory (matrices, lights), vertex formats, array snapshots,
// texture and palette objects, viewport and scissor, EFB copy parameters, and a raw mirror of
// every register. GX values keep their console numbering (compare functions, blend factors, TEV
// arguments, texture formats...); colours are f32 in 0..1 unless a field says otherwise.
//
// Thread: the FIFO processor thread is the only writer and the only reader, with one exception:
// `scale_mode` is stored by the thread that polls events, so it is atomic.
// The `dirty` byte tells the draw path which derived objects to rebuild (kDirty* below).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/gx/stream_format.h"

namespace corvane::gx {

// ---- Dirty bits ---------------------------------------------------------------------------------
enum DirtyBit : uint8_t {
  kDirtyPipeline = 1,    // state the pipeline configuration or shader depends on
  kDirtyTextures = 2,    // texture or palette objects, texture registers
  kDirtyUniforms = 4,    // values of the uniform block
  kDirtyVertexData = 8,  // array snapshots, their uploads, the current matrix index
};
constexpr uint8_t kDirtyAll = 0x0F;

// ---- Counts and "none" values -------------------------------------------------------------------
constexpr uint32_t kAttributeCount = 26;      // GX attributes 0-25 (vertex descriptor, VATs, arrays)
constexpr uint32_t kVertexAttributeCount = 21;  // attributes 0-20 appear in a vertex
constexpr uint32_t kNoVat = 8;                // vertex_size_vat: nothing cached
constexpr uint32_t kNone = 0xFF;              // TEV stage tex_coord, tex_map, channel
constexpr uint32_t kTextureMapCount = 8;
constexpr uint32_t kTlutSlotCount = 20;
constexpr uint32_t kImageUnset = 0xFFFFFFFF;  // TextureMap image0 never written
constexpr uint32_t kNoFormat = 0xFFFFFFFF;    // TextureMap without a texture object
using stream::kXfRegisterBase;
constexpr uint32_t kXfRegisterCount = 88;     // XF 0x1000-0x1057

// GX attribute numbers used by name.
enum Attribute : uint32_t {
  kAttrPosNrmMtxIdx = 0,
  kAttrTex0MtxIdx = 1,  // to 8: texture matrix indices 0-7
  kAttrPosition = 9,
  kAttrNormal = 10,
  kAttrColor0 = 11,
  kAttrColor1 = 12,
  kAttrTex0 = 13,  // to 20: texture coordinates 0-7
  kAttrPosMtxArray = 21,
  kAttrNrmMtxArray = 22,
  kAttrTexMtxArray = 23,
  kAttrLightArray = 24,
  kAttrNbt = 25,
};

// ---- Sub-records. The TEV stage, colour channel, texture generator, swap table entry, alpha
// compare and indirect stage are copied unchanged into the pipeline configuration, and the light
// into the uniform block: their layouts are fixed (checked below).
struct TevStage {
  uint32_t color_a = 15, color_b = 15, color_c = 15, color_d = 15;
  uint32_t alpha_a = 7, alpha_b = 7, alpha_c = 7, alpha_d = 7;
  uint32_t color_op = 0, color_bias = 0, color_scale = 0;
  int32_t color_dest = 0;
  uint8_t color_clamp = 1;
  uint32_t alpha_op = 0, alpha_bias = 0, alpha_scale = 0;
  int32_t alpha_dest = 0;
  uint8_t alpha_clamp = 1;
  uint32_t konst_color_sel = 0, konst_alpha_sel = 0;
  uint32_t tex_coord = kNone, tex_map = kNone, channel = kNone;
  uint32_t ras_swap = 0, tex_swap = 0;
  uint32_t ind_stage = 0, ind_format = 0, ind_bias = 0, ind_alpha_sel = 0, ind_matrix = 0, ind_wrap_s = 0,
           ind_wrap_t = 0;
  uint8_t ind_utc_lod = 0, ind_add_prev = 0;
};
static_assert(sizeof(TevStage) == 132);

struct ColorChannel {
  uint32_t material_source = 0, ambient_source = 0, diffuse_fn = 0, attenuation_fn = 2;
  uint8_t lighting = 0;
};
static_assert(sizeof(ColorChannel) == 20);

struct ChannelColor {
  float material[4]{};
  float ambient[4]{};
  uint32_t light_mask = 0;  // lights 0-7
};

struct Light {
  float pos[4]{};  // x, y, z, unused
  float dir[4]{};
  float color[4]{};  // R, G, B, A
  float cos_att[4]{};
  float dist_att[4]{};
};
static_assert(sizeof(Light) == 80);

struct AlphaCompare {
  uint32_t comp0 = 7, ref0 = 0, op = 0, comp1 = 7, ref1 = 0;
};
static_assert(sizeof(AlphaCompare) == 20);

struct TextureMap {
  // The map's BP registers (24-bit values).
  uint32_t mode0 = 0, mode1 = 0, image0 = kImageUnset, image3 = 0;
  // From the texture object command.
  uint64_t data_handle = 0;
  uint32_t width = 0, height = 0, format = kNoFormat, tlut_slot = 0, texture_id = 0, texture_version = 0;
  uint8_t flags = 0;  // kMapMipmapped, kStale
};
constexpr uint8_t kMapMipmapped = 0x01;
constexpr uint8_t kStale = 0x80;  // TextureMap and TlutSlot: dropped by id, must be applied again

// A map's size in texels, each axis apart: the texture object's where it gave one, else the image
// register's (image 0 bits 0-9 and 10-19, plus 1), 0 without an image. For the texture maps and
// for the records made from them.
struct TexelSize {
  uint32_t width = 0, height = 0;
};
constexpr TexelSize map_size(uint32_t object_width, uint32_t object_height, uint32_t image0) {
  auto axis = [image0](uint32_t object, uint32_t shift) {
    if (object != 0) return object;
    return image0 == kImageUnset ? 0 : ((image0 >> shift) & 0x3FF) + 1;
  };
  return {axis(object_width, 0), axis(object_height, 10)};
}
constexpr TexelSize map_size(const TextureMap& m) { return map_size(m.width, m.height, m.image0); }

struct TlutSlot {
  uint32_t tmem_address = 0;  // BP 0x64 (24-bit value)
  uint16_t entry_count = 0;
  uint64_t data_handle = 0;
  uint32_t format = 0, tlut_id = 0, tlut_version = 0;
  uint8_t flags = 0;  // kStale
};

struct TexGen {
  uint32_t type = 1, source = 21, matrix = 60, post_matrix = 125;
  uint8_t normalize = 0, emboss_source = 0;
};
static_assert(sizeof(TexGen) == 20);

struct TexCoordScale {
  uint16_t s_size = 0, t_size = 0;
  uint8_t s_bias = 0, t_bias = 0, s_cyl_wrap = 0, t_cyl_wrap = 0, line_offset = 0, point_offset = 0;
};

struct VatEntry {
  uint32_t count = 0;      // component count code
  uint32_t comp_type = 0;  // component type, or colour format for colours
  uint8_t frac = 0;        // fraction bits
};

struct SwapTableEntry {
  uint32_t r, g, b, a;  // source channel of each output channel
};
static_assert(sizeof(SwapTableEntry) == 16);

struct IndStage {
  uint32_t tex_coord = 0, tex_map = 0, scale_s = 0, scale_t = 0;
};
static_assert(sizeof(IndStage) == 16);

struct IndMatrix {
  float values[6]{};  // S0, T0, S1, T1, S2, T2
  int8_t scale_exp = 0;   // exponent field - 17
  uint8_t scale_bits = 0;  // the 5-bit exponent field
};

struct ArrayEntry {
  uint64_t data = 0;  // host pointer of the snapshot; 0 = unmapped
  uint32_t size = 0;  // bytes
  uint8_t stride = 0;
  uint8_t little_endian = 1;  // 1 = host order
  uint64_t storage_range = 0;  // this frame's upload: offset in bits 0-31, size in 32-63; 0 = none
};

struct PosNrmMatrix {
  float pos[3][4]{};  // XF 0x000-0x077, 12 words each
  float nrm[3][4]{};  // XF 0x400-0x459, 9 words each; column 3 never written
};

struct GxViewport {
  float left = 0, top = 0, width = 640, height = 480, znear = 0, zfar = 1;
};
struct GxRect {
  int32_t x = 0, y = 0, width = 640, height = 480;
};

// Registers written at least once, one bit per register.
template <uint32_t N>
struct RegisterBits {
  uint64_t words[(N + 63) / 64]{};
  bool test(uint32_t i) const { return (words[i >> 6] >> (i & 63)) & 1; }
  void set(uint32_t i) { words[i >> 6] |= uint64_t{1} << (i & 63); }
  void reset(uint32_t i) { words[i >> 6] &= ~(uint64_t{1} << (i & 63)); }
};

// ---- The record ---------------------------------------------------------------------------------
struct GxState {
  GxState();

  PosNrmMatrix pos_nrm_mtx[10];
  uint32_t current_pnmtx = 0;  // (matrix index A bits 0-5) / 3
  float proj[16]{};            // element (row r, column c) at 4r + c
  uint32_t fog_type = 0;       // fog function in bits 0-2, orthographic flag as bit 3
  float fog_a = 0, fog_b = 0.5f, fog_c = 0;
  float fog_color[4]{0, 0, 0, 0};
  uint16_t fog_range_k[10]{};
  int16_t fog_range_center = 0;
  uint8_t fog_range_enable = 0;
  uint32_t fog_a_raw = 0, fog_b_mag_raw = 0, fog_b_shift_raw = 0;
  uint32_t cull_mode = 2;  // 0 none, 1 front, 2 back, 3 all
  uint16_t line_point_size = 0;  // line width in bits 0-7, point size in 8-15
  uint32_t line_tex_offset = 0, point_tex_offset = 0;
  uint8_t line_half_aspect = 0;
  uint32_t blend_mode = 0;  // 0 none, 1 blend, 2 logic, 3 subtract
  uint32_t blend_src = 4, blend_dst = 5;
  uint32_t logic_op = 0;
  uint32_t depth_func = 3;
  float clear_color[4]{0, 0, 0, 1};
  uint32_t clear_depth = 0xFFFFFF;
  uint32_t pixel_format = 0;  // 0-7, mapped from BP 0x43 and 0x42
  int32_t dst_alpha = 0;      // 0-255, -1 = none
  AlphaCompare alpha_compare;
  float tev_colors[4][4]{};
  float konst_colors[4][4]{};
  ColorChannel channels[4];  // colour 0, colour 1, alpha 0, alpha 1
  ChannelColor channel_colors[4];
  Light lights[8];
  TevStage tev_stages[16];
  TextureMap texture_maps[kTextureMapCount];
  TlutSlot tluts[kTlutSlotCount];
  float tex_mtx[10][3][4]{};   // XF 0x078-0x0EF
  float post_mtx[20][3][4]{};  // XF 0x500-0x5EF
  TexGen tex_gens[8];
  TexCoordScale tex_coord_scales[8];
  uint32_t vcd[kAttributeCount]{};  // 0 none, 1 direct, 2 8-bit index, 3 16-bit index
  VatEntry vat[8][kAttributeCount];
  SwapTableEntry swap_table[4]{{0, 1, 2, 3}, {0, 0, 0, 3}, {1, 1, 1, 3}, {2, 2, 2, 3}};
  IndStage ind_stages[4];
  IndMatrix ind_matrices[3];
  ArrayEntry arrays[kAttributeCount];
  uint8_t z_compare = 1, z_update = 1, color_update = 1, alpha_update = 1;
  uint8_t num_chans = 0, num_ind_stages = 0, num_tev_stages = 0, num_tex_gens = 0;
  float depth_bias[5]{};  // front constant, front slope, back constant, back slope, clamp
  // 0 scaled keeping the EFB aspect, 1 stretched, 2 unscaled. Stored by the event-polling thread.
  std::atomic<uint32_t> scale_mode{0};
  GxViewport efb_viewport, target_viewport;
  GxRect efb_scissor, target_scissor;
  uint32_t copy_src[4]{};  // next EFB copy: x, y, width, height
  uint32_t copy_format = 0;
  uint32_t copy_dst_width = 0, copy_dst_height = 0;
  uint64_t copy_dst_handle = 0;
  // The texture side adds its copy texture and copy target tables and the per-map bound
  // texture records here.
  uint16_t vertex_size_cache = 0;
  uint32_t vertex_size_vat = kNoVat;
  uint8_t dirty = kDirtyAll;
  uint32_t bp_regs[256]{};  // register index in bits 24-31, value in 0-23; 0xFE: next write mask
  RegisterBits<256> bp_written;
  uint32_t cp_regs[256]{};
  RegisterBits<256> cp_written;
  uint32_t xf_regs[kXfRegisterCount]{};  // XF 0x1000 + i
  RegisterBits<kXfRegisterCount> xf_written;

  GxState(const GxState&) = delete;
  GxState& operator=(const GxState&) = delete;
};

// Clears the storage ranges of all arrays, so the next draw that reads one uploads it again.
void clear_array_uploads(GxState& state);

}  // namespace corvane::gx
