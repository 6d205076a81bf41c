// The PAD and SI registration against recognition: what the scan found is replaced by name,
// what it did not find is listed as missing, and the summary line says both.
#include <gtest/gtest.h>

#include "runtime/cpu/native_bridge.h"
#include "runtime/hle/hle_test_support.h"
#include "runtime/log/log_capture.h"
#include "runtime/pad/pad_natives.h"

namespace zarn::pad {
namespace {

class PadRegistration : public zarn::hle::test::HleTest {
 protected:
  void SetUp() override {
    HleTest::SetUp();
    ctx->subsystems.pad = &pad;
  }
  PadState pad;
};

TEST_F(PadRegistration, ReplacesWhatRecognitionFoundAndListsTheRest) {
  // Functions start after a blr: li r3, 0; blr, then li r9, 0x51; blr.
  constexpr uint32_t kRead = 0x80010004, kSiInit = 0x8001000C;
  zarn::hle::test::write_words(ctx, kRead - 4, {0x4E800020, 0x38600000, 0x4E800020, 0x39200051, 0x4E800020});
  catalog_ = {zarn::hle::test::entry_for(ctx, "PADRead", kRead, 8),
              zarn::hle::test::entry_for(ctx, "SIInit", kSiInit, 8)};
  use_catalog();
  zarn_hle_scan_range(ctx, kRead - 4, 20, "DOL");

  zarn::testing::LogCapture log;
  pad.missing = "stale";
  zarn_pad_register_natives(ctx);
  EXPECT_EQ(pad.replaced, 2u);
  EXPECT_EQ(pad.missing,
            "PADInit PADReset PADRecalibrate PADControlMotor PADSetSpec PADSetSamplingCallback SISetSamplingRate "
            "SIRefreshSamplingRate");
  EXPECT_EQ(log.count("[native] native PAD: 2 functions replaced, missing: PADInit PADReset "), 1) << log.text();
  ASSERT_NE(zarn_hle_table_find(ctx, kRead), nullptr);
  EXPECT_EQ(zarn_hle_table_find(ctx, kRead)->native, pad_natives()[3].fn);
  ASSERT_NE(zarn_hle_table_find(ctx, kSiInit), nullptr);
  EXPECT_EQ(zarn_hle_table_find(ctx, kSiInit)->native, pad_natives()[7].fn);
}

}  // namespace
}  // namespace zarn::pad
