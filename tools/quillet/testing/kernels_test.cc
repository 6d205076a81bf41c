// The title's compute kernels, translated and run, against the results qemu-ppc recorded for
// the same object code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "tools/quillet/testing/harness.h"

namespace quillet::testing {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> expected_lines() {
  std::ifstream f(env("QUILLET_KERNELS_EXPECTED"));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("kernel ", 0) == 0) lines.push_back(line + "\n");
  }
  return lines;
}

class Kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    symbols_ = read_symbols(env("QUILLET_TITLE_SYMBOLS"));
    std::string error;
    ASSERT_TRUE(runner_.load_dol(env("QUILLET_TITLE_DOL"), &error)) << error;
    for (const char* name : {"kernel_print", "int_kernels_run", "fp_kernels_run", "_SDA_BASE_", "_SDA2_BASE_",
                             "_stack_addr"}) {
      ASSERT_TRUE(symbols_.count(name)) << name;
    }
    runner_.s().gpr[1] = symbols_["_stack_addr"] - 64;
    runner_.s().gpr[2] = symbols_["_SDA2_BASE_"];
    runner_.s().gpr[13] = symbols_["_SDA_BASE_"];
    runner_.serve(symbols_["kernel_print"], [this](CpuContext* c) { printed_ += guest_string(c, c->state.gpr[3]); });
  }

  std::vector<std::string> run(const char* fn) {
    printed_.clear();
    std::string error;
    EXPECT_TRUE(runner_.call(symbols_[fn], 1u << 30, &error)) << error;
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < printed_.size()) {
      size_t q = printed_.find('\n', p);
      if (q == std::string::npos) q = printed_.size() - 1;
      lines.push_back(printed_.substr(p, q - p + 1));
      p = q + 1;
    }
    return lines;
  }

  GuestRunner runner_;
  std::map<std::string, uint32_t> symbols_;
  std::string printed_;
};

TEST_F(Kernels, IntegerKernelsMatchQemu) {
  std::vector<std::string> want = expected_lines();
  std::vector<std::string> got = run("int_kernels_run");
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]);
}

TEST_F(Kernels, FloatingPointKernelsMatchQemuBitForBit) {
  std::vector<std::string> want = expected_lines();
  size_t int_lines = run("int_kernels_run").size();
  std::vector<std::string> got = run("fp_kernels_run");
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(int_lines + got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[int_lines + i]);
}

}  // namespace
}  // namespace quillet::testing
