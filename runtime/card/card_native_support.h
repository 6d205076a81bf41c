// What the CARD natives share (runtime/card only): argument and result helpers, the guest
// records' offsets, the running game's identity, the common channel checks, file lookup and
// permissions, the file info's walk along a file's chain, and the asynchronous call. Each
// native of the table is declared here and defined in the file of its section. Game thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/card/card_image.h"
#include "runtime/card/card_natives.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/native_args.h"
#include "runtime/cpu/run_loop.h"

namespace zarn::card::detail {

// ---- arguments and results ---------------------------------------------------------------

using native::arg;
using native::ret;
using native::sarg;

// ---- guest records -----------------------------------------------------------------------

inline constexpr uint32_t kNoCardFlag = 0x800030E3;
// Guest file info offsets.
inline constexpr uint32_t kFiChannel = 0, kFiFile = 4, kFiOffset = 8, kFiLength = 12, kFiBlock = 16;
// Directory entry offsets.
inline constexpr int kName = 8, kTime = 40, kIconAddr = 44, kIconFormats = 48, kIconSpeeds = 50, kPerm = 52,
                     kFirstBlock = 54, kBlocks = 56, kComment = 60;

// ---- the game, the channel and its files -------------------------------------------------

struct Identity {
  uint8_t game[4], maker[2];
};
// The running game's code and maker, from 0x80000000 at each call.
Identity read_identity(CpuContext* ctx);
// The game's no-card flag (bit 0x80 of the byte at 0x800030E3).
bool no_card_flag(CpuContext* ctx);
// The common checks of a channel: -128, -3 (not mounted) or -1 (busy); 0 when it may be used.
int32_t checks(const CpuContext* ctx, uint32_t channel);
// A guest string of at most `max` bytes (the rest cut off).
std::string guest_string(CpuContext* ctx, uint32_t address, size_t max);
// The SDK's name rule: equal up to 32 bytes, or 32 bytes equal and the given name ends there.
bool same_name(const uint8_t* entry_name, const std::string& name);
bool own(const CardSlotEntry& e, const Identity& id);
// The running game's file of that name, or -1.
int find_file(const CardImage& image, const Identity& id, const std::string& name);
// 0, -4 (no such file) or -10 (another game's file; reading is allowed when it is public).
int32_t read_permission(const CardImage& image, uint32_t file, const Identity& id);
int32_t write_permission(const CardImage& image, uint32_t file, const Identity& id);
bool valid_block(const CardImage& image, uint32_t block);
// Seconds since 2000-01-01 by the guest's clock: a file's time.
uint32_t now_seconds(CpuContext* ctx);
// Logs "FAMILY -> RESULT" when card tracing is on (every call of a game that saves often would
// flood the log) and returns the result.
int32_t logged(CpuContext* ctx, const char* family, int32_t result);
// The same line in every log: a card mounted or refused is what a player needs to see.
int32_t logged_always(CpuContext* ctx, const char* family, int32_t result);

// ---- the file info -----------------------------------------------------------------------

// Moves the file info to `offset` along the file's FAT chain (checks first); its channel and
// file number come back.
int32_t seek_file(CpuContext* ctx, uint32_t info, int32_t length, int32_t offset, uint32_t* channel, uint32_t* file);
int32_t advance_after_read(CpuContext* ctx, uint32_t info, uint32_t offset);
int32_t advance_after_write(CpuContext* ctx, uint32_t info);

// ---- the asynchronous call ---------------------------------------------------------------

// One call: synchronous, or asynchronous with its completion reserved at acceptance.
struct Call {
  CpuContext* ctx;
  bool async;
  uint32_t channel;
  uint32_t callback;
  bool accepted = false, refused = false;

  // Accepts the call; an asynchronous one reserves its completion (false when none can be).
  bool accept();
  // The native's result: an accepted asynchronous call hands `result` to its completion.
  int32_t finish(int32_t result);
};

// ---- the natives, by section -------------------------------------------------------------

// card_mount_natives.cc
bool n_init(CpuContext* ctx, uint32_t);
bool n_probe(CpuContext* ctx, uint32_t);
bool n_probe_ex(CpuContext* ctx, uint32_t);
bool n_mount_async(CpuContext* ctx, uint32_t);
bool n_mount(CpuContext* ctx, uint32_t);
bool n_unmount(CpuContext* ctx, uint32_t);
bool n_check_ex_async(CpuContext* ctx, uint32_t);
bool n_check_async(CpuContext* ctx, uint32_t);
bool n_check_ex(CpuContext* ctx, uint32_t);
bool n_check(CpuContext* ctx, uint32_t);
bool n_format_region_async(CpuContext* ctx, uint32_t);
bool n_format_async(CpuContext* ctx, uint32_t);
bool n_format(CpuContext* ctx, uint32_t);
bool n_free_blocks(CpuContext* ctx, uint32_t);
bool n_sector_size(CpuContext* ctx, uint32_t);
// card_file_natives.cc
bool n_open(CpuContext* ctx, uint32_t);
bool n_close(CpuContext* ctx, uint32_t);
bool n_create_async(CpuContext* ctx, uint32_t);
bool n_create(CpuContext* ctx, uint32_t);
bool n_read_async(CpuContext* ctx, uint32_t);
bool n_read(CpuContext* ctx, uint32_t);
bool n_write_async(CpuContext* ctx, uint32_t);
bool n_write(CpuContext* ctx, uint32_t);
bool n_delete_async(CpuContext* ctx, uint32_t);
bool n_delete(CpuContext* ctx, uint32_t);
// card_status_natives.cc
bool n_get_status(CpuContext* ctx, uint32_t);
bool n_set_status_async(CpuContext* ctx, uint32_t);
bool n_set_status(CpuContext* ctx, uint32_t);

}  // namespace zarn::card::detail
