// The SDK's DSP task protocol on the game's own task records: DSPInit, DSPAddTask and the
// task start, cancel and assert, the priority-ordered list, and the DSP interrupt that
// answers the DSP's init, resume, yield, done and request mails with the game's callbacks.
#include <cstdio>

#include "runtime/audio/audio_natives.h"
#include "runtime/audio/audio_state.h"
#include "runtime/audio/ucode.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"
#include "runtime/log/timeline.h"
#include "runtime/os/native_interrupts.h"

namespace zarn::audio {
namespace {

// The SDK's task record.
enum TaskField : uint32_t {
  // The values are byte offsets added to the task's guest address. The fields are 32-bit words
  // except the two vectors at 36 and 38, which are 16-bit and must be read with read16.
  kState = 0,
  kPriority = 4,
  kFlags = 8,
  kIramAddress = 12,
  kIramLength = 16,
  kIramDspAddress = 20,
  kDramAddress = 24,
  kDramLength = 28,
  kDramDspAddress = 32,
  kInitVector = 36,
  kResumeVector = 38,
  kInitCallback = 40,
  kResumeCallback = 44,
  kDoneCallback = 48,
  kRequestCallback = 52,
  kNext = 56,
  kPrevious = 60,
};
// DSPAddTask sets kInit, the init and resume mails set kRun, a switch away sets kYield and removal
// sets kDone. send_task_switch_mails depends on kInit meaning that the task has not run yet.
enum TaskState : uint32_t { kInit = 0, kRun = 1, kYield = 2, kDone = 3 };
// Bits of the kFlags field; remove_dsp_task clears both.
constexpr uint32_t kAttached = 1, kCancel = 2;
constexpr uint32_t kDspInterruptBit = 0x01000000;

// Calls the guest function stored in the given record field with the task's address as its only
// argument; a zero field means no callback.
void call(CpuContext* ctx, uint32_t task, uint32_t field) {
  const uint32_t callback = GuestRam(ctx).read32(task + field);
  if (callback) zarn_native_call_guest(ctx, callback, &task, 1);
}

// The dispatch of one DSP mail for the current task (Algorithms of the task protocol).
void dispatch(CpuContext* ctx, uint32_t mail) {
  NativeAudioState& s = native_of(ctx);
  const GuestRam ram(ctx);
  const DspTaskListVars& v = s.dsp.tasks;
  const uint32_t task = ram.read32(v.current);
  auto set_state = [&](uint32_t t, uint32_t state) { ram.write32(t + kState, state); };
  auto current = [&](uint32_t t) { ram.write32(v.current, t); };
  auto send = [&](uint32_t m) { zarn_dsp_send_mail_to_dsp(ctx, m); };
  if ((mail >> 16) == (kMailInit >> 16) && (mail & 0xFFFF) <= 4 && task == 0) {
    // Without a current task there is no record to mark and no callback to call.
    if (s.counters.ignored_without_task++ < kAudioLogLimit) {
      zarn_log(LogKind::dsp, "DSP interrupt: mail %08X without a current task: ignored", mail);
    }
    return;
  }
  // This is where DSPCancelTask takes effect: a cancelled task that yields is treated as finished,
  // so its done callback runs and it leaves the list instead of waiting for another turn.
  if (task && (ram.read32(task + kFlags) & kCancel) && mail == kMailYield) mail = kMailDone;
  // DSPAssertTask writes this pair: the task that asked to run next and the flag that the request
  // is still open. Each branch that honours the request clears both.
  const uint32_t prio = ram.read32(v.priority);
  const uint32_t pending = ram.read32(v.priority_pending);
  const uint32_t next = ram.read32(task + kNext);
  const uint32_t first = ram.read32(v.first);
  switch (mail) {
    case kMailInit:
      // The state is written before the callback, so the game's code already sees the task as
      // running.
      set_state(task, kRun);
      call(ctx, task, kInitCallback);
      break;
    case kMailResume:
      set_state(task, kRun);
      call(ctx, task, kResumeCallback);
      break;
    case kMailYield:
      // The task that asked for the DSP is the one already running, so it simply continues and no
      // switch is needed.
      if (pending && task == prio) {
        send(kMailContinue);
        ram.write32(v.priority, 0);
        ram.write32(v.priority_pending, 0);
        call(ctx, task, kResumeCallback);
      } else if (pending) {
        // The switch mail must precede the ten words, which the DSP takes as its continuation.
        // Current then has to name the new task, because its init or resume mail is applied to
        // whatever current holds.
        send(kMailSwitch);
        send_task_switch_mails(ctx, task, prio);
        set_state(task, kYield);
        ram.write32(v.priority_pending, 0);
        current(prio);
        ram.write32(v.priority, 0);
      } else if (next) {
        // Without an open request the turn passes along the list: with tasks A, B, C a yield of A
        // goes to B, B to C, and C, having no next, back to A through the last branch.
        send(kMailSwitch);
        send_task_switch_mails(ctx, task, next);
        set_state(task, kYield);
        current(next);
      } else if (task == first) {
        // No next task and the head of the list at once means that this is the only task, so it
        // goes on.
        send(kMailContinue);
        call(ctx, task, kResumeCallback);
      } else {
        send(kMailSwitch);
        send_task_switch_mails(ctx, task, first);
        set_state(task, kYield);
        current(first);
      }
      break;
    case kMailDone:
      call(ctx, task, kDoneCallback);
      if (pending) {
        send(kMailSwitch);
        // A finished task passes 0 as the outgoing one, as its DRAM need not be saved.
        send_task_switch_mails(ctx, 0, prio);
        // The removal may itself write current, so the new current task is set after it.
        remove_dsp_task(ctx, ram.read32(v.current));
        ram.write32(v.priority_pending, 0);
        current(prio);
        ram.write32(v.priority, 0);
      } else if (next) {
        send(kMailSwitch);
        // Read again because the done callback has just run guest code, which may have changed the
        // variable.
        const uint32_t now_current = ram.read32(v.current);
        set_state(now_current, kDone);
        const uint32_t following = ram.read32(now_current + kNext);
        send_task_switch_mails(ctx, 0, following);
        current(following);
        // The finished task is reached through its successor's back link. Current was moved
        // beforehand because removing the head of the list does not advance it.
        remove_dsp_task(ctx, ram.read32(following + kPrevious));
      } else if (task == first) {
        // The only task has finished: no switch words follow this mail, and the removal empties
        // the list and zeroes current.
        send(kMailNoTask);
        const uint32_t now_current = ram.read32(v.current);
        set_state(now_current, kDone);
        remove_dsp_task(ctx, now_current);
      } else {
        send(kMailSwitch);
        set_state(ram.read32(v.current), kDone);
        send_task_switch_mails(ctx, 0, first);
        current(first);
        // The finished task has no next and is not the head, so it is the last entry; the turn has
        // wrapped to the first.
        remove_dsp_task(ctx, ram.read32(v.last));
      }
      break;
    case kMailRequest:
      call(ctx, task, kRequestCallback);
      break;
    default:
      if (zarn_trace_on(LogKind::dsp)) {
        zarn_log(LogKind::dsp, "DSP interrupt: mail %08X not handled (task %08X)", mail, task);
      }
      break;
  }
}

void start_task(CpuContext* ctx, uint32_t task) {
  NativeAudioState& s = native_of(ctx);
  const GuestRam ram(ctx);
  // Takes one waiting mail out of the way, such as the ROM's greeting, which is posted without an
  // interrupt and so does not bring the handler to read it.
  if (zarn_dsp_peek_mail_from_dsp(ctx) & kMailboxUnread) zarn_dsp_read_mail_from_dsp(ctx);
  ++s.counters.task_starts;
  const uint32_t iram = ram.read32(task + kIramAddress), length = ram.read32(task + kIramLength);
  const uint32_t entry = ram.read16(task + kInitVector);
  // Repeats the boot messages through the game's own print function. The order of the values must
  // match boot_formats; a zero format skips just that message.
  if (s.dsp.boot_formats_found && s.dsp.debug_printf) {
    const uint32_t values[6] = {task, iram, ram.read32(task + kIramDspAddress), length, ram.read32(task + kDramLength),
                                entry};
    for (int k = 0; k < 6; ++k) {
      if (!s.dsp.boot_formats[k]) continue;
      const uint32_t args[2] = {s.dsp.boot_formats[k], values[k]};
      zarn_native_call_guest(ctx, s.dsp.debug_printf, args, 2);
    }
  }
  if (zarn_timeline_is_open()) zarn_timeline_event("dsp task start %08X iram %08X length %u", task, iram, length);
  // Without a device the task stays in the list in its kInit state, and no init mail comes from
  // here.
  if (!s.device_installed || !s.device.start_rom_task) {
    std::fprintf(stderr, "zarn native audio: no HLE microcode plugged in, DSP task %08X does not start\n", task);
    return;
  }
  // The returned fingerprint is only recorded and logged; nothing here branches on it.
  const uint32_t fingerprint = s.device.start_rom_task(s.device.user, iram, length, entry);
  zarn_diag_event(DiagEventKind::dsp_task, fingerprint, task);
  if (zarn_trace_on(LogKind::dsp)) {
    const char* name = s.device.microcode_name ? s.device.microcode_name(s.device.user) : "?";
    zarn_log(LogKind::dsp, "DSP task %08X started: IRAM %08X (%u bytes), entry %04X, fingerprint %08X (%s)", task, iram,
             length, entry, fingerprint, name ? name : "?");
  }
}

// ---- Natives -------------------------------------------------------------------------------

bool n_read_mail(CpuContext* ctx, uint32_t) { return finish(ctx, zarn_dsp_read_mail_from_dsp(ctx)); }

bool n_send_mail(CpuContext* ctx, uint32_t) {
  zarn_dsp_send_mail_to_dsp(ctx, ctx->state.gpr[3]);
  return finish(ctx, 0);
}

bool n_dsp_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  NativeAudioState& s = native_of(ctx);
  const GuestRam ram(ctx);
  if (s.dsp.init_arguments_found && s.dsp.debug_printf) {
    zarn_native_call_guest(ctx, s.dsp.debug_printf, s.dsp.init_arguments, 3);
  }
  // A repeated DSPInit skips all of the set-up, so tasks already listed are kept.
  if (ram.read32(s.dsp.init_flag) != 1) {
    if (s.dsp.version && s.ai.register_version) {
      const uint32_t version = ram.read32(s.dsp.version);
      zarn_native_call_guest(ctx, s.ai.register_version, &version, 1);
    }
    if (s.ai.set_interrupt_handler && s.dsp.handler) {
      const uint32_t args[2] = {kDspInterrupt, s.dsp.handler};
      zarn_native_call_guest(ctx, s.ai.set_interrupt_handler, args, 2);
    }
    os::unmask_interrupts(ctx, kDspInterruptBit);
    // From here on reads take mails from the queue instead of the bare mailbox word.
    s.mailbox_only = false;
    const DspTaskListVars& v = s.dsp.tasks;
    // Empties the list by its variables alone; the task records are not touched.
    for (uint32_t var : {v.fourth, v.current, v.last, v.first}) ram.write32(var, 0);
    ram.write32(s.dsp.init_flag, 1);
    if (zarn_trace_on(LogKind::dsp)) zarn_log(LogKind::dsp, "native DSPInit");
    zarn_diag_event(DiagEventKind::audio, 2, 0);
  }
  return finish(ctx, 0);
}

bool n_add_task(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  NativeAudioState& s = native_of(ctx);
  const GuestRam ram(ctx);
  const uint32_t task = ctx->state.gpr[3];
  // Insertion needs only the priority from the record and writes only links, so state and flags
  // can be filled in afterwards, but before start_task runs.
  insert_dsp_task(ctx, task);
  ram.write32(task + kState, kInit);
  ram.write32(task + kFlags, kAttached);
  ++s.counters.tasks_added;
  // Only a task that became the head of the list is booted now. One placed further back is started
  // later by the switch mails, which its kInit state makes carry the init vector.
  if (task == ram.read32(s.dsp.tasks.first)) start_task(ctx, task);
  return finish(ctx, task);
}

// Only sets the flag; the task keeps running until it next yields, when dispatch turns the yield
// into a done.
bool n_cancel_task(CpuContext* ctx, uint32_t) {
  const GuestRam ram(ctx);
  const uint32_t task = ctx->state.gpr[3];
  ram.write32(task + kFlags, ram.read32(task + kFlags) | kCancel);
  ++native_of(ctx).counters.cancels;
  return finish(ctx, task);
}

bool n_assert_task(CpuContext* ctx, uint32_t) {
  NativeAudioState& s = native_of(ctx);
  const GuestRam ram(ctx);
  const DspTaskListVars& v = s.dsp.tasks;
  const uint32_t task = ctx->state.gpr[3];
  const uint32_t current = ram.read32(v.current);
  ++s.counters.asserts;
  if (current == 0) {
    if (s.counters.ignored_without_task++ < kAudioLogLimit) {
      zarn_log(LogKind::dsp, "DSPAssertTask(%08X) without a current task: ignored", task);
    }
    return finish(ctx, 0);
  }
  // A smaller number is more urgent, and equal is not enough: against a current priority of 5, a
  // task with 5 is refused with 0 while one with 4 is accepted. The current task itself is
  // accepted whatever its priority.
  if (task != current && ram.read32(task + kPriority) >= ram.read32(current + kPriority)) return finish(ctx, 0);
  // Nothing is sent to the DSP here; the request waits until the current task yields or finishes.
  ram.write32(v.priority, task);
  ram.write32(v.priority_pending, 1);
  return finish(ctx, task);
}

}  // namespace

void insert_dsp_task(CpuContext* ctx, uint32_t task) {
  const GuestRam ram(ctx);
  const DspTaskListVars& v = native_of(ctx).dsp.tasks;
  const uint32_t first = ram.read32(v.first);
  // The first task of an empty list also becomes the current one; insertion into a filled list
  // leaves current alone.
  if (first == 0) {
    ram.write32(v.current, task);
    ram.write32(v.first, task);
    ram.write32(v.last, task);
    ram.write32(task + kNext, 0);
    ram.write32(task + kPrevious, 0);
    return;
  }
  // Equal priorities go after the ones already there. The walk is bounded: a looped list in
  // the game's records must not hang the emulation.
  const uint32_t priority = ram.read32(task + kPriority);
  // Stops at the first task with a larger number: inserting 3 into 1, 3, 3, 5 stops at 5, which
  // puts the new task behind both threes. Running off the end leaves c at 0, and the task is
  // appended.
  uint32_t c = first;
  for (uint32_t steps = 0; c && priority >= ram.read32(c + kPriority) && steps < 4096; ++steps)
    c = ram.read32(c + kNext);
  if (c == 0) {
    const uint32_t last = ram.read32(v.last);
    ram.write32(last + kNext, task);
    ram.write32(task + kNext, 0);
    ram.write32(task + kPrevious, last);
    ram.write32(v.last, task);
    return;
  }
  // Links the task in front of c. No predecessor means that c was the head, so the list variable
  // is updated instead of a next link.
  const uint32_t before = ram.read32(c + kPrevious);
  ram.write32(task + kPrevious, before);
  ram.write32(c + kPrevious, task);
  ram.write32(task + kNext, c);
  if (before)
    ram.write32(before + kNext, task);
  else
    ram.write32(v.first, task);
}

// Unlinks a task and marks it done. Where current ends up depends on the position: a removed tail
// sets it to the first task, a middle one to its successor, the sole task to 0, and a head with a
// successor leaves it to the caller.
void remove_dsp_task(CpuContext* ctx, uint32_t t) {
  const GuestRam ram(ctx);
  const DspTaskListVars& v = native_of(ctx).dsp.tasks;
  ram.write32(t + kFlags, 0);
  ram.write32(t + kState, kDone);
  // Both links are read before any neighbour is changed; the removed record keeps its old ones.
  const uint32_t next = ram.read32(t + kNext), previous = ram.read32(t + kPrevious);
  if (t == ram.read32(v.first)) {
    if (next) {
      ram.write32(v.first, next);
      ram.write32(next + kPrevious, 0);
    } else {
      ram.write32(v.current, 0);
      ram.write32(v.last, 0);
      ram.write32(v.first, 0);
    }
  } else if (t == ram.read32(v.last)) {
    ram.write32(v.last, previous);
    ram.write32(previous + kNext, 0);
    ram.write32(v.current, ram.read32(v.first));
  } else {
    ram.write32(v.current, next);
    ram.write32(previous + kNext, next);
    ram.write32(next + kPrevious, previous);
  }
}

// Sends the ten words that follow kMailSwitch, in fixed order: the DRAM area of the outgoing task
// (zeros when from is 0), the IRAM image of the incoming one, its start vector, and the DRAM area
// to load back.
void send_task_switch_mails(CpuContext* ctx, uint32_t from, uint32_t to) {
  const GuestRam ram(ctx);
  ++native_of(ctx).counters.task_switches;
  uint32_t mails[10] = {};
  if (from) {
    mails[0] = ram.read32(from + kDramAddress);
    mails[1] = ram.read32(from + kDramLength);
    mails[2] = ram.read32(from + kDramDspAddress);
  }
  mails[3] = ram.read32(to + kIramAddress);
  mails[4] = ram.read32(to + kIramLength);
  mails[5] = ram.read32(to + kIramDspAddress);
  // A task that has run before restarts at its resume vector with its DRAM restored; a new one
  // gets its init vector and zeros in the last three words. The caller must therefore not change
  // the incoming task's state before this call.
  if (ram.read32(to + kState) != kInit) {
    mails[6] = ram.read16(to + kResumeVector);
    mails[7] = ram.read32(to + kDramAddress);
    mails[8] = ram.read32(to + kDramLength);
    mails[9] = ram.read32(to + kDramDspAddress);
  } else {
    mails[6] = ram.read16(to + kInitVector);
  }
  for (uint32_t m : mails) zarn_dsp_send_mail_to_dsp(ctx, m);
}

void zarn_dsp_interrupt(CpuContext* ctx, uint32_t, uint32_t interrupted, uint64_t) {
  NativeAudioState& s = native_of(ctx);
  // Cleared before the dispatch, so a mail caused by the handling below can post a new interrupt
  // instead of being merged into this one.
  s.dsp_interrupt_pending = false;
  ++s.counters.dsp_delivered;
  // The guest stack pointer is put back at the end, after the interrupt frame has been left.
  const uint32_t sp = ctx->state.gpr[1];
  const uint32_t frame = os::enter_interrupt_frame(ctx);
  uint32_t mail = s.mailbox_from_dsp;
  if (!s.mailbox_only && s.queue.count > 0) {
    // The local copy keeps the unread bit that the read below strips from the mailbox word. That
    // read also removes the entry and raises the interrupt of the mail behind it, if marked.
    mail = s.queue.entries[s.queue.head].mail;
    s.mailbox_from_dsp = mail;
    if (mail & kMailboxUnread) zarn_dsp_read_mail_from_dsp(ctx);
  }
  if (!(mail & kMailboxUnread)) {
    ++s.counters.dsp_without_mail;
    if (zarn_trace_on(LogKind::unhandled)) zarn_log(LogKind::unhandled, "DSP interrupt without mail: ignored");
  } else {
    // Needed for the mailbox-only case, where no read has cleared the unread bit.
    s.mailbox_from_dsp = mail & ~kMailboxUnread;
    if ((mail >> 16) == (kMailInit >> 16) && (mail & 0xFFFF) <= 4)
      ++s.counters.dsp_by_kind[mail & 0xFFFF];
    else
      ++s.counters.dsp_other;
    dispatch(ctx, mail);
  }
  os::leave_interrupt_frame(ctx, frame, interrupted);
  ctx->state.gpr[1] = sp;
}

std::span<const os::NativeEntry> dsp_natives() {
  // Static, because the returned span only refers to the table and must stay valid after the call.
  static const os::NativeEntry kTable[] = {
      {"DSPReadMailFromDSP", "DSP", n_read_mail},
      {"DSPSendMailToDSP", "DSP", n_send_mail},
      {"DSPInit", "DSP", n_dsp_init},
      {"DSPAddTask", "DSP", n_add_task},
      {"DSPCancelTask", "DSP", n_cancel_task},
      {"DSPAssertTask", "DSP", n_assert_task},
  };
  return kTable;
}

}  // namespace zarn::audio
