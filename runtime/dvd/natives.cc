// The DVD natives: the SDK's entry points filling the game's command blocks and queueing them.
#include <cstring>

#include "runtime/dvd/drive.h"
#include "runtime/log/log.h"

namespace zarn::dvd {
namespace {

using os::Os;

uint32_t arg(Os& os, int i) { return os.m.r.gpr[3 + i]; }
bool ret(Os& os, uint32_t v) {
  os.m.native_return(v);
  return true;
}
void wr(Os& os, uint32_t b, uint32_t field, uint32_t v) { os.m.ram.write32(b + field, v); }

// Writes the fields of a data command and queues it; the result is what queueing gives.
bool queue_data(Os& os, uint32_t b, uint32_t command, uint32_t address, uint32_t length, uint32_t offset,
                uint32_t callback, uint32_t priority, bool set_offset = true) {
  wr(os, b, block::kCommand, command);
  wr(os, b, block::kAddress, address);
  wr(os, b, block::kLength, length);
  if (set_offset) wr(os, b, block::kOffset, offset);
  wr(os, b, block::kTransferred, 0);
  wr(os, b, block::kCallback, callback);
  const uint32_t lr = os.m.r.lr;
  const uint32_t result = enqueue_command(os, priority, b);
  os.m.r.lr = lr;
  return ret(os, result);
}

bool queue_simple(Os& os, uint32_t b, uint32_t command, uint32_t callback, uint32_t priority) {
  wr(os, b, block::kCommand, command);
  wr(os, b, block::kCallback, callback);
  const uint32_t lr = os.m.r.lr;
  const uint32_t result = enqueue_command(os, priority, b);
  os.m.r.lr = lr;
  return ret(os, result);
}

bool n_init(Os& os, uint32_t) {
  DriveState& d = drive();
  if (d.initialised) return ret(os, 0);
  d.initialised = true;
  const os::Registers saved = os.m.r;
  if (d.fs_init) os.m.nested_call(d.fs_init);
  if (os.functions[os::kOSUnmaskInterrupts]) {
    os.m.r.gpr[3] = 0x400;
    os.m.nested_call(os.functions[os::kOSUnmaskInterrupts]);
  } else {
    os::unmask_interrupts(os, 0x400);
  }
  os.m.r.lr = saved.lr;
  zarn_log(LogKind::dvd, "native DVDInit (image %s)", d.image_fd >= 0 ? d.image_path.c_str() : "absent");
  return ret(os, 0);
}

bool n_read_prio(Os& os, uint32_t) {
  return queue_data(os, arg(os, 0), kRead, arg(os, 1), arg(os, 2), arg(os, 3), arg(os, 4), arg(os, 5));
}
bool n_read_bs(Os& os, uint32_t) {
  return queue_data(os, arg(os, 0), kReadForBoot, arg(os, 1), arg(os, 2), arg(os, 3), arg(os, 4), 2);
}
bool n_seek_prio(Os& os, uint32_t) {
  const uint32_t b = arg(os, 0);
  wr(os, b, block::kOffset, arg(os, 1));
  return queue_simple(os, b, kSeek, arg(os, 2), arg(os, 3));
}
bool n_read_disk_id(Os& os, uint32_t) {
  return queue_data(os, arg(os, 0), kReadDiskId, arg(os, 1), 32, 0, arg(os, 2), 2);
}
bool n_inquiry(Os& os, uint32_t) {
  return queue_data(os, arg(os, 0), kInquiry, arg(os, 1), 32, 0, arg(os, 2), 2, false);
}
bool n_prepare_stream(Os& os, uint32_t) {
  const uint32_t b = arg(os, 0);
  wr(os, b, block::kLength, arg(os, 1));
  wr(os, b, block::kOffset, arg(os, 2));
  return queue_simple(os, b, 6, arg(os, 3), 1);
}
template <uint32_t kCode>
bool n_stream(Os& os, uint32_t) {
  return queue_simple(os, arg(os, 0), kCode, arg(os, 1), 1);
}

bool n_drive_status(Os& os, uint32_t) {
  DriveState& d = drive();
  if (d.pausing) return ret(os, 8);
  if (d.current < 2) return ret(os, 0);
  const int32_t s = int32_t(os.m.ram.read32(d.current + block::kState));
  return ret(os, uint32_t(s == 3 ? 1 : s));
}

bool n_check_disk(Os& os, uint32_t) {
  DriveState& d = drive();
  const uint32_t fresh = d.resume_value == 0 ? 1 : 0;
  if (d.pausing || d.current < 2) return ret(os, fresh);
  switch (int32_t(os.m.ram.read32(d.current + block::kState))) {
    case 1:
    case 2:
    case 9:
    case 10:
      return ret(os, 1);
    case 0:
    case 8:
      return ret(os, fresh);
    default:
      return ret(os, 0);
  }
}

bool n_pause(Os& os, uint32_t) {
  DriveState& d = drive();
  d.paused = true;
  if (d.current == 0) d.pausing = true;
  return ret(os, 0);
}

bool n_resume(Os& os, uint32_t) {
  DriveState& d = drive();
  d.paused = false;
  if (d.pausing) {
    d.pausing = false;
    const uint32_t lr = os.m.r.lr;
    start_next_command(os);
    os.m.r.lr = lr;
  }
  return ret(os, 0);
}

bool n_cancel(Os& os, uint32_t) {
  const uint32_t b = arg(os, 0), c = arg(os, 1), lr = os.m.r.lr;
  zarn_log(LogKind::dvd, "DVDCancelAsync(block %08X, callback %08X)", b, c);
  const uint32_t result = cancel_command(os, b, c);
  os.m.r.lr = lr;
  return ret(os, result);
}

bool n_cancel_all(Os& os, uint32_t) {
  const uint32_t lr = os.m.r.lr;
  const uint32_t result = cancel_all_commands(os, arg(os, 0));
  os.m.r.lr = lr;
  return ret(os, result);
}

bool n_prepare_reset(Os& os, uint32_t) {
  DriveState& d = drive();
  const uint32_t c = arg(os, 0), lr = os.m.r.lr;
  d.queue = DvdQueue{};  // the queued blocks keep their state and get no callback
  if (d.cancelling) {
    d.cancel_callback = c;
  } else {
    if (d.current >= 2) os.m.ram.write32(d.current + block::kCallback, 0);
    cancel_all_commands(os, c);
  }
  os.m.r.lr = lr;
  return ret(os, 0);
}

bool n_reset(Os& os, uint32_t) {
  drive().reset_required = false;
  drive().resume_value = 0;
  return ret(os, 0);
}
bool n_reset_required(Os& os, uint32_t) { return ret(os, drive().reset_required ? 1 : 0); }
bool n_transferred(Os& os, uint32_t) { return ret(os, os.m.ram.read32(arg(os, 0) + block::kTransferred)); }
bool n_di_config(Os& os, uint32_t) { return ret(os, 1); }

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

std::span<const os::NativeEntry> dvd_natives() { return kNatives; }

}  // namespace zarn::dvd
