/*
 * Feeds the parsers small hand-written texts, then checks that describe fills its text fields on
 * the machine running the test.
 */
#include "platform/base/system_info.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane::system_info;

TEST(SystemInfoTest, ParsesProcFiles) {
  // The second entry wins, and the spaces at its end are trimmed.
  EXPECT_EQ(cpu_model_from_cpuinfo("processor\t: 0\nmodel name\t: First CPU\n\nprocessor\t: 1\n"
                                   "model name\t: Second CPU  \n"),
            "Second CPU");
  EXPECT_EQ(cpu_model_from_cpuinfo("processor : 0\n"), "Unknown");
  EXPECT_EQ(memory_mib_from_meminfo("MemFree: 10 kB\nMemTotal:       16384000 kB\n"), 16000u);
  // The key is there but its value has no digits, so the result is unset and not 0.
  EXPECT_FALSE(memory_mib_from_meminfo("MemTotal: lots\n"));
  EXPECT_FALSE(memory_mib_from_meminfo(""));
  EXPECT_EQ(pretty_name_from_os_release("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(pretty_name_from_os_release("ID=x\n"), "");
}

TEST(SystemInfoTest, DescribesThisMachine) {
  Description d = describe();
  // The values differ between machines, so only their presence is checked. Memory is left out
  // because it may be unset.
  EXPECT_FALSE(d.cpu_model.empty());
  EXPECT_FALSE(d.architecture.empty());
  EXPECT_FALSE(d.os.empty());
}

}  // namespace
