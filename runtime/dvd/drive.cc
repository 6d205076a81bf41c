/*
 * Executes the game's DVD command blocks against a disc image on the host. A block enters a
 * priority queue, is popped when the drive is free, and has its bytes copied at once; only the
 * completion is delayed, through a native interrupt. That interrupt adds up the transferred bytes
 * and then runs the next chunk, or ends the command, calls the guest back and starts the next
 * block. Cancelling a busy command only sets flags, which the same interrupt acts on.
 * `DriveState::current` ties this together: while it is not 0, newly queued blocks wait.
 */
#include "runtime/dvd/drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "portable/printable_text.h"
#include "portable/read_at.h"
#include "runtime/boot/disc_image.h"
#include "runtime/boot/disc_root_files.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"
#include "runtime/user/user.h"

namespace zarn::dvd {
namespace {

using os::call_guest;

constexpr uint32_t kDvdMask = 0x80000000u >> kDvdInterrupt;  // 0x400
// Drops the top six address bits and the low five, so 0x80210010 and 0xC0210010 both become
// 0x00210000: the cached and uncached views meet, and the destination is rounded down to 32 bytes.
constexpr uint32_t kPhysicalMask = 0x03FFFFE0;
// Keeps 33 bits and rounds down to a multiple of 4: offset 0x1003 is read from 0x1000.
constexpr uint64_t kImageOffsetMask = 0x1FFFFFFFCull;
// Ticks added to every completion; at 40,500,000 ticks per second this is 0.1 ms.
constexpr uint64_t kBaseDelay = 4050;
constexpr int kLoggedUnaligned = 5;
constexpr int kReportedPastEndFiles = 32;  // files named when read past the image's end; later ones are counted

uint32_t rd(CpuContext* ctx, uint32_t b, uint32_t field) { return GuestRam(ctx).read32(b + field); }
void wr(CpuContext* ctx, uint32_t b, uint32_t field, uint32_t v) { GuestRam(ctx).write32(b + field, v); }
int32_t state_of(CpuContext* ctx, uint32_t b) { return int32_t(rd(ctx, b, block::kState)); }
void set_state(CpuContext* ctx, uint32_t b, int32_t s) { wr(ctx, b, block::kState, uint32_t(s)); }

}  // namespace
void start_next_command(CpuContext* ctx);
namespace {

// Calls a guest callback(result, block) from native code, keeping the native's registers.
void call_callback(CpuContext* ctx, uint32_t callback, int32_t result, uint32_t b) {
  if (!callback) return;
  if (zarn_trace_on(LogKind::dvd)) zarn_log(LogKind::dvd, "callback %08X(%d, block %08X)", callback, result, b);
  const uint32_t args[2] = {uint32_t(result), b};
  zarn_native_call_guest(ctx, callback, args, 2);
}

// Ends the current command. `current` is 1 while the callback runs, so a block queued from inside
// it only waits; with 0 there, enqueue_command would start it in the middle of the callback. The
// next command starts once the callback has returned.
void call_command_callback(CpuContext* ctx, int32_t result) {
  DriveState& d = drive_of(ctx);
  const uint32_t b = d.current;
  d.current = 1;
  set_state(ctx, b, kEnded);
  if (uint32_t cb = rd(ctx, b, block::kCallback)) {
    ++d.stats.callbacks;
    call_callback(ctx, cb, result, b);
  }
  start_next_command(ctx);
}

// Carries out a cancellation that cancel_command left pending on the busy block. When it returns
// true the callbacks have run and the next command may already be executing, so the caller must
// not touch the block again.
bool finish_pending_cancel(CpuContext* ctx, uint32_t resume) {
  DriveState& d = drive_of(ctx);
  if (!d.cancelling) return false;
  const uint32_t b = d.current;
  d.resume_value = resume;
  // Cleared before the callbacks, so that a cancel issued from one of them is not refused as a
  // second one.
  d.cancelling = false;
  d.current = 1;
  set_state(ctx, b, kCancelled);
  ++d.stats.cancellations;
  // The block's own callback gets -3 first, then the cancel callback gets 0.
  call_callback(ctx, rd(ctx, b, block::kCallback), -3, b);
  const uint32_t cancel_cb = d.cancel_callback;
  d.cancel_callback = 0;
  call_callback(ctx, cancel_cb, 0, b);
  start_next_command(ctx);
  return true;
}

// The block address travels as the interrupt's data, which lets command_done_interrupt recognise a
// completion whose block is no longer the current one.
void schedule_completion(CpuContext* ctx, uint32_t b, uint32_t bytes) {
  const uint64_t deadline = ctx->ticks + completion_delay(drive_of(ctx).rate, bytes);
  if (!os::post_native_interrupt(ctx, kDvdInterrupt, deadline, command_done_interrupt, b)) {
    zarn_log(LogKind::unhandled, "native DVD: completion of block %08X not posted (interrupt queue full)", b);
  }
}

// A read that reaches beyond the image: a truncated image, or a table pointing past it. The
// game gets zeros there; the player hears of it once per file of the disc.
void report_past_end(DriveState& d, uint64_t offset, uint32_t n) {
  ++d.stats.past_end;
  const boot::FstFile* at = disc_file_at(d, offset);
  // One slot per file plus a last one for offsets in no file, hence the size of files.size() + 1.
  const size_t index = at ? size_t(at - d.files.data()) : d.files.size();  // the last: no file
  if (d.past_end_reported.size() != d.files.size() + 1) d.past_end_reported.assign(d.files.size() + 1, false);
  if (d.past_end_reported[index] || d.past_end_files > kReportedPastEndFiles) return;
  d.past_end_reported[index] = true;
  // The 33rd name prints this single notice and leaves the counter at 33, so the test above
  // silences all later ones. The "no file" slot uses up one of the 32 like a file does.
  if (++d.past_end_files > kReportedPastEndFiles) {
    std::fprintf(stderr, "zarn: more files of the disc are read past the end of the image: only counted from now on\n");
    return;
  }
  const std::string file = index < d.files.size() ? portable::printable_bytes(d.files[index].path) : "no file of the disc";
  zarn_log(LogKind::unhandled,
           "native DVD: read past the end of the image (%s at 0x%09" PRIX64 ", %u bytes; image of %" PRIu64
           " bytes): zeros delivered",
           file.c_str(), offset, n, d.image_size);
  std::fprintf(stderr,
               "zarn: the disc image %s ends before what the game reads: %s at 0x%09" PRIX64
               " (%u bytes; the image has %" PRIu64 "): zeros delivered (truncated image?)\n",
               printable_text(d.image_path).c_str(), file.c_str(), offset, n, d.image_size);
}

// Copies one chunk into guest RAM and posts its completion. Every path reaches
// schedule_completion, even with no image, a host error or a bad address, so the game gets its
// callback after a failed copy too.
void read_image(CpuContext* ctx, uint32_t b, uint32_t address, uint32_t count, uint64_t disc_offset) {
  DriveState& d = drive_of(ctx);
  // Only whole 32-byte units are copied: a count of 40 copies 32 bytes, a count of 20 copies none.
  const uint32_t n = count & ~31u;
  if (n != count && d.stats.unaligned_reads++ < kLoggedUnaligned) {
    zarn_log(LogKind::unhandled, "native DVD: read of %u bytes is not a multiple of 32: %u bytes copied (block %08X)",
             count, n, b);
  }
  const uint32_t physical = address & kPhysicalMask;
  const uint64_t limit = cpu::console_ram(GuestRam(ctx).size());
  if (uint64_t{physical} + n <= limit) {
    uint8_t* dest = GuestRam(ctx).base() + physical;
    // Zeroed first, so whatever the image does not supply reads as zeros: the part past its end,
    // or the whole chunk when no image is open.
    std::memset(dest, 0, n);
    const uint64_t offset = disc_offset & kImageOffsetMask;
    // `recent_count` keeps growing and its remainder picks the slot, so the 17th read replaces the
    // first. A read that copies nothing would cover no address and is not stored.
    if (n != 0) d.recent[d.recent_count++ % kRecentReads] = {physical, n, offset};
    // Offset against size comes first, because the unsigned subtraction would wrap past the end.
    // For a 3,145,728-byte image, 128 bytes at 3,145,664 leave 64: the read is reported, and 64
    // bytes are then wanted from the file.
    if (d.image_fd >= 0 && (offset >= d.image_size || d.image_size - offset < n)) report_past_end(d, offset, n);
    if (d.image_fd >= 0 && offset < d.image_size) {
      const size_t want = size_t(std::min<uint64_t>(n, d.image_size - offset));
      int error = 0;
      const size_t got = zarn::sys::read_at(d.image_fd, offset, dest, want, &error);
      if (got < want) {
        ++d.stats.read_errors;
        // `got` bytes are kept; the rest is cleared again in case the failed read left something
        // there.
        std::memset(dest + got, 0, want - got);
        zarn_log(LogKind::unhandled, "native DVD: cannot read the image (offset 0x%09" PRIX64 ", %u bytes)", offset, n);
        std::fprintf(stderr, "zarn: DVD read error in %s at 0x%09" PRIX64 " (%u bytes): %s: zeros delivered\n",
                     printable_text(d.image_path).c_str(), offset, n,
                     zarn::sys::short_read_reason(error, offset + got).c_str());
      }
    }
  } else {
    // A range that is only partly inside RAM copies nothing at all, yet the command still
    // completes.
    ++d.stats.outside_ram;
    zarn_log(LogKind::unhandled, "native DVD: read to an address outside RAM 0x%08X (%u bytes)", address, count);
  }
  d.stats.bytes_read += n;
  zarn_diag_event(DiagEventKind::disc_read, disc_offset, (uint64_t{address} << 32) | n);
  if (zarn_trace_on(LogKind::dvd))
    zarn_log(LogKind::dvd, "disc read 0x%09" PRIX64 " -> 0x%08X, %u bytes (block %08X)", disc_offset, address, n, b);
  schedule_completion(ctx, b, n);
}

// Runs one step of a command: for a read that is one chunk, so a long read comes through here
// several times, and the statistics count each pass as a command.
void execute_command(CpuContext* ctx, uint32_t b) {
  DriveState& d = drive_of(ctx);
  const uint32_t command = rd(ctx, b, block::kCommand);
  ++d.stats.commands;
  // The command word comes from guest memory, while the table has 17 entries, 0 to 16.
  if (command <= 16) ++d.stats.per_command[command];
  switch (command) {
    case kRead:
    case kReadForBoot: {
      const uint32_t length = rd(ctx, b, block::kLength), done = rd(ctx, b, block::kTransferred);
      // An empty read finishes here without an interrupt; its callback can therefore run before
      // the native that queued it returns.
      if (length == 0) {
        call_command_callback(ctx, 0);
        return;
      }
      // Clamping `done` to `length` keeps the subtraction from wrapping if the block holds a
      // larger transferred count. A read of 524,328 bytes takes a chunk of 524,288, then one of
      // 40.
      const uint32_t chunk = std::min(length - std::min(done, length), kChunk);
      // The whole chunk counts as transferred, a remainder under 32 bytes that is not copied
      // included: the game compares the result with the length it asked for.
      wr(ctx, b, block::kInFlight, chunk);
      // The offset is widened before the addition, so a sum above 32 bits is not cut.
      read_image(ctx, b, rd(ctx, b, block::kAddress) + done, chunk, uint64_t{rd(ctx, b, block::kOffset)} + done);
      return;
    }
    case kReadDiskId:
      // This read is a fixed 32 bytes from disc offset 0; the block's length and offset are not
      // consulted.
      wr(ctx, b, block::kInFlight, 32);
      read_image(ctx, b, rd(ctx, b, block::kAddress), 32, 0);
      return;
    case kInquiry: {
      wr(ctx, b, block::kInFlight, 32);
      const uint32_t address = rd(ctx, b, block::kAddress), physical = address & kPhysicalMask;
      static const uint8_t kInfo[12] = {0x00, 0x00, 0x00, 0x02, 0x20, 0x06, 0x05, 0x26, 0x41, 0x00, 0x00, 0x00};
      // Twelve bytes are written although 32 count as transferred. An address too close to the end
      // of RAM skips the copy but not the completion.
      if (uint64_t{physical} + 12 <= GuestRam(ctx).size()) std::memcpy(GuestRam(ctx).base() + physical, kInfo, 12);
      if (zarn_trace_on(LogKind::dvd)) zarn_log(LogKind::dvd, "drive information -> 0x%08X (block %08X)", address, b);
      schedule_completion(ctx, b, 0);
      return;
    }
    case kSeek:
      if (zarn_trace_on(LogKind::dvd))
        zarn_log(LogKind::dvd, "seek 0x%08X (block %08X)", rd(ctx, b, block::kOffset), b);
      break;
    case kMotorStop:
    case kMotorStopChange:
      if (zarn_trace_on(LogKind::dvd)) zarn_log(LogKind::dvd, "motor stop (block %08X)", b);
      break;
    default:
      if (command >= 6 && command <= 13) {
        if (zarn_trace_on(LogKind::dvd))
          zarn_log(LogKind::dvd, "audio streaming command %u accepted without effect (block %08X)", command, b);
      } else {
        zarn_log(LogKind::unhandled, "native DVD: unknown command %u (block %08X), completed without effect", command, b);
      }
      break;
  }
  // Commands that move no data still end through the interrupt, after the base delay alone.
  schedule_completion(ctx, b, 0);
}

// Takes the oldest block of the lowest priority number that has one. Shifting the rest down keeps
// arrival order within a priority. 0 means all four queues are empty, which cancel_all_commands
// uses to end its loop.
uint32_t pop_next_command(DriveState& d) {
  DvdQueue& q = d.queue;
  for (int p = 0; p < 4; ++p) {
    if (q.count[p] == 0) continue;
    const uint32_t b = q.blocks[p][0];
    std::memmove(q.blocks[p], q.blocks[p] + 1, (q.count[p] - 1) * sizeof(uint32_t));
    --q.count[p];
    return b;
  }
  return 0;
}

// Removes the first entry for `b` in priority order, or returns false when it is not queued.
bool remove_queued_command(DriveState& d, uint32_t b) {
  DvdQueue& q = d.queue;
  for (int p = 0; p < 4; ++p) {
    for (uint32_t i = 0; i < q.count[p]; ++i) {
      if (q.blocks[p][i] != b) continue;
      std::memmove(q.blocks[p] + i, q.blocks[p] + i + 1, (q.count[p] - i - 1) * sizeof(uint32_t));
      --q.count[p];
      return true;
    }
  }
  return false;
}

bool queue_empty(const DriveState& d) {
  const DvdQueue& q = d.queue;
  return q.count[0] + q.count[1] + q.count[2] + q.count[3] == 0;
}

}  // namespace

void start_next_command(CpuContext* ctx) {
  DriveState& d = drive_of(ctx);
  if (queue_empty(d)) {
    d.current = 0;
    return;
  }
  // `pausing` records that a start was withheld while blocks were waiting. The drive then counts
  // as idle.
  if (d.paused) {
    d.pausing = true;
    d.current = 0;
    return;
  }
  const uint32_t b = pop_next_command(d);
  // Set before execute_command, because an empty read ends inside that call and
  // call_command_callback takes its block from `current`.
  d.current = b;
  // The completion interrupt decides by this copy, so a block rewritten by the game during the
  // transfer does not change how it ends.
  d.command = rd(ctx, b, block::kCommand);
  if (d.resume_value != 0) {
    if (zarn_trace_on(LogKind::dvd))
      zarn_log(LogKind::dvd, "resume %u after cancellation: command restarted", d.resume_value);
    d.resume_value = 0;
  }
  set_state(ctx, b, kBusy);
  execute_command(ctx, b);
}

namespace {
// These are the commands that fill the in-flight field, so only for them does the interrupt add it
// to the transferred count.
bool is_data_command(uint32_t c) { return c == kRead || c == kReadForBoot || c == kReadDiskId || c == kInquiry; }
}  // namespace

// ---- drive ------------------------------------------------------------------------------

DriveState::~DriveState() {
  if (image_fd >= 0) ::close(image_fd);
}

// Transfer time in ticks plus the base delay, with the division rounding down. At the default rate
// 32 bytes take 411 + 4050 = 4461 ticks, and a full chunk 6,750,000 + 4050. The product needs 64
// bits: for one chunk it is already about 2.1e13.
uint64_t completion_delay(uint32_t rate, uint32_t bytes) {
  if (rate == 0) return kBaseDelay;
  return uint64_t{bytes} * kTicksPerSecond / rate + kBaseDelay;
}

uint32_t parse_rate(const char* text, uint32_t fallback) {
  if (!text || !*text) return fallback;
  // The prefix chooses the base: "0x100" gives 256 and "010" gives 8.
  return uint32_t(setting_unsigned_or("ZARN_DVD_RATE", text, 0, UINT32_MAX, fallback, kPrefixedBase));
}

bool open_disc_image(DriveState& d, const std::string& path) {
  if (path.size() > kMaxImagePath) {
    zarn_log(LogKind::native, "native DVD: disc image path of %zu bytes refused (at most %zu)", path.size(),
             kMaxImagePath);
    std::fprintf(stderr, "zarn: disc image path longer than %zu bytes refused: %s\n", kMaxImagePath,
                 printable_text(path).c_str());
    return false;
  }
  const int fd = zarn_open_regular_file(path.c_str());
  if (fd < 0) return false;
  // The size is measured once, here. If the file shrinks later, read_image notices through a short
  // read, not through this value.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    ::close(fd);
    return false;
  }
  // The previous image is closed only after the new one has opened and been measured, so a refused
  // path leaves the drive as it was.
  if (d.image_fd >= 0) ::close(d.image_fd);
  d.image_fd = fd;
  d.image_path = path;
  d.image_size = uint64_t(end);
  return true;
}

void set_disc_files(DriveState& d, std::vector<boot::FstFile> files) {
  // disc_file_at bisects this list, so it must stay sorted by offset.
  std::stable_sort(files.begin(), files.end(),
                   [](const boot::FstFile& a, const boot::FstFile& b) { return a.offset < b.offset; });
  d.files = std::move(files);
  // The flags are indexed by position in the list and mean nothing for a new one.
  d.past_end_reported.assign(d.files.size() + 1, false);
  d.past_end_files = 0;
}

const boot::FstFile* disc_file_at(const DriveState& d, uint64_t offset) {
  // Finds the first file starting after `offset`; the one before it is the only candidate. With
  // files at 0x1000 and 0x1200, each 0x200 long, 0x11FF belongs to the first, 0x1200 to the second
  // and 0x1400 to neither.
  const auto after = std::upper_bound(d.files.begin(), d.files.end(), offset,
                                      [](uint64_t o, const boot::FstFile& f) { return o < f.offset; });
  if (after == d.files.begin()) return nullptr;
  const boot::FstFile& file = *std::prev(after);
  // An empty file still names its own offset.
  return offset - file.offset < std::max<uint64_t>(file.size, 1) ? &file : nullptr;
}

const boot::FstFile* disc_file_read_into(const CpuContext* ctx, uint32_t address) {
  if (!ctx || !ctx->subsystems.dvd) return nullptr;
  const DriveState& d = drive_of(ctx);
  const auto ram_offset = GuestRam(ctx).offset(address);
  if (!ram_offset) return nullptr;
  const uint64_t kept = std::min<uint64_t>(d.recent_count, kRecentReads);
  for (uint64_t i = 1; i <= kept; ++i) {  // newest first: a later read over the same bytes wins
    // With 18 reads made, i = 1 gives slot 1, the newest, and i = 16 gives slot 2, the oldest
    // still kept.
    const RecentRead& r = d.recent[(d.recent_count - i) % kRecentReads];
    if (*ram_offset >= r.ram_offset && *ram_offset - r.ram_offset < r.size) {
      // The distance into the RAM range is also the distance into the disc range, so one read
      // spanning several files still names the right one.
      return disc_file_at(d, r.disc_offset + (*ram_offset - r.ram_offset));
    }
  }
  return nullptr;
}

void setup_drive(DriveState& d, const char* disc_root) {
  char path[4096] = {};
  const bool found = zarn::dvd::locate_disc_image(disc_root, path, sizeof path, nullptr, nullptr, false);
  // Not fatal: `image_fd` stays -1 on a fresh drive, and read_image then delivers zeros.
  if (!found || !open_disc_image(d, path)) {
    const std::string shown_path = found ? printable_text(path) : std::string();
    const char* shown = shown_path.c_str();
    zarn_log(LogKind::native,
             "native DVD: disc image not found (\"%s\"): reads return zeros (ZARN_DISC_IMAGE to point to it)", shown);
    print_disc_image_not_found("\"" + shown_path + "\"");
  }
  // Start-up refused a table out of bounds for the image; here it only names the files.
  std::vector<boot::FstFile> files;
  if (auto table = boot::read_placed_file_table(disc_root)) {
    // UINT64_MAX as the size means no entry is rejected for lying beyond the image. A table that
    // fails to parse leaves the list empty, not half filled.
    if (!boot::read_file_table(*table, UINT64_MAX, &files, nullptr)) files.clear();
  }
  set_disc_files(d, std::move(files));
  d.rate = parse_rate(std::getenv("ZARN_DVD_RATE"), d.rate);
}

uint32_t enqueue_command(CpuContext* ctx, uint32_t priority, uint32_t b) {
  DriveState& d = drive_of(ctx);
  // Written before the depth check, so a block refused with 0 also reads as waiting.
  set_state(ctx, b, kWaiting);
  const uint32_t p = std::min(priority, 3u);
  if (d.queue.count[p] >= kQueueDepth) {
    std::fprintf(stderr, "zarn native: DVD queue full\n");
    return 0;
  }
  d.queue.blocks[p][d.queue.count[p]++] = b;
  // With `current` at 1 or a block, the running command starts this one when it ends. When the
  // drive is idle, an empty read may have completed, callback included, before this returns.
  if (d.current == 0 && !d.paused) start_next_command(ctx);
  return 1;
}

// Second half of every command that execute_command scheduled. It settles the transferred count
// first, so that a cancelled block also shows the chunk that arrived, then takes one of three
// ways: cancel, continue with another chunk, or finish.
void command_done_interrupt(CpuContext* ctx, uint32_t, uint32_t context, uint64_t data) {
  DriveState& d = drive_of(ctx);
  const uint32_t b = uint32_t(data);
  // Values below 2 are not blocks. Leaving here comes before the interrupt frame is entered, so
  // the enter and leave calls stay paired.
  if (d.current < 2 || d.current != b) {
    if (zarn_trace_on(LogKind::dvd))
      zarn_log(LogKind::dvd, "end of transfer of block %08X ignored (no longer in progress)", b);
    return;
  }
  // 1 is a normal end and 9 a read broken off by a cancel; only the comparison with 8 below tells
  // them apart.
  uint32_t cause = 1;
  if (d.break_during_read && (d.command == kRead || d.command == kReadForBoot)) cause = 9;
  d.break_during_read = false;
  if (zarn_trace_on(LogKind::dvd))
    zarn_log(LogKind::dvd, "end of command %u (block %08X, cause %u)", d.command, b, cause);
  const uint32_t frame = os::enter_interrupt_frame(ctx);
  const uint32_t command = d.command;
  if (is_data_command(command)) {
    wr(ctx, b, block::kTransferred, rd(ctx, b, block::kTransferred) + rd(ctx, b, block::kInFlight));
  }
  if (command == kMotorStop || command == kMotorStopChange) {
    if (command == kMotorStopChange) d.reset_required = true;
    // The stopped block stays `current`, which keeps everything queued behind it waiting until
    // cancel_command handles its kMotorStopped state.
    if (!finish_pending_cancel(ctx, 7)) {
      set_state(ctx, b, kMotorStopped);
      // Always said: the drive stays stopped, and the game with it, until the block is cancelled.
      zarn_log(LogKind::dvd, "motor stopped: waiting for a disc change (never)");
    }
  } else if (cause >= 8) {
    finish_pending_cancel(ctx, d.resume_value);  // the break is the pending cancellation
  } else if (!finish_pending_cancel(ctx, 0)) {
    if (is_data_command(command)) {
      const uint32_t transferred = rd(ctx, b, block::kTransferred), length = rd(ctx, b, block::kLength);
      // Identifier and information commands end after one completion whatever length the block
      // holds. A 1 MiB read sees 524,288 first and goes round again, then 1,048,576, which becomes
      // the callback's result.
      if (transferred >= length || (command != kRead && command != kReadForBoot)) {
        call_command_callback(ctx, int32_t(transferred));
      } else {
        execute_command(ctx, b);
      }
    } else {
      call_command_callback(ctx, 0);
    }
  }
  os::leave_interrupt_frame(ctx, frame, context);
}

namespace {
// The caller must already have taken `b` out of the queue. `current` is left alone and nothing is
// started, since a queued block never occupied the drive.
void cancel_queued(CpuContext* ctx, uint32_t b, uint32_t c) {
  set_state(ctx, b, kCancelled);
  ++drive_of(ctx).stats.cancellations;
  call_callback(ctx, rd(ctx, b, block::kCallback), -3, b);
  call_callback(ctx, c, 0, b);
}
}  // namespace

// Chooses by the state stored in the block, which the game can write too. Returns 1 when the
// cancel is accepted, even if it takes effect later, and 0 when it is refused.
uint32_t cancel_command(CpuContext* ctx, uint32_t b, uint32_t c) {
  DriveState& d = drive_of(ctx);
  const int32_t state = state_of(ctx, b);
  switch (state) {
    case -1:
    case kEnded:
    case kCancelled:
      call_callback(ctx, c, 0, b);
      return 1;
    case kBusy:
      // One cancel at a time: a second would replace the callback of the first.
      if (d.cancelling) return 0;
      d.cancelling = true;
      d.cancel_callback = c;
      if (d.command == kRead || d.command == kReadForBoot) d.break_during_read = true;
      return 1;
    case kWaiting:
      // Unlinked before the callbacks run, so one of them can queue the same block again without
      // it being listed twice.
      remove_queued_command(d, b);
      cancel_queued(ctx, b, c);
      return 1;
    case 3: {
      const uint32_t command = rd(ctx, b, block::kCommand);
      if (command == 4 || command == 5 || command == 13 || command == 15) {
        call_callback(ctx, c, 0, b);
        return 1;
      }
      if (d.cancelling) return 0;
      d.cancelling = true;
      d.cancel_callback = c;
      return 1;
    }
    case kMotorStopped:
      // No completion is outstanding for a stopped motor, so the cancel is finished here, with
      // `current` at 1 during the callbacks, and the queue moves on.
      d.resume_value = 7;
      d.current = 1;
      set_state(ctx, b, kCancelled);
      ++d.stats.cancellations;
      call_callback(ctx, rd(ctx, b, block::kCallback), -3, b);
      call_callback(ctx, c, 0, b);
      start_next_command(ctx);
      return 1;
    case 8:
    case 9:
      return 1;
    default:  // 4, 5, 6, 11 and anything else the game wrote
      return 0;
  }
}

uint32_t cancel_all_commands(CpuContext* ctx, uint32_t c) {
  DriveState& d = drive_of(ctx);
  // Holds back new starts while the queues are emptied, including blocks queued by the callbacks
  // run below.
  d.paused = true;
  // On an idle drive no completion will come to start what those callbacks queue, so the end of
  // this function has to.
  if (d.current == 0) d.pausing = true;
  while (uint32_t b = pop_next_command(d)) {
    if (state_of(ctx, b) == kWaiting) {
      cancel_queued(ctx, b, 0);
    } else {
      cancel_command(ctx, b, 0);
    }
  }
  uint32_t result = 1;
  if (d.current >= 2) {
    // The busy block takes the caller's callback, which then runs at its completion interrupt. The
    // result is 0 if that block was already being cancelled.
    result = cancel_command(ctx, d.current, c);
  } else {
    // With no block in progress the callback runs at once and gets 0 in place of a block.
    call_callback(ctx, c, 0, 0);
  }
  d.paused = false;
  if (d.pausing) {
    d.pausing = false;
    start_next_command(ctx);
  }
  return result;
}

// Counts are per chunk: a 1 MiB read adds two to both the commands and the reads.
void print_dvd_report(const DriveState& d, FILE* out) {
  const DvdStats& s = d.stats;
  std::fprintf(out,
               "native DVD: %llu commands (reads %llu, identifier %llu, information %llu, seeks %llu), %.1f MiB read, "
               "%llu callbacks, %llu cancellations; %u functions replaced, missing: %s\n",
               (unsigned long long)s.commands, (unsigned long long)s.per_command[kRead],
               (unsigned long long)s.per_command[kReadDiskId], (unsigned long long)s.per_command[kInquiry],
               (unsigned long long)s.per_command[kSeek], double(s.bytes_read) / 1048576.0,
               (unsigned long long)s.callbacks, (unsigned long long)s.cancellations, s.replaced,
               s.missing.empty() ? "none" : s.missing.c_str());
  // What went wrong with the image or the game's reads, only when something did.
  if (s.past_end || s.read_errors || s.outside_ram || s.unaligned_reads) {
    std::fprintf(out,
                 "native DVD: %llu reads past the end of the image, %llu read errors, %llu reads outside RAM, %llu reads "
                 "not a multiple of 32 (zeros or nothing delivered)\n",
                 (unsigned long long)s.past_end, (unsigned long long)s.read_errors, (unsigned long long)s.outside_ram,
                 (unsigned long long)s.unaligned_reads);
  }
}

}  // namespace zarn::dvd
