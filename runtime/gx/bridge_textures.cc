// Textures, palettes and EFB-to-texture copies in the bridge. Before each draw the changed
// texture maps go to the renderer as texture objects (host pointers to frozen copies), with the
// palette slot a colour-indexed texture reads; palette loads are captured into twenty slots when
// the game loads them. EFB copies are forwarded keyed by the destination's host pointer; the
// bridge keeps a fingerprint of the destination so that it can drop a copy the game overwrote.
#include <xxhash.h>
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>

#include "platform/texture/formats.h"
#include "runtime/gx/bridge_registers.h"
#include "runtime/gx/fifo_bridge.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"

namespace zarn::gx {
namespace {

using corvane::gx::texture_byte_size;

constexpr uint32_t kTlutSlots = 20;
constexpr uint32_t kZeroPaletteLogLimit = 8;
constexpr uint32_t kStaleCopyLogLimit = 16;

// The tiled texture format whose layout an EFB copy of format `code` has in guest memory: the
// low four bits of the code give the texel size (R4 like I4, R8, A8 and the other 8-bit codes
// like I8, RA8, RG8, GB8 and Z16L like IA8, Z24X8 like RGBA8).
uint32_t copy_layout_format(uint32_t code) {
  using namespace corvane::gx;
  static constexpr uint32_t kLayout[16] = {GX_TF_I4,    GX_TF_I8,     GX_TF_IA4, GX_TF_IA8, GX_TF_RGB565, GX_TF_RGB5A3,
                                           GX_TF_RGBA8, GX_TF_I8,     GX_TF_I8,  GX_TF_I8,  GX_TF_I8,     GX_TF_IA8,
                                           GX_TF_IA8,   GX_TF_I8,     GX_TF_I8,  GX_TF_I8};
  return kLayout[code & 0xF];
}

uint32_t map_register(uint32_t map) { return map < 4 ? kBpTextureMaps0 + map : kBpTextureMaps4 + map - 4; }

bool is_color_indexed(uint32_t format) { return format >= 8 && format <= 10; }

}  // namespace

uint32_t copy_texture_format(uint32_t copy_format, bool depth, bool intensity) {
  static constexpr uint8_t kDepth[13] = {0x30, 0x11, 0x16, 0x13, 0x16, 0x16, 0x16, 0x16, 0x11, 0x39, 0x3A, 0x13, 0x3C};
  static constexpr uint8_t kIntensity[13] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x27, 0x01, 0x29, 0x2A, 0x2B, 0x2C};
  static constexpr uint8_t kColor[13] = {0x20, 0x28, 0x22, 0x23, 0x04, 0x05, 0x06, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C};
  if (copy_format > 12) return depth ? 0x16 : 6;
  if (depth) return kDepth[copy_format];
  return intensity ? kIntensity[copy_format] : kColor[copy_format];
}

// ---- Palettes ------------------------------------------------------------------------------------

int FifoBridge::choose_tlut_slot(uint32_t tmem) const {
  for (uint32_t s = 0; s < kTlutSlots; ++s)
    if (tluts_[s].used && tluts_[s].tmem == tmem) return static_cast<int>(s);
  for (uint32_t s = 0; s < kTlutSlots; ++s)
    if (!tluts_[s].used) return static_cast<int>(s);
  int oldest = 0;
  for (uint32_t s = 1; s < kTlutSlots; ++s)
    if (tluts_[s].stamp < tluts_[oldest].stamp) oldest = static_cast<int>(s);
  return oldest;
}

void FifoBridge::load_tlut(uint32_t v) {
  const uint32_t source = (bp_[kBpTlutSource] << 5) & 0x1FFFFE0;
  const uint32_t lines = (v >> 10) & 0x7FF, bytes = lines * 32;
  const uint32_t tmem = v & 0x3FF;
  if (lines == 0 || outside_ram(source, bytes)) {
    if (report_outside_ram()) zarn_log(LogKind::unhandled, "GX: TLUT outside RAM (0x%08X, %u bytes)", source, bytes);
    return;
  }
  const int s = choose_tlut_slot(tmem);
  TlutSlot& slot = tluts_[s];
  slot.used = true;
  slot.tmem = static_cast<uint16_t>(tmem);
  slot.entries = lines * 16;
  // Copied even without freezing: the game reloads palettes between draws of one frame.
  Block palette = new_block(bytes, 0);
  std::copy_n(ram_ + source, bytes, palette->data.get());
  hold_block(slot.palette, std::move(palette));
  ++counters_.tlut_loads;
  slot.stamp = ++tlut_stamp_;
  dirty_maps_ = 0xFF;
  if (zarn_trace_on(LogKind::gx))
    zarn_log(LogKind::gx, "TLUT 0x%08X -> TMEM 0x%03X (%u entries, slot %d)", source, tmem, slot.entries, s);
}

int FifoBridge::zero_palette(uint32_t tmem, uint32_t format, uint32_t map) {
  const int s = choose_tlut_slot(tmem);
  TlutSlot& slot = tluts_[s];
  slot.used = true;
  slot.tmem = static_cast<uint16_t>(tmem);
  slot.entries = format == 8 ? 16 : format == 9 ? 256 : 16384;
  Block palette = new_block(slot.entries * 2, 0);
  std::fill_n(palette->data.get(), palette->size, uint8_t{0});
  hold_block(slot.palette, std::move(palette));
  slot.stamp = ++tlut_stamp_;
  if (++counters_.zero_palettes <= kZeroPaletteLogLimit && zarn_trace_on(LogKind::platform))
    zarn_log(LogKind::platform,
             "GX: color-indexed texture %u reads TMEM 0x%03X, where no TLUT was loaded: palette of zeros (frame %llu)",
             map, tmem, static_cast<unsigned long long>(counters_.display_copies + 1));
  return s;
}

// ---- Textures ------------------------------------------------------------------------------------

void FifoBridge::send_textures() {
  for (uint32_t i = 0; i < 8; ++i) {
    if (!(dirty_maps_ >> i & 1)) continue;
    const uint32_t base = map_register(i);
    const uint32_t mode0 = bp_[base], mode1 = bp_[base + 0x04], image0 = bp_[base + 0x08],
                   image3 = bp_[base + 0x14], tlut = bp_[base + 0x18];
    if (image0 == 0 && (image3 & 0xFFFFFF) == 0) continue;  // never configured
    const uint32_t format = (image0 >> 20) & 0xF;
    const uint32_t width = (image0 & 0x3FF) + 1, height = ((image0 >> 10) & 0x3FF) + 1;
    const uint32_t offset = (image3 & 0x1FFFFF) << 5;
    const uint32_t mip_filter = (mode0 >> 5) & 3;
    const bool mip = (mip_filter == 1 || mip_filter == 2) && ((mode1 >> 8) & 0xFF) != 0;
    const uint32_t levels = mip ? ((mode1 >> 12) & 0xF) + 1 : 1;
    // Every byte the renderer decodes (all the levels it samples) must lie in guest RAM.
    const uint64_t total = texture_byte_size(format, width, height, levels);
    const bool outside = outside_ram(offset, total);
    uint64_t pointer = outside ? 0 : reinterpret_cast<uint64_t>(ram_ + offset);
    if (outside && report_outside_ram())
      zarn_log(LogKind::unhandled, "GX: texture %u outside RAM (0x%08X %ux%u fmt %u)", i, offset, width, height, format);

    uint32_t tlut_slot = 0;
    if (is_color_indexed(format)) {
      const uint32_t tmem = tlut & 0x3FF;
      int s = -1;
      for (uint32_t k = 0; k < kTlutSlots && s < 0; ++k)
        if (tluts_[k].used && tluts_[k].tmem == tmem) s = static_cast<int>(k);
      if (s < 0) s = zero_palette(tmem, format, i);
      const TlutSlot& slot = tluts_[s];
      emit_extension(stream::kTlutObject);
      emit_u8(static_cast<uint8_t>(s));
      emit_u64(reinterpret_cast<uint64_t>(slot.palette->data.get()));
      emit_u32((tlut >> 10) & 3);
      emit_u16(static_cast<uint16_t>(slot.entries));
      emit_u32(static_cast<uint32_t>(s) + 1);
      emit_u32(slot.stamp);
      hold(slot.palette);
      ++counters_.palettes_sent;
      tlut_slot = static_cast<uint32_t>(s);
    }

    Block block;
    if (!outside) {
      const bool copy_held = !efb_copies_.empty() && check_stale_copy(offset, i, width, height, format);
      // At a destination the renderer holds a copy of, it draws the copy and reads no memory.
      if (freezing() && !copy_held && total != 0) {
        block = freeze(texture_cache_, uint64_t{offset} << 32 | total, offset, static_cast<uint32_t>(total),
                       texture_epoch_, Kind::texture);
        if (block) {
          pointer = reinterpret_cast<uint64_t>(block->data.get());
          hold(block);
        }
      }
    }
    hold_block(map_slots_[i], block);

    emit_extension(stream::kTextureObject);
    emit_u8(static_cast<uint8_t>(i));
    emit_u64(pointer);
    emit_u32(width);
    emit_u32(height);
    emit_u32(format);
    emit_u32(tlut_slot);
    emit_u8(mip ? 1 : 0);
    emit_u32(0);  // texture id and version: none, the renderer keys by content
    emit_u32(0);
    ++counters_.textures_sent;
    if (zarn_trace_on(LogKind::gx))
      zarn_log(LogKind::gx, "texture %u: 0x%08X %ux%u fmt %u", i, offset, width, height, format);
  }
  dirty_maps_ = 0;
}

// ---- EFB copies ----------------------------------------------------------------------------------

// Over the whole destination, clipped to RAM: a rewrite anywhere in it outdates the copy. XXH3
// with the widest vector unit the processor has (the library picks it; every variant gives the
// same value) reads it at about the speed of memory, so a draw that samples a copy costs about
// one pass over it.
uint64_t FifoBridge::destination_fingerprint(uint32_t offset, uint64_t size) const {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, ram_size_ - offset));
#if defined(__x86_64__)
  return XXH3_64bits_dispatch(ram_ + offset, n);
#else
  return XXH3_64bits(ram_ + offset, n);
#endif
}

bool FifoBridge::check_stale_copy(uint32_t offset, uint32_t map, uint32_t width, uint32_t height, uint32_t format) {
  auto it = efb_copies_.find(offset);
  if (it == efb_copies_.end()) return false;
  ++counters_.copy_destination_reads;
  const uint64_t fingerprint = destination_fingerprint(offset, it->second.bytes);
  if (fingerprint == it->second.fingerprint) return true;
  const bool evict = settings_.evict_stale;
  if (++counters_.stale_copies <= kStaleCopyLogLimit && zarn_trace_on(LogKind::unhandled))
    zarn_log(LogKind::unhandled,
             "GX: texture %u at 0x%08X (%ux%u fmt %u) was the destination of an EFB copy %llu frames ago, but the game "
             "has rewritten that memory since: copy %s",
             map, offset, width, height, format,
             static_cast<unsigned long long>(counters_.display_copies - it->second.display_copies),
             evict ? "evicted, texture read from memory" : "kept (ZARN_GX_STALE_COPIES=keep)");
  if (!evict) {
    it->second.fingerprint = fingerprint;  // reported again only after the next change
    return true;
  }
  emit_extension(stream::kDropTextureHandle);
  emit_u64(reinterpret_cast<uint64_t>(ram_ + offset));
  efb_copies_.erase(it);
  return false;
}

void FifoBridge::efb_to_texture_copy(uint32_t c) {
  const uint32_t source = bp_[kBpCopySource], size = bp_[kBpCopySize];
  const uint32_t x = source & 0x3FF, y = (source >> 10) & 0x3FF;
  const uint32_t width = (size & 0x3FF) + 1, height = ((size >> 10) & 0x3FF) + 1;
  const uint32_t destination = (bp_[kBpCopyDestination] << 5) & 0x3FFFFE0;
  const uint32_t half = (c >> 9) & 1;
  const uint32_t dst_width = std::max(1u, width >> half), dst_height = std::max(1u, height >> half);
  const uint32_t copy_format = (c & 8) | ((c >> 4) & 7);
  const uint32_t pixel_format = bp_[kBpPixelControl] & 7;
  const uint32_t format = copy_texture_format(copy_format, pixel_format == 3, (c & 0x18000) == 0x18000);
  // The texture the game later reads at the destination covers this many bytes.
  const uint64_t bytes = texture_byte_size(copy_layout_format(format), dst_width, dst_height, 1);
  // The renderer keeps the copy under the destination's host pointer and never writes guest RAM:
  // a destination that starts in RAM is enough, and the fingerprint covers what lies in it.
  if (!ram_ || destination >= ram_size_) {
    if (report_outside_ram()) zarn_log(LogKind::unhandled, "GX: EFB copy to an address outside RAM 0x%08X", destination);
    return;
  }
  if (forwarding_ && callbacks.efb_copy) {
    commit();
    callbacks.efb_copy(callbacks.user, pixel_format, c & 0x18000);
  }
  emit_extension(stream::kCopySource);
  emit_u32(x);
  emit_u32(y);
  emit_u32(width);
  emit_u32(height);
  emit_extension(stream::kCopyDest);
  emit_u32(dst_width);
  emit_u32(dst_height);
  emit_u32(format);
  emit_u8(static_cast<uint8_t>(half));
  emit_extension(stream::kCopyDestHandle);
  emit_u64(reinterpret_cast<uint64_t>(ram_ + destination));
  emit_bp(kBpCopy << 24 | c);
  ++counters_.efb_copies;
  zarn_diag_event(DiagEventKind::efb_to_texture, destination, dst_width << 16 | dst_height);
  // Only a forwarded copy exists in the renderer; a texture at any other destination is frozen
  // from memory like every texture.
  if (forwarding_)
    efb_copies_[destination] = {destination_fingerprint(destination, bytes), counters_.display_copies, bytes};
  if (zarn_trace_on(LogKind::gx))
    zarn_log(LogKind::gx, "EFB->texture copy 0x%08X %ux%u fmt=0x%X", destination, dst_width, dst_height, format);
}

}  // namespace zarn::gx
