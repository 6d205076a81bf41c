// Test helper: runs a step expected to fail and returns its code and message.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "extractor/report.h"

namespace ostrum::testing {

inline std::pair<int, std::string> failure_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const Failure& failure) {
    return {int(failure.code), failure.message};
  }
  return {0, "(no failure)"};
}

}  // namespace ostrum::testing
