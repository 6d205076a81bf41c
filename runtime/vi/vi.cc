#include "runtime/vi/vi.h"

#include <cstdio>

#include "runtime/log/log.h"
#include "runtime/os/guest_context.h"

namespace zarn::vi {

namespace {

constexpr TvMode kTvModes[10] = {
    {525, 429, 0, "NTSC INT"}, {526, 429, 0, "NTSC DS"},  {625, 432, 0, "PAL INT"},
    {624, 432, 0, "PAL DS"},   {525, 429, 0, "MPAL INT"}, {526, 429, 0, "MPAL DS"},
    {1050, 429, 0, "NTSC PRO"}, {1050, 429, 0, "NTSC 3D"}, {525, 429, 0, "GCA INT"},
    {1050, 429, 0, "GCA DS"},
};
constexpr uint32_t kRetraceInterrupt = 24;

ViState& state(os::Os& os) { return *static_cast<ViState*>(os.vi); }

uint32_t console_format(const os::Os& os) {
  uint32_t c = os.m.ram.read32(os::lowmem::kTvFormat);
  return c == 1 || c == 2 ? c : 0;
}

}  // namespace

int tv_mode_index(uint32_t mode) {
  switch (mode) {
    case 0: return 0;   case 1: return 1;   case 2: return 6;   case 3: return 7;
    case 4: return 2;   case 5: return 3;   case 8: return 4;   case 9: return 5;
    case 16: return 2;  case 17: return 3;  case 20: return 0;  case 21: return 1;
    case 24: return 8;  case 26: return 9;  default: return -1;
  }
}

const TvMode& tv_mode(int row) { return kTvModes[row < 0 || row > 9 ? 2 : row]; }

uint64_t field_unit(int row, bool progressive) {
  return uint64_t(tv_mode(row).half_line_width) * (progressive ? 18 : 36);
}
uint64_t field_length(int row, bool progressive) {
  return uint64_t(tv_mode(row).lines) * field_unit(row, progressive) / 12;
}

void set_retrace_hook(ViState& vi, RetraceHook hook, void* user) {
  vi.hook = hook;
  vi.hook_user = user;
}

void start_field_timing(ViState& vi, os::Os& os) {
  vi.os = &os;
  os.vi = &vi;
  vi.format = console_format(os);
  vi.row = tv_mode_index(vi.format * 4);
  vi.progressive = false;
  vi.unit = field_unit(vi.row, false);
  vi.length = field_length(vi.row, false);
  vi.field_start = 0;
  vi.parity = 1;
  vi.timer = os::add_native_timer(os, vi.length, field_timer, 0);
}

uint32_t current_line(const ViState& vi) {
  if (vi.unit == 0 || !vi.os) return 0;
  uint64_t now = vi.os->m.clock.now;
  uint64_t l = now > vi.field_start ? (now - vi.field_start) * 12 / vi.unit : 0;
  uint64_t last = tv_mode(vi.row).lines - 1u;
  return uint32_t(l < last ? l : last);
}

void field_timer(os::Os& os, uint64_t) {
  ViState& vi = state(os);
  vi.field_start += vi.length;
  vi.parity ^= 1;
  ++vi.fields;
  if (vi.hook) vi.hook(vi.hook_user, vi.fields, vi.parity == 1);
  if (vi.initialised && !vi.retrace_pending) {
    // The pending mark is set only once the post succeeded, so a full queue never leaves
    // the retrace blocked for good: the next field tries again.
    if (os::post_native_interrupt(os, kRetraceInterrupt, vi.field_start, retrace_interrupt, 0))
      vi.retrace_pending = true;
    else
      zarn_log(LogKind::vi, "retrace interrupt of field %llu not posted (queue full)",
               (unsigned long long)vi.fields);
  }
  vi.timer = os::add_native_timer(os, vi.field_start + vi.length, field_timer, 0);
  if (!vi.timer) zarn_log(LogKind::vi, "field timer not re-armed (timer table full): video fields stop");
}

void retrace_interrupt(os::Os& os, uint32_t, uint32_t c, uint64_t) {
  ViState& vi = state(os);
  os::Machine& m = os.m;
  vi.retrace_pending = false;
  ++vi.retraces;
  uint32_t counter = vi.r13 + uint32_t(vi.counter_offset);
  uint32_t n = m.ram.read32(counter) + 1;
  m.ram.write32(counter, n);
  uint32_t x = os::enter_interrupt_frame(os);
  if (vi.pre_callback) {
    m.r.gpr[3] = n;
    m.nested_call(vi.pre_callback);
  }
  if (vi.flush_pending && m.stop == os::Stop::none && (!vi.apply_on_odd || vi.parity == 1)) {
    vi.apply_on_odd = false;
    ++vi.flushes;
    bool changed = vi.row != vi.pending_row || vi.progressive != vi.pending_progressive;
    vi.format = vi.pending_format;
    vi.row = vi.pending_row;
    vi.progressive = vi.pending_progressive;
    vi.frame_buffer = vi.latched_frame_buffer;
    if (changed) {
      vi.unit = field_unit(vi.row, vi.progressive);
      vi.length = field_length(vi.row, vi.progressive);
      os::cancel_native_timer(os, vi.timer);
      vi.timer = os::add_native_timer(os, vi.field_start + vi.length, field_timer, 0);
      zarn_log(LogKind::vin, "video mode applied: %s (tv %u), field of %llu ticks (%.3f Hz)",
               tv_mode(vi.row).name, vi.format, (unsigned long long)vi.length,
               double(os::kTicksPerSecond) / double(vi.length));
    }
    vi.flush_pending = false;
    if (vi.si_refresh) m.nested_call(vi.si_refresh);
  }
  if (vi.post_callback && m.stop == os::Stop::none) {
    if (os.functions[os::kOSClearContext]) {
      m.r.gpr[3] = x;
      m.nested_call(os.functions[os::kOSClearContext]);
    }
    m.r.gpr[3] = n;
    m.nested_call(vi.post_callback);
  }
  if (vi.wakeup_thread && m.stop == os::Stop::none) {
    m.r.gpr[3] = vi.r13 + uint32_t(vi.queue_offset);
    m.nested_call(vi.wakeup_thread);
  }
  os::leave_interrupt_frame(os, x, c);
  if (zarn_trace_on(LogKind::vin))
    zarn_log(LogKind::vin, "retrace %u (field %llu, %s)", n, (unsigned long long)vi.fields,
             vi.parity ? "odd" : "even");
}

bool find_retrace_variables(ViState& vi, const os::GuestRam& ram, uint32_t fn) {
  bool have_counter = false, have_queue = false;
  for (uint32_t i = 0; i < 21 && fn; ++i) {
    uint32_t w = ram.read32(fn + 4 * i);
    if (!have_counter && (w >> 26) == 32 && ((w >> 16) & 31) == 13) {
      vi.counter_offset = int16_t(uint16_t(w));
      have_counter = true;
    }
    if (!have_queue && (w >> 16) == 0x386D) {
      vi.queue_offset = int16_t(uint16_t(w));
      have_queue = true;
    }
  }
  vi.variables_found = have_counter && have_queue;
  if (!vi.variables_found)
    std::fprintf(stderr,
                 "zarn native: ERROR: VIWaitForRetrace variables not found (SDK version not recognized?): "
                 "no vertical retrace, the game will stay stuck in VIWaitForRetrace\n");
  return vi.variables_found;
}

bool match_font_encode(const os::GuestRam& ram, uint32_t fn, uint32_t r13, FontEncode* out) {
  if (!fn || !ram.contains(fn, 100)) return false;
  uint32_t w0 = ram.read32(fn), w80 = ram.read32(fn + 80), w88 = ram.read32(fn + 88), w92 = ram.read32(fn + 92);
  bool ok = (w0 >> 26) == 40 && ((w0 >> 21) & 31) == 3 && ((w0 >> 16) & 31) == 13 &&  // lhz r3, d(r13)
            (w80 >> 26) == 15 && ((w80 >> 21) & 31) == 4 && ((w80 >> 16) & 31) == 0 &&  // lis r4
            (w88 >> 26) == 14 && ((w88 >> 21) & 31) == 0 && ((w88 >> 16) & 31) == 4 &&  // addi r0, r4
            (w92 >> 26) == 36 && ((w92 >> 21) & 31) == 0 && ((w92 >> 16) & 31) == 13 &&  // stw r0, d(r13)
            ram.read32(fn + 96) == 0x4E800020u;
  if (!ok) return false;
  out->encoding = r13 + uint32_t(int32_t(int16_t(uint16_t(w0))));
  out->second = r13 + uint32_t(int32_t(int16_t(uint16_t(w92))));
  out->value = (uint32_t(uint16_t(w80)) << 16) + uint32_t(int32_t(int16_t(uint16_t(w88))));
  return true;
}

bool font_encode_native(os::Os& os, const FontEncode& f) {
  os::GuestRam& ram = os.m.ram;
  uint16_t e = ram.read16(f.encoding);
  if (e == 0xFFFF) {
    bool sjis = ram.read32(os::lowmem::kTvFormat) == 0 && ram.read8(0x80000003) == 'J';
    e = sjis ? 1 : 0;
    ram.write16(f.encoding, e);
    ram.write32(f.second, f.value);
    zarn_log(LogKind::vin, "native OSGetFontEncode: %s", sjis ? "SJIS" : "ANSI");
  }
  os.m.native_return(e);
  return true;
}

// ---- natives ----------------------------------------------------------------------------

namespace {

bool ret(os::Os& os, uint32_t v) {
  os.m.native_return(v);
  return true;
}

bool n_init(os::Os& os, uint32_t) {
  ViState& vi = state(os);
  os::Machine& m = os.m;
  if (vi.initialised) return ret(os, 0);
  vi.r13 = m.r.gpr[13];
  uint32_t f = console_format(os);
  vi.format = vi.pending_format = f;
  vi.row = vi.pending_row = tv_mode_index(f * 4);
  vi.progressive = vi.pending_progressive = false;
  vi.y_origin = 0;
  vi.mode_change = vi.apply_on_odd = vi.flush_pending = false;
  vi.black = true;
  vi.pre_callback = vi.post_callback = 0;
  uint32_t counter = vi.r13 + uint32_t(vi.counter_offset), queue = vi.r13 + uint32_t(vi.queue_offset);
  m.ram.write32(counter, 0);
  uint32_t lr = m.r.lr;
  if (vi.init_thread_queue) {
    m.r.gpr[3] = queue;
    m.nested_call(vi.init_thread_queue);
  }
  if (os.functions[os::kOSUnmaskInterrupts]) {
    m.r.gpr[3] = 0x80;
    m.nested_call(os.functions[os::kOSUnmaskInterrupts]);
  } else {
    os::unmask_interrupts(os, 0x80);
  }
  m.r.lr = lr;
  vi.initialised = true;
  zarn_log(LogKind::vin, "native VIInit: %s, counter %08X, queue %08X", tv_mode(vi.row).name, counter, queue);
  return ret(os, 0);
}

bool n_configure(os::Os& os, uint32_t) {
  ViState& vi = state(os);
  os::Machine& m = os.m;
  uint32_t r = m.r.gpr[3];
  uint32_t mode = m.ram.read32(r), scan = mode & 3, t = mode >> 2;
  if (scan != vi.scan) {
    vi.mode_change = true;
    vi.scan = scan;
  }
  uint32_t c = m.ram.read32(os::lowmem::kTvFormat);
  bool ok = false;
  uint32_t e = 0;
  if ((c == 1 || c == 5) && (mode & ~0x13u) == 4) {
    ok = true;
    e = t;
  } else if (c == 0 || c == 2 || c == 6) {
    if ((mode & ~0xBu) == 0) { ok = true; e = c; }
    else if (t == 6) { ok = true; e = t; }
  }
  if (!ok) {
    std::fprintf(stderr, "zarn native: VIConfigure(): Tried to change mode from (%u) to (%u), which is forbidden\n",
                 c, t);
    m.request_stop(os::Stop::halted, "forbidden video mode");
    return ret(os, 0);
  }
  vi.pending_format = e;
  vi.y_origin = m.ram.read16(r + 12) * (scan == 1 ? 2u : 1u);
  int row = tv_mode_index(scan + 4 * e);
  if (row >= 0) vi.pending_row = row;
  vi.pending_progressive = mode == 2 || mode == 3 || mode == 26;
  zarn_log(LogKind::vin, "VIConfigure: mode %u (tv %u -> %u, %s), Y origin %u", mode, t, e,
           row >= 0 ? tv_mode(row).name : "?", vi.y_origin);
  return ret(os, 0);
}

bool n_zero(os::Os& os, uint32_t) { return ret(os, 0); }
bool n_flush(os::Os& os, uint32_t) {
  ViState& vi = state(os);
  vi.apply_on_odd |= vi.mode_change;
  vi.mode_change = false;
  vi.flush_pending = true;
  vi.latched_frame_buffer = vi.next_frame_buffer;
  return ret(os, 0);
}
bool n_set_next_frame_buffer(os::Os& os, uint32_t) {
  state(os).next_frame_buffer = os.m.r.gpr[3];
  return ret(os, 0);
}
bool n_set_black(os::Os& os, uint32_t) {
  state(os).black = os.m.r.gpr[3] != 0;
  return ret(os, 0);
}
bool n_set_pre(os::Os& os, uint32_t) {
  ViState& vi = state(os);
  uint32_t old = vi.pre_callback;
  vi.pre_callback = os.m.r.gpr[3];
  return ret(os, old);
}
bool n_set_post(os::Os& os, uint32_t) {
  ViState& vi = state(os);
  uint32_t old = vi.post_callback;
  vi.post_callback = os.m.r.gpr[3];
  return ret(os, old);
}
bool n_get_tv_format(os::Os& os, uint32_t) {
  uint32_t f = state(os).format;
  if (f == 3 || f == 6) f = 0;
  else if (f == 4) f = 1;
  return ret(os, f);
}
bool n_get_next_field(os::Os& os, uint32_t) {
  ViState& vi = state(os);
  return ret(os, (vi.y_origin & 1) ^ vi.parity ^ 1);
}
bool n_get_current_line(os::Os& os, uint32_t) { return ret(os, current_line(state(os)) / 2); }

constexpr os::NativeEntry kViNatives[] = {
    {"VIInit", "VI", n_init},
    {"VIConfigure", "VI", n_configure},
    {"VIConfigurePan", "VI", n_zero},
    {"VIGetDTVStatus", "VI", n_zero},
    {"VIFlush", "VI", n_flush},
    {"VISetNextFrameBuffer", "VI", n_set_next_frame_buffer},
    {"VISetBlack", "VI", n_set_black},
    {"VISetPreRetraceCallback", "VI", n_set_pre},
    {"VISetPostRetraceCallback", "VI", n_set_post},
    {"VIGetTvFormat", "VI", n_get_tv_format},
    {"VIGetNextField", "VI", n_get_next_field},
    {"VIGetCurrentLine", "VI", n_get_current_line},
};

}  // namespace

std::span<const os::NativeEntry> vi_natives() { return kViNatives; }

}  // namespace zarn::vi
