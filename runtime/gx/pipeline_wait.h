// The pipeline wait: when the host wants complete images, the game thread waits at the end of
// each image (and, in the strictest mode, before each EFB-to-texture copy) until the renderer's
// queue of pipelines to compile is empty. The bridge is flushed first, so every pipeline the
// frame's draws need has been queued before the first look at the count. The wait is bounded:
// after kPipelineWaitLimit seconds it is abandoned with a log line, and the pipelines still
// queued then are not waited for again (a pipeline that never compiles stalls one image, not
// every image) until the queue falls below that number.
//
// Threads: game thread. The count is written by the renderer's compile thread and only read
// here (acquire loads).
#pragma once
#include <cstdint>

struct CpuContext;

namespace zarn::gx {

class FifoBridge;

inline constexpr double kPipelineWaitLimit = 30.0;

// What the host keeps for its final report and its image timing, and the wait's own state.
struct PipelineWait {
  double limit_seconds = kPipelineWaitLimit;
  uint64_t waits = 0;
  double wait_seconds = 0;
  uint64_t copy_waits = 0;  // of those, waits before an EFB-to-texture copy
  double copy_wait_seconds = 0;
  uint64_t copy_flushes = 0;  // flushes at EFB-to-texture copies
  double copy_flush_seconds = 0;
  uint64_t waited_ns = 0;
  uint64_t abandoned = 0;
  uint32_t stuck = 0;  // queued pipelines at the last abandoned wait; 0: none
};

// The renderer's count of pipelines queued for compilation.
uint32_t queued_pipelines();
// Polls the count every 200 microseconds until it is at most `target`, at most `limit` seconds;
// returns the seconds waited (0.0 when it was at the target at once). An abandoned wait logs
// "pipelines: wait abandoned after %.1f s (%u queued)".
double wait_pipelines(double limit, uint32_t target = 0);
// Flushes the bridge, then waits as above, counts the wait, re-bases the emulated clock of
// `ctx` (null: none) so the wait is not taken as emulated time, and logs it with the image
// number (`image` + 1) under the platform trace bit.
void flush_and_wait_pipelines(FifoBridge& bridge, CpuContext* ctx, PipelineWait& wait, uint64_t image,
                              bool at_efb_copy);

}  // namespace zarn::gx
