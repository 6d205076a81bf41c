// CP registers: matrix index, vertex descriptor, vertex attribute tables and array strides.
#include "platform/base/log.h"
#include "platform/gx/register_table.h"
#include "platform/gx/registers.h"
#include "platform/gx/vertex_format.h"

namespace corvane::gx {
namespace {

using detail::bits;
using detail::RegisterRow;

// Applies CP register writes: load_cp_reg finds the register's row in a 256-entry table, drops a
// repeated value, stores a new one, adds the row's dirty bits and calls its handler, which decodes
// the value into GxState. Handlers that change the vertex layout also set vertex_size_vat to
// kNoVat, because the size of a vertex may have changed.
constexpr log::Module kLog{"corvane::gx::fifo"};

void matindex_a(GxContext& gx, uint32_t, uint32_t v) {
  // The field counts matrix rows, three to a matrix: 30 selects matrix 10.
  gx.state.current_pnmtx = bits(v, 0, 6) / 3;
  gx.state.xf_written.reset(kXfMatIndexA);  // XF 0x1018 writes the same index
}

void vcd_lo(GxContext& gx, uint32_t, uint32_t v) {
  decode_vcd_low(v, gx.state.vcd);
  gx.state.vertex_size_vat = kNoVat;
}

void vcd_hi(GxContext& gx, uint32_t, uint32_t v) {
  decode_vcd_high(v, gx.state.vcd);
  gx.state.vertex_size_vat = kNoVat;
}

void vat_a(GxContext& gx, uint32_t r, uint32_t v) {
  decode_vat_a(v, gx.state.vat[r & 7]);
  gx.state.vertex_size_vat = kNoVat;
}

void vat_b(GxContext& gx, uint32_t r, uint32_t v) {
  decode_vat_b(v, gx.state.vat[r & 7]);
  gx.state.vertex_size_vat = kNoVat;
}

void vat_c(GxContext& gx, uint32_t r, uint32_t v) {
  decode_vat_c(v, gx.state.vat[r & 7]);
  gx.state.vertex_size_vat = kNoVat;
}

void array_base(GxContext&, uint32_t, uint32_t) {
  log::error(kLog, "CP_REG_ARRAYBASE_ID is not supported. Use GX_CORVANE_LOAD_ARRAYBASE instead.");
}

void array_stride(GxContext& gx, uint32_t r, uint32_t v) {
  // Stride registers start at the position array: 0xBC is array 21. Only the low 8 bits count.
  gx.state.arrays[r - 0xB0 + kAttrPosition].stride = static_cast<uint8_t>(bits(v, 0, 8));
}

constexpr std::array<RegisterRow, 256> make_table() {
  std::array<RegisterRow, 256> t{};
  using detail::set_rows;
  set_rows(t, kCpMatIndexA, kCpMatIndexA, matindex_a, kDirtyVertexData);
  set_rows(t, 0x50, 0x50, vcd_lo, kDirtyPipeline);
  set_rows(t, 0x60, 0x60, vcd_hi, kDirtyPipeline);
  set_rows(t, 0x70, 0x77, vat_a, kDirtyPipeline);
  set_rows(t, 0x80, 0x87, vat_b, kDirtyPipeline);
  set_rows(t, 0x90, 0x97, vat_c, kDirtyPipeline);
  set_rows(t, 0xA0, 0xAF, array_base, 0, true);
  set_rows(t, 0xB0, 0xBF, array_stride, kDirtyPipeline);
  return t;
}
constexpr std::array<RegisterRow, 256> kTable = make_table();

}  // namespace

void load_cp_reg(GxContext& gx, uint8_t reg, uint32_t value) {
  GxState& s = gx.state;
  const RegisterRow& row = kTable[reg];
  // Rows that act on every write are neither stored nor marked written.
  if (!row.always) {
    // Testing the written mark first lets a first write through even if it equals the initial
    // content.
    if (s.cp_written.test(reg) && s.cp_regs[reg] == value) return;
    s.cp_written.set(reg);
    s.cp_regs[reg] = value;
  }
  s.dirty |= row.dirty;
  // A register without a handler is still stored.
  if (row.handler) row.handler(gx, reg, value);
}

}  // namespace corvane::gx
