#include "tools/audio_data/ucode_image.h"

#include <bit>
#include <stdexcept>

#include "runtime/audio/ucode_hash.h"

namespace zarn::audio_data {

// After a state h, bytes b1..bk give rotl(h, 3k) ^ XOR_i rotl(b_i, 3(k - i + 1)): bit j of b_i
// lands on output bit (j + 3(k - i + 1)) mod 32 and nowhere else. With k = 9 those windows of
// eight bits cover all 32 positions, so each wanted output bit is set by one chosen input bit.
std::vector<uint8_t> forge_ucode_image(std::string_view label, uint32_t size, uint32_t hash) {
  if (size < kHashFixBytes || label.size() > size - kHashFixBytes) {
    throw std::invalid_argument("microcode image too small for its label and the hash bytes");
  }
  std::vector<uint8_t> image(size, 0);
  std::copy(label.begin(), label.end(), image.begin());
  uint32_t x = 0x2545F491;  // xorshift filler: no run of zeros a reader could take for padding
  for (size_t i = label.size(); i < size - kHashFixBytes; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    image[i] = uint8_t(x >> 24);
  }
  const size_t fix = size - kHashFixBytes;
  const uint32_t before = zarn_dsp_ucode_hash(image.data(), fix);
  const uint32_t wanted = hash ^ std::rotl(before, int(3 * kHashFixBytes));
  for (uint32_t bit = 0; bit < 32; ++bit) {
    if (!((wanted >> bit) & 1)) continue;
    for (uint32_t i = 1; i <= kHashFixBytes; ++i) {
      const uint32_t shift = (3 * (kHashFixBytes - i + 1)) % 32;
      const uint32_t j = (bit + 32 - shift) % 32;  // the input bit that lands on `bit`
      if (j < 8) {
        image[fix + i - 1] |= uint8_t(1u << j);
        break;
      }
    }
  }
  return image;
}

}  // namespace zarn::audio_data
