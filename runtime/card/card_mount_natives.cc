// The CARD natives of the card itself: init, probe, mount and unmount, check, format, free
// blocks and sector size.
#include <cstdlib>

#include "portable/printable_text.h"
#include "runtime/card/card_native_support.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"
#include "runtime/os/natives.h"

namespace zarn::card::detail {
namespace {

using os::call_guest;

// Runs once, at the first mount that gets past the refusals, and the flag is set before any work,
// so a later change of ZARN_CARD_MBIT has no effect. It must come before load_card_folder, which
// fills the image set up here.
void configure_card(CardState& c) {
  if (c.configured) return;
  c.configured = true;
  // A value that is no number of the size's type keeps the size (a wrapped 4294967300 gave 4),
  // and so does a number that is no card size: the line names the setting and the size used.
  if (const char* mbit = env_value("ZARN_CARD_MBIT")) {
    // Built before check_card_size can change c.mbit, so a refusal names the size that stays, "16
    // used" by default.
    const std::string instead = std::to_string(c.mbit) + " used";
    const std::optional<uint64_t> size = setting_unsigned("ZARN_CARD_MBIT", mbit, 0, UINT32_MAX, instead.c_str(), 10);
    // check_card_size runs only on a value that parsed, and stores it when it is a card size. Base
    // 10 matters here: "010" is ten and refused, where an octal reading would give 8 and be taken.
    if (size && !check_card_size(c, uint32_t(*size)))
      note_refused_setting("ZARN_CARD_MBIT", mbit, std::string("is not ") + kCardSizes, instead.c_str());
  }
  setup_card_image(c.image, int(c.mbit));
  const std::string& folder = c.folder_override.empty() ? save_folder() : c.folder_override;
  zarn_log(LogKind::native, "native CARD: %u Mbit card (%u blocks) always inserted in slot A, folder %s", c.mbit,
           c.image.total_blocks - kSystemBlocks, folder.empty() ? "(unavailable)" : printable_text(folder).c_str());
}

// The range test comes first because busy and mounted hold two channels. The no-card flag outranks
// a busy channel, and channel 1 ends in kNoCard unless it is busy. CARDInit is not required here,
// unlike in checks(). Mounting again loads the folder again.
int32_t mount_card(CpuContext* ctx, uint32_t channel, bool check_busy = true) {
  CardState& c = card_of(ctx);
  if (channel > 1) return kFatal;
  if (no_card_flag(ctx)) return kNoCard;
  if (check_busy && c.busy[channel]) return kBusy;
  if (channel != 0 || c.absent) return kNoCard;
  configure_card(c);
  const Identity id = read_identity(ctx);
  const std::string& folder = c.folder_override.empty() ? save_folder() : c.folder_override;
  if (folder.empty()) return kIoError;
  const int32_t r = load_card_folder(c.image, folder, id.game, id.maker);
  if (r < 0) {
    // A failed reload also ends an earlier mount, so the other natives then get kNoCard from
    // checks() and do not work on a half-loaded image.
    c.mounted[channel] = false;
    return r;
  }
  c.mounted[channel] = true;
  return 0;
}

// Needs neither CARDInit nor a mount: it tells whether a card is there, not whether it can be
// used. A channel above 1 simply gives false.
bool probe(CpuContext* ctx, uint32_t channel) { return channel == 0 && !card_of(ctx).absent && !no_card_flag(ctx); }

// Refused calls count as mounts too. An asynchronous call refused up front returns its error
// directly and gets no callback; once accepted, even a load error goes to finish and so to the
// completion.
bool mount(CpuContext* ctx, bool async) {
  const uint32_t channel = arg(ctx, 0), attach = async ? arg(ctx, 3) : 0;
  CardState& c = card_of(ctx);
  ++c.mounts;
  // Repeats the refusals of mount_card to decide whether a completion is needed at all. The range
  // test must stay left of c.busy[channel].
  if (!async || channel > 1 || no_card_flag(ctx) || c.busy[channel] || channel != 0 || c.absent) {
    return ret(ctx, logged_always(ctx, "CARDMount", mount_card(ctx, channel)));
  }
  Call call{ctx, true, channel, attach};
  if (!call.accept()) return ret(ctx, logged_always(ctx, "CARDMount", kFatal));
  // The folder is loaded now and just the result waits. Busy was tested above, and is not tested
  // again because the call's own pending completion holds the channel.
  return ret(ctx, logged_always(ctx, "CARDMount", call.finish(mount_card(ctx, channel, false))));
}

// Tests the channel's state alone and does not read the card's contents. The Ex form has a result
// word as argument 1, which moves the callback from argument 1 to argument 2. That word is cleared
// on success if its address is not null.
bool check(CpuContext* ctx, bool async, bool ex) {
  const uint32_t channel = arg(ctx, 0);
  const uint32_t word = ex ? arg(ctx, 1) : 0;
  const uint32_t callback = async ? arg(ctx, ex ? 2 : 1) : 0;
  int32_t r = checks(ctx, channel);
  if (r == 0 && word) GuestRam(ctx).write32(word, 0);
  if (r == 0 && async) {
    Call call{ctx, true, channel, callback};
    call.accept();
    r = call.finish(0);
  }
  return ret(ctx, logged(ctx, "CARDCheck", r));
}

// callback_arg is the position of the callback among the guest's arguments. It is read just for
// asynchronous calls: n_format passes 0, which is the channel's own position.
bool format(CpuContext* ctx, bool async, int callback_arg) {
  const uint32_t channel = arg(ctx, 0);
  int32_t r = checks(ctx, channel);
  if (r == 0) {
    Call call{ctx, async, channel, async ? arg(ctx, callback_arg) : 0};
    // The image is formatted only after accept has reserved the completion; a refused call reaches
    // finish with the card unchanged.
    r = call.accept() ? call.finish(format_card(card_of(ctx).image)) : call.finish(0);
  }
  return ret(ctx, logged(ctx, "CARDFormat", r));
}

}  // namespace

bool n_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  CardState& c = card_of(ctx);
  if (!c.initialised) {
    // Set before the guest functions run, so a CARDInit call made from inside one of them returns
    // at once and does not start the sequence again.
    c.initialised = true;
    // The guest functions may overwrite registers, so they are put back before the native sets its
    // own result.
    const os::KeptRegisters saved(ctx);
    // Called in this order; an address of 0 means there is no such function to run.
    for (uint32_t f : {c.font_encode, c.dsp_init, c.init_alarm}) {
      if (f) call_guest(ctx, f);
    }
    saved.restore(ctx);
    // Neither array ends in a zero byte, so the log line must limit them to 4 and 2 characters.
    const Identity id = read_identity(ctx);
    // Once per run and in every log; the per-call lines are traced (zarn_trace_on).
    zarn_log(LogKind::card, "native CARDInit (game %.4s%.2s)", reinterpret_cast<const char*>(id.game),
             reinterpret_cast<const char*>(id.maker));
  }
  return ret(ctx, 0);
}

bool n_probe(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++card_of(ctx).probes;
  return ret(ctx, probe(ctx, arg(ctx, 0)) ? 1 : 0);
}

// The two result words are written only when a card is present, and either address may be null. An
// out-of-range channel leaves before it could index last_probe.
bool n_probe_ex(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++card_of(ctx).probes;
  const uint32_t channel = arg(ctx, 0), size_word = arg(ctx, 1), sector_word = arg(ctx, 2);
  if (channel > 1) return ret(ctx, kFatal);
  int32_t result = kNoCard;
  if (probe(ctx, channel)) {
    if (size_word) GuestRam(ctx).write32(size_word, card_of(ctx).mbit);
    if (sector_word) GuestRam(ctx).write32(sector_word, kBlockSize);
    result = 0;
  }
  // last_probe starts at 1, which is no result of this native, so the first probe is logged as
  // well. Results 0, 0, -3 give two lines.
  if (result != card_of(ctx).last_probe[channel]) {
    card_of(ctx).last_probe[channel] = result;
    // In every log: a game polls the probe, but a card that comes or goes is said once.
    zarn_log(LogKind::card, "CARDProbeEx(%d) -> %d%s", int(channel), result, result == 0 ? " (card present)" : " (no card)");
  }
  return ret(ctx, result);
}

bool n_mount(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return mount(ctx, false);
}

bool n_mount_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return mount(ctx, true);
}

bool n_unmount(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t channel = arg(ctx, 0);
  int32_t r = checks(ctx, channel);
  // Only the flag changes: the image stays in memory, and the next mount loads the folder again.
  if (r == 0) card_of(ctx).mounted[channel] = false;
  return ret(ctx, logged(ctx, "CARDUnmount", r));
}

bool n_check_ex_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return check(ctx, true, true);
}

bool n_check_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return check(ctx, true, false);
}

bool n_check_ex(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return check(ctx, false, true);
}

bool n_check(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return check(ctx, false, false);
}

bool n_format_region_async(CpuContext* ctx, uint32_t) {
  // The callback is argument 2 here; argument 1 is not read.
  zarn_native_enter(ctx);
  return format(ctx, true, 2);
}

bool n_format_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return format(ctx, true, 1);
}

bool n_format(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return format(ctx, false, 0);
}

bool n_free_blocks(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t channel = arg(ctx, 0), bytes_word = arg(ctx, 1), entries_word = arg(ctx, 2);
  int32_t r = checks(ctx, channel);
  if (r == 0) {
    uint64_t bytes = 0;
    uint32_t entries = 0;
    // The count is 64 bits wide but fits the guest's 32-bit word: the largest card, 128 Mbit, has
    // 2048 blocks of 8192 bytes, or 16777216 bytes.
    free_block_count(card_of(ctx).image, &bytes, &entries);
    if (bytes_word) GuestRam(ctx).write32(bytes_word, uint32_t(bytes));
    if (entries_word) GuestRam(ctx).write32(entries_word, entries);
    if (zarn_trace_on(LogKind::card))
      zarn_log(LogKind::card, "CARDFreeBlocks: %d bytes (%d blocks), %d free entries", int(bytes),
               int(bytes / kBlockSize), int(entries));
  }
  return ret(ctx, logged(ctx, "CARDFreeBlocks", r));
}

bool n_sector_size(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t channel = arg(ctx, 0), word = arg(ctx, 1);
  const int32_t r = checks(ctx, channel);
  if (r == 0 && word) GuestRam(ctx).write32(word, kBlockSize);
  return ret(ctx, logged(ctx, "CARDGetSectorSize", r));
}

}  // namespace zarn::card::detail
