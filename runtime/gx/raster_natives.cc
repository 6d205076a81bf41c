// Raster and pixel state natives: pixel-engine synchronisation and the performance counters.
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"

namespace zarn::gx {

namespace {

constexpr uint32_t kXfMetric = 0x06;
constexpr uint8_t kCpMetric = 0x20;
constexpr uint32_t kBpMetric0a = 0x23000000, kBpMetric0b = 0x24000000, kBpMetric1 = 0x67000000;
constexpr uint32_t kMetric0Xf[10] = {627, 330, 363, 132, 198, 528, 594, 561, 429, 462};
constexpr uint32_t kMetric0Bp[23] = {  // selections 11-33
    0x2300AE7F, 0x23008E7F, 0x23009E7F, 0x23001E7F, 0x2300AC3F, 0x2300AC7F, 0x2300ACBF, 0x2300ACFF,
    0x2300AD3F, 0x2300AD7F, 0x2300ADBF, 0x2300ADFF, 0x2300AE3F, 0x2300A27F, 0x2300A67F, 0x2300AA7F,
    0x2402C0C6, 0x2402C16B, 0x2402C0E7, 0x2402C108, 0x2402C129, 0x2402C14A, 0x2402C1AD};
constexpr uint32_t kMetric1Bp[9] = {66, 132, 99, 297, 331, 397, 463, 529, 594};  // selections 0-8
constexpr uint32_t kMetric1Cp[8] = {2, 3, 4, 5, 6, 7, 9, 8};                     // selections 9-16

void set_cp_metric(GxNatives& g, uint32_t code) {
  g.state.cp_metric = with_field(g.state.cp_metric, 4, 4, code);
  stream_put_cp(g.stream, kCpMetric, g.state.cp_metric);
}

void metric0_off(GxNatives& g, uint32_t m) {
  if (m == 34 || m <= 10) stream_put_xf(g.stream, kXfMetric, 0);
  else if (m <= 26) write_bp(g, kBpMetric0a);
  else if (m <= 33) write_bp(g, kBpMetric0b);
}
void metric1_off(GxNatives& g, uint32_t m) {
  if (m == 21 || m < 9) write_bp(g, kBpMetric1);
  else if (m <= 16) set_cp_metric(g, 0);
}
void metric0_on(GxNatives& g, uint32_t m) {
  if (m <= 9) stream_put_xf(g.stream, kXfMetric, kMetric0Xf[m]);
  else if (m == 10) stream_put_xf(g.stream, kXfMetric, 339);
  else if (m == 34) stream_put_xf(g.stream, kXfMetric, 33);
  else if (m <= 33) write_bp(g, kMetric0Bp[m - 11]);
}
void metric1_on(GxNatives& g, uint32_t m) {
  if (m <= 8) write_bp(g, kBpMetric1 | kMetric1Bp[m]);
  else if (m == 21) write_bp(g, kBpMetric1 | 0x21);
  else if (m <= 16) set_cp_metric(g, kMetric1Cp[m - 9]);
}

bool n_set_gp_metric(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  NativeGxState& s = g.state;
  const uint32_t m0 = arg(ctx, 0), m1 = arg(ctx, 1);
  argument_in_range(g, "GXSetGPMetric", "counter 0", m0, 35);
  argument_in_range(g, "GXSetGPMetric", "counter 1", m1, 23);
  metric0_off(g, s.metric0);
  metric1_off(g, s.metric1);
  metric0_on(g, m0);
  metric1_on(g, m1);
  s.metric0 = m0;
  s.metric1 = m1;
  return native_return(ctx, 0);
}

bool n_clear_gp_metric(CpuContext* ctx, uint32_t) {
  native_enter(ctx);
  return native_return(ctx, 0);
}

bool n_pix_mode_sync(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  write_bp(g, g.state.pe_control);
  return native_return(ctx, 0);
}

}  // namespace

std::span<const GxNativeEntry> raster_natives() {
  static constexpr GxNativeEntry kNatives[] = {
      {"GXPixModeSync", n_pix_mode_sync},
      {"GXSetGPMetric", n_set_gp_metric},
      {"GXClearGPMetric", n_clear_gp_metric},
  };
  return kNatives;
}

}  // namespace zarn::gx
