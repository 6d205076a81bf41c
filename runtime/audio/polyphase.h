// The polyphase coefficient table of the AX resampler: four coefficient sets (the voice's
// coefficient select 0-3) of 128 phases x 4 taps in Q15, host order; the phase is the top seven
// bits of the 16-bit fractional position. A file named by ZARN_DSP_COEF (4096 bytes, 2048
// big-endian values) replaces the built-in table; ZARN_DSP_POLYPHASE=0 switches it off.
#pragma once
#include <cstdint>

namespace zarn::audio {

inline constexpr uint32_t kPolyphaseSets = 4;
inline constexpr uint32_t kPolyphasePhases = 128;
inline constexpr uint32_t kPolyphaseTaps = 4;
inline constexpr uint32_t kPolyphaseSetSize = kPolyphasePhases * kPolyphaseTaps;  // 512
inline constexpr uint32_t kPolyphaseValues = kPolyphaseSets * kPolyphaseSetSize;  // 2048
inline constexpr uint32_t kPolyphaseFileBytes = kPolyphaseValues * 2;

struct PolyphaseTable {
  int16_t coefficients[kPolyphaseValues];
  // False for a set whose coefficients are all zero: such a set would silence the voice, so
  // the resampler interpolates linearly instead.
  bool set_usable[kPolyphaseSets];
};

// The built-in table: sets 0-2 of decreasing smoothness, each a cross-fade from its phase-0 row
// to that row reversed at phase 127, and set 3 a Catmull-Rom cubic (which passes through the
// samples). Built once, never changes.
const PolyphaseTable& zarn_dsp_polyphase_builtin();

// Marks the sets that are all zero as unusable.
void mark_usable_sets(PolyphaseTable& table);

// The table set-up from the two settings (null = unset). False when polyphase resampling is
// off ("0" exactly); otherwise `table` holds the file's values or the built-in ones (a missing
// or short file warns and falls back). Logs through the audio printer.
bool setup_polyphase(const char* polyphase_setting, const char* coef_path, PolyphaseTable& table);

}  // namespace zarn::audio
