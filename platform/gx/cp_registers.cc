// CP registers: matrix index, vertex descriptor, vertex attribute tables and array strides.
#include "platform/base/log.h"
#include "platform/gx/register_table.h"
#include "platform/gx/registers.h"

namespace corvane::gx {
namespace {

using detail::bits;
using detail::RegisterRow;

constexpr log::Module kLog{"corvane::gx::fifo"};

void set_format(VatEntry& e, uint32_t count, uint32_t comp_type, uint32_t frac) {
  e.count = count;
  e.comp_type = comp_type;
  e.frac = static_cast<uint8_t>(frac);
}

void matindex_a(GxContext& gx, uint32_t, uint32_t v) {
  gx.state.current_pnmtx = bits(v, 0, 6) / 3;
  gx.state.xf_written.reset(kXfMatIndexA);  // XF 0x1018 writes the same index
}

void vcd_lo(GxContext& gx, uint32_t, uint32_t v) {
  uint32_t* vcd = gx.state.vcd;
  for (uint32_t a = 0; a <= 8; ++a) vcd[a] = bits(v, a, 1);  // matrix indices: direct or none
  for (uint32_t a = kAttrPosition; a <= kAttrColor1; ++a) vcd[a] = bits(v, 9 + 2 * (a - kAttrPosition), 2);
  gx.state.vertex_size_vat = kNoVat;
}

void vcd_hi(GxContext& gx, uint32_t, uint32_t v) {
  for (uint32_t t = 0; t < 8; ++t) gx.state.vcd[kAttrTex0 + t] = bits(v, 2 * t, 2);
  gx.state.vertex_size_vat = kNoVat;
}

void vat_a(GxContext& gx, uint32_t r, uint32_t v) {
  VatEntry* f = gx.state.vat[r & 7];
  set_format(f[kAttrPosition], bits(v, 0, 1), bits(v, 1, 3), bits(v, 4, 5));
  const uint32_t normal_type = bits(v, 10, 3);
  const uint32_t normal_frac = normal_type <= 1 ? 6 : normal_type <= 3 ? 14 : 0;
  set_format(f[kAttrNormal], bits(v, 31, 1) ? 2 : bits(v, 9, 1), normal_type, normal_frac);
  set_format(f[kAttrColor0], bits(v, 13, 1), bits(v, 14, 3), 0);
  set_format(f[kAttrColor1], bits(v, 17, 1), bits(v, 18, 3), 0);
  set_format(f[kAttrTex0], bits(v, 21, 1), bits(v, 22, 3), bits(v, 25, 5));
  gx.state.vertex_size_vat = kNoVat;
}

void vat_b(GxContext& gx, uint32_t r, uint32_t v) {
  VatEntry* f = gx.state.vat[r & 7];
  set_format(f[kAttrTex0 + 1], bits(v, 0, 1), bits(v, 1, 3), bits(v, 4, 5));
  set_format(f[kAttrTex0 + 2], bits(v, 9, 1), bits(v, 10, 3), bits(v, 13, 5));
  set_format(f[kAttrTex0 + 3], bits(v, 18, 1), bits(v, 19, 3), bits(v, 22, 5));
  f[kAttrTex0 + 4].count = bits(v, 27, 1);  // its fraction is in VAT C
  f[kAttrTex0 + 4].comp_type = bits(v, 28, 3);
  gx.state.vertex_size_vat = kNoVat;
}

void vat_c(GxContext& gx, uint32_t r, uint32_t v) {
  VatEntry* f = gx.state.vat[r & 7];
  f[kAttrTex0 + 4].frac = static_cast<uint8_t>(bits(v, 0, 5));
  set_format(f[kAttrTex0 + 5], bits(v, 5, 1), bits(v, 6, 3), bits(v, 9, 5));
  set_format(f[kAttrTex0 + 6], bits(v, 14, 1), bits(v, 15, 3), bits(v, 18, 5));
  set_format(f[kAttrTex0 + 7], bits(v, 23, 1), bits(v, 24, 3), bits(v, 27, 5));
  gx.state.vertex_size_vat = kNoVat;
}

void array_base(GxContext&, uint32_t, uint32_t) {
  log::error(kLog, "CP_REG_ARRAYBASE_ID is not supported. Use GX_CORVANE_LOAD_ARRAYBASE instead.");
}

void array_stride(GxContext& gx, uint32_t r, uint32_t v) {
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
    if (s.cp_written.test(reg) && s.cp_regs[reg] == value) return;
    s.cp_written.set(reg);
    s.cp_regs[reg] = value;
  }
  s.dirty |= row.dirty;
  if (row.handler) row.handler(gx, reg, value);
}

}  // namespace corvane::gx
