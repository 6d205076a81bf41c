// The AX mixer microcode, native: takes the game's mails, copies and interprets its command
// lists from guest RAM, mixes its voices into nine 32-bit mix buffers and writes the results
// back to guest RAM, in integer fixed point. One command list makes 160 samples per channel
// (five sub-frames of 32). Created by the DSP core when a task with an AX hash (or an unknown
// hash) starts; all its state lives in this one object and running a list allocates nothing.
// Main thread only.
#pragma once
#include <cstdint>

#include "runtime/audio/accelerator.h"
#include "runtime/audio/ax_param_block.h"
#include "runtime/audio/ucode.h"

namespace zarn::audio {

inline constexpr uint32_t kAxSamples = 160;
inline constexpr uint32_t kAxSubframes = 5;
inline constexpr uint32_t kAxSubframeSamples = 32;
inline constexpr uint32_t kAxMixBuffers = 9;
inline constexpr uint32_t kAxListWords = 512;
inline constexpr uint32_t kAxMaxChainedLists = 64;
inline constexpr uint32_t kAxMaxVoices = 4096;
inline constexpr uint32_t kAxBlockBytes = kAxSamples * 4;  // 640
// The hash of the version with the older parameter-block layout (and no compressor).
inline constexpr uint32_t kAxOldLayoutHash = 0x4E8A8B21;
// Cycles between a command list's arrival and its reply.
inline constexpr uint32_t kAxListReplyCycles = 2500;

enum AxMix : uint32_t {
  kMainL = 0, kMainR, kMainS, kAuxAL, kAuxAR, kAuxAS, kAuxBL, kAuxBR, kAuxBS,
};
using AxMixBuffers = int32_t[kAxMixBuffers][kAxSamples];

// Everything a voice render needs of its microcode, for the render functions below.
struct VoiceRenderer {
  AxHleAccelerator* accelerator;
  const PolyphaseTable* polyphase;  // null: linear interpolation only
  bool old_layout;
};

// The 18-bit mix mask (bit 2t: target t, bit 2t + 1: its ramp) of a mixer control word.
uint32_t ax_mix_mask(uint16_t mixer_control, bool old_layout);
// Renders `count` samples of one voice and mixes them into the nine targets (each already
// offset to the sub-frame). Nothing happens unless the voice is running.
void ax_render_voice(const VoiceRenderer& renderer, AxParamBlock& block, int32_t* const targets[kAxMixBuffers],
                     uint32_t count, uint32_t mask);

class AxUcodeGc final : public Ucode {
 public:
  AxUcodeGc(UcodeHost* host, uint32_t hash);

  const char* name() const override { return "AX"; }
  void mail_from_cpu(uint32_t mail) override;
  void update() override;

  // Fills the command list from guest RAM; 512 words or more, or a range outside RAM, leaves
  // no command to run.
  void copy_command_list(uint32_t address, uint16_t words);
  // Interprets the list from word 0 up to the copied count.
  void run_command_list();
  void setup(uint32_t address);
  // The PROCESS command: walks the voice list and renders every voice into the mix buffers.
  void process_voices(uint32_t address);

  // The older parameter-block layout: its blocks as moved between guest RAM and `block`.
  bool read_param_block(uint32_t address, AxParamBlock& block);
  void write_param_block(uint32_t address, const AxParamBlock& block);

  const AxMixBuffers& mix() const { return mix_; }
  AxMixBuffers& mix() { return mix_; }
  uint16_t compressor_counter() const { return compressor_counter_; }
  uint32_t mail_state() const { return mail_state_; }

 private:
  enum MailState : uint32_t { kWaitListSize = 0, kWaitListAddress = 1, kWaitTaskMail = 2 };

  bool old_layout() const { return hash_ == kAxOldLayoutHash; }
  void task_mail(uint32_t mail);
  // Command helpers; addresses are guest addresses.
  void download_and_mix(uint32_t address, uint16_t v0, uint16_t v1, uint16_t v2);
  void mix_aux(uint32_t first_aux, uint32_t send, uint32_t ret);
  void aux_b_stereo(uint32_t send, uint32_t ret);
  void upload_lrs(uint32_t address);
  void set_lr(uint32_t address, bool opposite);
  void output(uint32_t s_address, uint32_t lr_address);
  void compressor(uint16_t threshold, uint16_t frames, uint32_t table);
  void send_aux_and_mix(const uint32_t* a);
  void add_block(uint32_t address, uint32_t buffer);

  AxMixBuffers mix_{};
  uint16_t list_[kAxListWords] = {};
  uint32_t list_words_ = 0;  // how many words the last copy brought in
  uint32_t list_size_ = 0;
  uint16_t compressor_counter_ = 0;
  uint32_t mail_state_ = kWaitListSize;
  UcodeMemory memory_;
  AxHleAccelerator accelerator_;
};

}  // namespace zarn::audio
