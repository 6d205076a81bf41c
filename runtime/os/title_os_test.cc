// The locators and registrations on the test title's own code: its main.dol is loaded into a
// CPU context, recognised against the SDK catalog, and the native OS takes charge.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/os/alarms.h"
#include "runtime/os/registration.h"

namespace zarn::os {
namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t o) {
  return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | b[o + 3];
}

TEST(TitleOs, SchedulerVariablesAreFoundAndTheNativesInstalled) {
  const char* path = std::getenv("ZARN_TITLE_DOL");
  ASSERT_TRUE(path && *path);
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::vector<uint8_t> dol((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(dol.size(), 0x100u);
  static CpuContext ctx;
  ASSERT_TRUE(zarn_cpu_create(&ctx, 0, nullptr));
  hle::Hle hle;
  Os os;
  ctx.subsystems.hle = &hle;
  ctx.subsystems.os = &os;
  zarn_hle_init(&ctx, false);
  std::vector<ScanRange> text;
  for (int i = 0; i < 18; ++i) {
    uint32_t off = be32(dol, 4 * i), addr = be32(dol, 0x48 + 4 * i), size = be32(dol, 0x90 + 4 * i);
    if (!size) continue;
    ASSERT_LE(uint64_t(off) + size, dol.size());
    ASSERT_LE(uint64_t(addr & 0x3FFFFFFF) + size, ctx.state.ram_size);
    std::copy_n(dol.begin() + off, size, ctx.state.ram_base + (addr & 0x3FFFFFFF));
    if (i < 7) text.push_back({addr, size & ~3u});
  }
  zarn_hle_scan_sections(&ctx, text.data(), uint32_t(text.size()), "DOL");
  setup_native_interrupts(&ctx);
  ASSERT_TRUE(register_thread_natives(&ctx));
  const SchedulerVars& v = os.vars;
  EXPECT_NE(v.r13, 0u);
  // The three counters are distinct small-data words (within 32 KiB of r13); the run queue and
  // the idle context lie in RAM.
  for (uint32_t a : {v.run_queue_bits, v.run_queue_hint, v.reschedule, v.switch_callback})
    EXPECT_LT(a - (v.r13 - 0x8000), 0x10000u) << std::hex << a;
  EXPECT_NE(v.run_queue_bits, v.run_queue_hint);
  EXPECT_NE(v.run_queue_hint, v.reschedule);
  EXPECT_TRUE(GuestRam(&ctx).contains(v.run_queue, 256));
  EXPECT_TRUE(GuestRam(&ctx).contains(v.idle_context, 712));
  EXPECT_NE(v.os_exit_thread, 0u);
  EXPECT_NE(v.save_fpu, 0u);
  EXPECT_NE(v.receive_message, 0u);
  EXPECT_NE(v.fpscr_enable, 0u);
  EXPECT_TRUE(os.native_active);
  for (uint32_t i = 0; i < kOsFunctionCount; ++i) EXPECT_NE(os.functions[i], 0u) << i;
  register_system_natives(&ctx);
  EXPECT_NE(os.interrupt_table_var, 0u);
  EXPECT_NE(os.set_exception_handler, 0u);
  register_alarm_natives(&ctx);
  EXPECT_NE(os.alarms.queue, 0u);
  EXPECT_EQ(ctx.native_exception_hook != nullptr, true);
  zarn_cpu_destroy(&ctx);
}

}  // namespace
}  // namespace zarn::os
