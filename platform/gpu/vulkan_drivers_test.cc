// The Vulkan driver choice on its own: the user's variables win, the machine's drivers come
// next, and only without an adapter of theirs does the installed software driver take over
// (when its file exists).
#include "platform/gpu/vulkan_drivers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "portable/testing/temp_dir.h"

namespace {

using corvane::gpu::choose_vulkan_drivers;
using corvane::gpu::VulkanDrivers;

class VulkanDriverChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VK_ICD_FILENAMES");
    unsetenv("VK_DRIVER_FILES");
    std::ofstream(icd) << "{}\n";
  }
  void TearDown() override {
    unsetenv("VK_ICD_FILENAMES");
    unsetenv("VK_DRIVER_FILES");
  }
  // A probe that finds `machine` adapters until VK_ICD_FILENAMES names the installed file.
  std::function<std::vector<std::string>()> probe(std::vector<std::string> machine) {
    return [this, machine] {
      ++probes;
      const char* v = std::getenv("VK_ICD_FILENAMES");
      if (v && icd == v) return std::vector<std::string>{"llvmpipe (Vulkan, CPU)"};
      return machine;
    };
  }
  zarn::testing::TempDir tmp;
  std::string icd = tmp.path() + "/icd.json";
  int probes = 0;
};

TEST_F(VulkanDriverChoiceTest, TheMachinesOwnAdapterKeepsTheEnvironmentAsItIs) {
  const auto c = choose_vulkan_drivers(probe({"Radeon (Vulkan, discrete GPU)"}), icd);
  EXPECT_EQ(c.drivers, VulkanDrivers::machine);
  EXPECT_EQ(c.adapters, std::vector<std::string>{"Radeon (Vulkan, discrete GPU)"});
  EXPECT_EQ(std::getenv("VK_ICD_FILENAMES"), nullptr);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(describe(c), "Vulkan drivers: the machine's own: Radeon (Vulkan, discrete GPU)");
}

TEST_F(VulkanDriverChoiceTest, WithoutAnAdapterOfTheMachinesTheInstalledDriverIsUsed) {
  const auto c = choose_vulkan_drivers(probe({}), icd);
  EXPECT_EQ(c.drivers, VulkanDrivers::installed);
  ASSERT_NE(std::getenv("VK_ICD_FILENAMES"), nullptr);
  EXPECT_EQ(std::getenv("VK_ICD_FILENAMES"), icd);
  EXPECT_EQ(c.adapters, std::vector<std::string>{"llvmpipe (Vulkan, CPU)"});
  EXPECT_EQ(probes, 2);
  EXPECT_NE(describe(c).find("using the software renderer that the set-up installed (" + icd + ")"),
            std::string::npos);
}

TEST_F(VulkanDriverChoiceTest, AMissingInstalledFileChangesNothing) {
  for (const std::string& file : {tmp.path() + "/missing.json", std::string(), tmp.path()}) {
    SCOPED_TRACE(file);
    const auto c = choose_vulkan_drivers(probe({}), file);
    EXPECT_EQ(c.drivers, VulkanDrivers::none);
    EXPECT_EQ(std::getenv("VK_ICD_FILENAMES"), nullptr);
  }
}

TEST_F(VulkanDriverChoiceTest, TheUsersVariablesWin) {
  for (const char* name : {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"}) {
    SCOPED_TRACE(name);
    TearDown();
    setenv(name, "/users/own.json", 1);
    const auto c = choose_vulkan_drivers(probe({}), icd);
    EXPECT_EQ(c.drivers, VulkanDrivers::user_choice);
    EXPECT_EQ(c.detail, std::string(name) + "=/users/own.json");
    EXPECT_STREQ(std::getenv(name), "/users/own.json");
  }
  // An empty value names nothing: the machine's drivers are asked as without it.
  TearDown();
  setenv("VK_ICD_FILENAMES", "", 1);
  EXPECT_EQ(choose_vulkan_drivers(probe({}), icd).drivers, VulkanDrivers::installed);
}

}  // namespace
