// The plumbing every native of the OS, VI, DVD and CARD libraries shares: the nested call of
// a game function and the registration of a native table by SDK name.
#include "runtime/os/natives.h"

#include <cstring>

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

KeptRegisters::KeptRegisters(const CpuContext* ctx) {
  const PpcState& s = ctx->state;
  std::memcpy(gpr_, s.gpr, sizeof gpr_);
  std::memcpy(gqr_, s.gqr, sizeof gqr_);
  std::memcpy(ps0_, s.ps0, sizeof ps0_);
  std::memcpy(ps1_, s.ps1, sizeof ps1_);
  pc_ = s.pc, lr_ = s.lr, ctr_ = s.ctr, cr_ = s.cr, xer_ = s.xer, fpscr_ = s.fpscr, msr_ = s.msr;
  srr0_ = s.srr0, srr1_ = s.srr1, reservation_ = s.reservation_valid;
}

void KeptRegisters::restore(CpuContext* ctx) const {
  PpcState& s = ctx->state;
  std::memcpy(s.gpr, gpr_, sizeof gpr_);
  std::memcpy(s.gqr, gqr_, sizeof gqr_);
  std::memcpy(s.ps0, ps0_, sizeof ps0_);
  std::memcpy(s.ps1, ps1_, sizeof ps1_);
  s.pc = pc_, s.lr = lr_, s.ctr = ctr_, s.cr = cr_, s.xer = xer_, s.fpscr = fpscr_, s.msr = msr_;
  s.srr0 = srr0_, s.srr1 = srr1_;
  // A reservation lost meanwhile stays lost; the call cannot give one back.
  if (!reservation_) s.reservation_valid = 0;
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
