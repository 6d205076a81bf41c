/*
 * Runs the video field clock in CPU ticks and replaces the guest's VI functions with native ones.
 * register_vi_natives locates the guest's retrace variables, registers the natives and arms the
 * first timer; each field_timer then advances the field, runs the host hooks and, once VIInit has
 * run, posts retrace_interrupt. That handler bumps the guest's counter, calls its callbacks and
 * wakes its waiting threads. Mode changes are staged in the shared ViState: VIConfigure fills the
 * pending values, VIFlush marks them ready, and a later retrace applies them.
 */
#include "runtime/vi/vi.h"

#include <cstdio>
#include <string>

#include "runtime/cpu/native_args.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/os.h"
#include "runtime/ppc/instruction.h"

namespace zarn::vi {

namespace {

// tv_mode_index returns positions in this table, so the order of the rows must match its cases.
constexpr TvMode kTvModes[10] = {
    {525, 429, 0, "NTSC INT"}, {526, 429, 0, "NTSC DS"},  {625, 432, 0, "PAL INT"},
    {624, 432, 0, "PAL DS"},   {525, 429, 0, "MPAL INT"}, {526, 429, 0, "MPAL DS"},
    {1050, 429, 0, "NTSC PRO"}, {1050, 429, 0, "NTSC 3D"}, {525, 429, 0, "GCA INT"},
    {1050, 429, 0, "GCA DS"},
};
constexpr uint32_t kRetraceInterrupt = 24;

// Any value but 1 or 2 counts as 0, so tv_mode_index(4 * format) can only give rows 0, 2 or 4
// here, never -1.
uint32_t console_format(const CpuContext* ctx) {
  uint32_t c = GuestRam(ctx).read32(os::lowmem::kTvFormat);
  return c == 1 || c == 2 ? c : 0;
}

}  // namespace

// A mode is 4 * tv format + scan: mode 5 is tv 1, scan 1, row 3. Formats 4 and 5 have no rows of
// their own and share the PAL and NTSC ones. Unknown modes give -1.
int tv_mode_index(uint32_t mode) {
  switch (mode) {
    case 0: return 0;   case 1: return 1;   case 2: return 6;   case 3: return 7;
    case 4: return 2;   case 5: return 3;   case 8: return 4;   case 9: return 5;
    case 16: return 2;  case 17: return 3;  case 20: return 0;  case 21: return 1;
    case 24: return 8;  case 26: return 9;  default: return -1;
  }
}

// A row out of range, such as the -1 of an unknown mode, falls back to row 2 and never indexes
// outside the table.
const TvMode& tv_mode(int row) { return kTvModes[row < 0 || row > 9 ? 2 : row]; }

// The ticks of twelve table lines. Row 0 interlaced gives 429 * 36 = 15444, or 1287 ticks a line.
uint64_t field_unit(int row, bool progressive) {
  return uint64_t(tv_mode(row).half_line_width) * (progressive ? 18 : 36);
}
uint64_t field_length(int row, bool progressive) {
  // Multiplies before dividing because a progressive line is not a whole number of ticks (7722 /
  // 12 = 643.5). Row 6 progressive gives 1050 * 7722 / 12 = 675675, the same as row 0 interlaced
  // with 525 * 15444 / 12.
  return uint64_t(tv_mode(row).lines) * field_unit(row, progressive) / 12;
}

// Refuses when the table is full. Duplicates are not looked for: a pair added twice is called
// twice a field and must be removed twice. `user` is kept as a bare pointer, so it must stay valid
// until the removal.
bool add_retrace_hook(CpuContext* ctx, RetraceHook hook, void* user) {
  ViState& vi = vi_of(ctx);
  if (vi.hook_count == ViState::kMaxHooks) return false;
  vi.hooks[vi.hook_count++] = {hook, user};
  return true;
}

void remove_retrace_hook(CpuContext* ctx, RetraceHook hook, void* user) {
  ViState& vi = vi_of(ctx);
  for (uint32_t i = 0; i < vi.hook_count; ++i) {
    if (vi.hooks[i].fn != hook || vi.hooks[i].user != user) continue;
    // Closes the gap by shifting, which keeps the remaining hooks in the order they were added.
    for (uint32_t j = i + 1; j < vi.hook_count; ++j) vi.hooks[j - 1] = vi.hooks[j];
    vi.hooks[--vi.hook_count] = {};
    return;
  }
}

void start_field_timing(CpuContext* ctx) {
  ViState& vi = vi_of(ctx);
  vi.format = console_format(ctx);
  vi.row = tv_mode_index(vi.format * 4);
  vi.progressive = false;
  vi.unit = field_unit(vi.row, false);
  vi.length = field_length(vi.row, false);
  vi.field_start = 0;
  // field_timer flips the parity before using it, so the first completed period starts an even
  // field (0).
  vi.parity = 1;
  vi.timer = os::add_native_timer(ctx, vi.length, field_timer, 0);
}

uint32_t current_line(const CpuContext* ctx) {
  const ViState& vi = vi_of(ctx);
  // The unit is 0 until the timing has started; this also guards the division below.
  if (vi.unit == 0) return 0;
  uint64_t now = ctx->ticks;
  uint64_t l = now > vi.field_start ? (now - vi.field_start) * 12 / vi.unit : 0;
  uint64_t last = tv_mode(vi.row).lines - 1u;
  // Clamped because the clock can pass the end of the field before field_timer has run.
  return uint32_t(l < last ? l : last);
}

void field_timer(CpuContext* ctx, uint64_t) {
  ViState& vi = vi_of(ctx);
  // Advances by the nominal length, not to the current tick, so a late timer adds no drift.
  vi.field_start += vi.length;
  vi.parity ^= 1;
  ++vi.fields;
  // Hooks run for every field, whether or not the guest has called VIInit or takes the interrupt.
  for (uint32_t i = 0; i < vi.hook_count; ++i) vi.hooks[i].fn(vi.hooks[i].user, vi.fields, vi.parity == 1);
  // At most one retrace is outstanding: a guest that keeps interrupts off for several fields gets
  // one on return, not a burst.
  if (vi.initialised && !vi.retrace_pending) {
    // The pending mark is set only once the post succeeded, so a full queue never leaves
    // the retrace blocked for good: the next field tries again.
    if (os::post_native_interrupt(ctx, kRetraceInterrupt, vi.field_start, retrace_interrupt, 0))
      vi.retrace_pending = true;
    else
      zarn_log(LogKind::vi, "retrace interrupt of field %llu not posted (queue full)",
               (unsigned long long)vi.fields);
  }
  // Each timer arms its successor. The handle is kept because a mode change in retrace_interrupt
  // has to cancel it.
  vi.timer = os::add_native_timer(ctx, vi.field_start + vi.length, field_timer, 0);
  if (!vi.timer) zarn_log(LogKind::vi, "field timer not re-armed (timer table full): video fields stop");
}

void retrace_interrupt(CpuContext* ctx, uint32_t, uint32_t c, uint64_t) {
  ViState& vi = vi_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  // Cleared on entry, so a field that ends while the callbacks below run can post the next
  // retrace.
  vi.retrace_pending = false;
  ++vi.retraces;
  // The offset is signed; the unsigned addition wraps, which gives the right address for a
  // negative one too.
  uint32_t counter = vi.r13 + uint32_t(vi.counter_offset);
  uint32_t n = ram.read32(counter) + 1;
  ram.write32(counter, n);
  // The context address returned here is needed again by the clearing call and by
  // leave_interrupt_frame.
  uint32_t x = os::enter_interrupt_frame(ctx);
  zarn_native_call_guest(ctx, vi.pre_callback, &n, 1);
  // The callback may have stopped the CPU, in which case no more guest code runs and the flush
  // stays pending. A flush that follows a scan change also waits for an odd field.
  if (vi.flush_pending && ctx->stop_reason == StopReason::none && (!vi.apply_on_odd || vi.parity == 1)) {
    vi.apply_on_odd = false;
    ++vi.flushes;
    // Compared before the assignments below overwrite the current mode.
    bool changed = vi.row != vi.pending_row || vi.progressive != vi.pending_progressive;
    vi.format = vi.pending_format;
    vi.row = vi.pending_row;
    vi.progressive = vi.pending_progressive;
    vi.frame_buffer = vi.latched_frame_buffer;
    if (changed) {
      vi.unit = field_unit(vi.row, vi.progressive);
      vi.length = field_length(vi.row, vi.progressive);
      // field_timer has already armed the next field with the old length. That timer must go
      // before the new one is set, or both would fire; the new deadline counts from the same field
      // start.
      os::cancel_native_timer(ctx, vi.timer);
      vi.timer = os::add_native_timer(ctx, vi.field_start + vi.length, field_timer, 0);
      if (zarn_trace_on(LogKind::vin))
        zarn_log(LogKind::vin, "video mode applied: %s (tv %u), field of %llu ticks (%.3f Hz)",
                 tv_mode(vi.row).name, vi.format, (unsigned long long)vi.length,
                 double(kTicksPerSecond) / double(vi.length));
    }
    vi.flush_pending = false;
    if (vi.si_refresh) os::call_guest(ctx, vi.si_refresh);
  }
  if (vi.post_callback && ctx->stop_reason == StopReason::none) {
    // Clears the frame's context between the two callbacks, when the guest's function for it is
    // known.
    if (const uint32_t clear = os::os_function_address(ctx, os::kOSClearContext)) {
      r.gpr[3] = x;
      os::call_guest(ctx, clear);
    }
    // r3 carries the first argument and was used for the context just above, so the count is
    // loaded only now.
    r.gpr[3] = n;
    os::call_guest(ctx, vi.post_callback);
  }
  // Comes after the counter and the callbacks, so a woken thread finds both done.
  if (vi.wakeup_thread && ctx->stop_reason == StopReason::none) {
    r.gpr[3] = vi.r13 + uint32_t(vi.queue_offset);
    os::call_guest(ctx, vi.wakeup_thread);
  }
  // Runs on every path, even after a stop, to pair with enter_interrupt_frame.
  os::leave_interrupt_frame(ctx, x, c);
  if (zarn_trace_on(LogKind::vin))
    zarn_log(LogKind::vin, "retrace %u (field %llu, %s)", n, (unsigned long long)vi.fields,
             vi.parity ? "odd" : "even");
}

// Reads up to 21 instructions of the wait function and takes the first load relative to r13 as the
// counter and the first "addi r3, r13, d" as the queue. An address of 0 skips the loop and ends as
// not found.
bool find_retrace_variables(ViState& vi, const GuestRam& ram, uint32_t fn) {
  using namespace ppc;
  bool have_counter = false, have_queue = false;
  for (uint32_t i = 0; i < 21 && fn; ++i) {
    const uint32_t w = ram.read32(fn + 4 * i);
    if (!have_counter && opcode(w) == kLwz && ra(w) == 13) {
      vi.counter_offset = simm(w);
      have_counter = true;
    }
    if (!have_queue && opcode(w) == kAddi && rd(w) == 3 && ra(w) == 13) {
      vi.queue_offset = simm(w);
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

bool match_font_encode(const GuestRam& ram, uint32_t fn, uint32_t r13, FontEncode* out) {
  // 100 bytes are 25 instructions; the last one read is at offset 96.
  if (!fn || !ram.contains(fn, 100)) return false;
  using namespace ppc;
  const uint32_t w0 = ram.read32(fn), w80 = ram.read32(fn + 80), w88 = ram.read32(fn + 88), w92 = ram.read32(fn + 92);
  const bool ok = opcode(w0) == kLhz && rd(w0) == 3 && ra(w0) == 13 &&     // lhz r3, d(r13)
                  opcode(w80) == kAddis && rd(w80) == 4 && ra(w80) == 0 &&  // lis r4
                  opcode(w88) == kAddi && rd(w88) == 0 && ra(w88) == 4 &&   // addi r0, r4
                  opcode(w92) == kStw && rd(w92) == 0 && ra(w92) == 13 &&   // stw r0, d(r13)
                  ram.read32(fn + 96) == kBlr;
  if (!ok) return false;
  out->encoding = r13 + uint32_t(simm(w0));
  out->second = r13 + uint32_t(simm(w92));
  // addi sign-extends its immediate, so the upper half is one too high when the lower is negative:
  // lis 0x8035 with addi -0x7000 makes 0x80349000.
  out->value = (uimm(w80) << 16) + uint32_t(simm(w88));
  return true;
}

bool font_encode_native(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const FontEncode& f = vi_of(ctx).font;
  GuestRam ram(ctx);
  uint16_t e = ram.read16(f.encoding);
  // 0xFFFF in the guest's own variable means not determined yet. The answer is stored there, so
  // later calls skip this branch.
  if (e == 0xFFFF) {
    bool sjis = ram.read32(os::lowmem::kTvFormat) == 0 && ram.read8(0x80000003) == 'J';
    e = sjis ? 1 : 0;
    ram.write16(f.encoding, e);
    ram.write32(f.second, f.value);
    zarn_log(LogKind::vin, "native OSGetFontEncode: %s", sjis ? "SJIS" : "ANSI");
  }
  zarn_native_return(ctx, e);
  return true;
}

// ---- natives ----------------------------------------------------------------------------

namespace {

using native::ret;

bool n_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ViState& vi = vi_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  // A repeated VIInit changes nothing: counter, callbacks and staged mode survive.
  if (vi.initialised) return ret(ctx, 0);
  vi.r13 = r.gpr[13];
  uint32_t f = console_format(ctx);
  vi.format = vi.pending_format = f;
  vi.row = vi.pending_row = tv_mode_index(f * 4);
  vi.progressive = vi.pending_progressive = false;
  vi.y_origin = 0;
  vi.mode_change = vi.apply_on_odd = vi.flush_pending = false;
  vi.black = true;
  vi.pre_callback = vi.post_callback = 0;
  uint32_t counter = vi.r13 + uint32_t(vi.counter_offset), queue = vi.r13 + uint32_t(vi.queue_offset);
  ram.write32(counter, 0);
  // The guest calls below overwrite the link register, which must again hold this function's own
  // return address at the end.
  uint32_t lr = r.lr;
  if (vi.init_thread_queue) {
    r.gpr[3] = queue;
    os::call_guest(ctx, vi.init_thread_queue);
  }
  if (const uint32_t unmask = os::os_function_address(ctx, os::kOSUnmaskInterrupts)) {
    r.gpr[3] = 0x80;
    os::call_guest(ctx, unmask);
  } else {
    os::unmask_interrupts(ctx, 0x80);
  }
  r.lr = lr;
  // Set last, since field_timer posts retraces as soon as it is true and the counter and queue
  // must be ready by then.
  vi.initialised = true;
  zarn_log(LogKind::vin, "native VIInit: %s, counter %08X, queue %08X", tv_mode(vi.row).name, counter, queue);
  return ret(ctx, 0);
}

bool n_configure(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ViState& vi = vi_of(ctx);
  GuestRam ram(ctx);
  uint32_t cfg = ctx->state.gpr[3];
  // The first word of the guest's structure packs tv format and scan: 26 splits into tv 6, scan 2.
  uint32_t mode = ram.read32(cfg), scan = mode & 3, t = mode >> 2;
  if (scan != vi.scan) {
    vi.mode_change = true;
    vi.scan = scan;
  }
  uint32_t c = ram.read32(os::lowmem::kTvFormat);
  bool ok = false;
  uint32_t e = 0;
  // The mask ignores bits 0, 1 and 4, so modes 4-7 and 20-23 pass, which are tv 1 and 5 with any
  // scan.
  if ((c == 1 || c == 5) && (mode & ~0x13u) == 4) {
    ok = true;
    e = t;
  } else if (c == 0 || c == 2 || c == 6) {
    // Modes 0-3 and 8-11 pass, but the format becomes the console's own, not the requested one:
    // mode 0 on a console of format 2 gives e = 2 and row 4.
    if ((mode & ~0xBu) == 0) { ok = true; e = c; }
    else if (t == 6) { ok = true; e = t; }
  }
  if (!ok) {
    std::fprintf(stderr, "zarn native: VIConfigure(): Tried to change mode from (%u) to (%u), which is forbidden\n",
                 c, t);
    zarn_cpu_set_stop(ctx, StopReason::halted);
    return ret(ctx, 0);
  }
  vi.pending_format = e;
  // Doubled for scan 1, so the origin is then even and does not flip the answer of
  // n_get_next_field.
  vi.y_origin = ram.read16(cfg + 12) * (scan == 1 ? 2u : 1u);
  int row = tv_mode_index(scan + 4 * e);
  // A combination without a table row leaves the row staged earlier in place.
  if (row >= 0) vi.pending_row = row;
  vi.pending_progressive = mode == 2 || mode == 3 || mode == 26;
  if (zarn_trace_on(LogKind::vin))
    zarn_log(LogKind::vin, "VIConfigure: mode %u (tv %u -> %u, %s), Y origin %u", mode, t, e,
             row >= 0 ? tv_mode(row).name : "?", vi.y_origin);
  return ret(ctx, 0);
}

bool n_zero(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return ret(ctx, 0);
}
bool n_flush(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ViState& vi = vi_of(ctx);
  // Accumulates with |=, so a second flush before the retrace cannot cancel the wait for an odd
  // field.
  vi.apply_on_odd |= vi.mode_change;
  vi.mode_change = false;
  vi.flush_pending = true;
  // Latched here, so a VISetNextFrameBuffer made after the flush does not slip into it.
  vi.latched_frame_buffer = vi.next_frame_buffer;
  return ret(ctx, 0);
}
bool n_set_next_frame_buffer(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  vi_of(ctx).next_frame_buffer = ctx->state.gpr[3];
  return ret(ctx, 0);
}
bool n_set_black(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  vi_of(ctx).black = ctx->state.gpr[3] != 0;
  return ret(ctx, 0);
}
bool n_set_pre(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ViState& vi = vi_of(ctx);
  uint32_t old = vi.pre_callback;
  vi.pre_callback = ctx->state.gpr[3];
  // Returns the previous callback, which lets the guest put it back later.
  return ret(ctx, old);
}
bool n_set_post(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ViState& vi = vi_of(ctx);
  uint32_t old = vi.post_callback;
  vi.post_callback = ctx->state.gpr[3];
  return ret(ctx, old);
}
bool n_get_tv_format(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  uint32_t f = vi_of(ctx).format;
  // Reports the applied format, not the staged one, folding 3 and 6 into 0 and 4 into 1.
  if (f == 3 || f == 6) f = 0;
  else if (f == 4) f = 1;
  return ret(ctx, f);
}
bool n_get_next_field(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ViState& vi = vi_of(ctx);
  // With an even origin this is the opposite of the current parity; an odd origin inverts it.
  return ret(ctx, (vi.y_origin & 1) ^ vi.parity ^ 1);
}
bool n_get_current_line(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  // current_line counts in table lines, two to each line reported here: 524 becomes 262.
  return ret(ctx, current_line(ctx) / 2);
}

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

// ---- registration -----------------------------------------------------------------------

void register_vi_natives(CpuContext* ctx) {
  ViState& vi = vi_of(ctx);
  // Without the counter and queue nothing is replaced and no field timer starts.
  if (!find_retrace_variables(vi, GuestRam(ctx), zarn_hle_find_unique(ctx, "VIWaitForRetrace", nullptr))) return;
  // These three may be absent; their users test for zero before calling.
  vi.wakeup_thread = zarn_hle_find_unique(ctx, "OSWakeupThread", nullptr);
  vi.init_thread_queue = zarn_hle_find_unique(ctx, "OSInitThreadQueue", nullptr);
  vi.si_refresh = zarn_hle_find_unique(ctx, "SIRefreshSamplingRate", nullptr);
  os::NativeGroup& group = vi.natives = os::register_native_group(ctx, vi_natives());
  // A reference into the group, so the font function replaced below is counted in its total.
  uint32_t& n = group.replaced;
  uint32_t font_count = 0;
  uint32_t font = zarn_hle_find(ctx, "OSGetFontEncode", &font_count);
  // Replaced only when found exactly once with the expected code. r13 comes from the OS variables
  // because vi.r13 is filled only by VIInit.
  if (font_count == 1 && match_font_encode(GuestRam(ctx), font, os::os_of(ctx).vars.r13, &vi.font)) {
    if (zarn_hle_replace_in_library(ctx, "OSGetFontEncode", "OS", font_encode_native)) ++n;
  } else if (font_count) {
    std::fprintf(stderr, "zarn native: OSGetFontEncode recognized %u times or unexpected code: kept recompiled\n",
                 font_count);
  }
  // Starts here and not in VIInit, so host hooks receive fields before the guest sets up video.
  start_field_timing(ctx);
  zarn_log(LogKind::native,
           "native VI: %u functions replaced, missing: %s; %s, field of %llu ticks (%.3f Hz), retraceCount r13%+d, "
           "retraceQueue r13%+d",
           n, group.missing_text(), tv_mode(vi.row).name, (unsigned long long)vi.length,
           double(kTicksPerSecond) / double(vi.length), vi.counter_offset, vi.queue_offset);
}

void print_vi_report(const CpuContext* ctx, FILE* out) {
  if (!ctx->subsystems.vi) return;
  const ViState& vi = vi_of(ctx);
  const os::NativeGroup& g = vi.natives;
  std::fprintf(out,
               "native VI: %llu fields, %llu retraces delivered, %llu VIFlush applied; mode %s (tv %u), black %d, XFB "
               "%08X; %u functions replaced, missing: %s\n",
               (unsigned long long)vi.fields, (unsigned long long)vi.retraces, (unsigned long long)vi.flushes,
               vi.row < 0 ? "?" : tv_mode(vi.row).name, vi.format, vi.black ? 1 : 0, vi.frame_buffer, g.replaced,
               g.missing_text());
}

}  // namespace zarn::vi
