// A fixed-point sum of the audio path saturated to one 16-bit sample: the AX mixer's output,
// its voices' volumes and filters, and the ADPCM decoder all clip this way.
#pragma once
#include <algorithm>
#include <cstdint>

namespace zarn::audio {

inline int16_t saturate16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace zarn::audio
