/*
 * Carries out guest OS calls on the host: console output, panic and halt, reset, SRAM,
 * expansion-interface locking and cache maintenance. A native starts with zarn_native_enter, takes
 * its arguments from guest registers r3 upward and leaves through ret, which puts a result in r3,
 * or through zarn_native_return with r3 passed on. Control then goes back to the guest's link
 * register, so code that calls into the guest midway has to keep that register intact. State that
 * outlives a call sits in the control block from os_of or in guest RAM, and the statistics
 * counters are raised along the way. The tables near the end pair guest function names with these
 * handlers.
 */
#include "runtime/os/system_natives.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/native_args.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/guest_printf.h"

namespace zarn::os {

namespace {

using native::rd;
using native::ret;
using native::wr;

// ---- output -----------------------------------------------------------------------------

bool acceptable_report_format(const GuestRam& ram, uint32_t a) {
  // Guest pointers here have the top bit set, so a null or a small integer passed as the format
  // fails before RAM is touched.
  if (!(a & 0x80000000u)) return false;
  // The terminator must turn up within 1024 bytes, so the longest format accepted has 1023
  // characters. Each byte is range-checked before it is read, because the string may run off the
  // end of RAM.
  for (uint32_t n = 0; n < 1024; ++n) {
    if (!ram.contains(a + n, 1)) return false;
    uint8_t c = ram.read8(a + n);
    // An empty format is refused, which lets n_report skip the formatting altogether.
    if (c == 0) return n >= 1;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return false;
}

// Prints only when the format passes acceptable_report_format; otherwise the call does nothing.
// Either way r3 goes back unchanged.
bool n_report(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  if (acceptable_report_format(GuestRam(ctx), ctx->state.gpr[3])) {
    // The 1 is the count of named arguments to skip: the format is in r3, so the first variable
    // argument comes from r4. n_panic passes 3 for its file, line and format.
    GuestVarArgs args = GuestVarArgs::registers(ctx, 1);
    write_guest_report(ctx, format_guest_printf(ctx, ctx->state.gpr[3], args));
  }
  zarn_native_return(ctx, ctx->state.gpr[3]);
  return true;
}

// Takes its arguments from the guest va_list that r4 points to, not from the registers, and
// returns the length of the formatted text in bytes.
bool n_vprintf(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  GuestVarArgs args = GuestVarArgs::va_list(ctx, ctx->state.gpr[4]);
  std::string text = format_guest_printf(ctx, ctx->state.gpr[3], args);
  write_guest_report(ctx, text);
  return ret(ctx, uint32_t(text.size()));
}

// Formats the message, reports it on stderr with a stack dump, repeats it in the guest's own
// output and stops the CPU as halted. The native return still runs, so the guest registers are
// left as after a finished call.
bool n_panic(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  std::string file;
  read_guest_string(ram, r.gpr[3], 255, &file);
  int line = int32_t(r.gpr[4]);
  GuestVarArgs args = GuestVarArgs::registers(ctx, 3);
  std::string message = format_guest_printf(ctx, r.gpr[5], args);
  // Buffered guest output goes out first, so that on a shared terminal it appears before the panic
  // message and not after it.
  zarn_flush_stdout();
  std::fprintf(stderr, "\nzarn: game OSPanic (%s, line %d, called from %08X): %s\n", file.c_str(), line,
               r.lr, message.c_str());
  dump_guest_stack(ctx, stderr);
  std::string text = "OSPanic: " + file + ":" + std::to_string(line) + ": " + message + "\n";
  // Only the copy for the guest report is limited to 4399 bytes; the stderr line above carries the
  // message in full.
  if (text.size() > 4399) text.resize(4399);
  write_guest_report(ctx, text);
  zarn_cpu_set_stop(ctx, StopReason::halted);
  zarn_native_return(ctx, r.gpr[3]);
  return true;
}

// Here the second parameter is used: it is the address printed as that of the halt function, while
// lr tells who called it. The stop reason is the same as for a panic.
bool n_halt(CpuContext* ctx, uint32_t address) {
  zarn_native_enter(ctx);
  zarn_flush_stdout();
  std::fprintf(stderr, "\nzarn: PPCHalt (%08X) called from %08X: the game halts\n", address, ctx->state.lr);
  dump_guest_stack(ctx, stderr);
  zarn_cpu_set_stop(ctx, StopReason::halted);
  zarn_native_return(ctx, ctx->state.gpr[3]);
  return true;
}

// ---- system -----------------------------------------------------------------------------

bool n_get_reset_code(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t p = os.system.reboot;
  // The first word at p tells whether a code is present and the second holds it. With words 1 and
  // 5 the result is 0x80000005; a null p or a zero first word gives 0.
  return ret(ctx, p && rd(ctx, p) ? (rd(ctx, p + 4) | 0x80000000u) : 0);
}

// The result is 0 on every call, so the game never sees the button pressed. The demo flag in guest
// memory only leads to one message, and demo_reported keeps a game that polls this function from
// repeating it.
bool n_get_reset_button_state(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  if (!os.system.demo_reported && (GuestRam(ctx).read8(0x800030E3) & 0x1F)) {
    os.system.demo_reported = true;
    std::fprintf(stderr, "zarn native OS: demo mode (automatic reset, 0x800030E3) not reproduced\n");
  }
  return ret(ctx, 0);
}

// No restart takes place: the request is counted and the CPU is asked to stop. This ends as
// stop_requested, which keeps it apart from the halted state of n_panic and n_halt.
bool n_reset_system(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  PpcState& r = ctx->state;
  std::fprintf(stderr, "zarn native OS: OSResetSystem(%u, %08X, %u): the game requests a restart; stopping the game\n",
               r.gpr[3], r.gpr[4], r.gpr[5]);
  zarn_log(LogKind::platform, "OSResetSystem: restart requested by the game, stopping");
  ++os_of(ctx).system_stats.restarts;
  zarn_cpu_request_stop(ctx);
  return ret(ctx, 0);
}

bool n_on_reset_memory(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  // Interrupt n is mask bit 0x80000000 >> n, so 0xF8000000 covers interrupts 0 to 4, the same five
  // that n_init_memory_protection gives a handler. A zero first argument changes nothing, and the
  // result is 1 in both cases.
  if (ctx->state.gpr[3]) mask_interrupts(ctx, 0xF8000000u);
  return ret(ctx, 1);
}

// Masks interrupts 0 to 3, installs one handler for 0 to 4, registers the reset record and at last
// unmasks interrupt 4 (0x08000000). The unmasking comes last so that the handler is in place
// before that interrupt can arrive. Each guest function the scan did not find is skipped with a
// log line.
bool n_init_memory_protection(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const SystemState& s = os_of(ctx).system;
  mask_interrupts(ctx, 0xF0000000u);
  if (s.mem_handler && s.set_interrupt_handler) {
    for (uint32_t n = 0; n <= 4; ++n) call_guest_with(ctx, s.set_interrupt_handler, {n, s.mem_handler});
  } else {
    zarn_log(LogKind::os, "__OSInitMemoryProtection: MEMIntrruptHandler or __OSSetInterruptHandler not recognised: "
                          "no memory interrupt handlers");
  }
  if (s.register_reset_function && s.memory_reset_info) {
    call_guest_with(ctx, s.register_reset_function, {s.memory_reset_info});
  } else {
    zarn_log(LogKind::os, "__OSInitMemoryProtection: OSRegisterResetFunction or its record not found: not registered");
  }
  unmask_interrupts(ctx, 0x08000000u);
  zarn_native_return(ctx, ctx->state.gpr[3]);
  return true;
}

// Sums the four big-endian halfwords at offsets 12 to 18 and, separately, their complements, both
// modulo 65536. With language 2, flags 0x2C and the rest zero, the sum is 0x022C and the inverse
// 0xFDD0. Any change to bytes 12 to 19 needs a new call, or the stored pair no longer matches.
void sram_checksums(CpuContext* ctx) {
  Os& os = os_of(ctx);
  uint32_t s = os.system.sram;
  uint16_t sum = 0, inverse = 0;
  for (uint32_t o = 12; o < 20; o += 2) {
    uint16_t w = GuestRam(ctx).read16(s + o);
    sum = uint16_t(sum + w);
    inverse = uint16_t(inverse + uint16_t(~w));
  }
  GuestRam(ctx).write16(s, sum);
  GuestRam(ctx).write16(s + 2, inverse);
}

// Sets up the control words behind the 64-byte image as n_unlock_sram expects them: 68 holds the
// saved interrupt state, 72 the lock and 76 the value that an unlock returns.
bool n_init_sram(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t s = os.system.sram;
  wr(ctx, s + 68, 0);
  wr(ctx, s + 72, 0);
  write_default_sram(ctx);
  wr(ctx, s + 76, 1);
  wr(ctx, s + 64, 64);
  if (os.system.get_gbs_mode && os.system.set_gbs_mode) {
    // The two guest calls overwrite lr, and the return at the end goes to lr, so it is saved here
    // and put back afterwards.
    uint32_t lr = ctx->state.lr;
    call_guest(ctx, os.system.get_gbs_mode);
    call_guest(ctx, os.system.set_gbs_mode);  // its result is still in r3
    ctx->state.lr = lr;
  }
  zarn_native_return(ctx, ctx->state.gpr[3]);
  return true;
}

// Ends a guest's SRAM session: a nonzero commit finishes the edited image, then the lock is
// released and the interrupt state saved at offset 68 comes back. The image exists only in guest
// RAM, so a commit is complete at once and leaves nothing pending.
bool n_unlock_sram(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  uint32_t s = os.system.sram, commit = r.gpr[3], offset = r.gpr[4];
  if (commit) {
    // Only a commit from offset 0 touches the checksummed part, so other offsets leave the flags
    // and both sums alone.
    if (offset == 0) {
      uint8_t flags = ram.read8(s + 19);
      // Both low bits set is the one combination corrected: 0x2F becomes 0x2C, while 0x2D stays.
      // It has to happen before the sums are taken, since byte 19 is part of them.
      if ((flags & 3) == 3) ram.write8(s + 19, uint8_t(flags & ~3));
      sram_checksums(ctx);
    }
    wr(ctx, s + 76, 1);
    wr(ctx, s + 64, 64);
    ++os.system_stats.sram_writes;
    if (zarn_trace_on(LogKind::os))
      zarn_log(LogKind::os, "SRAM written (offset %u): language %u, flags %02X", offset, ram.read8(s + 18),
               ram.read8(s + 19));
  }
  // The lock word is cleared before interrupts can come back on, so an interrupt handler that
  // wants the SRAM does not find it still held.
  wr(ctx, s + 72, 0);
  set_interrupts_enabled(ctx, rd(ctx, s + 68) != 0);
  return ret(ctx, rd(ctx, s + 76));
}

// Supplies zeros in place of boot ROM contents and returns 1 even when the destination is refused.
// The offset is only logged, as it makes no difference to the data.
bool n_read_rom(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  uint32_t buffer = r.gpr[3], length = r.gpr[4], offset = r.gpr[5];
  ++os_of(ctx).system_stats.rom_reads;
  // Only a destination that lies wholly in RAM is zeroed: a length from the game must not
  // run past the end.
  if (auto o = ram.offset(buffer, length)) std::memset(ram.base() + *o, 0, length);
  else if (length) zarn_log(LogKind::os, "__OSReadROM: destination %08X (+%u) outside RAM: nothing written", buffer, length);
  zarn_log(LogKind::os, "__OSReadROM(%08X, %u, %08X): IPL font absent, zeros", buffer, length, offset);
  return ret(ctx, 1);
}

// Copies 128 bytes from 0x81000000 to just below the arena top, then hands the 32-byte bootstrap
// program to the aram_write hook at offset 0. If the guest function for the arena top is unknown
// or its call fails, top stays 0 and the first copy is skipped with a log line.
bool n_init_audio_system(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  uint32_t lr = r.lr, top = 0;
  if (os.system.audio_arena_top_fn && call_guest(ctx, os.system.audio_arena_top_fn)) top = r.gpr[3];
  // The guest call changed lr, and the return below depends on it.
  r.lr = lr;
  auto from = ram.offset(0x81000000u, 128);
  // The check for 128 keeps the subtraction from wrapping below zero. With a top of 0x81700000 the
  // copy lands at 0x816FFF80.
  auto to = top >= 128 ? ram.offset(top - 128, 128) : std::nullopt;
  // The arena top comes from the guest and may put the two areas over each other, hence memmove.
  if (from && to) std::memmove(ram.base() + *to, ram.base() + *from, 128);
  else zarn_log(LogKind::os, "__OSInitAudioSystem: arena top %08X or the DSP area outside RAM: not copied", top);
  if (os.system.dsp_bootstrap && os.system.aram_write) {
    if (auto boot = ram.offset(os.system.dsp_bootstrap, 32))
      os.system.aram_write(os.system.aram_user, 0, ram.base() + *boot, 32);
  }
  zarn_log(LogKind::os, "native __OSInitAudioSystem: top of arena %08X, bootstrap program %08X", top,
           os.system.dsp_bootstrap);
  zarn_native_return(ctx, r.gpr[3]);
  return true;
}

// Serves guest functions that need no work here; r3 keeps whatever the caller had in it.
bool n_return(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  zarn_native_return(ctx, ctx->state.gpr[3]);
  return true;
}

// ---- EXI --------------------------------------------------------------------------------

// The EXI interrupt mask of one channel's rule: channel 0 masks interrupts 9 and 15 unless
// channel 0 or 2 has an EXI callback and channel 0 is unlocked, channel 1 interrupt 12 by its own
// callback and lock, channel 2 interrupt 25 by the handler-table entry 25 and its lock.
void exi_update_mask(CpuContext* ctx, uint32_t ch) {
  Os& os = os_of(ctx);
  ExiChannel* c = os.system.exi;
  auto locked = [&](uint32_t i) { return (c[i].state & ExiChannel::kLocked) != 0; };
  auto set = [ctx](bool masked, uint32_t bits) { masked ? mask_interrupts(ctx, bits) : unmask_interrupts(ctx, bits); };
  switch (ch) {
    // Interrupt n is bit 0x80000000 >> n, so 9 and 15 give 0x400000 | 0x10000 = 0x410000.
    case 0: set((!c[0].callback && !c[2].callback) || locked(0), 0x410000); break;
    case 1: set(!c[1].callback || locked(1), 0x80000); break;
    default: {
      const uint32_t table = os.interrupt_table_var ? rd(ctx, os.interrupt_table_var) : 0;
      // Entry 25 lies 25 * 4 = 100 bytes into the handler table. Without a table variable the
      // fixed address is used, which is the same entry of a table at 0x80003040.
      const uint32_t entry = table ? table + 100 : 0x800030A4;
      set(!rd(ctx, entry) || locked(2), 0x40);
      break;
    }
  }
}

// Puts the expansion interface into its starting state. Its interrupts are masked first, so none
// can arrive while handlers are being replaced and the channel records cleared; they stay masked
// until exi_update_mask opens them.
bool n_exi_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  SystemState& s = os_of(ctx).system;
  mask_interrupts(ctx, 0x7F8000);
  // Interrupts 9-16: EXI, TC and EXT of channels 0 and 1, then EXI and TC of channel 2.
  for (uint32_t n = 9; n <= 16; ++n) {
    // The three handler kinds repeat per channel: 9, 12 and 15 take index 0, 10, 13 and 16 index
    // 1, 11 and 14 index 2.
    const uint32_t handler = s.exi_handlers[(n - 9) % 3];
    if (handler && s.set_interrupt_handler) call_guest_with(ctx, s.set_interrupt_handler, {n, handler});
    else zarn_log(LogKind::os, "EXIInit: the handler of interrupt %u is not recognised: not installed", n);
  }
  // Drops locks, callbacks and queued waiters alike; a waiter still in a queue is not called.
  for (auto& c : s.exi) c = ExiChannel{};
  if (s.exi_id_word) GuestRam(ctx).write32(s.exi_id_word, 0);
  if (s.register_version && s.exi_version) call_guest_with(ctx, s.register_version, {rd(ctx, s.exi_version)});
  zarn_native_return(ctx, ctx->state.gpr[3]);
  return true;
}
// Answers 1 for channel 2 and 0 for the others, and counts the call along with the two public
// probes.
bool n_exi_probe_internal(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++os_of(ctx).system_stats.exi_probes;
  return ret(ctx, ctx->state.gpr[3] == 2 ? 1 : 0);
}
// Shared by the attach, select and transfer functions: no transfer is made, and the 0 tells the
// caller so.
bool n_zero(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return ret(ctx, 0);
}
// EXIProbe (0: nothing attached) and EXIProbeEx (-1: nothing attached), counted.
bool n_exi_probe(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++os_of(ctx).system_stats.exi_probes;
  return ret(ctx, 0);
}
bool n_exi_probe_ex(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++os_of(ctx).system_stats.exi_probes;
  return ret(ctx, 0xFFFFFFFFu);
}
bool n_one(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return ret(ctx, 1);
}
// Stores 0 through the pointer in r5 when there is one, so that a caller which ignores the result
// does not read an unset identifier.
bool n_exi_get_id(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  if (ctx->state.gpr[5]) wr(ctx, ctx->state.gpr[5], 0);
  return ret(ctx, 0);
}
bool n_exi_get_state(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t ch = ctx->state.gpr[3];
  // The channel is unsigned, so one test rejects negative guest values too and keeps the array
  // index within 0 to 2.
  return ret(ctx, ch > 2 ? 0 : os.system.exi[ch].state);
}
// Swaps in the new callback and returns the previous one. The mask is recomputed at once, because
// having a callback is part of what opens the channel's interrupts.
bool n_exi_set_callback(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t ch = ctx->state.gpr[3];
  if (ch > 2) return ret(ctx, 0);
  uint32_t old = os.system.exi[ch].callback;
  os.system.exi[ch].callback = ctx->state.gpr[4];
  exi_update_mask(ctx, ch == 2 ? 0 : ch);  // channel 2's callback shares channel 0's interrupts
  return ret(ctx, old);
}
// Returns 1 if the channel was free and is now held by dev. If it is taken the result is 0, and a
// caller that gave a callback is put in the channel's queue to be told on unlock. Taking the lock
// also masks the interrupts that the channel's lock governs.
bool n_exi_lock(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t ch = ctx->state.gpr[3], dev = ctx->state.gpr[4], cb = ctx->state.gpr[5];
  if (ch > 2) return ret(ctx, 0);
  ExiChannel& c = os.system.exi[ch];
  if (!(c.state & ExiChannel::kLocked)) {
    c.state |= ExiChannel::kLocked;
    c.device = dev;
    exi_update_mask(ctx, ch);
    return ret(ctx, 1);
  }
  if (cb) {
    bool queued = false;
    // A device waits at most once per channel: asking again while queued neither adds a second
    // entry nor replaces the first callback. A fourth device finds the three places full and is
    // not remembered.
    for (uint32_t i = 0; i < c.queued; ++i) queued |= c.queued_device[i] == dev;
    if (!queued && c.queued < 3) {
      c.queued_callback[c.queued] = cb;
      c.queued_device[c.queued] = dev;
      ++c.queued;
    }
  }
  return ret(ctx, 0);
}
// Frees the channel and tells the longest-waiting caller, one per unlock. The waiter is not given
// the lock; its callback has to take it with a new EXILock. Unlocking a channel that is not held
// returns 0.
bool n_exi_unlock(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  uint32_t ch = ctx->state.gpr[3];
  if (ch > 2 || !(os.system.exi[ch].state & ExiChannel::kLocked)) return ret(ctx, 0);
  ExiChannel& c = os.system.exi[ch];
  c.state &= ~ExiChannel::kLocked;
  exi_update_mask(ctx, ch);
  if (c.queued) {
    uint32_t cb = c.queued_callback[0];
    // The queue moves up before the callback runs, since that callback may lock or queue again and
    // must find the channel free and the list consistent. Devices 1, 2, 3 become 2, 3.
    for (uint32_t i = 1; i < c.queued; ++i) {
      c.queued_callback[i - 1] = c.queued_callback[i];
      c.queued_device[i - 1] = c.queued_device[i];
    }
    --c.queued;
    const uint32_t args[2] = {ch, 0};
    zarn_native_call_guest(ctx, cb, args, 2);
  }
  return ret(ctx, 1);
}

// ---- caches -----------------------------------------------------------------------------

// The caches hold nothing the host must write back or drop: these only count their calls.
template <CacheFunction F>
bool n_cache_nop(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++os_of(ctx).cache.calls[F];
  return ret(ctx, 0);
}
// LCStore copies its data before it returns, so there is never a queue to wait for. This call is
// not counted.
bool n_lc_queue_wait(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return ret(ctx, 0);
}
bool n_ic_flash_invalidate(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++os_of(ctx).cache.calls[kICFlashInvalidate];
  // The invalidate bit is also set in the emulated HID0, where guest code that reads the register
  // can see it.
  ctx->spr[kSprHid0] |= kHid0Icfi;
  return ret(ctx, 0);
}
// Zeroes every 32-byte line the range touches, not just the bytes asked for. Address 0x80200024
// with length 8 gives start 0x80200020 and (8 + 4 + 31) rounded down to 32 bytes. A zero length
// counts as a call but writes nothing.
bool n_dc_zero_range(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  CacheStats& stats = os_of(ctx).cache;
  ++stats.calls[kDCZeroRange];
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  uint32_t address = r.gpr[3], length = r.gpr[4];
  if (length) {
    // 64-bit length: a length near 4 GiB must not wrap to a small range.
    uint32_t start = address & ~31u;
    uint64_t bytes = (uint64_t(length) + (address & 31) + 31) & ~uint64_t{31};
    // Counts the whole lines asked for, before it is known how many of them can be written.
    stats.zeroed_bytes += bytes;
    auto first = ram.offset(start, 1);
    // Room is what is left of RAM from the first byte on. It is compared in 64 bits because the
    // rounded size can reach 4 GiB, more than a 32-bit length could express.
    uint64_t room = first ? uint64_t(ram.size()) - *first : 0;
    if (first && bytes <= room) {
      std::memset(ram.base() + *first, 0, size_t(bytes));
    } else {
      // Word by word through the memory write path, which also reaches the locked cache at
      // 0xE0000000. It ends at the first word that is neither RAM nor locked cache (a cache
      // line has nothing to zero at a hardware register) and never wraps past 0xFFFFFFFF.
      const uint64_t end = std::min<uint64_t>(uint64_t(start) + bytes, 0x100000000ull);
      uint64_t a = start;
      for (; a < end; a += 4) {
        // The bound is formed in 64 bits, as is the loop address, so neither can wrap at the top
        // of the address space.
        const bool locked = a >= kLockedCacheBase && a < uint64_t(kLockedCacheBase) + kLockedCacheSize;
        if (!locked && !ram.contains(uint32_t(a), 4)) break;
        mem_write32(ctx, uint32_t(a), 0);
      }
      if (a < uint64_t(start) + bytes)
        zarn_log(LogKind::cache, "DCZeroRange(%08X, %u) leaves RAM and the locked cache at %08X: the rest is not zeroed",
                 address, length, uint32_t(a));
    }
  }
  return ret(ctx, 0);
}

// Copies whole 32-byte blocks out of the locked cache, with both addresses rounded down to a
// block. A source range that is not wholly inside the cache drops the entire store; nothing is
// copied in part.
void locked_cache_store(CpuContext* ctx, uint32_t dst, uint32_t src, uint32_t blocks) {
  GuestRam ram(ctx);
  uint64_t bytes = uint64_t(blocks) * 32;
  // The comparison with the base comes first, since the subtraction after it would wrap for a
  // lower address.
  if (src < kLockedCacheBase || uint64_t((src & ~31u) - kLockedCacheBase) + bytes > kLockedCacheSize) {
    zarn_log(LogKind::unhandled, "native cache: LCStore outside the locked cache (%08X, %u bytes)", src,
             unsigned(bytes));
    return;
  }
  const uint8_t* from = ctx->locked_cache + ((src & ~31u) - kLockedCacheBase);
  uint32_t to = dst & ~31u;
  if (auto o = ram.offset(to, uint32_t(bytes))) {
    std::memcpy(ram.base() + *o, from, size_t(bytes));
    return;
  }
  // Not wholly in RAM: through the memory write path, which also reaches the locked cache.
  for (uint32_t i = 0; i < bytes; i += 4) mem_write32(ctx, to + i, uint32_t(zarn_cpu_load_be(from + i, 4)));
}

bool n_lc_store_blocks(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  CacheStats& stats = os_of(ctx).cache;
  ++stats.calls[kLCStore];
  // The count has seven bits, and 0 stands for 128 blocks, which is 4096 bytes.
  uint32_t blocks = ctx->state.gpr[5] & 0x7F;
  if (!blocks) blocks = 128;
  stats.stored_bytes += uint64_t(blocks) * 32;
  locked_cache_store(ctx, ctx->state.gpr[3], ctx->state.gpr[4], blocks);
  return ret(ctx, 0);
}
// Splits a byte length into stores of at most 128 blocks and returns how many were needed. 5000
// bytes are 157 blocks, stored as 128 and 29, so the result is 2. The 64-bit sum keeps the
// rounding from wrapping for lengths near 4 GiB.
bool n_lc_store_data(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  CacheStats& stats = os_of(ctx).cache;
  ++stats.calls[kLCStore];
  uint32_t dst = ctx->state.gpr[3], src = ctx->state.gpr[4];
  uint32_t blocks = uint32_t((uint64_t(ctx->state.gpr[5]) + 31) / 32), chunks = (blocks + 127) / 128;
  stats.stored_bytes += uint64_t(blocks) * 32;
  for (uint32_t left = blocks; left;) {
    uint32_t n = left < 128 ? left : 128;
    locked_cache_store(ctx, dst, src, n);
    dst += n * 32;
    src += n * 32;
    left -= n;
  }
  return ret(ctx, chunks);
}

constexpr NativeEntry kOutputNatives[] = {
    {"OSReport", "OS", n_report}, {"vprintf", "OS", n_vprintf},
    {"OSPanic", "OS", n_panic},   {"PPCHalt", "PPC", n_halt},
};

// Several names share one handler where the answer is all that matters: n_zero for the transfers,
// n_one for detaching and clearing interrupts, n_return where r3 is left alone.
constexpr NativeEntry kSystemNatives[] = {
    {"OSGetResetCode", "OS", n_get_reset_code},
    {"OSGetResetButtonState", "OS", n_get_reset_button_state},
    {"OSResetSystem", "OS", n_reset_system},
    {"__OSInitMemoryProtection", "OS", n_init_memory_protection},
    {"OnReset@OSMemory", "OS", n_on_reset_memory},
    {"__OSInitSram", "OS", n_init_sram},
    {"UnlockSram@OSRtc", "OS", n_unlock_sram},
    {"__OSReadROM", "OS", n_read_rom},
    {"__OSInitAudioSystem", "OS", n_init_audio_system},
    {"__OSStopAudioSystem", "OS", n_return},
    {"PPCSync", "PPC", n_return},
    {"EXIInit", "EXI", n_exi_init},
    {"__EXIProbe", "EXI", n_exi_probe_internal},
    {"EXIProbe", "EXI", n_exi_probe},
    {"EXIProbeEx", "EXI", n_exi_probe_ex},
    {"EXIGetID", "EXI", n_exi_get_id},
    {"EXIAttach", "EXI", n_zero},
    {"EXISelect", "EXI", n_zero},
    {"EXIDeselect", "EXI", n_zero},
    {"EXIImm", "EXI", n_zero},
    {"EXIImmEx", "EXI", n_zero},
    {"EXIDma", "EXI", n_zero},
    {"EXISync", "EXI", n_zero},
    {"EXIDetach", "EXI", n_one},
    {"EXIClearInterrupts", "EXI", n_one},
    {"EXIGetState", "EXI", n_exi_get_state},
    {"EXISetExiCallback", "EXI", n_exi_set_callback},
    {"EXILock", "EXI", n_exi_lock},
    {"EXIUnlock", "EXI", n_exi_unlock},
};

// LCStoreBlocks and LCStoreData both count under kLCStore, so their calls and bytes appear as one
// figure.
constexpr NativeEntry kCacheNatives[] = {
    {"DCInvalidateRange", "DC", n_cache_nop<kDCInvalidateRange>},
    {"DCFlushRange", "DC", n_cache_nop<kDCFlushRange>},
    {"DCStoreRange", "DC", n_cache_nop<kDCStoreRange>},
    {"DCFlushRangeNoSync", "DC", n_cache_nop<kDCFlushRangeNoSync>},
    {"ICInvalidateRange", "DC", n_cache_nop<kICInvalidateRange>},
    {"ICFlashInvalidate", "DC", n_ic_flash_invalidate},
    {"DCZeroRange", "DC", n_dc_zero_range},
    {"LCStoreBlocks", "DC", n_lc_store_blocks},
    {"LCStoreData", "DC", n_lc_store_data},
    {"LCQueueWait", "DC", n_lc_queue_wait},
};

constexpr const char* kDeadFunctions[] = {
    "SetInterruptMask@OSInterrupt", "__OSDispatchInterrupt", "__OSDoHotReset", "__OSResetSWInterruptHandler",
    "WriteSram@OSRtc", "WriteSramCallback@OSRtc", "EXIIntrruptHandler", "TCIntrruptHandler",
    "EXTIntrruptHandler", "__OSEnableBarnacle",
};

}  // namespace

// The spans point at constant arrays with static storage, so callers may keep them for the life of
// the program.
std::span<const NativeEntry> output_natives() { return kOutputNatives; }
std::span<const NativeEntry> system_natives() { return kSystemNatives; }
std::span<const NativeEntry> cache_natives() { return kCacheNatives; }
std::span<const char* const> dead_function_names() { return kDeadFunctions; }

// Reports each call with its address and caller, returns 0 and lets the game go on.
bool native_dead_function(CpuContext* ctx, uint32_t address) {
  zarn_native_enter(ctx);
  std::fprintf(stderr, "zarn native OS: dead function called at %08X (lr %08X): ignored\n", address, ctx->state.lr);
  return ret(ctx, 0);
}

uint64_t rtc_seconds() {
  if (auto fixed = env_unsigned("ZARN_RTC", 0, kLatestRtcSeconds, "the wall clock is used", kPrefixedBase)) return *fixed;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The local calendar time is converted as if it were UTC, so the count follows the local clock:
  // noon in a zone two hours ahead yields the count for 12:00, not 10:00.
  int64_t as_utc = int64_t(timegm(&local));
  // 946684800 is the Unix time at which the year 2000 began. A host clock before that gives 0
  // instead of a huge unsigned number.
  return as_utc > 946'684'800 ? uint64_t(as_utc - 946'684'800) : 0;
}

// Applies the same bounds and number base as rtc_seconds, so both agree on which values count. An
// empty setting is treated like an unset one.
bool rtc_fixed() {
  const char* v = std::getenv("ZARN_RTC");
  uint64_t seconds = 0;
  return v && *v && unsigned_problem(v, 0, kLatestRtcSeconds, kPrefixedBase, &seconds).empty();
}

// The shared way out for OSReport, vprintf and OSPanic. Text without a newline may stay in the
// stdout buffer until a later line or an explicit flush.
void write_guest_report(CpuContext* ctx, std::string_view text) {
  Os& os = os_of(ctx);
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.find('\n') != std::string_view::npos) zarn_flush_stdout();
  if (FILE* f = os.system.guest_log) {
    std::fwrite(text.data(), 1, text.size(), f);
    zarn_drop_failed_stream(&os.system.guest_log, "the guest log (--guest-log)");
  }
}

void dump_guest_stack(const CpuContext* ctx, FILE* f) {
  const GuestRam ram(ctx);
  std::fprintf(f, "  stack (address, back chain, saved lr):\n");
  uint32_t a = ctx->state.gpr[1];
  // A chain normally ends at a word without the top bit, such as 0. The limit of 16 also ends a
  // damaged chain that loops back on itself, and the RAM check covers both words of the frame.
  for (int n = 0; n < 16 && (a & 0x80000000u) && a != 0xFFFFFFFFu && ram.contains(a, 8); ++n) {
    uint32_t chain = ram.read32(a);
    // A function saves its return address in its caller's frame, so the value is read at chain + 4
    // and not at a + 4. If the chain leads nowhere readable, 0 is printed.
    uint32_t lr = (chain & 0x80000000u) && ram.contains(chain + 4, 4) ? ram.read32(chain + 4) : 0;
    std::fprintf(f, "    %08X  %08X  %08X\n", a, chain, lr);
    a = chain;
  }
}

void write_default_sram(CpuContext* ctx) {
  Os& os = os_of(ctx);
  uint32_t s = os.system.sram;
  for (uint32_t i = 0; i < 64; ++i) GuestRam(ctx).write8(s + i, 0);
  GuestRam(ctx).write8(s + 18, os.system.language);
  GuestRam(ctx).write8(s + 19, 0x2C);
  const char* ids[2] = {"MERIDANSLOTA", "MERIDANSLOTB"};
  // Each 12-byte identifier gets the complement of its byte sum: the first adds up to 899 (0x383),
  // so 0x7C is stored at offset 58; the second is one higher and gives 0x7B at 59.
  for (int k = 0; k < 2; ++k) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 12; ++i) {
      GuestRam(ctx).write8(s + 20 + 12 * k + i, uint8_t(ids[k][i]));
      sum += uint8_t(ids[k][i]);
    }
    GuestRam(ctx).write8(s + 58 + k, uint8_t(~sum));
  }
  // The sums come last because they cover the language and flag bytes written above.
  sram_checksums(ctx);
}

}  // namespace zarn::os
