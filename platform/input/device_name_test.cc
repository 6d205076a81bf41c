/*
 * Checks replaced characters, names that pass unchanged, and refusal of adjacent dots.
 */
#include "platform/input/device_name.h"

#include <gtest/gtest.h>

namespace corvane::input {
namespace {

TEST(DeviceName, FileNamePartStaysInItsFolder) {
  EXPECT_EQ(file_name_part("a/b\\c:d\r"), std::optional<std::string>("a_b_c_d_"));
  EXPECT_EQ(file_name_part("ok name"), std::optional<std::string>("ok name"));
  EXPECT_EQ(file_name_part("."), std::optional<std::string>("."));
  EXPECT_FALSE(file_name_part(".."));
  // Replacement runs first and gives "_.._x", which still holds the two dots.
  EXPECT_FALSE(file_name_part("/../x"));
}

}  // namespace
}  // namespace corvane::input
