/*
 * Checks printable_bytes on nine mixed bytes, the length given because of the zero inside.
 */
#include "portable/node_table.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::portable {
namespace {

TEST(NodeTable, PrintableBytesEscapeTheRest) {
  EXPECT_EQ(printable_bytes(std::string("ZT\0\x01\x7F\x83\\ e", 9)), "ZT\\x00\\x01\\x7F\\x83\\x5C e");
}

}  // namespace
}  // namespace zarn::portable
