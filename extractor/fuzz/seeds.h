// Seed images for the extractor's fuzz target: small valid discs with folders, Shift-JIS
// names and the U8 archive "a.arc" the target unpacks.
#pragma once
#include <cstdint>
#include <vector>

namespace ostrum::fuzzing {
std::vector<std::vector<uint8_t>> seed_images();
}
