// Test support: a real CpuContext with guest RAM, plus bit-pattern helpers for tables.
#pragma once
#include <bit>
#include <cstdint>

#include "runtime/exceptions/exceptions_test_support.h"

namespace zarn::fpu::test {

inline double D(uint64_t b) { return std::bit_cast<double>(b); }
inline uint64_t B(double d) { return std::bit_cast<uint64_t>(d); }

// The same CPU set-up as the exception tests.
using FpuTest = exceptions::test::ExceptionsTest;

}  // namespace zarn::fpu::test
