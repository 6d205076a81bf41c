// Test support: a real CpuContext with guest RAM, plus bit-pattern helpers for tables.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>

#include "runtime/cpu/cpu_context.h"
#include "runtime/exceptions/exceptions.h"

namespace zarn::fpu::test {

inline double D(uint64_t b) { return std::bit_cast<double>(b); }
inline uint64_t B(double d) { return std::bit_cast<uint64_t>(d); }

class FpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<CpuContext>();
    ASSERT_TRUE(zarn_cpu_create(ctx_.get(), 0, nullptr));
    ctx = ctx_.get();
    s = &ctx->state;
    zarn_cpu_install_exception_support(ctx);
  }
  void TearDown() override { zarn_cpu_destroy(ctx); }

  std::unique_ptr<CpuContext> ctx_;
  CpuContext* ctx = nullptr;
  PpcState* s = nullptr;
};

}  // namespace zarn::fpu::test
