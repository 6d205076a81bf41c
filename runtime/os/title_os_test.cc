// The locators and registrations on the test title's own code: its main.dol is loaded into a
// CPU context, recognised against the SDK catalog, and the native OS takes charge.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

#include "runtime/boot/dol_loader.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/hle/finders.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/os/alarms.h"
#include "runtime/os/registration.h"

namespace zarn::os {
namespace {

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
  DolLoadInfo info;
  ASSERT_TRUE(zarn_boot_load_dol(GuestRam(&ctx), dol.data(), dol.size(), &info));
  zarn_hle_scan_module(&ctx, info.text_address, info.text_size, 7, "DOL");
  setup_native_interrupts(&ctx);
  ASSERT_TRUE(register_thread_natives(&ctx));
  const SchedulerVars& v = os.vars;
  EXPECT_NE(v.r13, 0u);
  // The game's small-data base is set for every later r13-relative finder (GX, audio).
  EXPECT_EQ(zarn_hle_sda_base(&ctx), v.r13);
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
  for (uint32_t i = 0; i < kOsFunctionCount; ++i) EXPECT_NE(os_function_address(&ctx, i), 0u) << i;
  // What other subsystems' natives call: the game's own function, and nothing past the table.
  EXPECT_EQ(os_function_address(&ctx, kOSUnmaskInterrupts), zarn_native_find(&ctx, "__OSUnmaskInterrupts"));
  EXPECT_EQ(os_function_address(&ctx, kOsFunctionCount), 0u);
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
