// The DSP mailboxes: the CPU-to-DSP word handed to the device at once, the DSP-to-CPU words
// kept in a 64-entry queue, and the DSP interrupt raised after each mail's stated delay.
#include <cstdio>

#include "runtime/audio/audio_natives.h"
#include "runtime/audio/audio_state.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/log/log.h"
#include "runtime/log/timeline.h"
#include "runtime/os/native_interrupts.h"
#include "runtime/os/native_timers.h"

namespace zarn::audio {
namespace {

// Mail delays arrive in CPU cycles but timers run in ticks, so zarn_dsp_post_mail_to_cpu divides
// by this and rounds up: 0 cycles give 0 ticks, 1 to 12 give 1, and 13 give 2.
constexpr uint32_t kCyclesPerTick = 12;

// Merges interrupts: while one is posted and not yet delivered, further raises do nothing. The
// flag is set only after a successful post, so a full interrupt queue loses this interrupt without
// blocking later ones; zarn_dsp_interrupt clears it on delivery.
void raise_now(CpuContext* ctx) {
  NativeAudioState& s = native_of(ctx);
  if (s.dsp_interrupt_pending) return;
  if (os::post_native_interrupt(ctx, kDspInterrupt, ctx->ticks, zarn_dsp_interrupt, 0)) {
    s.dsp_interrupt_pending = true;
  } else {
    ++s.counters.interrupts_lost;
    std::fprintf(stderr, "zarn native audio: native interrupt queue full, DSP interrupt lost\n");
  }
}

// The timer argument is the index into interrupt_slots. Zeroing the id frees the slot, so it can
// be reused by a schedule call made from here on.
void interrupt_due(CpuContext* ctx, uint64_t slot) {
  NativeAudioState& s = native_of(ctx);
  s.interrupt_slots[slot].id = 0;
  if (zarn_timeline_is_open()) {
    zarn_timeline_event("dsp int raised due=%llu", (unsigned long long)s.interrupt_slots[slot].deadline);
  }
  ++s.counters.dsp_raised;
  raise_now(ctx);
}

void update_tick(CpuContext* ctx, uint64_t) {
  NativeAudioState& s = native_of(ctx);
  s.update_timer.id = 0;
  if (zarn_timeline_is_open()) zarn_timeline_event("dsp update due=%llu", (unsigned long long)s.update_timer.deadline);
  // The next deadline counts from the previous one, not from ctx->ticks, so a late call does not
  // shift the later ones: a tick due at 1000 but run at 1010 is followed by one due at 1000 +
  // kDspUpdatePeriod.
  arm_periodic_timer(ctx, s.update_timer, s.update_timer.deadline + kDspUpdatePeriod, update_tick, "DSP update");
  if (s.device_installed && s.device.update) s.device.update(s.device.user);
}

// Takes the head entry into the mailbox word; its flag raises the next interrupt.
void take_head(CpuContext* ctx) {
  NativeAudioState& s = native_of(ctx);
  DspMailQueue& q = s.queue;
  // Needs count > 0, which uses_queue checks for the caller. The entry is copied out first because
  // its flag is still needed after the head has moved on.
  const DspMailQueue::Entry e = q.entries[q.head];
  s.mailbox_from_dsp = e.mail;
  q.head = (q.head + 1) % kDspQueueSize;
  --q.count;
  if (e.flags & DspMailQueue::kRaiseAnother) zarn_dsp_schedule_interrupt(ctx, 0);
}

// In mailbox-only mode reads see just the single mailbox word, even with mails queued; DSPInit
// ends that mode.
bool uses_queue(const NativeAudioState& s) { return !s.mailbox_only && s.queue.count > 0; }

const char* microcode(const NativeAudioState& s) {
  if (s.device_installed && s.device.microcode_name) return s.device.microcode_name(s.device.user);
  return nullptr;
}

}  // namespace

// Arms one shot; the timer function has to call this again to keep the period going. On failure
// the slot's id stays 0 and the run is halted, since nothing would call the update again.
bool arm_periodic_timer(CpuContext* ctx, TimerSlot& slot, uint64_t deadline, os::TimerFn fn, const char* what) {
  slot.deadline = deadline;
  slot.id = os::add_native_timer(ctx, deadline, fn, 0);
  if (slot.id) return true;
  ++native_of(ctx).counters.timers_lost;
  std::fprintf(stderr, "zarn native audio: no native timer free for the %s: audio cannot go on, run stopped\n", what);
  // An earlier stop reason is kept, so the first cause remains the one reported.
  if (ctx->stop_reason == StopReason::none) ctx->stop_reason = StopReason::halted;
  return false;
}

void start_dsp_update_timer(CpuContext* ctx) {
  NativeAudioState& s = native_of(ctx);
  // Only this first deadline is taken from the current time; update_tick derives the following
  // ones from it.
  arm_periodic_timer(ctx, s.update_timer, ctx->ticks + kDspUpdatePeriod, update_tick, "DSP update");
}

bool dsp_check_mail_to_dsp(CpuContext* ctx, uint32_t) {
  return finish(ctx, (native_of(ctx).mailbox_to_dsp & kMailboxUnread) ? 1 : 0);
}

// The result is the top bit of the word, 1 or 0. Peeking leaves the mail in the queue, so the game
// can poll this repeatedly before it reads.
bool dsp_check_mail_from_dsp(CpuContext* ctx, uint32_t) { return finish(ctx, zarn_dsp_peek_mail_from_dsp(ctx) >> 31); }

}  // namespace zarn::audio

using namespace zarn::audio;

void zarn_audio_set_ai_sink(CpuContext* ctx, AiSampleCallback sink, void* user) {
  NativeAudioState& s = native_of(ctx);
  s.sink = sink;
  s.sink_user = sink ? user : nullptr;
}

void zarn_dsp_set_device_ops(CpuContext* ctx, const DspDeviceOps* ops) {
  NativeAudioState& s = native_of(ctx);
  // The outgoing device is asked for its name before its ops are overwritten, since afterwards it
  // can no longer be reached through them.
  if (const char* name = microcode(s)) s.remembered_microcode = name;
  s.device = ops ? *ops : DspDeviceOps{};
  s.device_installed = ops != nullptr;
}

// Returns false when the audio natives are not installed or the queue is full. Example with three
// interrupting mails A, B, C into an empty queue: A starts a timer, B marks A's entry and C marks
// B's, so taking A raises the interrupt for B and taking B the one for C.
bool zarn_dsp_post_mail_to_cpu(CpuContext* ctx, uint32_t mail, bool interrupt, uint32_t delay_cycles) {
  NativeAudioState& s = native_of(ctx);
  if (!s.installed) return false;
  DspMailQueue& q = s.queue;
  if (interrupt) {
    // A mail behind others gets its interrupt when the one before it is taken: marking the
    // newest entry (not the head, which may carry a mark already) gives each mail its own.
    if (q.count > 0)
      q.entries[(q.head + q.count - 1) % kDspQueueSize].flags |= DspMailQueue::kRaiseAnother;
    else
      zarn_dsp_schedule_interrupt(ctx, (uint64_t{delay_cycles} + kCyclesPerTick - 1) / kCyclesPerTick);
  }
  if (q.count == kDspQueueSize) {
    ++s.counters.mails_lost;
    std::fprintf(stderr, "zarn native audio: DSP mail queue full, mail %08X lost\n", mail);
    return false;
  }
  // The free place wraps around: with 64 entries, head 62 and count 3 it is 65 % 64 = 1. The flags
  // start at 0 because a mark on this entry can only come from a later mail.
  q.entries[(q.head + q.count) % kDspQueueSize] = {mail, 0};
  ++q.count;
  ++s.counters.mails_to_cpu;
  if (zarn_timeline_is_open()) zarn_timeline_event("dsp mail->cpu %08X int=%d delay=%u", mail, interrupt, delay_cycles);
  if (zarn_trace_on(LogKind::dsp))
    zarn_log(LogKind::dsp, "DSP -> CPU mail %08X%s", mail, interrupt ? " (interrupt)" : "");
  return true;
}

void zarn_dsp_reset_mail_queue(CpuContext* ctx) {
  NativeAudioState& s = native_of(ctx);
  // The entries themselves may keep old data, since count bounds what is read and a post
  // overwrites both mail and flags. The mailbox word is left as it is.
  s.queue.head = s.queue.count = 0;
  // Interrupts scheduled for the mails just dropped would find nothing (or a later mail).
  for (TimerSlot& slot : s.interrupt_slots) {
    if (slot.id) zarn::os::cancel_native_timer(ctx, slot.id);
    slot.id = 0;
  }
}

// Uses the first slot whose id is 0. When no slot is free, or the timer is refused, the interrupt
// is raised immediately instead of being dropped.
void zarn_dsp_schedule_interrupt(CpuContext* ctx, uint64_t delay_ticks) {
  NativeAudioState& s = native_of(ctx);
  for (uint32_t i = 0; i < kDspInterruptSlots; ++i) {
    TimerSlot& slot = s.interrupt_slots[i];
    if (slot.id) continue;
    slot.deadline = ctx->ticks + delay_ticks;
    slot.id = zarn::os::add_native_timer(ctx, slot.deadline, interrupt_due, i);
    if (slot.id) return;
    // Leaves after one refusal, because the refusal comes from the timer system and not from the
    // choice of slot.
    break;
  }
  std::fprintf(stderr, "zarn native audio: no native timer free for a DSP interrupt, raised now\n");
  ++s.counters.dsp_raised_at_once;
  // Counted here as well because interrupt_due, which normally counts it, will not run for this
  // interrupt.
  ++s.counters.dsp_raised;
  raise_now(ctx);
}

void zarn_dsp_send_mail_to_dsp(CpuContext* ctx, uint32_t mail) {
  NativeAudioState& s = native_of(ctx);
  s.mailbox_to_dsp = mail;
  ++s.counters.mails_to_dsp;
  if (zarn_timeline_is_open()) zarn_timeline_event("dsp mail->dsp %08X", mail);
  if (zarn_trace_on(LogKind::dsp)) {
    const char* name = microcode(s);
    zarn_log(LogKind::dsp, "CPU -> DSP mail %08X (%s)", mail, name ? name : "no microcode");
  }
  // The device handles the mail inside this call, so its answers may already be queued when the
  // call returns. The unread bit stays set until then and is cleared even without a device, so a
  // game waiting for the mailbox to empty does not hang.
  if (s.device_installed && s.device.mail_from_cpu) s.device.mail_from_cpu(s.device.user, mail);
  s.mailbox_to_dsp &= ~kMailboxUnread;  // the DSP has taken it
}

uint32_t zarn_dsp_peek_mail_from_dsp(CpuContext* ctx) {
  NativeAudioState& s = native_of(ctx);
  // Copies the head into the mailbox word without removing it; the interrupt for the mail behind
  // it is raised only by a real read.
  if (uses_queue(s)) s.mailbox_from_dsp = s.queue.entries[s.queue.head].mail;
  return s.mailbox_from_dsp;
}

uint32_t zarn_dsp_read_mail_from_dsp(CpuContext* ctx) {
  NativeAudioState& s = native_of(ctx);
  if (uses_queue(s)) take_head(ctx);
  const uint32_t mail = s.mailbox_from_dsp;
  // The caller gets the mail with its unread bit while the stored word loses it, so with an empty
  // queue a second read returns the same mail marked as already read.
  s.mailbox_from_dsp = mail & ~kMailboxUnread;
  return mail;
}
