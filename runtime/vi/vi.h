// The video interface without video hardware: a native timer fires once per emulated field
// at the exact field rate of the configured TV mode, calls the host's retrace hooks and posts
// interrupt 24, whose handler reproduces the SDK's retrace handler on the game's variables.
// The natives keep the mode and frame-buffer state that the game configures; the state is the
// machine's ViState (ctx->subsystems.vi). Game thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/os/natives.h"

namespace zarn::vi {

struct TvMode {
  uint16_t lines;
  uint16_t half_line_width;
  uint32_t zero;
  const char* name;
};
// Row of the SDK's VI mode number (TV format x 4 + scan mode); -1 when there is none.
int tv_mode_index(uint32_t mode);
const TvMode& tv_mode(int row);  // rows below 0 read as row 2
uint64_t field_unit(int row, bool progressive);
uint64_t field_length(int row, bool progressive);

// The host's per-field step: user pointer, field number, odd field.
using RetraceHook = void (*)(void* user, uint64_t field, bool odd);

// OSGetFontEncode: accepted only when the game's function has the expected shape (lhz r3 from
// r13 at 0, lis r4 at 80, addi r0 from r4 at 88, stw r0 to r13 at 92, blr at 96); the state
// keeps what the shape says.
struct FontEncode {
  uint32_t encoding = 0;  // guest address of the encoding halfword
  uint32_t second = 0;    // guest address of the second variable
  uint32_t value = 0;     // what the game's lis/addi build for it
};

struct ViState {
  uint32_t format = 0, pending_format = 0, scan = 0, y_origin = 0;
  int row = 0, pending_row = 0;
  bool progressive = false, pending_progressive = false;
  bool mode_change = false, apply_on_odd = false, flush_pending = false, black = true;
  uint32_t frame_buffer = 0, next_frame_buffer = 0, latched_frame_buffer = 0;
  uint32_t pre_callback = 0, post_callback = 0;
  uint64_t unit = 0, length = 0, field_start = 0, fields = 0;
  uint32_t parity = 1;
  uint32_t timer = 0;
  bool retrace_pending = false, initialised = false;
  // Found at registration: the game's r13, the retrace counter and queue offsets, functions.
  uint32_t r13 = 0;
  int32_t counter_offset = 0, queue_offset = 0;
  bool variables_found = false;
  uint32_t wakeup_thread = 0, init_thread_queue = 0, si_refresh = 0;
  uint64_t retraces = 0, flushes = 0;
  os::NativeGroup natives;  // what the registration replaced, for the final report
  // The host's per-field steps, called in the order they were added.
  struct Hook {
    RetraceHook fn = nullptr;
    void* user = nullptr;
  };
  static constexpr uint32_t kMaxHooks = 4;
  Hook hooks[kMaxHooks];
  uint32_t hook_count = 0;
  FontEncode font;
};

// The video state of the machine `ctx` belongs to; the machine must have one.
inline ViState& vi_of(const CpuContext* ctx) { return *ctx->subsystems.vi; }

// Adds a host per-field step (false when kMaxHooks are in place); removes the one added with
// the same function and user pointer.
bool add_retrace_hook(CpuContext* ctx, RetraceHook hook, void* user);
void remove_retrace_hook(CpuContext* ctx, RetraceHook hook, void* user);
// Starts field timing from the console's TV format (0x800000CC).
void start_field_timing(CpuContext* ctx);
uint32_t current_line(const CpuContext* ctx);
void field_timer(CpuContext* ctx, uint64_t data);
void retrace_interrupt(CpuContext* ctx, uint32_t number, uint32_t context, uint64_t data);
// Scans VIWaitForRetrace for the retrace counter (first lwz rX, d(r13)) and the retrace
// queue (first addi r3, r13, d) in its first 21 words; false when either is missing.
bool find_retrace_variables(ViState& vi, const GuestRam& ram, uint32_t wait_for_retrace);

bool match_font_encode(const GuestRam& ram, uint32_t fn, uint32_t r13, FontEncode* out);
// The OSGetFontEncode native on the shape vi_of(ctx).font describes.
bool font_encode_native(CpuContext* ctx, uint32_t address);

// Natives of library "VI".
std::span<const os::NativeEntry> vi_natives();

// The VI step of the start-up registration: the retrace variables, the natives of library
// "VI" and OSGetFontEncode, and field timing from the console's TV format.
void register_vi_natives(CpuContext* ctx);
// "native VI: ..." of the final report: fields, retraces, VIFlush, the mode and the natives.
void print_vi_report(const CpuContext* ctx, FILE* out);

}  // namespace zarn::vi
