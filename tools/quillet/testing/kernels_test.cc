// The title's compute kernels, translated and run, against the results qemu-ppc recorded for
// the same object code.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/fpu/paired.h"
#include "tools/quillet/testing/harness.h"

namespace quillet::testing {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // A std::string must not be built from a null pointer, so an unset variable becomes an empty
  // string.
  return v ? v : "";
}

std::vector<std::string> expected_lines() {
  std::ifstream f(env("QUILLET_KERNELS_EXPECTED"));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(f, line)) {
    // getline drops the newline; it is put back because the lines that run() returns keep theirs.
    if (line.rfind("kernel ", 0) == 0) lines.push_back(line + "\n");
  }
  return lines;
}

// Loads the title afresh for each test, since the test framework builds a new fixture every time.
// Tests call run() with a kernel group's symbol and compare the returned lines with their part of
// the expected list.
class Kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    symbols_ = read_symbols(env("QUILLET_TITLE_SYMBOLS"));
    std::string error;
    ASSERT_TRUE(runner_.load_dol(env("QUILLET_TITLE_DOL"), &error)) << error;
    for (const char* name : {"kernel_print", "int_kernels_run", "fp_kernels_run", "switch_kernels_run", "_SDA_BASE_",
                             "_SDA2_BASE_", "_stack_addr"}) {
      // Checked up front because operator[] on the map would quietly insert a missing name with
      // address 0.
      ASSERT_TRUE(symbols_.count(name)) << name;
    }
    // The kernels are called directly, so the registers that startup code would set are filled in
    // here: r1 is the stack, r2 and r13 the small data bases. The 64 bytes left above r1 give the
    // callee room to save LR in its caller's frame.
    runner_.s().gpr[1] = symbols_["_stack_addr"] - 64;
    runner_.s().gpr[2] = symbols_["_SDA2_BASE_"];
    runner_.s().gpr[13] = symbols_["_SDA_BASE_"];
    runner_.serve(symbols_["kernel_print"], [this](CpuContext* c) { printed_ += guest_string(c, c->state.gpr[3]); });
  }

  // Returns what one guest call printed, cut into lines that keep their newline. A last piece
  // without one is still returned: "a\nbc" gives "a\n" and then "bc".
  std::vector<std::string> run(const char* fn) {
    printed_.clear();
    std::string error;
    // An EXPECT, since the fatal ASSERT form cannot be used in a function that returns a value.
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
  // The expected list goes on with the later groups, so fewer lines are fine here; more would
  // index past its end.
  ASSERT_LE(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]);
}

TEST_F(Kernels, FloatingPointKernelsMatchQemuBitForBit) {
  std::vector<std::string> want = expected_lines();
  // The integer group comes first in the expected list, so its line count is where the
  // floating-point lines begin.
  size_t int_lines = run("int_kernels_run").size();
  std::vector<std::string> got = run("fp_kernels_run");
  ASSERT_FALSE(got.empty());
  ASSERT_LE(int_lines + got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[int_lines + i]);
}

// The interpreter, whose every instruction goes through a jump table kept inside its chunk.
TEST_F(Kernels, SwitchKernelsMatchQemu) {
  std::vector<std::string> want = expected_lines();
  size_t before = run("int_kernels_run").size() + run("fp_kernels_run").size();
  std::vector<std::string> got = run("switch_kernels_run");
  ASSERT_FALSE(got.empty());
  // Equality here, unlike the other two tests: the three groups together must account for the
  // whole list.
  ASSERT_EQ(before + got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[before + i]);
}

// The title's paired-single kernel (no qemu oracle): the words it stores against the same
// operations done by the support functions on a context of their own, and against the
// values the title records for itself.
TEST_F(Kernels, PairedSingleKernelFollowsTheSupportFunctions) {
  // SetUp does not require this symbol, so it is checked before its first use.
  ASSERT_TRUE(symbols_.count("title_paired_kernel"));
  const float in[6] = {1.5f, -2.25f, 3.0f, 0.5f, 4.0f, 8.0f};
  // The six input words take 24 bytes and the twelve results 48, so buffers 0x100 apart do not
  // meet.
  const uint32_t kIn = 0x80200000, kOut = 0x80200100;
  CpuContext* c = runner_.ctx();
  for (int i = 0; i < 6; ++i) mem_write32(c, kIn + 4 * i, std::bit_cast<uint32_t>(in[i]));
  runner_.s().gpr[3] = kIn;
  runner_.s().gpr[4] = kOut;
  std::string error;
  ASSERT_TRUE(runner_.call(symbols_["title_paired_kernel"], 100, &error)) << error;

  auto ref = std::make_unique<CpuContext>();
  PpcState& r = ref->state;
  for (int i = 0; i < 3; ++i) {
    // Pairs go to registers 1 to 3: (1.5, -2.25), (3.0, 0.5) and (4.0, 8.0). The results below
    // fill registers 4 to 9, the order in which they are compared.
    r.ps0[1 + i] = in[2 * i];
    r.ps1[1 + i] = in[2 * i + 1];
  }
  ppc_ps_add(ref.get(), 4, 1, 2);
  ppc_ps_mul(ref.get(), 5, 1, 2);
  ppc_ps_madd(ref.get(), 6, 1, 2, 3, false, false);
  ppc_ps_sum0(ref.get(), 7, 1, 2, 3);
  // Done by hand, this pairs the second half of register 1 with the first half of register 2,
  // giving (-2.25, 3.0).
  r.ps0[8] = r.ps1[1];
  r.ps1[8] = r.ps0[2];
  ppc_ps_madd(ref.get(), 9, 3, 1, 2, true, true);
  std::ifstream f(std::string(env("ZARN_SOURCE_DIR")) + "/testtitle/main/paired_expected.txt");
  std::vector<uint32_t> recorded;
  std::string word, index, value;
  while (f >> word >> index >> value) recorded.push_back(static_cast<uint32_t>(std::stoul(value, nullptr, 16)));
  for (int i = 0; i < 12; ++i) {
    // Two words per register: word 5 is the second half of register 6.
    int reg = 4 + i / 2;
    uint32_t want = std::bit_cast<uint32_t>(static_cast<float>(i % 2 ? r.ps1[reg] : r.ps0[reg]));
    uint32_t got = mem_read32(c, kOut + 4 * i);
    EXPECT_EQ(got, want) << i;
    // The recorded values count only when exactly twelve were read; otherwise the support
    // functions are the one reference.
    if (recorded.size() == 12) {
      EXPECT_EQ(got, recorded[i]) << i;
    }
  }
}

}  // namespace
}  // namespace quillet::testing
