// The fingerprint by which the DSP emulation recognises an uploaded microcode: a rotate-xor
// over the IRAM image's bytes in address order. Shared with the build tool that makes the test
// title's microcode images.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

// h = 0; for each byte b: h = rotl32(h ^ b, 3). An empty image hashes to 0.
inline uint32_t zarn_dsp_ucode_hash(const uint8_t* bytes, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) h = std::rotl(h ^ bytes[i], 3);
  return h;
}
