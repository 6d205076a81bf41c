// Differential programs, translated and run, against the lines qemu-ppc printed for the same
// program: the integer vectors (testdata/vectors.c: carries, overflow and summary overflow,
// record forms, shifts and rotates, compares and CR logic) and the string loads and stores
// (testdata/strings.c). The build names the program, its entry and its least number of lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/quillet/testing/harness.h"

namespace quillet::testing {
namespace {

std::map<std::string, std::string> parse(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string name, value;
  while (in >> name >> value) out[name] = value;
  return out;
}

TEST(Vectors, TranslatedResultsMatchQemu) {
  auto sym = read_symbols(std::getenv("QUILLET_VECTORS_SYMBOLS"));
  const std::string entry = std::getenv("QUILLET_VECTORS_ENTRY");
  ASSERT_TRUE(sym.count(entry) && sym.count("vec_print"));
  GuestRunner runner;
  std::string error, printed;
  ASSERT_TRUE(runner.load_dol(std::getenv("QUILLET_VECTORS_DOL"), &error)) << error;
  runner.s().gpr[1] = 0x80F00000;
  runner.serve(sym["vec_print"], [&](CpuContext* c) { printed += guest_string(c, c->state.gpr[3]); });
  ASSERT_TRUE(runner.call(sym[entry], 1u << 28, &error)) << error;
  std::ifstream f(std::getenv("QUILLET_VECTORS_EXPECTED"));
  std::string expected((std::istreambuf_iterator<char>(f)), {});
  auto want = parse(expected), got = parse(printed);
  ASSERT_GE(want.size(), std::stoul(std::getenv("QUILLET_VECTORS_MIN_LINES")));
  for (const auto& [name, value] : want) EXPECT_EQ(got[name], value) << name;
  EXPECT_EQ(got.size(), want.size());
}

}  // namespace
}  // namespace quillet::testing
