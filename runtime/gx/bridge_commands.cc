// The bridge's parser: the game's stream cut into whole commands, the CP, XF and BP shadows, the
// display lists inlined from guest RAM, and what the renderer needs written in its own format.
// Registers the renderer models are forwarded as they come, unless they repeat what the renderer
// already holds (it would drop them too); registers whose meaning depends on state the renderer
// never sees (array bases, the scissor offset, copies, palette loads) are translated; XF memory
// goes over in whole matrix and light blocks.
#include <bit>
#include <cstring>

#include "portable/byte_order.h"
#include "runtime/gx/bridge_registers.h"
#include "runtime/gx/fifo_bridge.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"

namespace zarn::gx {
namespace {

using portable::load_be16;
using portable::load_be32;

// Lines about game data outside RAM or unknown bytes: logged this often, then only counted.
constexpr uint64_t kGameDataLogLimit = 16;
// Parsed bytes at the front of the pending buffer after which the rest is moved to the front.
constexpr size_t kPendingCompactAt = 65536;
// A display list cannot call another one: a call inside one is cut. One level also ends any
// recursion of a list that calls itself.
constexpr uint32_t kMaxDisplayListDepth = 1;

// The XF memory block a word belongs to (a whole matrix or light), or kNoBlock.
constexpr uint32_t kNoBlock = 0xFFFFFFFF;
uint32_t xf_block_of(uint32_t t) {
  if (t < 0x0F0) return t - t % 12;                      // position and texture matrices
  if (t >= 0x400 && t < 0x45A) return t - (t & 0xFF) % 9;  // normal matrices
  if (t >= 0x500 && t < 0x5F0) {                         // post-transform matrices
    const uint32_t x = t & 0xFF;
    return 0x500 + x - x % 12;
  }
  if (t >= 0x600 && t < 0x680) return t & 0x670;  // lights, 16 words each
  return kNoBlock;
}

uint32_t xf_block_words(uint32_t block) {
  if (block >= 0x400 && block < 0x500) return 9;
  return block < 0x600 ? 12 : 16;
}

// The vertex-format registers have mirrors; the renderer decodes only the first of each group,
// so the bridge shadows and forwards them under that number.
uint8_t canonical_cp_register(uint8_t r) {
  if (r >= 0x50 && r <= 0x5F) return 0x50;
  if (r >= 0x60 && r <= 0x6F) return 0x60;
  if (r >= 0x70 && r <= 0x9F) return static_cast<uint8_t>((r & 0xF0) | (r & 7));
  return r;
}

void trace(LogKind kind, const char* text) {
  if (zarn_trace_on(kind)) zarn_log(kind, "%s", text);
}

}  // namespace

bool FifoBridge::outside_ram(uint32_t offset, uint64_t size) const {
  return !ram_ || offset >= ram_size_ || size > ram_size_ - offset;
}

bool FifoBridge::report_outside_ram() {
  const uint64_t n = ++counters_.outside_ram;
  if (n > kGameDataLogLimit || !zarn_trace_on(LogKind::unhandled)) return false;
  if (n == kGameDataLogLimit) zarn_log(LogKind::unhandled, "GX: further addresses outside RAM are only counted");
  return true;
}

// ---- Stream input ------------------------------------------------------------------------------

void FifoBridge::consume(const uint8_t* bytes, uint64_t length) {
  if (consumed_ == pending_.size()) {
    pending_.clear();
    consumed_ = 0;
    size_t done = 0;
    parse_run(bytes, length, true, &done);
    if (done < length) pending_.assign(bytes + done, bytes + length);
  } else {
    pending_.insert(pending_.end(), bytes, bytes + length);
    size_t done = 0;
    parse_run(pending_.data() + consumed_, pending_.size() - consumed_, true, &done);
    consumed_ += done;
    if (consumed_ == pending_.size()) {
      pending_.clear();
      consumed_ = 0;
    } else if (consumed_ > kPendingCompactAt) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed_));
      consumed_ = 0;
    }
  }
  commit();
}

void FifoBridge::abort_stream() {
  if (consumed_ != pending_.size() && zarn_trace_on(LogKind::gx))
    zarn_log(LogKind::gx, "stream aborted: %zu bytes of an incomplete command discarded", pending_.size() - consumed_);
  pending_.clear();
  consumed_ = 0;
}

void FifoBridge::parse_run(const uint8_t* bytes, size_t length, bool top_level, size_t* done) {
  while (*done < length) {
    const size_t n = parse_command(bytes + *done, length - *done, !top_level);
    if (n == 0) return;
    if (top_level) record_command(bytes + *done, n);  // after it was handled: a display copy's bytes open the next frame
    *done += n;
  }
}

size_t FifoBridge::parse_command(const uint8_t* b, size_t available, bool nested) {
  const uint8_t op = b[0];
  switch (op) {
    case stream::kNop: {
      size_t n = 1;
      while (n < available && b[n] == 0) ++n;
      return n;
    }
    case stream::kLoadCp:
      if (available < 6) return 0;
      ++counters_.commands;
      on_cp_register(b[1], load_be32(b + 2));
      return 6;
    case stream::kLoadXf: {
      if (available < 5) return 0;
      const uint32_t n = (b[2] & 0x0F) + 1u;
      const size_t length = 5 + 4 * size_t{n};
      if (available < length) return 0;
      ++counters_.commands;
      on_xf_load(load_be16(b + 3), n, b + 5);
      return length;
    }
    case stream::kLoadIndexedA:
    case stream::kLoadIndexedB:
    case stream::kLoadIndexedC:
    case stream::kLoadIndexedD:
      if (available < 5) return 0;
      ++counters_.commands;
      indexed_xf_load(b, 12 + ((op - stream::kLoadIndexedA) >> 3));
      return 5;
    case stream::kCallDisplayList: {
      if (available < 9) return 0;
      ++counters_.commands;
      const uint32_t address = load_be32(b + 1) & ~0x1Fu, size = load_be32(b + 5) & ~0x1Fu;
      if (nested || display_list_depth_ >= kMaxDisplayListDepth) {
        ++counters_.display_lists_cut;
        if (zarn_trace_on(LogKind::gx)) zarn_log(LogKind::gx, "nested CALL_DL ignored (0x%08X, %u bytes)", address, size);
      } else {
        call_display_list(address, size);
      }
      return 9;
    }
    case stream::kMetrics:
      ++counters_.commands;
      trace(LogKind::gx, "opcode 0x44 (metrics) ignored");
      return 1;
    case stream::kInvalidateVertexCache:
      ++counters_.commands;
      emit_u8(stream::kInvalidateVertexCache);
      ++array_epoch_;
      ++counters_.array_epochs;
      return 1;
    case stream::kLoadBpOpcode:
      if (available < 5) return 0;
      ++counters_.commands;
      on_bp_register(load_be32(b + 1));
      return 5;
    default:
      if (op >= stream::kDrawFirst && op <= stream::kDrawLast) return on_draw(b, available);
      if (++counters_.unknown_opcodes <= kGameDataLogLimit && zarn_trace_on(LogKind::unhandled))
        zarn_log(LogKind::unhandled, "GX: unknown opcode 0x%02X ignored (1 byte)", op);
      return 1;
  }
}

void FifoBridge::indexed_xf_load(const uint8_t* b, uint32_t array) {
  const ArrayState& a = arrays_[array];
  const uint32_t address = uint32_t{a.stride} * load_be16(b + 1) + a.base;
  const uint32_t offset = address & 0x3FFFFFF;
  const uint32_t n = (b[3] >> 4) + 1u;
  const uint32_t xf_address = load_be16(b + 3) & 0xFFF;
  if (outside_ram(offset, 4 * n)) {
    if (report_outside_ram()) zarn_log(LogKind::unhandled, "GX: LOAD_INDX array %u outside RAM (0x%08X)", array, address);
    return;
  }
  on_xf_load(xf_address, n, ram_ + offset);
}

void FifoBridge::call_display_list(uint32_t address, uint32_t size) {
  const uint32_t offset = address & 0x3FFFFFF;
  if (outside_ram(offset, size)) {
    if (report_outside_ram())
      zarn_log(LogKind::unhandled, "GX: display list outside RAM (0x%08X, %u bytes)", address, size);
    return;
  }
  ++counters_.display_lists;
  if (zarn_trace_on(LogKind::gx)) zarn_log(LogKind::gx, "CALL_DL 0x%08X (%u bytes)", address, size);
  ++display_list_depth_;
  display_list_address_ = address;
  size_t done = 0;
  parse_run(ram_ + offset, size, false, &done);
  if (done < size && zarn_trace_on(LogKind::gx))
    zarn_log(LogKind::gx, "truncated display list: %zu remaining bytes ignored", size - done);
  --display_list_depth_;
}

// ---- CP ------------------------------------------------------------------------------------------

void FifoBridge::on_cp_register(uint8_t reg, uint32_t value) {
  const uint8_t r = canonical_cp_register(reg);
  if (r == 0x50) {
    vcd_low_ = value;
    layout_vat_ = -1;
  } else if (r == 0x60) {
    vcd_high_ = value;
    layout_vat_ = -1;
  } else if (r >= 0x70 && r <= 0x97) {
    uint32_t* table = r < 0x80 ? vat_a_ : r < 0x90 ? vat_b_ : vat_c_;
    table[r & 7] = value;
    layout_vat_ = -1;
  } else if (is_cp_array_base(r)) {
    // Array bases never reach the renderer: draws send host pointers instead.
    arrays_[r & 0xF].base = value & 0x3FFFFFF;
    if (zarn_trace_on(LogKind::gx)) zarn_log(LogKind::gx, "CP array %u base=0x%08X", r & 0xF, value & 0x3FFFFFF);
    return;
  } else if (r >= 0xB0 && r <= 0xBF) {
    arrays_[r & 0xF].stride = static_cast<uint8_t>(value);
  }
  const bool index = r == kCpMatIndexA;
  if (cp_written_[r] && cp_[r] == value && !(index && overtaken_.cp_matrix_index)) return;  // the renderer holds it
  cp_[r] = value;
  cp_written_[r] = true;
  if (index) {
    overtaken_.cp_matrix_index = false;
    overtaken_.xf_matrix_index = true;  // XF 0x1018 writes the same index
  }
  emit_cp(r, value);
}

// ---- XF ------------------------------------------------------------------------------------------

void FifoBridge::on_xf_load(uint32_t address, uint32_t count, const uint8_t* words) {
  uint32_t noted[16];
  uint32_t noted_count = 0;
  bool viewport_changed = false, projection_changed = false;
  auto note = [&](uint32_t block) {
    for (uint32_t i = 0; i < noted_count; ++i)
      if (noted[i] == block) return;
    if (noted_count < 16) noted[noted_count++] = block;
  };
  auto not_handled = [](uint32_t t) {
    if (zarn_trace_on(LogKind::gx)) zarn_log(LogKind::gx, "XF memory 0x%04X not handled by Corvane (ignored)", t);
  };
  for (uint32_t k = 0; k < count;) {
    const uint32_t t = address + k;
    const uint32_t w = load_be32(words + 4 * k);
    if (t < kXfMemoryEnd) {
      const uint32_t block = xf_block_of(t);
      const bool changed = xf_memory_[t] != w;
      xf_memory_[t] = w;
      if (block == kNoBlock) not_handled(t);
      else if (changed || !xf_blocks_.contains(block)) note(block);
      ++k;
    } else if (t < kXfRegisterBase) {
      not_handled(t);  // neither XF memory the renderer holds nor a register
      ++k;
    } else if (t >= kXfViewport && t < kXfViewport + kViewportWords) {
      xf_memory_[kShadowViewport + t - kXfViewport] = w;
      viewport_changed = true;
      ++k;
    } else if (t >= kXfProjection && t < kXfProjection + kProjectionWords) {
      xf_memory_[kShadowProjection + t - kXfProjection] = w;
      projection_changed = true;
      ++k;
    } else {
      // A run of registers, forwarded as one load unless the renderer holds every word already.
      // Words past the last register the renderer models go with the run as they came: nothing
      // shadows them, so they always count as changed.
      uint32_t end = k;
      bool changed = false;
      for (; end < count; ++end) {
        const uint32_t a = address + end;
        if (is_viewport_or_projection(a)) break;
        if (a >= kXfRegisterEnd) {
          changed = true;
          continue;
        }
        const uint32_t i = a - kXfRegisterBase;
        const uint32_t v = load_be32(words + 4 * end);
        bool* overtaken = i == kXfNumColors  ? &overtaken_.num_colors
                          : i == kXfNumTex    ? &overtaken_.num_tex
                          : i == kXfMatIndexA ? &overtaken_.xf_matrix_index
                                              : nullptr;
        if (xf_written_[i] && xf_regs_[i] == v && !(overtaken && *overtaken)) continue;
        changed = true;
        xf_regs_[i] = v;
        xf_written_[i] = true;
        if (!overtaken) continue;
        // The renderer also sets these fields from a BP or CP register: that one counts again.
        *overtaken = false;
        if (i == kXfMatIndexA) overtaken_.cp_matrix_index = true;
        else overtaken_.genmode = true;
      }
      if (changed && forwarding_) {
        uint8_t header[5] = {stream::kLoadXf};
        portable::store_be<uint32_t>(header + 1, (end - k - 1) << 16 | (t & 0xFFFF));
        emit_bytes(header, 5);
        emit_bytes(words + 4 * k, 4 * size_t{end - k});
      }
      k = end;
    }
  }
  for (uint32_t i = 0; i < noted_count; ++i) {
    xf_blocks_.insert(noted[i]);
    emit_xf_memory(noted[i]);
  }
  if (viewport_changed) {
    viewport_written_ = true;
    emit_viewport();
  }
  if (projection_changed) {
    projection_written_ = true;
    emit_xf(kXfProjection, &xf_memory_[kShadowProjection], kProjectionWords);
  }
}

void FifoBridge::emit_xf_memory(uint32_t block) { emit_xf(block, &xf_memory_[block], xf_block_words(block)); }

// The game's viewport moved by the scissor offset, as the scissor is: the origin words carry the
// same 342-pixel bias as the scissor corners and BP 0x59's fields, so the neutral offset leaves
// them exactly as the game wrote them.
void FifoBridge::emit_viewport() {
  if (!viewport_written_ || !forwarding_) return;
  const uint32_t o = bp_[kBpScissorOffset];
  const int32_t dx = kScreenOrigin - static_cast<int32_t>((o << 1) & 0x3FE);
  const int32_t dy = kScreenOrigin - static_cast<int32_t>((o >> 9) & 0x3FE);
  uint32_t v[kViewportWords];
  std::memcpy(v, &xf_memory_[kShadowViewport], sizeof v);
  if (dx != 0) v[3] = std::bit_cast<uint32_t>(std::bit_cast<float>(v[3]) + static_cast<float>(dx));
  if (dy != 0) v[4] = std::bit_cast<uint32_t>(std::bit_cast<float>(v[4]) + static_cast<float>(dy));
  emit_xf(kXfViewport, v, kViewportWords);
}

// ---- BP ------------------------------------------------------------------------------------------

uint32_t FifoBridge::corrected_scissor(uint32_t reg) const {
  const uint32_t s = bp_[reg], o = bp_[kBpScissorOffset];
  auto field = [](int32_t v) {
    v += kScreenOrigin;
    return static_cast<uint32_t>(v < 0 ? 0 : v > 2047 ? 2047 : v);
  };
  const int32_t x = static_cast<int32_t>((s >> 12) & 0x7FF) - static_cast<int32_t>((o << 1) & 0x3FE);
  const int32_t y = static_cast<int32_t>(s & 0x7FF) - static_cast<int32_t>((o >> 9) & 0x3FE);
  return reg << 24 | field(x) << 12 | field(y);
}

void FifoBridge::emit_scissor() {
  emit_bp(corrected_scissor(kBpScissorTopLeft));
  emit_bp(corrected_scissor(kBpScissorBottomRight));
}

void FifoBridge::on_bp_register(uint32_t word) {
  const uint32_t r = word >> 24, v = word & kBpValueMask;
  if (r == kBpMask) {
    bp_mask_ = v;
    bp_mask_pending_ = true;
    emit_bp(word);
    return;
  }
  const uint32_t merged = (v & bp_mask_) | (bp_[r] & ~bp_mask_ & kBpValueMask);
  const bool mask_was_pending = bp_mask_pending_;
  bp_mask_ = kBpValueMask;
  bp_mask_pending_ = false;
  const bool repeat =
      bp_written_[r] && bp_[r] == merged && !bp_always(r) && !(r == kBpGenMode && overtaken_.genmode);
  bp_[r] = merged;
  bp_written_[r] = true;
  if (repeat) {
    // The renderer would drop it too, but its mask must not wait for the next write.
    if (mask_was_pending) emit_bp(kMaskReset);
    return;
  }
  // Translated registers carry merged values: the renderer's own mask must not apply to them.
  auto reset_mask = [&] {
    if (mask_was_pending) emit_bp(kMaskReset);
  };
  switch (r) {
    case kBpScissorTopLeft:
    case kBpScissorBottomRight:
      reset_mask();
      emit_scissor();
      return;
    case kBpDrawDone:
      emit_bp(word);
      flush_frame();
      trace(LogKind::gx, "PE draw done");
      if (callbacks.draw_done) callbacks.draw_done(callbacks.user);
      return;
    case kBpToken:
    case kBpTokenInterrupt:
      emit_bp(word);
      flush_frame();
      if (zarn_trace_on(LogKind::gx))
        zarn_log(LogKind::gx, "PE token 0x%04X%s", merged & 0xFFFF, r == kBpTokenInterrupt ? " (interrupt)" : "");
      if (callbacks.token) callbacks.token(callbacks.user, merged, r == kBpTokenInterrupt);
      return;
    case kBpCopy:
      reset_mask();
      if (merged & (1u << 14)) on_display_copy_register(merged);
      else efb_to_texture_copy(merged);
      return;
    case kBpScissorOffset:
      reset_mask();
      emit_bp(kBpScissorOffset << 24 | merged);
      emit_scissor();
      emit_viewport();
      return;
    case kBpTlutLoad:
      reset_mask();
      load_tlut(merged);
      return;
    case kBpInvalidateTextures:
      emit_bp(word);
      dirty_maps_ = 0xFF;
      ++texture_epoch_;
      ++counters_.texture_epochs;
      return;
    case kBpGenMode:
      // GENMODE also sets the counts of XF 0x1009 and 0x103F: the renderer applies those again.
      overtaken_.genmode = false;
      overtaken_.num_colors = overtaken_.num_tex = true;
      emit_bp(word);
      return;
    default:
      if (is_texture_register(r)) dirty_maps_ |= static_cast<uint8_t>(1u << texture_map_of(r));
      emit_bp(word);
      return;
  }
}

// ---- Display copies ------------------------------------------------------------------------------

void FifoBridge::on_display_copy_register(uint32_t c) {
  DisplayCopy d;
  d.xfb_address = (bp_[kBpCopyDestination] << 5) & 0x3FFFFE0;
  d.source_x = static_cast<uint16_t>(bp_[kBpCopySource] & 0x3FF);
  d.source_y = static_cast<uint16_t>((bp_[kBpCopySource] >> 10) & 0x3FF);
  d.width = static_cast<uint16_t>((bp_[kBpCopySize] & 0x3FF) + 1);
  d.height = static_cast<uint16_t>(((bp_[kBpCopySize] >> 10) & 0x3FF) + 1);
  d.stride = (bp_[kBpCopyStride] << 5) & 0x7FE0;
  d.y_scale = bp_[kBpCopyYScale];
  d.clear = (c >> 11) & 1;
  d.y_scaled = (c >> 10) & 1;
  d.gamma = (c >> 7) & 3;
  d.clamp = c & 3;
  d.frame_to_field = (c >> 12) & 3;
  d.filter0 = bp_[kBpCopyFilter0];
  d.filter1 = bp_[kBpCopyFilter1];
  d.efb_format = bp_[kBpPixelControl] & 7;
  ++counters_.display_copies;
  zarn_diag_event(DiagEventKind::display_copy, d.xfb_address, uint32_t{d.width} << 16 | d.height);
  if (stream_.open) end_stream_frame();
  if (zarn_trace_on(LogKind::gx))
    zarn_log(LogKind::gx, "EFB->XFB copy 0x%08X src=(%u,%u %ux%u) clear=%d", d.xfb_address, d.source_x, d.source_y,
             d.width, d.height, d.clear);
  // The host ends the renderer frame in the callback: everything before the copy goes first.
  commit();
  if (callbacks.display_copy) callbacks.display_copy(callbacks.user, &d);
  on_display_copy();
}

}  // namespace zarn::gx
