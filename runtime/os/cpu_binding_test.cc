#include "runtime/os/cpu_binding.h"

#include <gtest/gtest.h>

#include "runtime/cpu/run_loop.h"
#include "runtime/os/guest_context.h"

namespace zarn::os {
namespace {

void record(Os& os, uint32_t number, uint32_t, uint64_t) { os.m.r.gpr[20] = number; }

TEST(CpuBinding, MirrorsTheContextAndDeliversThroughTheRunLoopHook) {
  static CpuContext ctx;  // large: static storage, as the runtime main keeps it
  ASSERT_TRUE(zarn_cpu_create(&ctx, 0, nullptr));
  zarn_cpu_set_clock_mode(&ctx, 1);
  Os& os = bound_os(&ctx);
  ctx.state.gpr[1] = 0x80300000;
  ctx.state.pc = 0x80004000;
  ctx.state.msr = 0x9032;
  ctx.cycles = 12 * 500;
  zarn_cpu_update_time_base(&ctx);
  sync_in(&ctx, os.m);
  EXPECT_EQ(os.m.clock.now, 500u);
  EXPECT_EQ(os.m.r.pc, 0x80004000u);
  os.m.ram.write32(lowmem::kCurrentContext, 0x80200000);
  for (uint32_t i = 0; i < kOsFunctionCount; ++i) os.functions[i] = 0x80100000 + 0x10 * i;
  ASSERT_TRUE(setup_native_interrupts(os));
  post_native_interrupt(os, 24, 400, record, 0);
  sync_out(&ctx, os.m);
  EXPECT_EQ(ctx.interrupt_deadline, 400u);
  EXPECT_EQ(ctx.state.ram_base[0x200000 + ctx::kGpr + 4 * 1], 0u);
  // The run loop's view: a due deadline with EE set calls the hook, which saves the context
  // in guest RAM and runs the handler.
  ctx.interrupt_hook = [](CpuContext* c) {
    Os& o = bound_os(c);
    sync_in(c, o.m);
    o.m.call_guest = nullptr;  // no guest code in this test
    deliver_native_interrupt(o);
    sync_out(c, o.m);
  };
  deliver_interrupts(&ctx);
  EXPECT_EQ(ctx.state.gpr[20], 24u);
  EXPECT_EQ(ctx.interrupt_deadline, kNoDeadline);
  EXPECT_EQ(os.m.ram.read32(0x80200000 + ctx::kSrr0), 0x80004000u);
  EXPECT_EQ(ctx.state.gpr[1], 0x80300000u - 24);
  zarn_cpu_destroy(&ctx);
}

}  // namespace
}  // namespace zarn::os
