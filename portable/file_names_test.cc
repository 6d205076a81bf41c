/*
 * Checks a table of single bytes twice: alone through name_byte_kind, and inside a three-byte name
 * through file_name_problem, so the byte rule and the refusal wording cannot drift apart
 * unnoticed.
 */
#include "portable/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::sys {
namespace {

// The bytes at the edges of the rule, and each of the nine reserved characters: their kind, and
// what a disc name holding one between two letters is refused as.
TEST(FileNames, OneRuleForTheBytesAHostFileNameCannotHold) {
  const struct {
    unsigned char byte;
    NameByte kind;
    // Null means the name is accepted; EXPECT_STREQ holds two null pointers equal and a null
    // unequal to any text.
    const char* disc_name_problem;
  } cases[] = {
      {0x00, NameByte::control, "control character in a name"},
      {0x1F, NameByte::control, "control character in a name"},
      {0x20, NameByte::allowed, nullptr},
      {0x7E, NameByte::allowed, nullptr},
      {0x7F, NameByte::control, "control character in a name"},
      {0x80, NameByte::not_ascii, "name that is not valid Shift-JIS"},
      {0xFF, NameByte::not_ascii, "name that is not valid Shift-JIS"},
      {'"', NameByte::reserved, "forbidden character in a name"},
      {'*', NameByte::reserved, "forbidden character in a name"},
      {'/', NameByte::reserved, "forbidden character in a name"},
      {':', NameByte::reserved, "forbidden character in a name"},
      {'<', NameByte::reserved, "forbidden character in a name"},
      {'>', NameByte::reserved, "forbidden character in a name"},
      {'?', NameByte::reserved, "forbidden character in a name"},
      {'\\', NameByte::reserved, "forbidden character in a name"},
      {'|', NameByte::reserved, "forbidden character in a name"},
      {'_', NameByte::allowed, nullptr},
      {'.', NameByte::allowed, nullptr},
  };
  ShiftJis converter;
  for (const auto& c : cases) {
    // The cast makes the stream print a number: an unsigned char would go out as a raw character.
    SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << int(c.byte));
    EXPECT_EQ(name_byte_kind(c.byte), c.kind);
    // The letters keep the end-of-name rules out of play: a space or dot is allowed here but
    // refused as the last character. Appending a char keeps 0x00 as well, so that name is still
    // three bytes long.
    const std::string name = std::string("a") + char(c.byte) + "b";
    const char* problem = file_name_problem(name, converter);
    EXPECT_STREQ(problem, c.disc_name_problem);
  }
}

}  // namespace
}  // namespace zarn::sys
