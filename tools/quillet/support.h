// The runtime entry points translated code calls, gathered in one place: the exception and
// system-instruction support, the floating-point and paired-single support, the hook-site
// host call. Generated sources reach them only through this header.
#pragma once
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/exceptions/locked_cache.h"
#include "runtime/fpu/fp_arith.h"
#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fp_estimate.h"
#include "runtime/fpu/fp_fast.h"
#include "runtime/fpu/fpscr.h"
#include "runtime/fpu/paired.h"
#include "runtime/fpu/psq.h"
