// The DSP emulation core: it never runs DSP code. Between tasks it plays the boot ROM, whose
// mails deliver the next task's IRAM address, length and entry; a task's IRAM image is hashed
// and the microcode of that hash (AX or the card unlock; AX for an unknown hash) is created
// natively. One microcode runs (the current slot) and one yielded microcode may wait in the
// saved slot to be resumed with its state intact. Owns the polyphase table and the DSP
// statistics. The host binds it to the mail queue and memory with attach(). Main thread only.
#pragma once
#include <cstdint>
#include <memory>

#include "runtime/audio/polyphase.h"
#include "runtime/audio/ucode.h"

namespace zarn::audio {

// Microcode values: 0 the boot ROM, 1 the OS audio initialisation, otherwise an IRAM hash.
inline constexpr uint32_t kUcodeRom = 0;
inline constexpr uint32_t kUcodeInitAudio = 1;
inline constexpr uint32_t kRomGreeting = 0x8071FEED;
inline constexpr uint32_t kInitAudioGreeting = 0x80544348;

enum class UcodeKind : uint32_t { rom = 0, init_audio = 1, card = 2, ax = 3, unknown = 4 };
UcodeKind zarn_dsp_ucode_kind(uint32_t hash);
// The microcode of a hash; null for 0, 1 and (unless `force`) an unknown hash. Forcing an
// unknown hash warns and creates AX.
std::unique_ptr<Ucode> zarn_dsp_create_ucode(uint32_t hash, UcodeHost* host, bool force);

// What the core needs of the CPU side: the DSP-to-CPU mail queue.
struct DspHostCallbacks {
  void* user = nullptr;
  // Queues a mail; the delay is in CPU cycles. True when it was queued.
  bool (*send_mail_to_cpu)(void* user, uint32_t mail, bool interrupt, uint32_t delay_cycles) = nullptr;
  void (*reset_mail_queue)(void* user) = nullptr;
};

class DspCore {
 public:
  DspCore();
  ~DspCore();
  DspCore(const DspCore&) = delete;
  DspCore& operator=(const DspCore&) = delete;

  // Reads the audio trace categories and sets the polyphase table up from ZARN_DSP_POLYPHASE
  // and ZARN_DSP_COEF.
  void init();
  // The table set-up with explicit settings (null = unset).
  void init_polyphase(const char* polyphase_setting, const char* coef_path);
  // Binds the mail queue (copied; null clears) and memory, drops any saved microcode and
  // enters the ROM, which greets the CPU without an interrupt.
  void attach(const DspHostCallbacks* callbacks, uint8_t* ram, uint32_t ram_size, uint8_t* aram, uint32_t aram_size);
  // Deletes both microcodes and forgets the bindings.
  void detach();

  void set_microcode(uint32_t value);
  void resume_microcode(uint32_t value);
  // A task start by the CPU's task list: hashes the IRAM image (0 when it is not inside RAM),
  // resumes or starts that microcode and returns the hash.
  uint32_t rom_start_task(uint32_t address, uint32_t length, uint16_t entry);
  void mail_from_cpu(uint32_t mail);
  // Every 1 ms of emulated time.
  void update();

  // "ROM", "init-audio", "CARD (HLE)" or "AX GameCube (HLE audio)".
  const char* microcode_name() const { return current_.name; }
  uint32_t microcode_value() const { return current_.value; }
  bool has_saved_microcode() const { return saved_.active; }
  uint32_t saved_microcode_value() const { return saved_.value; }
  Ucode* current_ucode() const;
  const PolyphaseTable* polyphase() const { return polyphase_on_ ? &polyphase_ : nullptr; }
  DspStats& stats() { return stats_; }

 private:
  class GlueHost;
  struct Slot {
    bool active = false;
    std::unique_ptr<GlueHost> host;
    uint32_t value = kUcodeRom;
    const char* name = "ROM";
  };
  static void clear(Slot& slot);
  void reset_queue();
  void enter(uint32_t value, bool reset_mail_queue);
  void apply_request(GlueHost& host);
  void rom_mail(uint32_t mail);
  uint32_t hash_iram(uint32_t address, uint32_t length) const;
  void send(uint32_t mail);

  Slot current_, saved_;
  uint32_t rom_command_ = 0, rom_address_ = 0, rom_length_ = 0;
  DspHostCallbacks callbacks_;
  UcodeMemory memory_;
  PolyphaseTable polyphase_{};
  bool polyphase_on_ = false;
  DspStats stats_;
};

}  // namespace zarn::audio
