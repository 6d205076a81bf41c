// Test support: a fixture whose tests share one private Xvfb display of W x H pixels, started
// once for the test suite and stopped after it (private_display.h). Each test fails at once
// when the server did not start. Main thread.
#pragma once
#include <gtest/gtest.h>

#include "platform/entry/testing/private_display.h"

namespace corvane::testing {

template <int W, int H>
class DisplaySuite : public ::testing::Test {
 protected:
  static constexpr int kScreenWidth = W, kScreenHeight = H;
  static void SetUpTestSuite() { display_ = new PrivateDisplay(W, H); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(display_->ok()) << "Xvfb did not start"; }
  static inline PrivateDisplay* display_ = nullptr;
};

}  // namespace corvane::testing
