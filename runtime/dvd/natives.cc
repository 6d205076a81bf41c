// The DVD natives: the SDK's entry points filling the game's command blocks and queueing them.
#include <cstring>

#include "portable/printable_text.h"
#include "runtime/cpu/native_args.h"
#include "runtime/dvd/drive.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"

namespace zarn::dvd {
namespace {

using os::call_guest;

using native::arg;
using native::ret;
void wr(CpuContext* ctx, uint32_t b, uint32_t field, uint32_t v) { GuestRam(ctx).write32(b + field, v); }

// Ends a native whose work calls the game (a command that starts, ends or is cancelled calls
// its callbacks; DVDInit runs the game's own set-up): LR is the native's own again before it
// returns the work's result to its caller.
template <class Work>
bool return_after(CpuContext* ctx, Work work) {
  // Must be read before work() runs, since a guest call made inside it can overwrite LR.
  const uint32_t lr = ctx->state.lr;
  const uint32_t result = work();
  ctx->state.lr = lr;
  return ret(ctx, result);
}

// Writes the command and callback words and queues the block; the result is what queueing gives.
bool queue_simple(CpuContext* ctx, uint32_t b, uint32_t command, uint32_t callback, uint32_t priority) {
  wr(ctx, b, block::kCommand, command);
  wr(ctx, b, block::kCallback, callback);
  // Queueing may start the command and run callbacks at once, so every word of the block has to be
  // written before this call.
  return return_after(ctx, [&] { return enqueue_command(ctx, priority, b); });
}

// The same for a data command, with its buffer, length, disc offset and no bytes transferred.
bool queue_data(CpuContext* ctx, uint32_t b, uint32_t command, uint32_t address, uint32_t length, uint32_t offset,
                uint32_t callback, uint32_t priority, bool set_offset = true) {
  wr(ctx, b, block::kAddress, address);
  wr(ctx, b, block::kLength, length);
  // DVDInquiryAsync passes false, so the block keeps the offset word it already had and the 0
  // given as offset goes unused.
  if (set_offset) wr(ctx, b, block::kOffset, offset);
  wr(ctx, b, block::kTransferred, 0);
  return queue_simple(ctx, b, command, callback, priority);
}

// Does its work once per run; a repeated call returns 0 without touching the interrupt mask or the
// file system set-up. The flag is set before any guest code runs, so a nested call also returns
// early.
bool n_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  os::Os& os = os::os_of(ctx);
  DriveState& d = drive_of(ctx);
  if (d.initialised) return ret(ctx, 0);
  d.initialised = true;
  return return_after(ctx, [&] {
    // An address of 0 means the game's set-up function was not located, and the step is skipped.
    if (d.fs_init) call_guest(ctx, d.fs_init);
    if (os.functions[os::kOSUnmaskInterrupts]) {
      // A guest function takes its first argument in r3, so the mask goes there; the fallback
      // below passes the same mask directly.
      ctx->state.gpr[3] = 0x400;
      call_guest(ctx, os.functions[os::kOSUnmaskInterrupts]);
    } else {
      os::unmask_interrupts(ctx, 0x400);
    }
    // Once per run and in every log, unlike the drive's per-command lines: the image it reads.
    zarn_log(LogKind::dvd, "native DVDInit (image %s)", d.image_fd >= 0 ? printable_text(d.image_path).c_str() : "absent");
    return 0u;
  });
}

bool n_read_prio(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return queue_data(ctx, arg(ctx, 0), kRead, arg(ctx, 1), arg(ctx, 2), arg(ctx, 3), arg(ctx, 4), arg(ctx, 5));
}
// Takes no priority from the caller, unlike DVDReadAbsAsyncPrio: it is fixed at 2.
bool n_read_bs(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return queue_data(ctx, arg(ctx, 0), kReadForBoot, arg(ctx, 1), arg(ctx, 2), arg(ctx, 3), arg(ctx, 4), 2);
}
// Only the offset, command and callback words are written; address, length and transferred count
// keep their old values.
bool n_seek_prio(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t b = arg(ctx, 0);
  wr(ctx, b, block::kOffset, arg(ctx, 1));
  return queue_simple(ctx, b, kSeek, arg(ctx, 2), arg(ctx, 3));
}
// Length and offset are fixed: the first 32 bytes of the disc go to the caller's buffer.
bool n_read_disk_id(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return queue_data(ctx, arg(ctx, 0), kReadDiskId, arg(ctx, 1), 32, 0, arg(ctx, 2), 2);
}
bool n_inquiry(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return queue_data(ctx, arg(ctx, 0), kInquiry, arg(ctx, 1), 32, 0, arg(ctx, 2), 2, false);
}
bool n_prepare_stream(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t b = arg(ctx, 0);
  wr(ctx, b, block::kLength, arg(ctx, 1));
  wr(ctx, b, block::kOffset, arg(ctx, 2));
  return queue_simple(ctx, b, 6, arg(ctx, 3), 1);
}
// One body serves the stream commands that need nothing but a callback. The table instantiates it
// with codes 7 to 12, and each is queued at priority 1, like DVDPrepareStreamAbsAsync.
template <uint32_t kCode>
bool n_stream(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return queue_simple(ctx, arg(ctx, 0), kCode, arg(ctx, 1), 1);
}

// Answers from the drive's flags first and the current block's state word second. A pause hides
// whatever state the block has.
bool n_drive_status(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  DriveState& d = drive_of(ctx);
  if (d.pausing) return ret(ctx, 8);
  // Values below 2 are not block addresses, so guest memory must not be read through them.
  if (d.current < 2) return ret(ctx, 0);
  const int32_t s = int32_t(GuestRam(ctx).read32(d.current + block::kState));
  // State 3 is reported as 1; other states pass unchanged, so -1 comes back as 0xFFFFFFFF.
  return ret(ctx, uint32_t(s == 3 ? 1 : s));
}

bool n_check_disk(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  DriveState& d = drive_of(ctx);
  // The answer when no command decides the matter: 1 as long as resume_value is 0, otherwise 0.
  const uint32_t fresh = d.resume_value == 0 ? 1 : 0;
  if (d.pausing || d.current < 2) return ret(ctx, fresh);
  switch (int32_t(GuestRam(ctx).read32(d.current + block::kState))) {
    case 1:
    case 2:
    case 9:
    case 10:
      return ret(ctx, 1);
    case 0:
    case 8:
      return ret(ctx, fresh);
    // Covers state 3 and the negative states too: the answer is 0 even when resume_value is 0.
    default:
      return ret(ctx, 0);
  }
}

bool n_pause(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  DriveState& d = drive_of(ctx);
  d.paused = true;
  // With nothing current the pause takes hold at once. Otherwise only the request is recorded
  // here, and the current command is left alone.
  if (d.current == 0) d.pausing = true;
  return ret(ctx, 0);
}

bool n_resume(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  DriveState& d = drive_of(ctx);
  d.paused = false;
  // If the pause never took hold, withdrawing the request is enough. Starting the queue here could
  // otherwise come on top of a command still in progress.
  if (!d.pausing) return ret(ctx, 0);
  d.pausing = false;
  return return_after(ctx, [&] {
    start_next_command(ctx);
    return 0u;
  });
}

bool n_cancel(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t b = arg(ctx, 0), c = arg(ctx, 1);
  if (zarn_trace_on(LogKind::dvd)) zarn_log(LogKind::dvd, "DVDCancelAsync(block %08X, callback %08X)", b, c);
  return return_after(ctx, [&] { return cancel_command(ctx, b, c); });
}

bool n_cancel_all(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return return_after(ctx, [&] { return cancel_all_commands(ctx, arg(ctx, 0)); });
}

// Empties the queue before cancelling, so the cancel has only the current command left to deal
// with.
bool n_prepare_reset(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  DriveState& d = drive_of(ctx);
  const uint32_t c = arg(ctx, 0);
  d.queue = DvdQueue{};  // the queued blocks keep their state and get no callback
  // A cancel is already under way: its callback is replaced by the new one and no second cancel is
  // started.
  if (d.cancelling) {
    d.cancel_callback = c;
    return ret(ctx, 0);
  }
  // Clears the current block's own callback word, so that c is the one left to report the cancel.
  if (d.current >= 2) GuestRam(ctx).write32(d.current + block::kCallback, 0);
  return return_after(ctx, [&] {
    cancel_all_commands(ctx, c);
    return 0u;
  });
}

// Clearing resume_value also makes DVDCheckDisk answer 1 again when the drive is idle.
bool n_reset(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  drive_of(ctx).reset_required = false;
  drive_of(ctx).resume_value = 0;
  return ret(ctx, 0);
}
bool n_reset_required(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return ret(ctx, drive_of(ctx).reset_required ? 1 : 0);
}
bool n_transferred(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return ret(ctx, GuestRam(ctx).read32(arg(ctx, 0) + block::kTransferred));
}
bool n_di_config(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return ret(ctx, 1);
}

// The second column is the library handed to zarn_hle_replace_in_library with the name;
// __OSGetDIConfig is the one entry from OS.
constexpr os::NativeEntry kNatives[] = {
    {"DVDInit", "DVD", n_init},
    {"DVDReadAbsAsyncPrio", "DVD", n_read_prio},
    {"DVDReadAbsAsyncForBS", "DVD", n_read_bs},
    {"DVDSeekAbsAsyncPrio", "DVD", n_seek_prio},
    {"DVDReadDiskID", "DVD", n_read_disk_id},
    {"DVDInquiryAsync", "DVD", n_inquiry},
    {"DVDPrepareStreamAbsAsync", "DVD", n_prepare_stream},
    {"DVDCancelStreamAsync", "DVD", n_stream<7>},
    {"DVDStopStreamAtEndAsync", "DVD", n_stream<8>},
    {"DVDGetStreamErrorStatusAsync", "DVD", n_stream<9>},
    {"DVDGetStreamPlayAddrAsync", "DVD", n_stream<10>},
    {"DVDGetStreamStartAddrAsync", "DVD", n_stream<11>},
    {"DVDGetStreamLengthAsync", "DVD", n_stream<12>},
    {"DVDGetDriveStatus", "DVD", n_drive_status},
    {"DVDCheckDisk", "DVD", n_check_disk},
    {"DVDPause", "DVD", n_pause},
    {"DVDResume", "DVD", n_resume},
    {"DVDCancelAsync", "DVD", n_cancel},
    {"DVDCancelAllAsync", "DVD", n_cancel_all},
    {"__DVDPrepareResetAsync", "DVD", n_prepare_reset},
    {"DVDReset", "DVD", n_reset},
    {"DVDResetRequired", "DVD", n_reset_required},
    {"DVDGetTransferredSize", "DVD", n_transferred},
    {"__OSGetDIConfig", "OS", n_di_config},
};

}  // namespace

// The span points at a static array, so it stays valid for the whole run.
std::span<const os::NativeEntry> dvd_natives() { return kNatives; }

void register_dvd_natives(CpuContext* ctx, const char* disc_root) {
  DriveState& d = drive_of(ctx);
  setup_drive(d, disc_root);
  // Kept for DVDInit, which calls the address later and skips it when it is 0.
  d.fs_init = zarn_hle_find_unique(ctx, "__DVDFSInit", nullptr);
  // OSLink names the disc file of bytes that are no module by asking the drive.
  if (hle::Hle* h = hle::hle_of(ctx)) h->disc_file_read_into = disc_file_read_into;
  for (const os::NativeEntry& e : dvd_natives()) {
    // A failed replacement is not fatal: the name is added to the missing list while that stays
    // under 512 characters. At 503 characters DVDInit still fits (503 + 7 + 1 = 511); at 504 it
    // would be left out.
    if (zarn_hle_replace_in_library(ctx, e.name, e.library, e.fn)) {
      ++d.stats.replaced;
    } else if (d.stats.missing.size() + std::strlen(e.name) + 1 < 512) {
      if (!d.stats.missing.empty()) d.stats.missing += " ";
      d.stats.missing += e.name;
    }
  }
  zarn_log(LogKind::native, "native DVD: %u functions replaced, missing: %s; image %s, rate %u B/s", d.stats.replaced,
           d.stats.missing.empty() ? "none" : d.stats.missing.c_str(),
           d.image_fd >= 0 ? printable_text(d.image_path).c_str() : "(none)", d.rate);
}

}  // namespace zarn::dvd
