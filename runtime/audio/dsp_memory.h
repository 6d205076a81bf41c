// How a microcode reaches guest RAM: a 32-bit guest address is masked with 0x3FFFFFFF to its
// RAM offset (so both mirrors reach RAM), and a range is usable only when it lies wholly inside
// the attached RAM. An unusable range logs "DSP access outside RAM" (audiowarn) with the
// unmasked address; the caller then skips its write or reads zeros. Main thread only.
#pragma once
#include <cstdint>

#include "runtime/audio/ucode.h"

namespace zarn::audio {

inline constexpr uint32_t kGuestOffsetMask = 0x3FFFFFFF;

// The host bytes of [address, address + length) or null (after the access message).
uint8_t* dsp_ram_range(const UcodeMemory& memory, uint32_t address, uint32_t length);

// A block of `count` big-endian signed 32-bit samples: read (zeros when outside RAM, false) and
// write (skipped when outside RAM, false).
bool dsp_read_samples(const UcodeMemory& memory, uint32_t address, int32_t* out, uint32_t count);
bool dsp_write_samples(const UcodeMemory& memory, uint32_t address, const int32_t* in, uint32_t count);

}  // namespace zarn::audio
