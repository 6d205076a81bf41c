#include "tools/quillet/translate.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The hook list holds only addresses that begin a hook site in the translation; any other
// address of [hle.hooks] is named in a build warning instead, so the runtime registry still
// warns that a native there is not compiled with a hook.
TEST(Translate, HookListHoldsOnlyCompiledHookSites) {
  DolImage dol;
  dol.entry = 0x80003100;
  dol.text.push_back({0x80003100, {0x38600001, 0x38800002, 0x4E800020}});  // li; li; blr
  BuildInfo build;
  build.config.hooks = {0x80003100, 0x80003104, 0x80005000, 0x81800000};
  Translation t = translate(dol, build, {1, true});
  EXPECT_NE(t.tables.find("const uint32_t kHooks[] = {0x80003100u, 0x80003104u, };"), std::string::npos) << t.tables;
  EXPECT_NE(t.tables.find("    kHooks,\n    2,\n"), std::string::npos) << t.tables;
  EXPECT_EQ(t.tables.find("80005000"), std::string::npos);
  ASSERT_EQ(t.warnings.size(), 2u);
  EXPECT_NE(t.warnings[0].find("80005000"), std::string::npos) << t.warnings[0];
  EXPECT_NE(t.warnings[1].find("81800000"), std::string::npos) << t.warnings[1];
  EXPECT_NE(t.shards[0].find("zarn_cpu_host_call(ctx, 0x80003104u)"), std::string::npos);
}

}  // namespace
}  // namespace quillet
