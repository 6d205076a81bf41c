/*
 * Turns guest addresses into host pointers inside the attached RAM and copies 32-bit samples
 * between big-endian guest memory and host integers, both directions sharing one range check.
 */
#include "runtime/audio/dsp_memory.h"

#include <cstring>

#include "runtime/audio/audio_log.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::audio {

uint8_t* dsp_ram_range(const UcodeMemory& memory, uint32_t address, uint32_t length) {
  const uint32_t offset = address & kGuestOffsetMask;
  // Compares the length with the room left, because offset + length could wrap in 32 bits. With
  // ram_size 0x100 and offset 0xF0, 16 bytes fit and 17 do not.
  if (memory.ram && offset < memory.ram_size && memory.ram_size - offset >= length) return memory.ram + offset;
  trace(AudioLog::audiowarn, "DSP access outside RAM: address 0x%08X, %u bytes", address, length);
  return nullptr;
}

bool dsp_read_samples(const UcodeMemory& memory, uint32_t address, int32_t* out, uint32_t count) {
  const uint8_t* p = dsp_ram_range(memory, address, count * 4);
  if (!p) {
    std::memset(out, 0, count * sizeof *out);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = int32_t(be::load32(p + 4 * i));
  return true;
}

bool dsp_write_samples(const UcodeMemory& memory, uint32_t address, const int32_t* in, uint32_t count) {
  uint8_t* p = dsp_ram_range(memory, address, count * 4);
  if (!p) return false;
  for (uint32_t i = 0; i < count; ++i) be::store32(p + 4 * i, uint32_t(in[i]));
  return true;
}

}  // namespace zarn::audio
