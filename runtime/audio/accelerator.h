// The DSP's sample accelerator in software: reads voice data from audio memory, decodes ADPCM
// and PCM, keeps the decoder history, steps the sample address and signals the end of a
// sample. Addresses count data units of the format (nibbles, bytes or 16-bit words). The AX
// microcode embeds one AxHleAccelerator and reloads it from a voice's parameter block at every
// sub-frame; at the end of a sample it loops or stops that voice. Main thread only.
#pragma once
#include <cstdint>

#include "runtime/audio/ax_param_block.h"
#include "runtime/audio/ucode.h"

namespace zarn::audio {

// Format word: bits 0-1 data size, 2-3 mode, 4-5 PCM gain shift.
inline constexpr uint16_t kFormatAdpcm = 0x00;
inline constexpr uint16_t kFormatPcm8 = 0x19;   // 8-bit, mode 2, gain shift field 1 (no shift)
inline constexpr uint16_t kFormatPcm16 = 0x0A;  // 16-bit, mode 2, gain shift field 0 (>> 11)
inline constexpr uint16_t kFormatUndefinedBits = 0xFFC0;

class Accelerator {
 public:
  // Audio memory comes from `memory`, which must outlive the accelerator; its size is a power
  // of two (or 0: every byte reads 0).
  explicit Accelerator(const UcodeMemory* memory) : memory_(memory) {}
  virtual ~Accelerator() = default;

  void set_loop_address(uint32_t v) { loop_ = v & 0x3FFFFFFF; }
  void set_end_address(uint32_t v) { end_ = v & 0x3FFFFFFF; }
  void set_current_address(uint32_t v) { current_ = v & 0xBFFFFFFF; }
  uint32_t loop_address() const { return loop_; }
  uint32_t end_address() const { return end_; }
  uint32_t current_address() const { return current_; }

  uint16_t format = 0;
  int16_t gain = 0;
  int16_t yn1 = 0, yn2 = 0;        // decoder history, newest first
  uint16_t pred_scale = 0;         // bits 0-3 scale shift, 4-6 coefficient pair
  uint16_t input_value = 0;        // data of the formats with bit 2 set; nothing sets it here
  bool end_reached = false;        // while set, samples read as 0

  // The next decoded sample; `coefficients` are the voice's eight pairs (16 values).
  int16_t read_sample(const int16_t* coefficients);
  // One data unit at the current address (logs and gives 0 for data size 3).
  uint16_t read_raw();

 protected:
  // Called once the end address has been passed, with the current address already at the
  // loop address and the end flag set.
  virtual void end_of_sample() = 0;
  uint8_t read_aram_byte(uint32_t address) const {
    if (!memory_->aram || memory_->aram_size == 0) return 0;
    return memory_->aram[address & (memory_->aram_size - 1)];
  }

 private:
  const UcodeMemory* memory_;
  uint32_t loop_ = 0, end_ = 0, current_ = 0;
};

// The AX microcode's accelerator: at the end of a sample it loops the voice it is serving or
// stops it (word 7 cleared).
class AxHleAccelerator final : public Accelerator {
 public:
  using Accelerator::Accelerator;
  // The voice being rendered; set before each sub-frame, must outlive the reads.
  void bind_voice(AxParamBlock* block) { block_ = block; }

 private:
  void end_of_sample() override;
  AxParamBlock* block_ = nullptr;
};

}  // namespace zarn::audio
