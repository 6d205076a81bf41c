/*
 * Checks the backend order by giving `choose_backend` a fake attempt function that records each
 * call and succeeds only for listed attempts. No window or GPU is involved. Each case compares the
 * recorded sequence, the result and the number of software warnings, which arrive through a log
 * callback. The backend numbers are those of the Vulkan-then-Null table, so the expectations do
 * not fit the Windows order.
 */
#include "platform/gpu/fallback.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/log.h"

namespace {

using corvane::gpu::Attempt;

int g_warnings = 0;
void count_warnings(uint32_t level, const char*, const char* text, uint32_t) {
  if (level == 2 && std::string_view(text).starts_with("No usable hardware graphics adapter")) ++g_warnings;
}

TEST(BackendFallbackTest, AttemptSequences) {
  struct Case {
    const char* name;
    uint32_t requested;
    bool allow, fallback;
    std::vector<Attempt> succeed;  // attempts that would succeed
    std::vector<Attempt> expected;
    bool ok;
    int warnings;
  };
  // This build's order is Vulkan, then Null; a request outside it (D3D12) is tried first all the same.
  const Attempt d12{2, false, false}, vk{4, false, false}, null{8, false, false};
  // The CPU pass sets both flags, so these differ from `d12` and `vk` under `Attempt`'s operator==
  // and a case can let one pass succeed while the other fails.
  const Attempt d12_cpu{2, true, true}, vk_cpu{4, true, true};
  const std::vector<Case> cases = {
      {"host settings, only a CPU adapter on Vulkan", 0, false, true, {vk_cpu}, {vk, vk_cpu}, true, 1},
      {"requested Vulkan fails and is tried again in order", 4, false, false, {null}, {vk, vk, null}, true, 0},
      {"requested backend succeeds at once", 4, false, true, {vk}, {vk}, true, 0},
      {"requested first in the CPU pass", 2, false, true, {vk_cpu}, {d12, vk, d12_cpu, vk_cpu}, true, 1},
      {"everything fails: Null last", 0, false, true, {}, {vk, vk_cpu, null}, false, 1},
      {"allow software: Null stays in the first pass, no CPU pass", 0, true, true, {},
       {{4, true, false}, {8, true, false}}, false, 0},
      {"no fallback: Null is tried in order", 0, false, false, {null}, {vk, null}, true, 0},
  };
  for (const Case& c : cases) {
    // Reset for each case, since the counter is global and a warning from one case would otherwise
    // count in the next.
    g_warnings = 0;
    corvane::log::configure(count_warnings, 0);
    std::vector<Attempt> tried;
    auto result = corvane::gpu::choose_backend(c.requested, c.allow, c.fallback, [&](const Attempt& a) {
      tried.push_back(a);
      return std::find(c.succeed.begin(), c.succeed.end(), a) != c.succeed.end();
    });
    corvane::log::configure(nullptr, 0);
    EXPECT_EQ(tried, c.expected) << c.name;
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (result) {
      // The search stops at the first success, so the returned attempt must be the last one
      // recorded.
      EXPECT_EQ(*result, tried.back()) << c.name;
    }
    EXPECT_EQ(g_warnings, c.warnings) << c.name;
  }
}

TEST(BackendFallbackTest, BuildOrder) {
  size_t count = 0;
  const uint32_t* order = corvane_get_backends(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::vector<uint32_t>(order, order + 2), (std::vector<uint32_t>{4, 8}));
  // The count is optional, and the same static table is returned on every call.
  EXPECT_EQ(corvane_get_backends(nullptr), order);
}

}  // namespace
