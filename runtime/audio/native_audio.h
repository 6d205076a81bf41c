// The native AI and DSP libraries of one guest machine: the audio DMA with its register shadow
// and timer, the DSP mailboxes and DSP-to-CPU mail queue, the DSP interrupt, and the SDK's task
// list worked on in the game's own task records. Everything lives in one NativeAudioState,
// reached through ctx->subsystems.audio; natives, native timers and native interrupts run on
// the game thread, without locks.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/cpu/cpu_context.h"

namespace zarn::audio {

// The host's receiver of the audio DMA: 32 bytes (8 big-endian stereo frames of 16-bit
// samples, right then left) at `rate` frames per second. Called on the game thread.
using AiSampleCallback = void (*)(void* user, const uint8_t* block, uint32_t rate);

inline constexpr uint32_t kAiBlockBytes = 32;
inline constexpr uint64_t kAiPeriod32k = 10116;  // time-base ticks between blocks at 32 kHz
inline constexpr uint64_t kAiPeriod48k = 6744;
inline constexpr uint32_t kAiRate32k = 32028;
inline constexpr uint32_t kAiRate48k = 48042;
inline constexpr uint64_t kAiStartDelay = 17;    // DMA enabled -> first interrupt
inline constexpr uint64_t kDspUpdatePeriod = 40500;  // 1 ms
inline constexpr uint32_t kAiInterrupt = 5, kAramInterrupt = 6, kDspInterrupt = 7;
inline constexpr uint32_t kDspQueueSize = 64;
inline constexpr uint32_t kMailboxUnread = 0x80000000;  // a mailbox word's flag: a mail not yet read
inline constexpr uint32_t kDspInterruptSlots = 4;

// The bytes of guest RAM that the audio DMA, ARAM DMA and DSP may reach: the RAM, at most the
// console's 24 MiB of it.
inline uint32_t readable_ram(const CpuContext* ctx) { return cpu::console_ram(ctx->state.ram_size); }

// AI control word bits.
inline constexpr uint32_t kAiPlay = 0x01, kAiStreamRate = 0x02, kAiInterruptFlag = 0x08,
                          kAiResetCounter = 0x20, kAiDsp32k = 0x40;
inline constexpr uint16_t kAiDmaEnable = 0x8000, kAiDmaLength = 0x7FFF;

struct AiRegisters {
  uint32_t control = 0;
  uint32_t volume = 0;  // left stream volume in bits 0-7, right in 8-15
  uint32_t sample_counter = 0;
  uint32_t dma_start = 0;
  uint16_t dma_control = 0;
  uint32_t dma_current = 0;
  uint32_t blocks_left = 0;
};

// The AI library's variables and functions found in the game's code (0 = not found).
struct AiLibrary {
  uint32_t stream_callback = 0, dma_callback = 0, dma_active = 0, callback_stack = 0, old_stack = 0;
  uint32_t init_flag = 0, version = 0;
  int16_t timing[14] = {};
  bool timing_found = false;
  uint32_t dma_handler = 0, stream_handler = 0;  // registered for interrupts 5 and 8
  uint32_t set_interrupt_handler = 0, register_version = 0;
};

struct DspTaskListVars {
  uint32_t current = 0, first = 0, last = 0, fourth = 0, priority = 0, priority_pending = 0;
};

struct DspLibrary {
  uint32_t init_flag = 0, version = 0;
  DspTaskListVars tasks;
  uint32_t handler = 0;  // registered for interrupt 7
  uint32_t debug_printf = 0;
  uint32_t init_arguments[3] = {};
  bool init_arguments_found = false;
  uint32_t boot_formats[6] = {};
  bool boot_formats_found = false;
};

struct DspMailQueue {
  static constexpr uint32_t kRaiseAnother = 1;  // flag: raise another interrupt when taken
  struct Entry {
    uint32_t mail = 0, flags = 0;
  };
  uint32_t head = 0, count = 0;
  Entry entries[kDspQueueSize];
};

// The DSP behind the mailbox: the emulation core, bound by the host.
struct DspDeviceOps {
  void* user = nullptr;
  uint32_t (*start_rom_task)(void* user, uint32_t iram_address, uint32_t length, uint32_t entry) = nullptr;
  void (*mail_from_cpu)(void* user, uint32_t mail) = nullptr;
  void (*update)(void* user) = nullptr;
  const char* (*microcode_name)(void* user) = nullptr;
};

struct TimerSlot {
  uint32_t id = 0;
  uint64_t deadline = 0;
};

struct NativeAudioCounters {
  uint64_t dma_blocks = 0, silent_blocks = 0, buffers = 0, dma_activations = 0;
  uint64_t ai_raised = 0, ai_delivered = 0, ai_busy = 0, ai_without_callback = 0, ai_stack_switches = 0;
  uint64_t mails_to_dsp = 0, mails_to_cpu = 0, mails_lost = 0;
  uint64_t dsp_raised = 0, dsp_delivered = 0, dsp_by_kind[5] = {}, dsp_other = 0, dsp_without_mail = 0;
  uint64_t dsp_raised_at_once = 0, interrupts_lost = 0, timers_lost = 0;
  uint64_t tasks_added = 0, task_starts = 0, task_switches = 0, asserts = 0, cancels = 0;
  uint64_t rate_changes = 0;
  uint64_t ignored_without_task = 0;  // task mails and DSPAssertTask while no task is current
};
// Lines about game-side misuse are logged this many times, then only counted.
inline constexpr uint64_t kAudioLogLimit = 8;

struct NativeAudioState {
  bool installed = false;
  bool registered_before = false;
  uint32_t sda_base = 0;
  AiSampleCallback sink = nullptr;
  void* sink_user = nullptr;
  DspDeviceOps device;
  bool device_installed = false;
  std::string remembered_microcode;
  bool mailbox_only = false;
  AiLibrary ai;
  DspLibrary dsp;
  AiRegisters regs;
  uint32_t mailbox_to_dsp = 0, mailbox_from_dsp = 0;
  DspMailQueue queue;
  TimerSlot update_timer, dma_timer, dma_start_timer;
  TimerSlot interrupt_slots[kDspInterruptSlots];
  bool ai_interrupt_pending = false, dsp_interrupt_pending = false;
  NativeAudioCounters counters;
  uint32_t replaced = 0;
  std::string missing;
};

}  // namespace zarn::audio
