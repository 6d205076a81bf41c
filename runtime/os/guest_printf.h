// The guest's printf: a format string in guest RAM with its arguments read as the PowerPC
// EABI passes them (argument registers, or a guest va_list). Guest text is never handed to the
// host printf as a format: each conversion is rebuilt from its parsed fields with the host
// length modifier of the argument actually fetched, width and precision are clamped, and the
// pieces go through snprintf.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_ram.h"

namespace zarn::os {

class GuestVarArgs {
 public:
  // Arguments in the call's own registers, the first at r(3 + gpr_index) and f(1 + fpr_index);
  // the overflow area at r1 + 8.
  static GuestVarArgs registers(const CpuContext* ctx, uint32_t gpr_index, uint32_t fpr_index = 0);
  // A guest va_list at `address`.
  static GuestVarArgs va_list(const CpuContext* ctx, uint32_t address);

  uint32_t next32();
  uint64_t next64();
  double next_double();

 private:
  explicit GuestVarArgs(const CpuContext* ctx) : ctx_(ctx) {}
  const CpuContext* ctx_;
  bool from_registers_ = true;
  uint32_t gpr_ = 0, fpr_ = 0, overflow_ = 0, save_area_ = 0;
};

inline constexpr size_t kGuestPrintfCapacity = 4096;
// Formats the guest format at `format` (empty when it is not a valid guest string).
std::string format_guest_printf(const CpuContext* ctx, uint32_t format, GuestVarArgs& args);

// Copies a zero-terminated guest string of at most `max` characters; false when `address`
// has bit 31 clear or lies outside RAM.
bool read_guest_string(const GuestRam& ram, uint32_t address, size_t max, std::string* out);

}  // namespace zarn::os
