// The DVD drive on the user's disc image: the game's command blocks in guest RAM, four
// priority queues, reads of at most 512 KiB per completion, completion after an emulated
// transfer time through native interrupt 21, cancel, pause and resume. The natives of
// library "DVD" (and __OSGetDIConfig) reach the machine's drive (ctx->subsystems.dvd), which
// holds the open disc image until it is destroyed. Game thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "runtime/boot/file_table.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/os/natives.h"

namespace zarn::dvd {

inline constexpr uint32_t kDvdInterrupt = 21;
inline constexpr uint32_t kDefaultRate = 3'145'728;  // bytes per second
inline constexpr uint32_t kChunk = 512 * 1024;
inline constexpr uint32_t kQueueDepth = 256;
inline constexpr size_t kMaxImagePath = 1023;
inline constexpr size_t kRecentReads = 16;  // reads kept to name the disc file behind some RAM

// Offsets in the game's command block.
namespace block {
inline constexpr uint32_t kCommand = 8, kState = 12, kOffset = 16, kLength = 20, kAddress = 24,
                          kInFlight = 28, kTransferred = 32, kCallback = 40;
}
enum State : int32_t { kEnded = 0, kBusy = 1, kWaiting = 2, kMotorStopped = 7, kCancelled = 10 };
enum Command : uint32_t {
  kRead = 1, kSeek = 2, kMotorStop = 3, kReadForBoot = 4, kReadDiskId = 5, kInquiry = 14, kMotorStopChange = 15,
};

struct DvdQueue {
  uint32_t blocks[4][kQueueDepth] = {};
  uint32_t count[4] = {};
};

struct DvdStats {
  uint64_t commands = 0, per_command[17] = {}, bytes_read = 0, callbacks = 0, cancellations = 0;
  uint64_t read_errors = 0, unaligned_reads = 0, outside_ram = 0;
  uint64_t past_end = 0;  // reads that reached beyond the end of the image (zeros there)
  uint32_t replaced = 0;
  std::string missing;
};

// Where one read put its bytes: the RAM offset and size of the copy, and the disc offset of its
// first byte. The file is looked up only when asked, so the read itself only stores this.
struct RecentRead {
  uint32_t ram_offset = 0, size = 0;
  uint64_t disc_offset = 0;
};

struct DriveState {
  DriveState() = default;
  DriveState(const DriveState&) = delete;
  DriveState& operator=(const DriveState&) = delete;
  ~DriveState();  // closes the image

  int image_fd = -1;
  std::string image_path;
  uint64_t image_size = 0;
  uint32_t rate = kDefaultRate;
  bool initialised = false;
  uint32_t current = 0;  // 0 idle, 1 a callback is running, else the current block
  DvdQueue queue;
  bool paused = false, pausing = false, cancelling = false;
  uint32_t cancel_callback = 0;
  uint32_t resume_value = 0;
  bool reset_required = false;
  uint32_t command = 0;
  bool break_during_read = false;
  uint32_t fs_init = 0;  // the game's __DVDFSInit, 0 when not found
  // The disc's files by offset, to name the file of a read past the end of the image; each
  // file (and, last, "no file") is reported once.
  std::vector<boot::FstFile> files;
  std::vector<bool> past_end_reported;
  int past_end_files = 0;  // files reported so far
  // The last kRecentReads reads into RAM, oldest overwritten first; `recent_count` of them made.
  RecentRead recent[kRecentReads];
  uint64_t recent_count = 0;
  DvdStats stats;
};

// The drive of the machine `ctx` belongs to; the machine must have one.
inline DriveState& drive_of(const CpuContext* ctx) { return *ctx->subsystems.dvd; }

// Opens `path` read-only; a path longer than kMaxImagePath, or anything but a regular file,
// is refused (never truncated, never waited on).
bool open_disc_image(DriveState& d, const std::string& path);
// The disc's files (from its file table), sorted here by offset.
void set_disc_files(DriveState& d, std::vector<boot::FstFile> files);
// The disc file holding the disc byte at `offset` (by the file table), or null.
const boot::FstFile* disc_file_at(const DriveState& d, uint64_t offset);
// The disc file whose bytes the last of the recent reads that covers guest `address` put there,
// or null when none does (or that byte lies in no file). Bytes the game moved since are not
// seen: the answer is where the drive put what it read.
const boot::FstFile* disc_file_read_into(const CpuContext* ctx, uint32_t address);
// Start-up: the image by the disc-image rule (ZARN_DISC_IMAGE, else the manifest beside the
// disc folder), the disc's files from sys/fst.bin, ZARN_DVD_RATE, and the messages when no
// image is usable.
void setup_drive(DriveState& d, const char* disc_root);
// The rate ZARN_DVD_RATE gives (decimal or 0x hexadecimal, at most 2^32 - 1); `fallback` when
// empty, and after the setting's refusal line when the text is no such number.
uint32_t parse_rate(const char* text, uint32_t fallback);
uint64_t completion_delay(uint32_t rate, uint32_t bytes);

// Queues `b` (state 2) at `priority` (above 3 counts as 3); starts it when the drive is idle.
uint32_t enqueue_command(CpuContext* ctx, uint32_t priority, uint32_t b);
// Starts the first queued block (lowest priority number first) unless paused or empty.
void start_next_command(CpuContext* ctx);
uint32_t cancel_command(CpuContext* ctx, uint32_t b, uint32_t cancel_callback);
uint32_t cancel_all_commands(CpuContext* ctx, uint32_t callback);
void command_done_interrupt(CpuContext* ctx, uint32_t number, uint32_t context, uint64_t data);

std::span<const os::NativeEntry> dvd_natives();
// The drive's lines of the final report.
void print_dvd_report(const DriveState& d, FILE* out);

// The DVD step of the start-up registration: opens the disc image under `disc_root` (the
// disc-image rule), reads ZARN_DVD_RATE and registers the DVD natives by SDK name.
void register_dvd_natives(CpuContext* ctx, const char* disc_root);

}  // namespace zarn::dvd
