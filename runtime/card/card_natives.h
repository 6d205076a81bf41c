// The CARD natives: one memory card always in slot A (channel 0), slot B always empty.
// Every call works at once on the card image, and every change reaches the .gci files
// before it returns; asynchronous variants deliver their callback 4050 ticks later through
// a native interrupt reserved before the card is changed. Game thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "runtime/card/card_image.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/os/natives.h"

namespace zarn::card {

inline constexpr uint64_t kCompletionDelay = 4050;
inline constexpr int32_t kBusy = -1, kNoCard = -3, kNoPerm = -10, kNameTooLong = -12, kFatal = -128;

struct PendingCompletion {
  int32_t channel = 0, result = 0;
  uint32_t callback = 0;
};

struct CardState {
  bool initialised = false, absent = false, configured = false;
  uint32_t mbit = 16;
  bool mounted[2] = {}, busy[2] = {};
  PendingCompletion pending[2];
  int32_t last_probe[2] = {1, 1};
  uint32_t font_encode = 0, dsp_init = 0, init_alarm = 0;  // the game's functions CARDInit runs
  std::string folder_override;  // tests: used instead of the save folder when not empty
  uint64_t bytes_read = 0, bytes_written = 0, async_calls = 0;
  // Calls of the native families the final report names (synchronous and asynchronous alike).
  uint64_t probes = 0, mounts = 0, opens = 0, reads = 0, writes = 0;
  os::NativeGroup natives;  // what the registration replaced
  CardImage image;
};

// The card state of the machine `ctx` belongs to; the machine must have one.
inline CardState& card_of(const CpuContext* ctx) { return *ctx->subsystems.card; }

// The card sizes there are, as a refusal names them.
inline constexpr const char* kCardSizes = "4, 8, 16, 32, 64 or 128";
// Takes 4, 8, 16, 32, 64 and 128; false, the size unchanged, for any other (whoever gave it says so).
bool check_card_size(CardState& c, uint32_t mbit);
// ZARN_CARD ("absent" or empty; other values are ignored with a message).
void read_card_setting(CardState& c, const char* value);
// Seconds (since 2000-01-01) from the guest time base and the bus-clock word at 0x800000F8 (a
// word below 4 means the default).
uint32_t card_time(uint64_t time_base, uint32_t bus_clock);

std::span<const os::NativeEntry> card_natives();
// "native CARD: ..." of the final report: the families' calls, bytes, the image's and the safe
// writes' counters and the natives replaced.
void print_card_report(const CardState& c, FILE* out);
void async_completion(CpuContext* ctx, uint32_t number, uint32_t context, uint64_t data);

// The CARD step of the start-up registration: reads ZARN_CARD, finds the game's functions that
// CARDInit runs, and registers the natives by SDK name (a companion name picks the right copy
// of a duplicated function).
void register_card_natives(CpuContext* ctx);

}  // namespace zarn::card
