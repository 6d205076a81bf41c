// The memory-card unlock microcode, native: it answers its one command with the done mail and
// halts, which returns the DSP to its boot ROM. Main thread only.
#pragma once
#include "runtime/audio/ucode.h"

namespace zarn::audio {

inline constexpr uint32_t kCardUcodeHash = 0x65D6CC6F;
inline constexpr uint32_t kCardUnlockCommand = 0xFF000000;

class CardUcode final : public Ucode {
 public:
  explicit CardUcode(UcodeHost* host) : Ucode(host, kCardUcodeHash) {}
  const char* name() const override { return "CARD"; }
  void mail_from_cpu(uint32_t mail) override;
  void update() override {}
};

}  // namespace zarn::audio
