// The native GX functions of one guest machine: the GX stream, the natives' copy of the SDK's
// GX state, the locations of the game's GX library, and the frame that every native runs at
// its start and end. The object belongs to whoever built the machine (the runtime main's
// NativeState, or a test) and is reached through ctx->subsystems.gx. Natives are NativeFns:
// they read r3 up (floats from f1 up), write into the stream and the state, and end with
// native_return, which hands the whole blocks to the sink and takes the common native-return
// step. Game thread only, no locks.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/native_args.h"
#include "runtime/gx/draw_cylinder.h"
#include "runtime/gx/gx_stream.h"
#include "runtime/gx/native_gx_state.h"
#include "runtime/gx/pipe_commands.h"
#include "runtime/gx/sdk_locations.h"

namespace zarn::gx {

// What the host's MMIO write handler receives as its user pointer: the context comes first.
struct GatherPipeUser {
  CpuContext* ctx = nullptr;
};

// Argument values outside their range, reported once per native and argument.
struct ArgumentReports {
  std::vector<std::pair<const char*, const char*>> reported;  // (native, argument) literals
};

struct GxNatives {
  GxStream stream;
  NativeGxState state;
  SdkLocations sdk;
  GatherPipeUser pipe;
  PipeCommand pipe_command;  // the game's own command through the pipe, outside a draw
  ArgumentReports arguments;
  CylinderState cylinder;
  int8_t tev_color_trace = -1;  // ZARN_GX_TEV_COLOR_TRACE once read: 0 off, 1 on
};

inline GxNatives& gx_of(const CpuContext* ctx) { return *ctx->subsystems.gx; }

// One native under its SDK name.
struct GxNativeEntry {
  const char* name;
  NativeFn fn;
};

// Integer argument i (r3 + i) and floating-point argument i (f1 + i); claim_fpu first.
using native::arg;
using native::farg;

// A float as the SDK converts it to an unsigned word: 0 below 0 and for NaN (which the SDK's
// conversion leaves undefined), 0xFFFFFFFF from 2^32 up, else truncated.
inline uint32_t float_to_u32(float x) {
  if (!(x >= 0.0f)) return 0;
  if (x >= 4294967296.0f) return 0xFFFFFFFFu;
  return uint32_t(x);
}

// ---- The native frame ----------------------------------------------------------------------
// Before a native reads float registers: when MSR.FP is clear and the native OS runs the
// threads, the lazy FPU switch happens now, at the current PC.
void claim_fpu(CpuContext* ctx);
// A draw that still expects bytes is closed (its missing bytes are reported, the first 8 times,
// never filled in).
void close_open_draw(CpuContext* ctx);
// Every native starts with one of these two: the native convention's enter, and for most
// natives the frame start that closes an unfinished draw.
GxNatives& native_enter(CpuContext* ctx);
inline GxNatives& frame_start(CpuContext* ctx) {
  GxNatives& g = native_enter(ctx);
  close_open_draw(ctx);
  return g;
}
// A native ends: whole blocks to the sink, r3 = value, pc = LR through the common
// native-return step. Always true (the native handled the call).
bool native_return(CpuContext* ctx, uint32_t value);

// A BP write of a native: clears the no-BP-since-XF flag, as nearly every BP write does.
inline void write_bp(GxNatives& g, uint32_t word) {
  stream_put_bp(g.stream, word);
  g.state.no_bp_since_xf = 0;
}

// Whether `value` is below `limit`; when it is not, "native GX: %s: %s %u out of range" is
// logged (kind unhandled), once per native and argument (both string literals).
bool argument_in_range(GxNatives& g, const char* native, const char* argument, uint32_t value, uint32_t limit);
// The same line for a value the caller found out of range; always false.
bool report_argument(GxNatives& g, const char* native, const char* argument, uint32_t value);

}  // namespace zarn::gx
