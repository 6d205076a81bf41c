// The backend names and what this build offers: players get auto and the hardware backends of
// the platform layer's list; the test-all flag opens the other names, and a name outside the
// list is still refused.
#include "host/backend_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zarn::platform;

TEST(BackendChoice, NamesParseAsOfferedOrWithTheTestFlag) {
  struct Case {
    const char* text;
    int offered, without_flag, with_flag;
  } cases[] = {
      {"auto", 0, 0, 0},       {"D3D12", 2, 2, 2},     {"Vulkan", 4, 4, 4},   {" vulkan", -1, -1, -1},
      {"vulkan ", -1, -1, -1}, {"null", -1, -1, 8},    {"NULL", -1, -1, 8},   {"d3d11", -1, -1, 1},
      {"metal", -1, -1, 3},    {"opengles", -1, -1, 6}, {"webgpu", -1, -1, 7}, {"", -1, -1, -1},
      {nullptr, -1, -1, -1},   {"vulkan2", -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(parse_offered_backend_name(c.text), c.offered);
    EXPECT_EQ(parse_backend_name(c.text, false), c.without_flag);
    EXPECT_EQ(parse_backend_name(c.text, true), c.with_flag);
  }
  EXPECT_STREQ(backend_name(9), "?");
  EXPECT_STREQ(backend_label(9), "?");
  EXPECT_STREQ(backend_label(8), "null (no picture)");
}

TEST(BackendChoice, AvailabilityFollowsTheBuildList) {
  const std::vector<uint32_t> linux_list{4, 8};
  const std::vector<uint32_t> windows_list{2, 4, 1, 8};
  for (bool test_all : {false, true}) {
    SCOPED_TRACE(test_all ? "test-all" : "players");
    EXPECT_TRUE(backend_available(0, test_all, {}));
    EXPECT_TRUE(backend_available(4, test_all, linux_list));
    EXPECT_FALSE(backend_available(2, test_all, linux_list));  // offered, but not on this system
    EXPECT_TRUE(backend_available(2, test_all, windows_list));
    EXPECT_EQ(backend_available(8, test_all, linux_list), test_all);
    EXPECT_EQ(backend_available(1, test_all, windows_list), test_all);
    EXPECT_FALSE(backend_available(3, test_all, linux_list));  // parses with the flag, not in any list
    EXPECT_FALSE(backend_available(9, test_all, windows_list));
  }
  // This build's own list: Vulkan for players, nothing Windows-only.
  EXPECT_EQ(offered_backend_names("|"), "auto|vulkan");
  EXPECT_EQ(offered_hardware_backends(), std::vector<uint32_t>{4});
}

TEST(BackendChoice, OptionOfThisLaunch) {
  EXPECT_EQ(backend_option(), nullptr);
  set_backend_option("auto");
  ASSERT_NE(backend_option(), nullptr);
  EXPECT_STREQ(backend_option(), "auto");
  set_backend_option(nullptr);
  EXPECT_EQ(backend_option(), nullptr);
}

}  // namespace
