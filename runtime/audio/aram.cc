// The native AR library: the allocator over audio memory, DMA that copies at once and the
// completion interrupt with the game's callback.
#include "runtime/audio/aram.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/audio/audio_natives.h"
#include "runtime/audio/audio_state.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/low_memory.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/native_interrupts.h"
#include "runtime/os/os.h"

namespace zarn::audio {
namespace {

// Keeps address bits 5 to 25, which drops the high bits of a guest address and puts both ends of a
// transfer on a 32-byte boundary: 0x80001234 becomes offset 0x1220.
constexpr uint32_t kDmaMask = 0x3FFFFE0;
constexpr uint32_t kUnit = 8;
constexpr uint32_t kAramInterruptBit = 0x02000000;

AramState& ar(CpuContext* ctx) { return audio_of(ctx).aram; }


// Runs when the interrupt posted by ARStartDMA is delivered. The callback is read here, not when
// the transfer starts, so one registered in between is the one called. The guest's stack pointer
// (r1) is taken before the frame is entered and put back last, so the interrupted code finds its
// stack where it was.
void dma_interrupt(CpuContext* ctx, uint32_t, uint32_t interrupted, uint64_t) {
  AramState& a = ar(ctx);
  const uint32_t sp = ctx->state.gpr[1];
  const uint32_t frame = os::enter_interrupt_frame(ctx);
  if (a.callback) {
    ++a.callbacks;
    zarn_native_call_guest(ctx, a.callback, nullptr, 0);
  }
  os::leave_interrupt_frame(ctx, frame, interrupted);
  ctx->state.gpr[1] = sp;
}

// Takes the block array in r3 and its entry count in r4. Only the first call sets anything up; a
// later one leaves the allocations and the callback alone and returns the same base address.
bool n_init(CpuContext* ctx, uint32_t) {
  AramState& a = ar(ctx);
  if (!a.initialised) {
    a.callback = 0;
    if (const uint32_t unmask = os::os_function_address(ctx, os::kOSUnmaskInterrupts)) {
      uint32_t ignored = 0;
      const uint32_t mask = kAramInterruptBit;
      zarn_cpu_call_guest(ctx, unmask, &mask, 1, &ignored);
    }
    a.stack_pointer = kAramStackStart;
    a.free_blocks = ctx->state.gpr[4];
    a.block_array = ctx->state.gpr[3];
    a.size = kAramSize;
    GuestRam(ctx).write32(lowmem::kAramSize, kAramSize);
    a.initialised = true;
    if (zarn_trace_on(LogKind::ar)) {
      zarn_log(LogKind::ar, "native ARInit: %u blocks, array %08X, ARAM %u MiB%s", a.free_blocks, a.block_array,
               kAramSize >> 20, a.memory ? "" : " (WARNING: no buffer provided)");
    }
  }
  return finish(ctx, kAramStackStart);
}

// The allocator is a stack: the address handed out is the old top, and the length goes into the
// next free word of the game's array so that ARFree can undo it. Right after ARInit,
// ARAlloc(0x1000) returns 0x4000 and leaves the top at 0x5000.
bool n_alloc(CpuContext* ctx, uint32_t) {
  AramState& a = ar(ctx);
  const uint32_t length = ctx->state.gpr[3], at = a.stack_pointer;
  a.stack_pointer += length;
  GuestRam(ctx).write32(a.block_array, length);
  a.block_array += 4;
  --a.free_blocks;
  if (zarn_trace_on(LogKind::ar)) zarn_log(LogKind::ar, "ARAlloc(%u) -> 0x%08X", length, at);
  return finish(ctx, at);
}

bool n_free(CpuContext* ctx, uint32_t) {
  AramState& a = ar(ctx);
  const GuestRam ram(ctx);
  const uint32_t out = ctx->state.gpr[3];
  // The array pointer rests on the next free word, so it steps back before the read. This undoes
  // the latest ARAlloc; the caller passes no address to pick another.
  a.block_array -= 4;
  const uint32_t size = ram.read32(a.block_array);
  if (out) ram.write32(out, size);
  a.stack_pointer -= size;
  ++a.free_blocks;
  if (zarn_trace_on(LogKind::ar)) zarn_log(LogKind::ar, "ARFree -> %u bytes, stack 0x%08X", size, a.stack_pointer);
  return finish(ctx, a.stack_pointer);
}

bool n_get_size(CpuContext* ctx, uint32_t) { return finish(ctx, ar(ctx).size); }

bool n_register_callback(CpuContext* ctx, uint32_t) {
  AramState& a = ar(ctx);
  const uint32_t old = a.callback;
  a.callback = ctx->state.gpr[3];
  return finish(ctx, old);
}

bool n_get_status(CpuContext* ctx, uint32_t) { return finish(ctx, ctx->ticks < ar(ctx).completion ? kAramBusy : 0); }

bool n_start_dma(CpuContext* ctx, uint32_t) {
  AramState& a = ar(ctx);
  const uint32_t type = ctx->state.gpr[3], ram_address = ctx->state.gpr[4], aram_address = ctx->state.gpr[5];
  // The length is cut down to whole 32-byte blocks: 100 bytes give 3 blocks, so 96 bytes move.
  const uint32_t blocks = (ctx->state.gpr[6] >> 5) & 0x1FFFFF, bytes = blocks * 32;
  const bool to_ram = type & 1;
  const uint32_t readable = readable_ram(ctx);
  uint32_t ram_offset = ram_address & kDmaMask, aram_offset = aram_address & kDmaMask;
  uint8_t* ram = ctx->state.ram_base;
  // Unit by unit: whatever reaches past the end of either memory is skipped.
  for (uint32_t done_bytes = 0; done_bytes < bytes; done_bytes += kUnit, ram_offset += kUnit, aram_offset += kUnit) {
    // The offset is compared first because the subtraction would wrap for an offset past the end.
    const bool ram_ok = ram_offset < readable && readable - ram_offset >= kUnit;
    const bool aram_ok = a.memory && aram_offset < a.memory_size && a.memory_size - aram_offset >= kUnit;
    if (!ram_ok) continue;
    if (!to_ram && aram_ok) std::memcpy(a.memory.get() + aram_offset, ram + ram_offset, kUnit);
    // RAM with no audio memory behind it is zeroed rather than left with its old bytes. In the
    // other direction such a unit is dropped.
    if (to_ram) {
      if (aram_ok)
        std::memcpy(ram + ram_offset, a.memory.get() + aram_offset, kUnit);
      else
        std::memset(ram + ram_offset, 0, kUnit);
    }
  }
  ++a.transfers;
  a.bytes += bytes;
  ++(to_ram ? a.to_ram : a.to_aram);
  // This is 20.5 ticks a block, rounded up: 1 block takes 21 ticks, 2 take 41, and an empty
  // transfer is complete at the current tick.
  a.completion = ctx->ticks + (uint64_t{blocks} * 123 + 5) / 6;
  if (zarn_trace_on(LogKind::ar)) {
    zarn_log(LogKind::ar, "DMA %s: %u bytes, RAM 0x%08X, ARAM 0x%08X", to_ram ? "ARAM->RAM" : "RAM->ARAM", bytes,
             ram_address, aram_address);
  }
  // The completion time is already set, so if the queue refuses the interrupt, ARGetDMAStatus
  // still goes idle at that tick; what is lost is the callback for this transfer.
  if (!os::post_native_interrupt(ctx, kAramInterrupt, a.completion, dma_interrupt, 0)) {
    std::fprintf(stderr, "zarn native ARAM: native interrupt queue full, DMA completion lost\n");
  }
  return finish(ctx, 0);
}

// The OS calls this with the AramState as its user pointer. A range that runs past the end is
// dropped whole, whereas DMA skips single units.
void write_bootstrap(void* user, uint32_t offset, const uint8_t* bytes, uint32_t length) {
  AramState& a = *static_cast<AramState*>(user);
  if (a.memory && offset < a.memory_size && a.memory_size - offset >= length)
    std::memcpy(a.memory.get() + offset, bytes, length);
}

}  // namespace

std::span<const os::NativeEntry> aram_natives() {
  static const os::NativeEntry kTable[] = {
      {"ARInit", "AR", n_init},
      {"ARStartDMA", "AR", n_start_dma},
      {"ARAlloc", "AR", n_alloc},
      {"ARFree", "AR", n_free},
      {"ARGetDMAStatus", "AR", n_get_status},
      {"ARGetSize", "AR", n_get_size},
      {"ARRegisterDMACallback", "AR", n_register_callback},
  };
  return kTable;
}

}  // namespace zarn::audio

using namespace zarn::audio;

void zarn_audio_register_ar_natives(CpuContext* ctx) {
  AramState& a = audio_of(ctx).aram;
  if (!a.memory) {
    // The trailing parentheses zero the bytes. If the allocation fails, the size stays 0 and the
    // natives are registered all the same: DMA into RAM then delivers zeros.
    a.memory.reset(new (std::nothrow) uint8_t[kAramSize]());
    a.memory_size = a.memory ? kAramSize : 0;
    if (!a.memory) std::fprintf(stderr, "zarn native: cannot allocate the audio memory (%u bytes)\n", kAramSize);
  }
  a.replaced = 0;
  a.missing.clear();
  char missing[512] = {};
  // A function the game holds several times is told apart by its neighbour: ARGetSize is the
  // copy right after ARInit, ARRegisterDMACallback the one that ends where ARGetDMAStatus begins.
  static const char* const kAfterInit[] = {"ARInit"};
  for (const zarn::os::NativeEntry& e : aram_natives()) {
    const bool size = std::strcmp(e.name, "ARGetSize") == 0;
    const bool callback = std::strcmp(e.name, "ARRegisterDMACallback") == 0;
    if (zarn_hle_replace(ctx, e.name, e.library, e.fn, size ? kAfterInit : nullptr, size ? 1 : 0,
                         callback ? "ARGetDMAStatus" : nullptr, missing, sizeof missing)) {
      ++a.replaced;
    }
  }
  a.missing = missing;
  // The OS keeps a plain pointer to this state, so the state must stay at its address for as long
  // as the hook is installed.
  zarn::os::os_of(ctx).system.aram_write = write_bootstrap;
  zarn::os::os_of(ctx).system.aram_user = &a;
  zarn_log(LogKind::native, "native ARAM: %u functions replaced, missing: %s", a.replaced,
           a.missing.empty() ? "none" : a.missing.c_str());
}

uint8_t* zarn_audio_memory(CpuContext* ctx, uint32_t* size) {
  AramState& a = audio_of(ctx).aram;
  if (size) *size = a.memory_size;
  return a.memory.get();
}
