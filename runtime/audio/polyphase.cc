#include "runtime/audio/polyphase.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "portable/files.h"
#include "portable/printable_text.h"
#include "runtime/audio/audio_log.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_choice.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::audio {
namespace {

constexpr int64_t kUnity = 32767;
constexpr int64_t kLastPhase = kPolyphasePhases - 1;

// Phase 0 of the three cross-faded sets; phase 127 is the same row reversed.
constexpr int16_t kPhaseZero[3][kPolyphaseTaps] = {
    {6587, 19427, 6709, 0},
    {3197, 26269, 3331, -31},
    {-102, 32487, 34, 0},
};

int64_t rounded_div(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

void cross_fade_set(int16_t* set, const int16_t* row) {
  for (int64_t p = 0; p < int64_t(kPolyphasePhases); ++p) {
    for (uint32_t k = 0; k < kPolyphaseTaps; ++k) {
      const int64_t mixed = (kLastPhase - p) * row[k] + p * row[kPolyphaseTaps - 1 - k];
      set[p * kPolyphaseTaps + k] = int16_t(rounded_div(mixed, kLastPhase));
    }
  }
}

// Catmull-Rom between taps 1 and 2 at t = p / 127, in integers: each weight times 2 x 127^3.
void catmull_rom_set(int16_t* set) {
  const int64_t T = kLastPhase, scale = 2 * T * T * T;
  for (int64_t p = 0; p < int64_t(kPolyphasePhases); ++p) {
    const int64_t t1 = p * T * T, t2 = p * p * T, t3 = p * p * p;
    const int64_t w[kPolyphaseTaps] = {-t3 + 2 * t2 - t1, 3 * t3 - 5 * t2 + 2 * T * T * T, -3 * t3 + 4 * t2 + t1,
                                       t3 - t2};
    int16_t* row = set + p * kPolyphaseTaps;
    int64_t sum = 0;
    for (uint32_t k = 0; k < kPolyphaseTaps; ++k) {
      row[k] = int16_t(rounded_div(kUnity * w[k], scale));
      sum += row[k];
    }
    // The rounding remainder goes to the larger middle tap so that every phase sums to unity.
    row[p < int64_t(kPolyphasePhases) / 2 ? 1 : 2] += int16_t(kUnity - sum);
  }
}

PolyphaseTable build_builtin() {
  PolyphaseTable table{};
  for (uint32_t s = 0; s < 3; ++s) cross_fade_set(table.coefficients + s * kPolyphaseSetSize, kPhaseZero[s]);
  catmull_rom_set(table.coefficients + 3 * kPolyphaseSetSize);
  mark_usable_sets(table);
  return table;
}

// The table of the file, or false with what is wrong with it in `problem`. Read as every input
// file is: never waiting on a FIFO, nothing but a regular file, never more than the table.
bool read_table_file(const char* path, PolyphaseTable& table, std::string* problem) {
  const std::optional<std::vector<uint8_t>> bytes = sys::read_input_file(path, kPolyphaseFileBytes, problem);
  if (!bytes) return false;
  if (bytes->size() != kPolyphaseFileBytes) {
    *problem = std::to_string(bytes->size()) + " bytes";
    return false;
  }
  for (uint32_t i = 0; i < kPolyphaseValues; ++i) table.coefficients[i] = int16_t(be::load16(bytes->data() + 2 * i));
  mark_usable_sets(table);
  return true;
}

}  // namespace

const PolyphaseTable& zarn_dsp_polyphase_builtin() {
  static const PolyphaseTable table = build_builtin();
  return table;
}

void mark_usable_sets(PolyphaseTable& table) {
  for (uint32_t s = 0; s < kPolyphaseSets; ++s) {
    const int16_t* set = table.coefficients + s * kPolyphaseSetSize;
    table.set_usable[s] = false;
    for (uint32_t i = 0; i < kPolyphaseSetSize && !table.set_usable[s]; ++i) table.set_usable[s] = set[i] != 0;
  }
}

bool setup_polyphase(const char* polyphase_setting, const char* coef_path, PolyphaseTable& table) {
  // Only "0" switches the table off; any other word keeps it, one that is no switch with its line.
  const std::optional<size_t> word =
      polyphase_setting && *polyphase_setting
          ? setting_choice("ZARN_DSP_POLYPHASE", polyphase_setting, kSwitchWords, "1 used")
          : std::nullopt;
  if (word == size_t{0}) {
    trace(AudioLog::dsp, "polyphase sample rate conversion disabled (ZARN_DSP_POLYPHASE=0)");
    return false;
  }
  if (coef_path) {
    std::string problem;
    if (read_table_file(coef_path, table, &problem)) {
      trace(AudioLog::dsp, "polyphase table read from %s", printable_text(coef_path).c_str());
      return true;
    }
    // Said whatever the trace asks: the player named this file.
    zarn_log(LogKind::platform, "setting ZARN_DSP_COEF: %s unreadable (%s; %u bytes expected): free table used",
             printable_text(coef_path).c_str(), problem.c_str(), unsigned(kPolyphaseFileBytes));
  }
  table = zarn_dsp_polyphase_builtin();
  return true;
}

}  // namespace zarn::audio
