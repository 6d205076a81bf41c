// Microcode images for the test title: the DSP emulation recognises a microcode only by the
// rotate-xor hash of its IRAM image, so an image of ours is any filler whose final bytes are
// chosen to give the wanted hash.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace zarn::audio_data {

// Bytes appended last that can reach any hash (each output bit is fed by one of their bits).
inline constexpr uint32_t kHashFixBytes = 9;

// An image of `size` bytes (at least kHashFixBytes) that starts with `label`, continues with
// a fixed pseudo-random filler and hashes to `hash`.
std::vector<uint8_t> forge_ucode_image(std::string_view label, uint32_t size, uint32_t hash);

}  // namespace zarn::audio_data
