// Test support: a real CpuContext with the exception support installed and stderr captured.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/exceptions/exceptions.h"

namespace zarn::exceptions::test {

class ExceptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<CpuContext>();
    ASSERT_TRUE(zarn_cpu_create(ctx_.get(), 0, nullptr));
    ctx = ctx_.get();
    s = &ctx->state;
    zarn_cpu_install_exception_support(ctx);
  }
  void TearDown() override { zarn_cpu_destroy(ctx); }
  void clear_pending() {
    s->pending_exceptions = 0;
    s->program_cause = 0;
  }

  std::unique_ptr<CpuContext> ctx_;
  CpuContext* ctx = nullptr;
  PpcState* s = nullptr;
};

}  // namespace zarn::exceptions::test
