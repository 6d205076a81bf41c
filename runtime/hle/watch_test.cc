#include "runtime/hle/watch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "portable/testing/temp_dir.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/hle/hle_test_support.h"

namespace {

using zarn::testing::EnvGuard;

int g_native_calls;
bool counting_native(CpuContext* ctx, uint32_t) {
  ++g_native_calls;
  ctx->state.pc = ctx->state.lr;
  return true;
}

std::string hits(const CpuContext* ctx) {
  return zarn::testing::written_by([&](FILE* f) { zarn_hle_print_watch_hits(ctx, f); });
}

class Watch : public zarn::hle::test::HleTest {};

TEST(WatchList, PiecesAreHexadecimalAddressesBetweenCommasSemicolonsAndBlanks) {
  std::string rejected;
  const auto list = zarn::hle::parse_watch_list(" 80010000,0x80020004;;\t8001000C zz 1FFFFFFFF 0x", &rejected);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].address, 0x80010000u);
  EXPECT_EQ(list[1].address, 0x80020004u);
  EXPECT_EQ(list[2].address, 0x8001000Cu);
  EXPECT_EQ(rejected, "zz 1FFFFFFFF 0x");
}

// The filter sits in front of the registry's dispatch: a watched block start is counted
// whether or not a native answers it, the native still runs, and the watched addresses become
// candidates so that the run loop offers their blocks at all.
TEST_F(Watch, FilterCountsWatchedBlockStartsAndPassesThemOn) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(zarn_hle_install(ctx, 0x80010000, "replaced", counting_native));
  testing::internal::GetCapturedStderr();
  EnvGuard watch("ZARN_WATCH", "80010000 80020000");
  testing::internal::CaptureStderr();
  EXPECT_EQ(zarn_hle_start_watch(ctx), 2u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zarn hle: ZARN_WATCH: 2 addresses watched\n");
  EXPECT_EQ(ctx->hle_dispatch, zarn_hle_watch_callback);
  EXPECT_TRUE(zarn_hle_is_candidate(ctx, 0x80020000));
  EXPECT_FALSE(zarn_hle_is_candidate(ctx, 0x80020004));

  g_native_calls = 0;
  ctx->state.lr = 0x80030000;
  EXPECT_TRUE(ctx->hle_dispatch(ctx, 0x80010000));  // the native answers
  EXPECT_EQ(g_native_calls, 1);
  EXPECT_EQ(ctx->state.pc, 0x80030000u);
  EXPECT_FALSE(ctx->hle_dispatch(ctx, 0x80020000));  // no native: the block runs
  EXPECT_FALSE(ctx->hle_dispatch(ctx, 0x80020000));
  EXPECT_FALSE(ctx->hle_dispatch(ctx, 0x80020008));  // not watched
  EXPECT_EQ(hits(ctx), "hits: 80010000=1 80020000=2\n");
}

TEST_F(Watch, WithoutTheSettingNothingIsChained) {
  EnvGuard watch("ZARN_WATCH", nullptr);
  EXPECT_EQ(zarn_hle_start_watch(ctx), 0u);
  EXPECT_EQ(ctx->hle_dispatch, zarn_hle_dispatch);
  EXPECT_EQ(hits(ctx), "hits: (none)\n");
  EXPECT_FALSE(zarn_hle_watch_callback(ctx, 0x80010000));  // nothing kept to pass on to
}

}  // namespace
