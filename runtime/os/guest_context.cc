#include "runtime/os/guest_context.h"

namespace zarn::os {

void save_exception_context(Machine& m, uint32_t c) {
  GuestRam& ram = m.ram;
  for (int i = 0; i < 32; ++i) ram.write32(c + ctx::kGpr + 4 * i, m.r.gpr[i]);
  ram.write32(c + ctx::kCr, m.r.cr);
  ram.write32(c + ctx::kLr, m.r.lr);
  ram.write32(c + ctx::kCtr, m.r.ctr);
  ram.write32(c + ctx::kXer, m.r.xer);
  ram.write32(c + ctx::kSrr0, m.r.pc);
  ram.write32(c + ctx::kSrr1, m.r.msr);
  for (int i = 1; i < 8; ++i) ram.write32(c + ctx::kGqr + 4 * i, m.r.gqr[i]);
  ram.write16(c + ctx::kState, uint16_t(ram.read16(c + ctx::kState) | ctx::kStateExc));
}

bool Machine::nested_call(uint32_t address) {
  ++nested_calls;
  if (!call_guest || address == 0) {
    ++nested_failures;
    return false;
  }
  ++nested_depth;
  bool ok = call_guest(*this, address);
  --nested_depth;
  if (!ok) ++nested_failures;
  return ok;
}

}  // namespace zarn::os
