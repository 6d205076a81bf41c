// The interrupt-mask natives, __OSInterruptInit, set-up and the statistics line.
#include <cinttypes>
#include <cstdio>

#include "runtime/os/guest_context.h"
#include "runtime/os/natives.h"

namespace zarn::os {

namespace {

bool n_mask(Os& os, uint32_t) {
  os.m.native_return(mask_interrupts(os, os.m.r.gpr[3]));
  return true;
}
bool n_unmask(Os& os, uint32_t) {
  os.m.native_return(unmask_interrupts(os, os.m.r.gpr[3]));
  return true;
}
bool n_interrupt_init(Os& os, uint32_t) {
  Machine& m = os.m;
  if (os.interrupt_table_var) m.ram.write32(os.interrupt_table_var, lowmem::kHandlerTable);
  for (uint32_t i = 0; i < 32; ++i) m.ram.write32(lowmem::kHandlerTable + 4 * i, 0);
  m.ram.write32(lowmem::kOsMask, 0);
  m.ram.write32(lowmem::kUserMask, 0);
  mask_interrupts(os, 0xFFFFFFE0u);
  if (os.external_interrupt_handler && os.set_exception_handler) {
    m.r.gpr[3] = 4;
    m.r.gpr[4] = os.external_interrupt_handler;
    m.nested_call(os.set_exception_handler);
  }
  m.r.pc = m.r.lr;
  return true;
}

constexpr NativeEntry kInterruptNatives[] = {
    {"__OSMaskInterrupts", "OS", n_mask},
    {"__OSUnmaskInterrupts", "OS", n_unmask},
    {"__OSInterruptInit", "OS", n_interrupt_init},
};

}  // namespace

std::span<const NativeEntry> interrupt_natives() { return kInterruptNatives; }

bool setup_native_interrupts(Os& os) {
  if (os.interrupts_set_up) return true;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!os.functions[i]) {
      std::fprintf(stderr, "zarn native: OS functions missing, the native interrupts will not be delivered\n");
      return false;
    }
  }
  update_interrupt_deadline(os);
  os.interrupts_set_up = true;
  return true;
}

void print_interrupt_statistics(const Os& os, FILE* f) {
  if (!os.interrupts_set_up) return;
  std::fprintf(f, "native interrupts: %" PRIu64 " delivered", os.stats.delivered);
  for (int n = 0; n < 32; ++n)
    if (os.stats.per_number[n]) std::fprintf(f, " (#%d: %" PRIu64 ")", n, os.stats.per_number[n]);
  if (os.stats.per_number[32]) std::fprintf(f, " (alarms: %" PRIu64 ")", os.stats.per_number[32]);
  std::fprintf(f, ", %u pending; nested calls %" PRIu64 " (%" PRIu64 " failures)\n", os.interrupts.count(),
               os.m.nested_calls, os.m.nested_failures);
}

}  // namespace zarn::os
