// The native AI and DSP libraries (see native_audio.h for their state): registration, the
// host's hooks (the AI sample sink and the DSP device operations), the DSP-to-CPU mail queue
// that the emulation core posts to, and the pieces the natives' files share. Game thread only.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/audio/native_audio.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/os/native_timers.h"
#include "runtime/os/natives.h"

// Finds the AI and DSP libraries' variables, replaces their functions and starts the audio
// DMA and DSP update timers. Replaces nothing (with a line on stderr) when the native OS is
// not active, a required variable is missing or a function of the interdependent core set was
// not recognised. Logs "native audio (AI, DSP): ...".
void zarn_audio_register_natives(CpuContext* ctx);
// The host's receiver of the audio DMA; null removes it.
void zarn_audio_set_ai_sink(CpuContext* ctx, zarn::audio::AiSampleCallback sink, void* user);
// The DSP behind the mailbox; null removes it (its microcode name is remembered).
void zarn_dsp_set_device_ops(CpuContext* ctx, const zarn::audio::DspDeviceOps* ops);

// The DSP side: queues a mail for the CPU and, with `interrupt`, raises the DSP interrupt
// after the delay (CPU cycles, 12 per tick). False when nothing was queued (audio not
// installed, queue full).
bool zarn_dsp_post_mail_to_cpu(CpuContext* ctx, uint32_t mail, bool interrupt, uint32_t delay_cycles);
// Empties the queue and cancels the interrupts scheduled for its mails.
void zarn_dsp_reset_mail_queue(CpuContext* ctx);
// The CPU side: a mail to the DSP, handed to the device at once.
void zarn_dsp_send_mail_to_dsp(CpuContext* ctx, uint32_t mail);
uint32_t zarn_dsp_peek_mail_from_dsp(CpuContext* ctx);
uint32_t zarn_dsp_read_mail_from_dsp(CpuContext* ctx);
void zarn_dsp_schedule_interrupt(CpuContext* ctx, uint64_t delay_ticks);

namespace zarn::audio {

// How every audio native ends: r3 = value and back to LR through the common native return,
// which also runs a reschedule deferred by a guest call made meanwhile. Natives that call
// guest code enter with zarn_native_enter first, so that natives inside those calls leave the
// reschedule to them.
inline bool finish(CpuContext* ctx, uint32_t value) {
  zarn_native_return(ctx, value);
  return true;
}

// The natives of each library (libraries "AI" and "DSP"), in registration order.
std::span<const os::NativeEntry> ai_natives();
std::span<const os::NativeEntry> dsp_natives();
bool dsp_check_mail_to_dsp(CpuContext* ctx, uint32_t address);
bool dsp_check_mail_from_dsp(CpuContext* ctx, uint32_t address);
// Registered in place of the library functions that must never run.
bool zarn_audio_dead_function(CpuContext* ctx, uint32_t address);

// AI register writes (control rules, DMA start on the enable transition).
void ai_set_control(CpuContext* ctx, uint32_t value);
void ai_dma_control(CpuContext* ctx, uint16_t value);

// The periodic timers: the audio DMA block and the 1 ms DSP update.
void start_ai_dma_timer(CpuContext* ctx);
void start_dsp_update_timer(CpuContext* ctx);
// Arms `slot` at `deadline`; a refusal (timer table full) would silence audio for good, so it
// stops the run with a message.
bool arm_periodic_timer(CpuContext* ctx, TimerSlot& slot, uint64_t deadline, os::TimerFn fn, const char* what);

// The two native interrupts (5 and 7) and the timer that raises a scheduled DSP interrupt.
void zarn_audio_ai_dma_interrupt(CpuContext* ctx, uint32_t number, uint32_t interrupted, uint64_t data);
void zarn_dsp_interrupt(CpuContext* ctx, uint32_t number, uint32_t interrupted, uint64_t data);

// The task list on the game's records.
void insert_dsp_task(CpuContext* ctx, uint32_t task);
void remove_dsp_task(CpuContext* ctx, uint32_t task);
void send_task_switch_mails(CpuContext* ctx, uint32_t from, uint32_t to);

}  // namespace zarn::audio
