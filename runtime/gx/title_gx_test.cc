// The GX registration on the test title's own code: its main.dol is loaded and recognised, the
// native OS takes charge, then the GX step locates the SDK's variables and tables (checked
// against the title's symbols) and installs the natives; what it reports missing is exactly
// what the stand-in GX library lacks.
#include <gtest/gtest.h>

#include <string>

#include "runtime/cpu/native_bridge.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"
#include "runtime/gx/registration.h"
#include "runtime/gx/testing/title_machine.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log_capture.h"
#include "runtime/os/registration.h"

namespace zarn::gx {
namespace {

using testing::TitleMachine;

TEST(TitleGx, LocatesTheSdksVariablesAndTables) {
  TitleMachine m;
  ASSERT_TRUE(locate_sdk_state(m.ctx));
  const SdkLocations& sdk = m.natives.sdk;
  EXPECT_EQ(sdk.sda_base, m.os->vars.r13);
  EXPECT_EQ(sdk.var(sdk.draw_done_flag), m.symbol("__GXDrawDone"));
  EXPECT_EQ(sdk.var(sdk.draw_done_callback), m.symbol("__GXDrawDoneCB"));
  EXPECT_EQ(sdk.var(sdk.finish_queue), m.symbol("__GXFinishQueue"));
  EXPECT_EQ(sdk.var(sdk.cpu_fifo), m.symbol("__GXCPUFifo"));
  EXPECT_EQ(sdk.var(sdk.gp_fifo), m.symbol("__GXGPFifo"));
  EXPECT_EQ(sdk.var(sdk.fifo_init_thread), m.symbol("__GXCurrentThread"));
  EXPECT_EQ(sdk.var(sdk.fifo_init_word), m.symbol("__GXOverflowSuspend"));
  EXPECT_EQ(sdk.var(sdk.version), m.symbol("__GXVersion"));
  EXPECT_EQ(sdk.fifo_object, m.symbol("__GXFifoObj"));
  EXPECT_EQ(sdk.tex_region_table, m.symbol("__GXTexRegionTable"));
  EXPECT_EQ(sdk.tev_op_tables, m.symbol("__GXTevOpTables"));
  EXPECT_EQ(sdk.ras_channel_table, m.symbol("__GXRasChanTable"));
  EXPECT_EQ(sdk.pixel_format_table, m.symbol("__GXPixelFormatTable"));
}

TEST(TitleGx, ReplacesWhatTheStandInHasAndListsTheRestAsMissing) {
  TitleMachine m;
  zarn::testing::LogCapture log;
  register_natives(m.ctx);
  const SdkLocations& sdk = m.natives.sdk;
  ASSERT_TRUE(sdk.installed);
  for (const char* fn : {"GXInitFifoBase", "__GXInitGX", "OSRegisterVersion", "__OSSetInterruptHandler",
                         "OSInitThreadQueue", "OSWakeupThread", "OSGetCurrentThread", "PPCMfhid2", "PPCMtwpar",
                         "PPCMthid2", "GXWaitDrawDone", "__GXDefaultTexRegionCallback"})
    EXPECT_NE(zarn_hle_find_unique(m.ctx, fn, nullptr), 0u) << fn;
  EXPECT_EQ(sdk.init_gx, m.symbol("__GXInitGX"));
  EXPECT_EQ(sdk.wait_draw_done, m.symbol("GXWaitDrawDone"));
  EXPECT_EQ(sdk.finish_interrupt_handler, m.symbol("GXFinishInterruptHandler"));
  EXPECT_EQ(sdk.default_tlut_region_callback, m.symbol("__GXDefaultTlutRegionCallback"));

  // Every name the stand-in has is recognised once, where its symbol is, and replaced; the
  // missing list holds exactly the others, in registration order.
  uint32_t present = 0;
  std::string missing;
  for (auto group : {first_group_names(), vertex_group_names(), texture_group_names()}) {
    for (const char* name : group) {
      if (zarn_hle_catalog_size(m.ctx, name) == 0) {
        missing += missing.empty() ? name : std::string(" ") + name;
        continue;
      }
      ++present;
      uint32_t count = 0;
      EXPECT_EQ(zarn_hle_find(m.ctx, name, &count), m.symbol(name)) << name;
      EXPECT_EQ(count, 1u) << name;
      const HleReplacement* e = zarn_hle_table_find(m.ctx, m.symbol(name));
      EXPECT_TRUE(e && e->native == find_native(name)) << name;
    }
  }
  // The shape group: the stand-in's cylinder is the compiled function the native expects.
  ++present;
  const HleReplacement* cylinder = zarn_hle_table_find(m.ctx, m.symbol("GXDrawCylinder"));
  EXPECT_TRUE(cylinder && cylinder->native == native_draw_cylinder);
  EXPECT_STREQ(zarn_hle_gx_missing(m.ctx), missing.c_str());
  EXPECT_EQ(zarn_hle_gx_replaced(m.ctx), present);
  EXPECT_EQ(log.count("native GX: " + std::to_string(present) + " functions replaced, missing: " +
                      (missing.empty() ? "none" : missing) + "; DrawDone r13"),
            1)
      << log.text();
}

TEST(TitleGx, EveryRegisteredNameHasANative) {
  for (auto group : {first_group_names(), vertex_group_names(), texture_group_names()})
    for (const char* name : group) EXPECT_NE(find_native(name), nullptr) << name;
}

TEST(TitleGx, ALibraryWithoutItsTablesIsLeftToTheGame) {
  // GXSetTevOp's lis at byte 4 replaced by a nop: the TEV tables cannot be located.
  TitleMachine m([](TitleMachine& t) { GuestRam(t.ctx).write32(t.symbol("GXSetTevOp") + 4, 0x60000000); });
  ::testing::internal::CaptureStderr();
  register_natives(m.ctx);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("zarn native GX: GXSetTevOp tables not found\n"), std::string::npos) << err;
  EXPECT_NE(err.find("zarn native GX: ERROR: variables or tables of the SDK GX not found (SDK version not "
                     "recognized?): drawing cannot be replaced\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(m.natives.sdk.installed);
  EXPECT_EQ(zarn_hle_gx_replaced(m.ctx), 0u);
  EXPECT_EQ(zarn_hle_table_find(m.ctx, m.symbol("GXBegin")), nullptr);
}

TEST(TitleGx, AGameWithoutTheGxLibraryRegistersNothing) {
  os::testing::TestMachine m;
  GxNatives natives;
  m.ctx->subsystems.gx = &natives;
  zarn::testing::LogCapture log;
  register_natives(m.ctx);
  EXPECT_EQ(log.count("native GX: GX library not recognized (GXInit/GXBegin absent)"), 1);
  EXPECT_FALSE(natives.sdk.installed);
  EXPECT_EQ(zarn_hle_table_count(m.ctx), 0u);
}

}  // namespace
}  // namespace zarn::gx
