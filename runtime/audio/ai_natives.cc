// The native AI library: the register shadow, the audio DMA read straight out of guest RAM on
// a native timer and handed to the host's sink, and the DMA interrupt that calls the game's
// callback the way __AIDHandler would.
#include <cstdio>
#include <cstring>

#include "runtime/audio/audio_natives.h"
#include "runtime/audio/audio_state.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/low_memory.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/log/log.h"
#include "runtime/log/timeline.h"
#include "runtime/os/native_interrupts.h"
#include "runtime/os/native_timers.h"
#include "runtime/os/scheduler.h"

namespace zarn::audio {
namespace {

constexpr uint32_t kControlStored = 0x57;
// Drops the bits from 26 up and aligns down to 32 bytes: 0x80123456 becomes 0x00123440.
constexpr uint32_t kDmaAddressMask = 0x3FFFFE0;

const char* khz(uint32_t control) { return (control & kAiDsp32k) ? "32" : "48"; }

// ---- Registers -----------------------------------------------------------------------------

// A volume change that the SDK brackets around a rate change: saved and cleared, then put back
// (exchanged when the stream starts playing).
uint32_t save_volumes(AiRegisters& r) {
  // Both volume bytes are taken together and the upper half of the word is left alone. Each save
  // needs its restore, which ORs the bytes back into the word.
  const uint32_t saved = r.volume & 0xFFFF;
  r.volume &= ~0xFFFFu;
  return saved;
}
void restore_volumes(AiRegisters& r, uint32_t saved) { r.volume = (r.volume & ~0xFFFFu) | saved; }

// Writes of the current word with some bits changed never clear the interrupt flag.
void write_bits(CpuContext* ctx, uint32_t clear, uint32_t set) {
  // ai_set_control treats a written interrupt flag as an acknowledgement, so a pending flag copied
  // back from the register would be lost. Bits are cleared before others are set, so a bit named
  // in both masks ends up set.
  const uint32_t c = native_of(ctx).regs.control & ~kAiInterruptFlag;
  ai_set_control(ctx, (c & ~clear) | set);
}

void set_stream_play_state(CpuContext* ctx, uint32_t state) {
  AiRegisters& r = native_of(ctx).regs;
  if ((r.control & kAiPlay) == (state & 1)) return;
  // Only a start with the stream rate bit clear needs the counter reset and muted volumes below; a
  // stop, or a start at the other rate, just changes the play bit.
  if ((r.control & kAiStreamRate) || state != 1) {
    write_bits(ctx, kAiPlay, state & 1);
    return;
  }
  const uint32_t saved = save_volumes(r);
  write_bits(ctx, 0, kAiResetCounter);
  write_bits(ctx, 0, kAiPlay);
  // The two bytes trade places: 0x1234 comes back as 0x3412.
  restore_volumes(r, (saved & 0xFF) << 8 | (saved >> 8));
}

void set_dsp_sample_rate(CpuContext* ctx, uint32_t rate) {
  AiRegisters& r = native_of(ctx).regs;
  const uint32_t old = r.control;
  // The argument is inverted against the register: rate 0 is 32 kHz (bit set), anything else 48
  // kHz. A request for the current rate leaves the counter and volumes untouched.
  if ((rate == 0) == bool(old & kAiDsp32k)) return;
  write_bits(ctx, kAiDsp32k, 0);
  // Going to 48 kHz is finished once the bit is cleared. The way to 32 kHz also resets the sample
  // counter, and sets the bit only after the stream bits are written back.
  if (rate != 0) return;
  const uint32_t saved = save_volumes(r);
  write_bits(ctx, 0, kAiResetCounter);
  write_bits(ctx, kAiStreamRate, old & kAiStreamRate);
  write_bits(ctx, kAiPlay, old & kAiPlay);
  write_bits(ctx, 0, kAiDsp32k);
  restore_volumes(r, saved);
}

void set_stream_sample_rate(CpuContext* ctx, uint32_t rate) {
  AiRegisters& r = native_of(ctx).regs;
  const uint32_t old = r.control;
  if (((old >> 1) & 1) == (rate & 1)) return;
  const uint32_t saved = save_volumes(r);
  // If the DMA was at 32 kHz, this pair of writes leaves it there but passes through 48 kHz, so
  // ai_set_control counts two rate changes.
  write_bits(ctx, kAiDsp32k, 0);
  write_bits(ctx, kAiDsp32k, old & kAiDsp32k);
  write_bits(ctx, 0, kAiResetCounter);
  write_bits(ctx, kAiStreamRate, (rate & 1) << 1);
  set_stream_play_state(ctx, old & kAiPlay);
  restore_volumes(r, saved);
}

// ---- DMA -----------------------------------------------------------------------------------

void post_dma_interrupt(CpuContext* ctx) {
  NativeAudioState& s = native_of(ctx);
  ++s.counters.ai_raised;
  // At most one DMA interrupt waits at a time; further ones merge into it, though ai_raised still
  // counts them. The mark is set only after a successful post, so a full queue does not block the
  // next attempt.
  if (s.ai_interrupt_pending) return;
  if (os::post_native_interrupt(ctx, kAiInterrupt, ctx->ticks, zarn_audio_ai_dma_interrupt, 0)) {
    s.ai_interrupt_pending = true;
  } else {
    ++s.counters.interrupts_lost;
    std::fprintf(stderr, "zarn native audio: native interrupt queue full, audio DMA interrupt lost\n");
  }
}

void dma_start_due(CpuContext* ctx, uint64_t) {
  NativeAudioState& s = native_of(ctx);
  // The timer has fired, so its id is dropped before anything else: ai_dma_control would otherwise
  // try to cancel it.
  s.dma_start_timer.id = 0;
  if (zarn_timeline_is_open())
    zarn_timeline_event("ai aid start raised due=%llu", (unsigned long long)s.dma_start_timer.deadline);
  post_dma_interrupt(ctx);
}

void dma_tick(CpuContext* ctx, uint64_t) {
  NativeAudioState& s = native_of(ctx);
  AiRegisters& r = s.regs;
  const bool fast = !(r.control & kAiDsp32k);
  s.dma_timer.id = 0;
  // Armed before the early returns below, so the tick goes on while the DMA is off. The new
  // deadline counts from the old one and not from the present tick count, so a late tick does not
  // delay those after it.
  arm_periodic_timer(ctx, s.dma_timer, s.dma_timer.deadline + (fast ? kAiPeriod48k : kAiPeriod32k), dma_tick,
                     "audio DMA");
  const uint32_t rate = fast ? kAiRate48k : kAiRate32k;
  static const uint8_t kSilence[kAiBlockBytes] = {};
  // A disabled DMA still feeds the sink a block of silence at the current rate, and leaves the
  // address and block count alone.
  if (!(r.dma_control & kAiDmaEnable)) {
    ++s.counters.silent_blocks;
    if (s.sink) s.sink(s.sink_user, kSilence, rate);
    return;
  }
  const uint32_t readable = readable_ram(ctx);
  // The range test comes first, so the subtraction cannot wrap, and a block that would run past
  // readable RAM plays as silence. The address and count below advance in either case.
  const uint32_t address = r.dma_current & kDmaAddressMask;
  const uint8_t* block =
      address < readable && readable - address >= kAiBlockBytes ? ctx->state.ram_base + address : kSilence;
  if (s.sink) s.sink(s.sink_user, block, rate);
  ++s.counters.dma_blocks;
  // With 3 blocks left, two ticks return here and the third falls through to the reload. A length
  // of 0 skips this part, so every tick reloads and raises the interrupt.
  if (r.blocks_left > 0) {
    const uint32_t was = r.blocks_left;
    r.dma_current += kAiBlockBytes;
    --r.blocks_left;
    if (was != 1) return;
  }
  // Start address and length are picked up again only here, so a buffer set by n_init_dma during
  // playback begins after the current one has ended.
  r.dma_current = r.dma_start;
  r.blocks_left = r.dma_control & kAiDmaLength;
  ++s.counters.buffers;
  if (zarn_timeline_is_open()) zarn_timeline_event("ai aid raised due=%llu", (unsigned long long)ctx->ticks);
  if (zarn_trace_on(LogKind::ai)) {
    zarn_log(LogKind::ai, "audio DMA: buffer 0x%08X read (%u blocks), DMA interrupt", r.dma_start,
             r.dma_control & kAiDmaLength);
  }
  post_dma_interrupt(ctx);
}

// ---- Natives -------------------------------------------------------------------------------

bool n_register_dma_callback(CpuContext* ctx, uint32_t) {
  const GuestRam ram(ctx);
  NativeAudioState& s = native_of(ctx);
  // The callback is kept in the game's own variable, where the interrupt handler looks it up at
  // each delivery; registering 0 turns it off.
  const uint32_t old = ram.read32(s.ai.dma_callback);
  ram.write32(s.ai.dma_callback, ctx->state.gpr[3]);
  if (zarn_trace_on(LogKind::ai)) {
    zarn_log(LogKind::ai, "AIRegisterDMACallback(%08X) -> %08X (lr %08X)", ctx->state.gpr[3], old, ctx->state.lr);
  }
  return finish(ctx, old);
}

bool n_init_dma(CpuContext* ctx, uint32_t) {
  // The length arrives in bytes: 0x280 >> 5 is 20 blocks, and a remainder under 32 bytes is
  // dropped. The enable bit is carried over, so this neither starts nor stops the DMA.
  AiRegisters& r = native_of(ctx).regs;
  r.dma_start = ctx->state.gpr[3] & kDmaAddressMask;
  // The length is 15 bits of 32-byte blocks: a longer one must not reach the enable bit.
  ai_dma_control(ctx, uint16_t((r.dma_control & ~kAiDmaLength) | ((ctx->state.gpr[4] >> 5) & kAiDmaLength)));
  return finish(ctx, 0);
}

bool n_start_dma(CpuContext* ctx, uint32_t) {
  // On a DMA that is already enabled this changes nothing, because ai_dma_control acts only when
  // the bit goes from 0 to 1.
  ai_dma_control(ctx, native_of(ctx).regs.dma_control | kAiDmaEnable);
  return finish(ctx, 0);
}

bool n_stop_dma(CpuContext* ctx, uint32_t) {
  // Only the length survives, which clears the enable bit; the next start reloads address and
  // count. A start interrupt already scheduled is not cancelled.
  ai_dma_control(ctx, native_of(ctx).regs.dma_control & kAiDmaLength);
  return finish(ctx, 0);
}

bool n_get_dma_start(CpuContext* ctx, uint32_t) { return finish(ctx, native_of(ctx).regs.dma_start); }

bool n_set_stream_play_state(CpuContext* ctx, uint32_t) {
  set_stream_play_state(ctx, ctx->state.gpr[3]);
  return finish(ctx, 0);
}
bool n_get_stream_play_state(CpuContext* ctx, uint32_t) { return finish(ctx, native_of(ctx).regs.control & kAiPlay); }

bool n_set_dsp_sample_rate(CpuContext* ctx, uint32_t) {
  set_dsp_sample_rate(ctx, ctx->state.gpr[3]);
  return finish(ctx, 0);
}
// Inverted like the setter's argument: 0 for 32 kHz, 1 for 48 kHz.
bool n_get_dsp_sample_rate(CpuContext* ctx, uint32_t) { return finish(ctx, (native_of(ctx).regs.control & kAiDsp32k) ? 0 : 1); }

bool n_set_stream_sample_rate(CpuContext* ctx, uint32_t) {
  set_stream_sample_rate(ctx, ctx->state.gpr[3]);
  return finish(ctx, 0);
}
bool n_get_stream_sample_rate(CpuContext* ctx, uint32_t) { return finish(ctx, (native_of(ctx).regs.control >> 1) & 1); }

template <uint32_t kShift>
bool n_set_volume(CpuContext* ctx, uint32_t) {
  AiRegisters& r = native_of(ctx).regs;
  // Only the low byte of the argument counts (0x1FF stores 0xFF), and the other channel's byte is
  // kept.
  r.volume = (r.volume & ~(0xFFu << kShift)) | (ctx->state.gpr[3] & 0xFF) << kShift;
  return finish(ctx, 0);
}
template <uint32_t kShift>
bool n_get_volume(CpuContext* ctx, uint32_t) {
  return finish(ctx, (native_of(ctx).regs.volume >> kShift) & 0xFF);
}

bool n_ai_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  NativeAudioState& s = native_of(ctx);
  const GuestRam ram(ctx);
  const uint32_t stack = ctx->state.gpr[3];
  // A repeated init returns here without touching registers or callbacks. The flag is written at
  // the very end, after the handlers are installed.
  if (ram.read32(s.ai.init_flag) == 1) return finish(ctx, 0);
  if (s.ai.version && s.ai.register_version) {
    const uint32_t version = ram.read32(s.ai.version);
    zarn_native_call_guest(ctx, s.ai.register_version, &version, 1);
  }
  if (s.ai.timing_found) {
    const uint64_t clock = ram.read32(lowmem::kBusClock);
    // Converts nanoseconds to ticks of a quarter of the bus clock. At 162000000 the factor is
    // 40500000 / 125000 = 324, so t(31524) = 31524 * 324 / 8000 = 1276, rounded down. The product
    // is 64-bit, as larger values could overflow 32 bits.
    auto t = [&](uint64_t ns) { return uint32_t(ns * ((clock / 4) / 125000) / 8000); };
    const uint32_t values[5] = {t(31524), t(42024), t(42000), t(3000), t(63000)};
    for (int i = 0; i < 10; ++i) ram.write32(s.sda_base + uint32_t(int32_t(s.ai.timing[i])), i < 5 ? values[i] : 0);
  }
  ai_set_control(ctx, (s.regs.control & ~kAiInterruptFlag) | kAiResetCounter);
  // Cleared before the rate calls, so the volumes they save and put back are zero.
  s.regs.volume &= ~0xFFFFu;
  s.regs.sample_counter = 0;
  set_stream_sample_rate(ctx, 1);
  set_dsp_sample_rate(ctx, 0);
  // Both callbacks are emptied before any interrupt is unmasked, so one arriving early finds
  // nothing to call.
  ram.write32(s.ai.stream_callback, 0);
  ram.write32(s.ai.dma_callback, 0);
  ram.write32(s.ai.callback_stack, stack);
  const struct {
    uint32_t number, handler, mask;
  } handlers[2] = {{kAiInterrupt, s.ai.dma_handler, 0x04000000}, {8, s.ai.stream_handler, 0x00800000}};
  // An interrupt is unmasked only after its handler was installed; if either address is 0, its
  // mask is left as it was. Masks count from the top bit: number 8 is 0x80000000 >> 8 =
  // 0x00800000.
  for (const auto& h : handlers) {
    if (!s.ai.set_interrupt_handler || !h.handler) continue;
    const uint32_t args[2] = {h.number, h.handler};
    zarn_native_call_guest(ctx, s.ai.set_interrupt_handler, args, 2);
    os::unmask_interrupts(ctx, h.mask);
  }
  ram.write32(s.ai.init_flag, 1);
  if (zarn_trace_on(LogKind::ai)) {
    zarn_log(LogKind::ai, "native AIInit: callback stack %08X, DMA at %s kHz", stack, khz(s.regs.control));
  }
  return finish(ctx, 0);
}

}  // namespace

// ---- Shared with registration and tests ----------------------------------------------------

void ai_set_control(CpuContext* ctx, uint32_t value) {
  NativeAudioState& s = native_of(ctx);
  AiRegisters& r = s.regs;
  const uint32_t old = r.control;
  // Writing 1 to the flag clears it and writing 0 keeps it, so no write can raise it.
  const uint32_t flag = (value & kAiInterruptFlag) ? 0 : (old & kAiInterruptFlag);
  r.control = (value & kControlStored) | flag;
  if (value & kAiResetCounter) r.sample_counter = 0;
  if ((old ^ r.control) & kAiDsp32k) {
    ++s.counters.rate_changes;
    if (zarn_trace_on(LogKind::ai)) zarn_log(LogKind::ai, "audio DMA at %s kHz", khz(r.control));
  }
}

void ai_dma_control(CpuContext* ctx, uint16_t value) {
  NativeAudioState& s = native_of(ctx);
  AiRegisters& r = s.regs;
  // Address and count are latched only on the change from off to on; other writes just store the
  // word, and dma_tick sees a new length at its next reload.
  const bool enabling = !(r.dma_control & kAiDmaEnable) && (value & kAiDmaEnable);
  r.dma_control = value;
  if (!enabling) return;
  r.dma_current = r.dma_start;
  r.blocks_left = value & kAiDmaLength;
  ++s.counters.dma_activations;
  // A stop and restart within the delay replaces the waiting start interrupt, so the two starts do
  // not each deliver one.
  if (s.dma_start_timer.id) os::cancel_native_timer(ctx, s.dma_start_timer.id);
  s.dma_start_timer.deadline = ctx->ticks + kAiStartDelay;
  s.dma_start_timer.id = os::add_native_timer(ctx, s.dma_start_timer.deadline, dma_start_due, 0);
  // Id 0 means no timer was given. The interrupt is then raised at once, since a game may wait for
  // it before supplying its next buffer.
  if (!s.dma_start_timer.id) {
    ++s.counters.timers_lost;
    std::fprintf(stderr, "zarn native audio: no native timer free for the audio DMA start: interrupt raised now\n");
    post_dma_interrupt(ctx);
  }
  if (zarn_timeline_is_open()) {
    zarn_timeline_event("ai dma enabled aid start due=%llu", (unsigned long long)s.dma_start_timer.deadline);
  }
  if (zarn_trace_on(LogKind::ai)) {
    zarn_log(LogKind::ai, "audio DMA enabled: 0x%08X, %u blocks", r.dma_start, r.blocks_left);
  }
}

void start_ai_dma_timer(CpuContext* ctx) {
  NativeAudioState& s = native_of(ctx);
  // The first tick comes after a 32 kHz period whatever the rate; from then on dma_tick picks the
  // period from the control word.
  arm_periodic_timer(ctx, s.dma_timer, ctx->ticks + kAiPeriod32k, dma_tick, "audio DMA");
}

void zarn_audio_ai_dma_interrupt(CpuContext* ctx, uint32_t, uint32_t interrupted, uint64_t) {
  NativeAudioState& s = native_of(ctx);
  const GuestRam ram(ctx);
  // Cleared before the callback runs, so a buffer that ends meanwhile can queue its own interrupt.
  s.ai_interrupt_pending = false;
  ++s.counters.ai_delivered;
  const uint32_t sp = ctx->state.gpr[1];
  const uint32_t frame = os::enter_interrupt_frame(ctx);
  const uint32_t callback = ram.read32(s.ai.dma_callback);
  if (callback == 0) {
    ++s.counters.ai_without_callback;
  } else if (ram.read32(s.ai.dma_active) != 0) {
    // The previous callback has not returned yet: this interrupt is counted and dropped, not run
    // nested on the same callback stack.
    ++s.counters.ai_busy;
  } else {
    ram.write32(s.ai.dma_active, 1);
    const uint32_t stack = ram.read32(s.ai.callback_stack);
    if (stack != 0) {
      // The SDK's stack switch: a frame on the interrupted stack, its address in __OldStack,
      // the callback on the callback stack, then back.
      const uint32_t sp2 = ctx->state.gpr[1];
      ram.write32(sp2 - 24, sp2);
      ram.write32(sp2 - 4, ctx->state.gpr[31]);
      if (s.ai.old_stack) ram.write32(s.ai.old_stack, sp2 - 24);
      // The 8 bytes leave room for the back chain and for the link register word that a PowerPC
      // callee stores in its caller's frame.
      ctx->state.gpr[1] = stack - 8;
      ++s.counters.ai_stack_switches;
      zarn_native_call_guest(ctx, callback, nullptr, 0);
      // Taken from the local copy, not from the game's memory, so the return works whatever the
      // callback wrote there.
      ctx->state.gpr[1] = sp2;
    } else {
      zarn_native_call_guest(ctx, callback, nullptr, 0);
    }
    ram.write32(s.ai.dma_active, 0);
  }
  os::leave_interrupt_frame(ctx, frame, interrupted);
  // Puts back the stack pointer from before the interrupt frame was entered, on every path through
  // the handler.
  ctx->state.gpr[1] = sp;
}

bool zarn_audio_dead_function(CpuContext* ctx, uint32_t address) {
  // The link register shows where the call came from; the game goes on with a result of 0.
  std::fprintf(stderr, "zarn native audio: dead function called at %08X (lr %08X): ignored\n", address, ctx->state.lr);
  return finish(ctx, 0);
}

std::span<const os::NativeEntry> ai_natives() {
  // Static, because the returned span only points at the table. The volume entries choose their
  // byte by shift: 0 for left, 8 for right.
  static const os::NativeEntry kTable[] = {
      {"AIRegisterDMACallback", "AI", n_register_dma_callback},
      {"AIInitDMA", "AI", n_init_dma},
      {"AIStartDMA", "AI", n_start_dma},
      {"AIStopDMA", "AI", n_stop_dma},
      {"AIGetDMAStartAddr", "AI", n_get_dma_start},
      {"AISetStreamPlayState", "AI", n_set_stream_play_state},
      {"AIGetStreamPlayState", "AI", n_get_stream_play_state},
      {"AISetDSPSampleRate", "AI", n_set_dsp_sample_rate},
      {"AIGetDSPSampleRate", "AI", n_get_dsp_sample_rate},
      {"__AI_set_stream_sample_rate", "AI", n_set_stream_sample_rate},
      {"AIGetStreamSampleRate", "AI", n_get_stream_sample_rate},
      {"AISetStreamVolLeft", "AI", n_set_volume<0>},
      {"AIGetStreamVolLeft", "AI", n_get_volume<0>},
      {"AISetStreamVolRight", "AI", n_set_volume<8>},
      {"AIGetStreamVolRight", "AI", n_get_volume<8>},
      {"AIInit", "AI", n_ai_init},
  };
  return kTable;
}

}  // namespace zarn::audio
