// Draws: before each one the bridge works out which elements of each indexed array the draw's
// indices reach, uploads every array that changed as a host pointer to a frozen copy, sends the
// textures the draw may sample, then forwards the draw cut to whole primitives. Vertices are
// sized by the one rule the natives and the renderer use (vertex_format.h), so all three agree
// on where a draw's bytes end: every vertex format has a size, and a draw's vertex bytes are
// never read as commands, also when the renderer cannot draw from the format.
#include <algorithm>

#include "platform/gx/gx_enums.h"
#include "platform/gx/vertex_format.h"
#include "portable/byte_order.h"
#include "runtime/gx/bridge_registers.h"
#include "runtime/gx/fifo_bridge.h"
#include "runtime/log/log.h"

namespace zarn::gx {
namespace {

namespace cgx = corvane::gx;

constexpr uint32_t kFirstArrayAttribute = cgx::kAttrPosition;  // attributes 9-20 use CP arrays 0-11
constexpr uint32_t kVertexArrays = 12;
constexpr uint32_t kUploadRounding = 64;  // later draws with slightly larger indices reuse the upload
constexpr uint32_t kIndex8 = 2, kIndex16 = 3;

// Vertices of `n` that make whole primitives; `primitive` is (opcode >> 3) & 7 with 1 taken as 0.
uint32_t usable_vertices(uint32_t primitive, uint32_t n) {
  switch (primitive) {
    case 0: return n & ~3u;       // quads
    case 2: return n - n % 3;     // triangles
    case 3:                       // triangle strip
    case 4: return n > 2 ? n : 0;  // triangle fan
    case 5: return n & ~1u;       // lines
    case 6: return n > 1 ? n : 0;  // line strip
    default: return n;            // points
  }
}

}  // namespace

const FifoBridge::VertexLayout& FifoBridge::vertex_layout(uint32_t vat) {
  if (layout_vat_ == static_cast<int32_t>(vat)) return layout_;
  uint32_t vcd[cgx::kAttributeCount]{};
  cgx::VatEntry formats[cgx::kAttributeCount];
  cgx::decode_vcd_low(vcd_low_, vcd);
  cgx::decode_vcd_high(vcd_high_, vcd);
  cgx::decode_vat_a(vat_a_[vat], formats);
  cgx::decode_vat_b(vat_b_[vat], formats);
  cgx::decode_vat_c(vat_c_[vat], formats);
  uint32_t offset = 0;
  for (uint32_t a = 0; a < kAttributes; ++a) {
    AttributeLayout& l = layout_.attributes[a];
    const uint32_t size = cgx::attribute_size(a, vcd[a], formats[a]);
    l.type = static_cast<uint8_t>(vcd[a]);
    l.offset = static_cast<uint8_t>(offset);
    l.size = static_cast<uint8_t>(size);
    offset += size;
    const bool three = cgx::three_normal_indices(a, formats[a]);
    l.indices = three ? 3 : 1;
    l.element = 0;
    if (a >= kFirstArrayAttribute) {
      const uint32_t component = cgx::component_bytes(a, formats[a].comp_type);
      l.element = static_cast<uint8_t>(three ? 3 * component : component * cgx::comp_cnt_count(a, formats[a].count));
    }
  }
  layout_.size = offset;
  layout_vat_ = static_cast<int32_t>(vat);
  return layout_;
}

size_t FifoBridge::on_draw(const uint8_t* b, size_t available) {
  if (available < 3) return 0;
  const uint8_t op = b[0];
  const uint32_t vat = op & 7;
  const VertexLayout& layout = vertex_layout(vat);
  const uint32_t vertex_size = layout.size;
  const uint32_t n = portable::load_be16(b + 1);
  const size_t length = 3 + size_t{n} * vertex_size;
  if (available < length) return 0;
  ++counters_.commands;
  uint32_t primitive = (op >> 3) & 7;
  if (primitive == 1) primitive = 0;  // 0x88-0x8F draw quads too, but the renderer knows only 0x80
  const uint32_t m = usable_vertices(primitive, n);
  if (vertex_size == 0 || m == 0) {
    ++counters_.draws_skipped;
    if (zarn_trace_on(LogKind::gx))
      zarn_log(LogKind::gx, "draw skipped (op 0x%02X, %u vertices, size %u)", op, n, vertex_size);
    return length;
  }
  if (stream_.open && trace_or_skip_draw(b, m, vertex_size)) {
    ++counters_.draws_skipped;
    ++draw_index_;
    return length;
  }
  const uint8_t* vertices = b + 3;
  uint32_t used_arrays = 0;
  for (uint32_t a = 0; a < kVertexArrays; ++a) {
    const AttributeLayout& l = layout.attributes[kFirstArrayAttribute + a];
    if ((l.type != kIndex8 && l.type != kIndex16) || l.indices == 0) continue;
    if (!upload_array(a, l, vertices, m, vertex_size, &used_arrays)) return length;
  }
  send_textures();
  if (settings_.freeze_check) check_frozen(used_arrays);
  emit_u8(static_cast<uint8_t>(stream::kDrawFirst | primitive << 3 | vat));
  emit_u16(static_cast<uint16_t>(m));
  emit_bytes(vertices, size_t{m} * vertex_size);
  publish_draw();
  ++draw_index_;
  ++counters_.draws;
  counters_.vertices += m;
  return length;
}

bool FifoBridge::upload_array(uint32_t array, const AttributeLayout& l, const uint8_t* vertices, uint32_t count,
                              uint32_t vertex_size, uint32_t* used_arrays) {
  const bool wide = l.type == kIndex16;
  const uint32_t null_index = wide ? 0xFFFF : 0xFF;
  int64_t largest = -1;
  for (uint32_t v = 0; v < count; ++v) {
    const uint8_t* p = vertices + size_t{v} * vertex_size + l.offset;
    for (uint32_t j = 0; j < l.indices; ++j) {
      const uint32_t index = wide ? portable::load_be16(p + 2 * j) : p[j];
      if (index != null_index) largest = std::max<int64_t>(largest, index);
    }
  }
  if (largest < 0) return true;  // only null indices: the array is not read
  *used_arrays |= 1u << array;
  ArrayState& s = arrays_[array];
  const uint64_t needed = static_cast<uint64_t>(largest) * s.stride + l.element;
  const bool resend = static_cast<int64_t>(s.base) != s.last_base || needed > s.last_size ||
                      (freezing() && s.epoch != array_epoch_);
  if (!resend) return true;
  const uint32_t offset = s.base;
  if (outside_ram(offset, needed)) {
    ++counters_.draws_skipped;
    if (report_outside_ram())
      zarn_log(LogKind::unhandled, "GX: array %u outside RAM (base 0x%08X, %llu bytes): draw skipped", array, s.base,
               static_cast<unsigned long long>(needed));
    return false;
  }
  uint32_t size = static_cast<uint32_t>(std::min<uint64_t>((needed + kUploadRounding - 1) / kUploadRounding * kUploadRounding,
                                                           ram_size_ - offset));
  uint64_t pointer = reinterpret_cast<uint64_t>(ram_ + offset);
  if (freezing()) {
    Block block = freeze(array_cache_, offset, offset, size, array_epoch_, Kind::array);
    if (block) {
      if (block == array_slots_[array] && s.last_base == static_cast<int64_t>(s.base) && block->size == s.last_size) {
        s.epoch = array_epoch_;  // the renderer holds this very copy already
        return true;
      }
      pointer = reinterpret_cast<uint64_t>(block->data.get());
      size = block->size;
      hold_block(array_slots_[array], block);
      hold(block);
    }
  }
  emit_extension(static_cast<uint16_t>(stream::kLoadArrayBase + array));
  emit_u64(pointer);
  emit_u32(size);
  emit_u8(0);  // big-endian, as the game wrote it
  s.last_base = s.base;
  s.last_size = size;
  s.epoch = array_epoch_;
  ++counters_.array_uploads;
  return true;
}

}  // namespace zarn::gx
