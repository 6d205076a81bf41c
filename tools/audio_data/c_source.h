// C source text for data that the test title compiles in: byte arrays aligned for DMA and
// plain constants, in C types only (the title declares them in its own header).
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace zarn::audio_data {

// "const unsigned char NAME[N] __attribute__((aligned(32))) = {...};" and "NAME_size".
std::string c_byte_array(const std::string& name, std::span<const uint8_t> bytes);
std::string c_short_array(const std::string& name, std::span<const int16_t> values);
std::string c_unsigned(const std::string& name, uint32_t value);

}  // namespace zarn::audio_data
