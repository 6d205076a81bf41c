/*
 * Runs guest functions from a loaded DOL on a CpuContext wired with the runtime's registry, timers
 * and exception support, for use by benchmarks. The constructor does the wiring, load_dol then
 * fills guest RAM and scans the text, and call enters a guest address. The print native and the
 * field timer are static and receive no machine, so they reach their text and counter through
 * g_machine, which the constructor sets and the destructor clears.
 */
#include "tools/quillet/bench/run_loop_machine.h"

#include "runtime/boot/dol_loader.h"
#include "runtime/boot/game_build.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/os/os.h"
#include "runtime/user/user.h"

namespace quillet::bench {
namespace {

// One video field of 60 Hz in time-base ticks: the period at which the game's field timer
// (and with it the timer hook) fires.
constexpr uint64_t kFieldTicks = 40500000 / 60;

RunLoopMachine* g_machine = nullptr;

}  // namespace

bool RunLoopMachine::print_native(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  // A string with no terminator ends after 256 bytes, which bounds the text one guest call can
  // append.
  for (uint32_t a = ctx->state.gpr[3], n = 0; n < 256; ++a, ++n) {
    const char c = static_cast<char>(mem_read8(ctx, a));
    if (!c) break;
    if (g_machine) g_machine->printed_ += c;
  }
  zarn_native_return(ctx, ctx->state.gpr[3]);
  return true;
}

struct RunLoopMachine::Natives {
  zarn::hle::Hle hle;
  zarn::os::Os os;
};

RunLoopMachine::RunLoopMachine() : ctx_(new CpuContext()), natives_(new Natives()) {
  g_machine = this;
  zarn_cpu_create(ctx_, zarn_game_build.ram_size, &zarn_guest_modules);
  ctx_->subsystems = zarn::Subsystems{&natives_->hle, &natives_->os, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  zarn_cpu_install_exception_support(ctx_);
  // The game's default pacing: emulated time from executed cycles, paced on real time.
  zarn_cpu_set_clock_mode(ctx_, 1);
  zarn_hle_init(ctx_, false);
  zarn_hle_set_hook_list(ctx_, zarn_game_build.hook_addresses, zarn_game_build.hook_count);
  ctx_->interrupt_hook = zarn::os::deliver_native_interrupt;
  zarn::os::update_interrupt_deadline(ctx_);
  zarn::os::add_native_timer(ctx_, ctx_->ticks + kFieldTicks, field_timer, 0);
  zarn::os::busywait_enable(ctx_, true);
  ctx_->state.msr = kMsrFp | kMsrEe;
  ctx_->state.hid2 = 0xA0000000u;  // paired singles and quantized loads enabled
}

RunLoopMachine::~RunLoopMachine() {
  // The context holds raw pointers into natives_, so it is torn down here in the body, before the
  // members, and with them hle and os, are destroyed.
  zarn_cpu_destroy(ctx_);
  delete ctx_;
  if (g_machine == this) g_machine = nullptr;
}

void RunLoopMachine::field_timer(CpuContext* ctx, uint64_t) {
  if (g_machine) ++g_machine->timer_calls_;
  // Queues the next firing 675000 ticks (40500000 / 60) after the current tick count, not after
  // the old deadline, so a late firing shifts the ones after it.
  zarn::os::add_native_timer(ctx, ctx->ticks + kFieldTicks, field_timer, 0);
}

bool RunLoopMachine::load_dol(const std::string& path, std::string* error) {
  auto dol = zarn_read_file(path.c_str());
  DolLoadInfo info;
  if (!dol || !zarn_boot_load_dol(GuestRam(ctx_), dol->data(), dol->size(), &info)) {
    *error = "cannot load " + path;
    return false;
  }
  zarn_hle_scan_module(ctx_, info.text_address, info.text_size, 7, "DOL");
  return true;
}

bool RunLoopMachine::install_print_native(uint32_t address, const char* name) {
  return zarn_hle_install(ctx_, address, name, print_native);
}

bool RunLoopMachine::call(uint32_t entry, std::string* error) {
  uint32_t r3 = 0;
  // Passes no arguments and drops the r3 the guest returns; *error is left untouched on success.
  if (zarn_cpu_call_guest(ctx_, entry, nullptr, 0, &r3)) return true;
  char b[96];
  std::snprintf(b, sizeof b, "%08X did not return: %s (pc %08X)", entry, zarn_stop_reason_name(ctx_->stop_reason),
                ctx_->state.pc);
  *error = b;
  return false;
}

}  // namespace quillet::bench
