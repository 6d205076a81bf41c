/*
 * Multiplies, then adds, in a function compiled apart from its callers.
 */
#include "runtime/fpu/fp_contract_probe.h"

namespace zarn::fpu {
double unfused_multiply_add(double a, double b, double c) { return a * b + c; }
}  // namespace zarn::fpu
