// The plumbing every native of the OS, VI, DVD and CARD libraries shares: the nested call of
// a game function and the registration of a native table by SDK name.
#include "runtime/os/natives.h"

#include "runtime/cpu/native_bridge.h"
#include "runtime/hle/registry.h"

namespace zarn::os {

bool call_guest(CpuContext* ctx, uint32_t address) {
  if (address == 0) return false;
  PpcState& r = ctx->state;
  uint32_t args[8];
  for (int i = 0; i < 8; ++i) args[i] = r.gpr[3 + i];
  return zarn_cpu_call_guest(ctx, address, args, 8, &r.gpr[3]);
}

bool call_guest_with(CpuContext* ctx, uint32_t address, std::initializer_list<uint32_t> args) {
  return address != 0 && zarn_cpu_call_guest(ctx, address, args.begin(), uint32_t(args.size()), nullptr);
}

uint32_t register_natives(CpuContext* ctx, std::span<const NativeEntry> table, std::string* missing) {
  uint32_t n = 0;
  for (const NativeEntry& e : table) {
    if (zarn_hle_replace_in_library(ctx, e.name, e.library, e.fn)) {
      ++n;
    } else {
      if (!missing->empty()) *missing += " ";
      *missing += e.name;
    }
  }
  return n;
}

NativeGroup register_native_group(CpuContext* ctx, std::span<const NativeEntry> table) {
  NativeGroup group;
  group.installed = true;
  group.replaced = register_natives(ctx, table, &group.missing);
  return group;
}

}  // namespace zarn::os
