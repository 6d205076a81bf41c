// The native GXDrawCylinder: the SDK's unit cylinder (a strip for the side, a fan for each
// cap) with its vertex words written straight into the GX stream instead of one pipe store at
// a time. It stands in only for the exact compiled function: the match reads it instruction by
// instruction and takes from it the functions it calls, its state buffer and the r2 offsets of
// its constants; the native then repeats its computation step for step (the same nested calls,
// the guest's single-precision operations, the same frame contents), so the vertices are bit
// for bit those the compiled function stores. Game thread only; the state lives in GxNatives.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

namespace zarn::gx {

// The compiled function's arrays hold 100 entries, one more than the edges: larger counts are
// left to the game's own code.
inline constexpr uint32_t kCylinderMaxEdges = 99;

struct CylinderState {
  bool registered = false;
  uint32_t buffer_high = 0;  // the lis at byte 4, shifted
  uint32_t buffer = 0;       // where the vertex descriptors are saved
  int32_t format_list = 0;   // the saved attribute formats, from the buffer
  // r2 offsets of the constants.
  int32_t top = 0, angle_factor1 = 0, angle_factor2 = 0, signed_bias = 0, unsigned_bias = 0, zero = 0,
          bottom_normal = 0;
  // The guest functions it calls.
  uint32_t descriptor_save = 0, format_save = 0, descriptor_clear = 0, descriptor_set = 0, format_set = 0,
           function_x = 0, function_y = 0, begin = 0, descriptor_restore = 0, format_restore = 0;
  uint64_t calls = 0, fpu_claims = 0, failed_calls = 0;
};

// Whether the function at `address` is the expected compiled GXDrawCylinder; on success the
// context's cylinder state holds what was read from it (unchanged otherwise).
bool match_draw_cylinder(CpuContext* ctx, uint32_t address);
// The last step of the GX registration: the native installed when GXDrawCylinder is recognized
// once, the native OS runs the threads and the code matches; the outcome is logged.
void register_draw_cylinder(CpuContext* ctx);
// The native (edge count in the low byte of r3, r3 returned unchanged). Declines, leaving the
// call to the compiled function, for more than kCylinderMaxEdges edges.
bool native_draw_cylinder(CpuContext* ctx, uint32_t address);

}  // namespace zarn::gx
