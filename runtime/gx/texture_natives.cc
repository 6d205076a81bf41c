// Texture and TLUT natives: texture objects and TLUTs loaded into texture maps and TMEM, the
// TMEM regions of the region callbacks (the SDK's defaults are the native tables; a game's own
// callbacks are called by nested guest call), the coordinate scale registers, the TMEM
// configuration and the BP mask.
#include <initializer_list>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"
#include "runtime/gx/texture_memory.h"

namespace zarn::gx {

namespace {

// The guest texture object (GXTexObj) and TLUT object (GXTlutObj).
constexpr uint32_t kObjMode0 = 0, kObjMode1 = 4, kObjImage0 = 8, kObjImage3 = 12, kObjFormat = 20, kObjTlutName = 24,
                   kObjFlags = 31;
constexpr uint32_t kTlutObjTlut = 0, kTlutObjSource = 4, kTlutObjEntries = 8;
constexpr uint8_t kFlagMipmap = 1, kFlagNoTlut = 2;
constexpr uint32_t kFormatRgba8 = 6, kFormatC4 = 8, kFormatC8 = 9, kFormatC14x2 = 10;
constexpr uint32_t kZFormat8 = 0x11, kZFormat16 = 0x13;
constexpr uint32_t kBpInvalidateTmem0 = 0x66001000, kBpInvalidateTmem1 = 0x66001100, kBpZTextureBias = 0xF4000000,
                   kBpZTexture = 0xF5000000;

uint32_t with_reg(uint32_t word, uint32_t reg) { return (word & 0xFFFFFF) | reg << 24; }

// A TMEM region a load reads and writes: the natives' own record (the SDK's default callbacks),
// the record a game's callback returned in guest memory (same layout), or none. A word of it is
// the record's field and the guest word at the same offset.
template <typename Record>
struct RegionWord {
  uint32_t Record::*field;
  uint32_t offset;
};
template <typename Record>
struct RegionRef {
  Record* native = nullptr;
  uint32_t guest = 0;
  bool any() const { return native || guest; }
  uint32_t read(const GuestRam& ram, RegionWord<Record> w) const {
    return native ? native->*w.field : ram.read32(guest + w.offset);
  }
  void write(const GuestRam& ram, RegionWord<Record> w, uint32_t value) const {
    if (native) native->*w.field = value;
    else if (guest) ram.write32(guest + w.offset, value);
  }
};
using TexRegionRef = RegionRef<TexRegion>;
using TlutRegionRef = RegionRef<TlutRegion>;
constexpr RegionWord<TexRegion> kEven{&TexRegion::even, kTexRegionEven}, kOdd{&TexRegion::odd, kTexRegionOdd};
constexpr RegionWord<TlutRegion> kLoad{&TlutRegion::load, kTlutRegionLoad}, kTlut{&TlutRegion::tlut, kTlutRegionTlut},
    kSource{&TlutRegion::source, kTlutRegionSource}, kEntries{&TlutRegion::entries, kTlutRegionEntries};

// A game's region callback, by nested call; its r3 is the region's guest address (0: none).
uint32_t call_region_callback(CpuContext* ctx, uint32_t callback, std::initializer_list<uint32_t> args) {
  uint32_t region = 0;
  zarn_cpu_call_guest(ctx, callback, args.begin(), uint32_t(args.size()), &region);
  return region;
}

TlutRegionRef tlut_region(CpuContext* ctx, GxNatives& g, uint32_t name) {
  const NativeGxState& s = g.state;
  if (s.tlut_region_callback == g.sdk.default_tlut_region_callback)
    return name < kTlutRegions ? TlutRegionRef{&g.state.tlut_regions[name], 0} : TlutRegionRef{};
  if (s.tlut_region_callback) return TlutRegionRef{nullptr, call_region_callback(ctx, s.tlut_region_callback, {name})};
  return {};
}

// The register numbers of map m: mode 0/1 and image 0 in 0x80-0x8B or 0xA0-0xAB, images 1-3
// and the TLUT in 0x8C-0x9B or 0xAC-0xBB.
struct MapRegisters {
  uint32_t mode0, mode1, image0, image1, image2, image3, tlut;
  explicit MapRegisters(uint32_t m) {
    const bool high = m & 4;
    mode0 = high ? 0xA0 + (m - 4) : 0x80 + m;
    mode1 = mode0 + 4;
    image0 = mode0 + 8;
    image1 = high ? 0xA8 + m : 0x8C + m;
    image2 = high ? 0xAC + m : 0x90 + m;
    image3 = high ? 0xB0 + m : 0x94 + m;
    tlut = high ? 0xB4 + m : 0x98 + m;
  }
};

void load_tex_obj(CpuContext* ctx, GxNatives& g, uint32_t obj, const TexRegionRef& region, uint32_t map) {
  GuestRam ram(ctx);
  NativeGxState& s = g.state;
  const uint32_t m = map & 7;
  const MapRegisters r(m);
  const uint32_t mode0 = with_reg(ram.read32(obj + kObjMode0), r.mode0);
  const uint32_t mode1 = with_reg(ram.read32(obj + kObjMode1), r.mode1);
  const uint32_t image0 = with_reg(ram.read32(obj + kObjImage0), r.image0);
  const uint32_t image3 = with_reg(ram.read32(obj + kObjImage3), r.image3);
  ram.write32(obj + kObjMode0, mode0);
  ram.write32(obj + kObjMode1, mode1);
  ram.write32(obj + kObjImage0, image0);
  ram.write32(obj + kObjImage3, image3);
  write_bp(g, mode0);
  write_bp(g, mode1);
  write_bp(g, image0);
  // Without a region there are no TMEM words: a word of 0 would be a gen mode write.
  if (region.any()) {
    const uint32_t image1 = with_reg(region.read(ram, kEven), r.image1);
    const uint32_t image2 = with_reg(region.read(ram, kOdd), r.image2);
    region.write(ram, kEven, image1);
    region.write(ram, kOdd, image2);
    write_bp(g, image1);
    write_bp(g, image2);
  }
  write_bp(g, image3);
  if (!(ram.read8(obj + kObjFlags) & kFlagNoTlut)) {
    const TlutRegionRef tlut = tlut_region(ctx, g, ram.read32(obj + kObjTlutName));
    const uint32_t word = with_reg(tlut.any() ? tlut.read(ram, kTlut) : 0, r.tlut);
    tlut.write(ram, kTlut, word);
    write_bp(g, word);
  }
  s.tex_image[m] = image0;
  s.tex_mode[m] = mode0;
  s.dirty |= kDirtySuRegs;
}

bool n_load_tex_obj(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t obj = arg(ctx, 0), map = arg(ctx, 1);
  argument_in_range(g, "GXLoadTexObj", "map", map, kTextureMaps);
  NativeGxState& s = g.state;
  TexRegionRef region;
  if (s.tex_region_callback == g.sdk.default_tex_region_callback) {
    // The SDK's default choice: 32-bit mipmaps in set 2, other RGBA8 in set 1, colour-indexed
    // textures in set 0, the rest by their mipmap flag.
    const uint32_t format = ram.read32(obj + kObjFormat);
    const bool mipmap = ram.read8(obj + kObjFlags) & kFlagMipmap;
    uint32_t set;
    if (format == kFormatRgba8) set = mipmap ? 2 : 1;
    else if (format == kFormatC4 || format == kFormatC8 || format == kFormatC14x2) set = 0;
    else set = mipmap ? 1 : 0;
    region.native = &s.tex_regions[set][map & 7];
  } else if (s.tex_region_callback) {
    region.guest = call_region_callback(ctx, s.tex_region_callback, {obj, map});
  }
  load_tex_obj(ctx, g, obj, region, map);
  return native_return(ctx, 0);
}

bool n_load_tex_obj_pre_loaded(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  argument_in_range(g, "GXLoadTexObjPreLoaded", "map", arg(ctx, 2), kTextureMaps);
  load_tex_obj(ctx, g, arg(ctx, 0), TexRegionRef{nullptr, arg(ctx, 1)}, arg(ctx, 2));
  return native_return(ctx, 0);
}

bool n_load_tlut(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t obj = arg(ctx, 0);
  const TlutRegionRef region = tlut_region(ctx, g, arg(ctx, 1));
  const uint32_t source = ram.read32(obj + kTlutObjSource);
  write_bp(g, g.state.bp_mask);
  write_bp(g, source);
  const uint32_t load = region.any() ? region.read(ram, kLoad) : 0;
  if (region.any()) write_bp(g, load);  // no region, no load: a word of 0 would be a gen mode write
  write_bp(g, g.state.bp_mask);
  const uint32_t tlut = (ram.read32(obj + kTlutObjTlut) & ~0x3FFu) | (load & 0x3FF);
  ram.write32(obj + kTlutObjTlut, tlut);
  region.write(ram, kTlut, tlut);
  region.write(ram, kSource, source);
  region.write(ram, kEntries, ram.read32(obj + kTlutObjEntries));
  return native_return(ctx, 0);
}

bool n_invalidate_tex_all(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  write_bp(g, g.state.bp_mask);
  write_bp(g, kBpInvalidateTmem0);
  write_bp(g, kBpInvalidateTmem1);
  write_bp(g, g.state.bp_mask);
  return native_return(ctx, 0);
}

// No frame start: the SDK's setters write nothing.
bool n_set_tex_region_callback(CpuContext* ctx, uint32_t) {
  NativeGxState& s = native_enter(ctx).state;
  const uint32_t previous = s.tex_region_callback;
  s.tex_region_callback = arg(ctx, 0);
  return native_return(ctx, previous);
}
bool n_set_tlut_region_callback(CpuContext* ctx, uint32_t) {
  NativeGxState& s = native_enter(ctx).state;
  const uint32_t previous = s.tlut_region_callback;
  s.tlut_region_callback = arg(ctx, 0);
  return native_return(ctx, previous);
}

bool n_set_su_regs(CpuContext* ctx, uint32_t) {
  set_su_regs(frame_start(ctx), arg(ctx, 0), arg(ctx, 1));
  return native_return(ctx, 0);
}
bool n_set_su_tex_regs(CpuContext* ctx, uint32_t) {
  flush_texgen_ras(frame_start(ctx));
  return native_return(ctx, 0);
}

bool n_set_z_texture(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t op = arg(ctx, 0), format = arg(ctx, 1), bias = arg(ctx, 2);
  argument_in_range(g, "GXSetZTexture", "operation", op, 3);
  write_bp(g, kBpZTextureBias | (bias & 0xFFFFFF));
  const uint32_t size = format == kZFormat8 ? 0 : format == kZFormat16 ? 1 : 2;
  write_bp(g, kBpZTexture | ((op << 2) & 0xC) | size);
  return native_return(ctx, 0);
}

bool n_set_tmem_config(CpuContext* ctx, uint32_t) {
  send_tmem_config(frame_start(ctx), arg(ctx, 0));
  return native_return(ctx, 0);
}

bool n_flush_texture_state(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  write_bp(g, g.state.bp_mask);
  return native_return(ctx, 0);
}

bool n_set_indirect_mask(CpuContext* ctx, uint32_t) {
  set_indirect_mask(frame_start(ctx), arg(ctx, 0));
  return native_return(ctx, 0);
}

}  // namespace

std::span<const GxNativeEntry> texture_natives() {
  static constexpr GxNativeEntry kNatives[] = {
      {"GXLoadTexObjPreLoaded", n_load_tex_obj_pre_loaded},
      {"GXLoadTexObj", n_load_tex_obj},
      {"GXLoadTlut", n_load_tlut},
      {"GXInvalidateTexAll", n_invalidate_tex_all},
      {"GXSetTexRegionCallback", n_set_tex_region_callback},
      {"GXSetTlutRegionCallback", n_set_tlut_region_callback},
      {"__SetSURegs", n_set_su_regs},
      {"__GXSetSUTexRegs", n_set_su_tex_regs},
      {"__GXSetTmemConfig", n_set_tmem_config},
      {"__GXFlushTextureState", n_flush_texture_state},
      {"__GXSetIndirectMask", n_set_indirect_mask},
      {"GXSetZTexture", n_set_z_texture},
  };
  return kNatives;
}

}  // namespace zarn::gx
