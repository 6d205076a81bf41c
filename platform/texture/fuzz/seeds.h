// Seed files for the image readers' fuzz target: small valid DDS files of each header kind
// (FourCC, 32-bit masks, DX10, with a mip chain) and PNGs of each colour type, interlaced too.
#pragma once
#include <cstdint>
#include <vector>

namespace corvane::gfx::fuzzing {
std::vector<std::vector<uint8_t>> seed_files();
}
