// The interface between the DSP emulation core and its native microcodes. A microcode (AX, the
// memory-card unlock) reaches guest RAM, audio memory, the polyphase table, the statistics and
// the CPU mailbox only through its UcodeHost; halts and switches are requests that the core
// applies after the microcode returns. Main thread only.
#pragma once
#include <cstdint>

namespace zarn::audio {

struct PolyphaseTable;

// Guest RAM (big-endian bytes, RAM offset 0 = guest 0x80000000) and audio memory as the host
// attached them. Pointers may be null with size 0.
struct UcodeMemory {
  uint8_t* ram = nullptr;
  uint32_t ram_size = 0;
  uint8_t* aram = nullptr;
  uint32_t aram_size = 0;
};

struct DspStats {
  uint64_t mails_from_cpu = 0;
  uint64_t mails_to_cpu = 0;
  uint64_t interrupts_requested = 0;
  uint64_t ax_lists = 0;
  uint64_t ax_voices = 0;
  int32_t requests_applied = 0;
};

// Mails of the task protocol.
inline constexpr uint32_t kMailInit = 0xDCD10000;
inline constexpr uint32_t kMailResume = 0xDCD10001;
inline constexpr uint32_t kMailYield = 0xDCD10002;
inline constexpr uint32_t kMailDone = 0xDCD10003;
inline constexpr uint32_t kMailRequest = 0xDCD10004;
inline constexpr uint32_t kMailSwitch = 0xCDD10001;
inline constexpr uint32_t kMailNoTask = 0xCDD10002;
inline constexpr uint32_t kMailContinue = 0xCDD10003;

class UcodeHost {
 public:
  virtual ~UcodeHost() = default;
  virtual UcodeMemory memory() = 0;
  // Queues a mail for the CPU; the delay is in CPU cycles. True when it was queued.
  virtual bool send_mail(uint32_t mail, bool interrupt, uint32_t delay_cycles) = 0;
  // Recorded only; applied once the microcode's call has returned.
  virtual void request_halt(uint32_t value) = 0;
  virtual void request_resume(uint32_t value) = 0;
  // The resampler's coefficient table, or null when polyphase resampling is off.
  virtual const PolyphaseTable* polyphase_table() = 0;
  virtual DspStats& stats() = 0;
};

// The next task as the CPU describes it after a switch mail: ten words, 16-bit fields take the
// low half of their mail.
struct TaskLoad {
  uint32_t save_dram_address = 0;
  int16_t save_dram_length = 0;
  int16_t save_dram_dsp_address = 0;
  uint32_t iram_address = 0;
  uint16_t iram_length = 0;
  uint16_t iram_dsp_address = 0;
  uint16_t start_vector = 0;
  uint32_t load_dram_address = 0;
  int16_t load_dram_length = 0;
  int16_t load_dram_dsp_address = 0;
};
inline constexpr int32_t kTaskWordCount = 10;

class Ucode {
 public:
  Ucode(UcodeHost* host, uint32_t hash) : host_(host), hash_(hash) {}
  virtual ~Ucode() = default;
  Ucode(const Ucode&) = delete;
  Ucode& operator=(const Ucode&) = delete;

  virtual const char* name() const = 0;
  // Announces the microcode: the init mail with an interrupt.
  virtual void start() { host_->send_mail(kMailInit, true, 0); }
  virtual void mail_from_cpu(uint32_t mail) = 0;
  // Every 1 ms of emulated time.
  virtual void update() = 0;

  uint32_t hash() const { return hash_; }
  bool task_switch() const { return task_switch_; }
  const TaskLoad& task_load() const { return task_; }

 protected:
  // Takes one of the ten words that follow a switch mail; after the tenth, hashes the next
  // task's IRAM image and asks the core to resume or start that microcode.
  void receive_task_word(uint32_t mail);
  // The resume flag (set when a task switch was announced), cleared by reading it.
  bool take_resume_flag() {
    const bool flag = resume_;
    resume_ = false;
    return flag;
  }

  UcodeHost* host_;
  uint32_t hash_;
  bool task_switch_ = false;
  TaskLoad task_;
  int32_t task_word_ = 0;
  bool resume_ = false;
};

}  // namespace zarn::audio
