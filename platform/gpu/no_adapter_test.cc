// With no Vulkan driver installed (the ICD list points nowhere), start-up of one Vulkan attempt
// fails cleanly with the reason logged, instead of crashing or taking the Null adapter, and Dawn's
// own message about it arrives through the instance's logging callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/gpu/context.h"
#include "platform/gpu/testing/headless.h"

namespace {

std::vector<std::string> g_errors, g_warnings;
void collect(uint32_t level, const char*, const char* text, uint32_t) {
  if (level >= 3) g_errors.push_back(text);
  if (level == 2) g_warnings.push_back(text);
}

TEST(GpuNoAdapterTest, VulkanAttemptFailsWithOneErrorLine) {
  corvane::log::configure(collect, 0);
  EXPECT_FALSE(corvane::gpu::test_support::start_headless(16, 16));
  corvane::log::configure(nullptr, 0);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_TRUE(g_errors[0].starts_with("Failed to create adapter:")) << g_errors[0];
  EXPECT_EQ(g_errors[0].find('\n'), std::string::npos);
  EXPECT_FALSE(corvane::gpu::ready());
  // Dawn's own account of the missing driver reaches the platform log through the instance.
  bool dawn_said_why = false;
  for (const std::string& w : g_warnings) dawn_said_why |= w.starts_with("WebGPU message: vkCreateInstance failed");
  EXPECT_TRUE(dawn_said_why);
  corvane::gpu::shutdown();
}

}  // namespace
