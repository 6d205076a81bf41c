// The CARD natives of files: open, close, create, read, write and delete.
#include <string>

#include "portable/printable_text.h"
#include "runtime/card/card_native_support.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/log/log.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::card::detail {
namespace {

// Serves both forms of the call. The first failing check decides the result, and since no Call
// exists until the checks pass, those failures reach the game as the return value with no
// callback.
bool create(CpuContext* ctx, bool async) {
  const uint32_t channel = arg(ctx, 0), size = arg(ctx, 2), info = arg(ctx, 3), callback = async ? arg(ctx, 4) : 0;
  // The limit is one above the 32 characters an entry holds, so a name that is too long can be
  // told from one that just fits.
  const std::string name = guest_string(ctx, arg(ctx, 1), 33);
  int32_t r = name.size() > 32 ? kNameTooLong : checks(ctx, channel);
  // Files are made of whole blocks, and an empty file is refused.
  if (r == 0 && (size == 0 || size % kBlockSize != 0)) r = kFatal;
  if (r == 0) {
    CardImage& image = card_of(ctx).image;
    const Identity id = read_identity(ctx);
    // The failures that an asynchronous call returns at once are found before it is accepted.
    bool exists = find_file(image, id, name) >= 0;
    uint32_t free_entries = 0;
    free_block_count(image, nullptr, &free_entries);
    if (exists) {
      r = kExists;
    } else if (free_entries == 0) {
      r = kNoEnt;
    } else if (uint64_t{image.free_blocks} * kBlockSize < size) {
      r = kInsufficientSpace;
    } else {
      Call call{ctx, async, channel, callback};
      if (!call.accept()) {
        // A refused call turns any result into kFatal, so the 0 passed here does not reach the
        // game.
        r = call.finish(0);
      } else {
        uint32_t file = 0;
        // A failure from here on, such as a host file that cannot be written, goes through
        // finish(), so the asynchronous form reports it to the callback.
        const int32_t made = create_entry(image, name.c_str(), size, id.game, id.maker, now_seconds(ctx), &file);
        if (zarn_trace_on(LogKind::card))
          zarn_log(LogKind::card, "CARDCreate(%d, \"%s\", 0x%X): %d (entry %d)", int(channel),
                   printable_text(name).c_str(), size, made, made == 0 ? int(file) : -1);
        // The game's record is filled in on success alone, and leaves the file open at offset 0 in
        // its first block.
        if (made == 0) {
          GuestRam(ctx).write32(info + kFiChannel, channel);
          GuestRam(ctx).write32(info + kFiFile, file);
          GuestRam(ctx).write32(info + kFiOffset, 0);
          GuestRam(ctx).write16(info + kFiBlock, be::load16(image.entries[file].dir.data() + kFirstBlock));
        }
        r = call.finish(made);
      }
    }
  }
  return ret(ctx, logged(ctx, "CARDCreate", r));
}

bool read(CpuContext* ctx, bool async) {
  const uint32_t info = arg(ctx, 0), buffer = arg(ctx, 1), callback = async ? arg(ctx, 4) : 0;
  const int32_t length = sarg(ctx, 2), offset = sarg(ctx, 3);
  ++card_of(ctx).reads;
  int32_t r = 0;
  uint32_t channel = 0, file = 0;
  // Tested before seek_file, which writes to the game's record, so a misaligned read leaves the
  // record as it was.
  if (length < 0 || offset < 0 || length % 512 || offset % 512) {
    r = kFatal;
  } else if ((r = seek_file(ctx, info, length, offset, &channel, &file)) == 0 &&
             (r = read_permission(card_of(ctx).image, file, read_identity(ctx))) == 0) {
    Call call{ctx, async, channel, callback};
    if (!call.accept()) {
      r = call.finish(0);
    } else {
      // The copy is finished before this function returns, in the asynchronous form as well; the
      // delay applies to the callback.
      int32_t done = 0;
      if (length > 0) {
        // An empty result means the buffer range does not lie in guest memory, and nothing is
        // copied.
        const auto at = GuestRam(ctx).offset(buffer, uint32_t(length));
        done = !at ? kFatal : read_entry_data(card_of(ctx).image, file, offset, GuestRam(ctx).base() + *at, length);
        if (done == 0) card_of(ctx).bytes_read += uint32_t(length);
      }
      // The record moves on after a good copy, or at once for a length of 0.
      if (done == 0) done = advance_after_read(ctx, info, uint32_t(offset));
      if (zarn_trace_on(LogKind::card))
        zarn_log(LogKind::card, "CARDRead(entry %d, 0x%X bytes at 0x%X -> %08X): %d", int(file), uint32_t(length),
                 uint32_t(offset), buffer, done);
      r = call.finish(done);
    }
  }
  return ret(ctx, logged(ctx, "CARDRead", r));
}

bool write(CpuContext* ctx, bool async) {
  const uint32_t info = arg(ctx, 0), buffer = arg(ctx, 1), callback = async ? arg(ctx, 4) : 0;
  const int32_t length = sarg(ctx, 2), offset = sarg(ctx, 3);
  ++card_of(ctx).writes;
  uint32_t channel = 0, file = 0;
  // The seek comes before the alignment test here, unlike in read(), so a misaligned write has
  // already moved the record when it gets kFatal.
  int32_t r = seek_file(ctx, info, length, offset, &channel, &file);
  if (r == 0 && (length % int32_t(kBlockSize) || offset % int32_t(kBlockSize))) r = kFatal;
  if (r == 0) r = write_permission(card_of(ctx).image, file, read_identity(ctx));
  if (r == 0) {
    Call call{ctx, async, channel, callback};
    if (!call.accept()) {
      r = call.finish(0);
    } else {
      // seek_file has refused negative lengths, so this case is 0, which writes one whole block.
      // That block is inside the file, because the offset is aligned and below the file's size.
      const uint32_t n = length <= 0 ? kBlockSize : uint32_t(length);
      const auto at = GuestRam(ctx).offset(buffer, n);
      int32_t done = kFatal;
      if (at) {
        // The host file is rewritten inside this call. The record and the byte count change once
        // that has succeeded.
        done = write_entry_data(card_of(ctx).image, file, offset, GuestRam(ctx).base() + *at, n, now_seconds(ctx));
        if (done == 0) {
          card_of(ctx).bytes_written += n;
          done = advance_after_write(ctx, info);
        }
      }
      if (zarn_trace_on(LogKind::card))
        zarn_log(LogKind::card, "CARDWrite(entry %d, 0x%X bytes at 0x%X <- %08X): %d", int(file), n, uint32_t(offset),
                 buffer, done);
      r = call.finish(done);
    }
  }
  return ret(ctx, logged(ctx, "CARDWrite", r));
}

// The callback is the third argument here, not the fifth as in the other calls.
bool remove(CpuContext* ctx, bool async) {
  const uint32_t channel = arg(ctx, 0), callback = async ? arg(ctx, 2) : 0;
  const std::string name = guest_string(ctx, arg(ctx, 1), 33);
  int32_t r = checks(ctx, channel);
  if (r == 0) {
    const int file = find_file(card_of(ctx).image, read_identity(ctx), name);
    if (file < 0) {
      // Returned directly in both forms: no Call has been made yet, so no callback follows.
      r = kNoFile;
    } else {
      Call call{ctx, async, channel, callback};
      if (!call.accept()) {
        r = call.finish(0);
      } else {
        const int32_t done = delete_entry(card_of(ctx).image, uint32_t(file));
        if (zarn_trace_on(LogKind::card))
          zarn_log(LogKind::card, "CARDDelete(%d, \"%s\"): %d (entry %d)", int(channel), printable_text(name).c_str(),
                   done, file);
        r = call.finish(done);
      }
    }
  }
  return ret(ctx, logged(ctx, "CARDDelete", r));
}

}  // namespace

bool n_open(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++card_of(ctx).opens;
  const uint32_t channel = arg(ctx, 0), info = arg(ctx, 2);
  const std::string name = guest_string(ctx, arg(ctx, 1), 33);
  // Marked closed first, so every failure below leaves a record that does not look open.
  GuestRam(ctx).write32(info + kFiChannel, 0xFFFFFFFF);
  int32_t r = checks(ctx, channel);
  if (r == 0) {
    CardImage& image = card_of(ctx).image;
    const int file = find_file(image, read_identity(ctx), name);
    if (file < 0) {
      r = kNoFile;
    } else if (!valid_block(image, be::load16(image.entries[file].dir.data() + kFirstBlock))) {
      // The file exists but its chain starts on no usable block. The trace line still shows the
      // entry number in this case.
      r = kBroken;
    } else {
      GuestRam(ctx).write32(info + kFiChannel, channel);
      GuestRam(ctx).write32(info + kFiFile, uint32_t(file));
      GuestRam(ctx).write32(info + kFiOffset, 0);
      GuestRam(ctx).write16(info + kFiBlock, be::load16(image.entries[file].dir.data() + kFirstBlock));
    }
    if (zarn_trace_on(LogKind::card))
      zarn_log(LogKind::card, "CARDOpen(%d, \"%s\"): entry %d", int(channel), printable_text(name).c_str(),
               r == 0 || r == kBroken ? file : -1);
  }
  return ret(ctx, logged(ctx, "CARDOpen", r));
}

bool n_close(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t info = arg(ctx, 0);
  // The channel comes from the record itself, so closing a record twice hands 0xFFFFFFFF to
  // checks().
  const int32_t r = checks(ctx, GuestRam(ctx).read32(info + kFiChannel));
  // There is nothing to flush, since write() has already stored its data in the host file.
  if (r == 0) GuestRam(ctx).write32(info + kFiChannel, 0xFFFFFFFF);
  return ret(ctx, logged(ctx, "CARDClose", r));
}

bool n_create(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return create(ctx, false);
}

bool n_create_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return create(ctx, true);
}

bool n_read(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return read(ctx, false);
}

bool n_read_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return read(ctx, true);
}

bool n_write(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return write(ctx, false);
}

bool n_write_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return write(ctx, true);
}

bool n_delete(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return remove(ctx, false);
}

bool n_delete_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return remove(ctx, true);
}

}  // namespace zarn::card::detail
