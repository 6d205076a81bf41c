/*
 * Runs one microcode at a time and switches between them as the CPU or the microcode asks. A CPU
 * mail goes to the running native microcode or, in the ROM state, to a small command parser that
 * collects a task's address and length and then starts it by the hash of its image. The current
 * slot holds what runs and the saved slot at most one interrupted microcode. A microcode only
 * records a halt or resume request; the core carries it out after the call has returned.
 */
#include "runtime/audio/dsp_core.h"

#include <cstdlib>

#include "runtime/audio/audio_log.h"
#include "runtime/audio/ax_ucode.h"
#include "runtime/audio/card_ucode.h"
#include "runtime/audio/ucode_hash.h"
#include "runtime/user/user.h"

namespace zarn::audio {
namespace {

constexpr uint32_t kAxHashes[] = {0x07F88145, 0x3389A79E, 0x3AD3B7AC, 0x3DAF59B9, kAxOldLayoutHash, 0xE2136399};
constexpr uint32_t kRomCommandPrefix = 0x80F3;
constexpr uint32_t kRomIramAddress = 0x80F3A001;
constexpr uint32_t kRomIramLength = 0x80F3A002;
constexpr uint32_t kRomStart = 0x80F3D001;
constexpr uint32_t kRomEcho = 0xFEEE0000;
// Keeps the low 25 bits, so a cached address such as 0x80003000 becomes RAM offset 0x3000.
constexpr uint32_t kRomImageMask = 0x1FFFFFF;
constexpr size_t kPathMax = 4096;

enum RequestKind : uint32_t { kNoRequest = 0, kHalt = 1, kResume = 2 };

}  // namespace

UcodeKind zarn_dsp_ucode_kind(uint32_t hash) {
  if (hash == kUcodeRom) return UcodeKind::rom;
  if (hash == kUcodeInitAudio) return UcodeKind::init_audio;
  if (hash == kCardUcodeHash) return UcodeKind::card;
  for (uint32_t h : kAxHashes) {
    if (h == hash) return UcodeKind::ax;
  }
  return UcodeKind::unknown;
}

// Null for the ROM and init-audio, even with force, since neither has a microcode object. Force
// only matters for an unknown hash, which then runs as AX.
std::unique_ptr<Ucode> zarn_dsp_create_ucode(uint32_t hash, UcodeHost* host, bool force) {
  switch (zarn_dsp_ucode_kind(hash)) {
    case UcodeKind::ax: return std::make_unique<AxUcodeGc>(host, hash);
    case UcodeKind::card: return std::make_unique<CardUcode>(host);
    case UcodeKind::rom:
    case UcodeKind::init_audio: return nullptr;
    case UcodeKind::unknown: break;
  }
  if (!force) return nullptr;
  trace(AudioLog::audiowarn, "unknown DSP microcode (hash 0x%08X): GameCube AX forced", hash);
  return std::make_unique<AxUcodeGc>(host, hash);
}

// The one UcodeHost: owns its microcode and records its halt and resume requests.
class DspCore::GlueHost final : public UcodeHost {
 public:
  explicit GlueHost(DspCore* core) : core_(core) {}
  UcodeMemory memory() override { return core_->memory_; }
  bool send_mail(uint32_t mail, bool interrupt, uint32_t delay_cycles) override {
    ++core_->stats_.mails_to_cpu;
    if (interrupt) ++core_->stats_.interrupts_requested;
    const DspHostCallbacks& cb = core_->callbacks_;
    return cb.send_mail_to_cpu ? cb.send_mail_to_cpu(cb.user, mail, interrupt, delay_cycles) : false;
  }
  // Only recorded, because the calling microcode is still on the stack and a switch here could
  // destroy it. A second request before the return replaces the first.
  void request_halt(uint32_t value) override { request = {kHalt, value}; }
  void request_resume(uint32_t value) override { request = {kResume, value}; }
  const PolyphaseTable* polyphase_table() override { return core_->polyphase(); }
  DspStats& stats() override { return core_->stats_; }

  struct Request {
    uint32_t kind = kNoRequest, value = 0;
  } request;
  // The microcode keeps a raw pointer to this host. Slots move the unique_ptr and not the host
  // itself, so that pointer stays valid when a microcode is saved or resumed.
  std::unique_ptr<Ucode> ucode;

 private:
  DspCore* core_;
};

DspCore::DspCore() = default;
DspCore::~DspCore() = default;

// Null in the ROM and init-audio states, which have no host.
Ucode* DspCore::current_ucode() const { return current_.host ? current_.host->ucode.get() : nullptr; }

void DspCore::init() {
  zarn_audio_trace_init();
  char path[kPathMax];
  // The UTF-8 path, else the bytes as they are; an empty value counts as unset.
  const char* narrow = std::getenv("ZARN_DSP_COEF");
  const char* coef = zarn_getenv_utf8("ZARN_DSP_COEF", path, sizeof path) ? path : narrow && *narrow ? narrow : nullptr;
  init_polyphase(std::getenv("ZARN_DSP_POLYPHASE"), coef);
  trace(AudioLog::dsp, "HLE audio microcodes ready (GameCube AX, CARD; AX for an unknown hash)");
}

void DspCore::init_polyphase(const char* polyphase_setting, const char* coef_path) {
  polyphase_on_ = setup_polyphase(polyphase_setting, coef_path, polyphase_);
}

void DspCore::attach(const DspHostCallbacks* callbacks, uint8_t* ram, uint32_t ram_size, uint8_t* aram,
                     uint32_t aram_size) {
  callbacks_ = callbacks ? *callbacks : DspHostCallbacks{};
  memory_ = {ram, ram_size, aram, aram_size};
  // Callbacks and memory are set first, because entering the ROM below already sends its greeting
  // through them.
  clear(saved_);
  set_microcode(kUcodeRom);
}

void DspCore::detach() {
  clear(current_);
  clear(saved_);
  callbacks_ = {};
  memory_ = {};
}

// Destroys the slot's microcode and leaves the slot inactive, labelled as ROM.
void DspCore::clear(Slot& slot) {
  slot.active = false;
  slot.host.reset();
  slot.value = kUcodeRom;
  slot.name = "ROM";
}

void DspCore::reset_queue() {
  if (callbacks_.reset_mail_queue) callbacks_.reset_mail_queue(callbacks_.user);
}

void DspCore::send(uint32_t mail) {
  ++stats_.mails_to_cpu;
  if (callbacks_.send_mail_to_cpu) callbacks_.send_mail_to_cpu(callbacks_.user, mail, false, 0);
}

void DspCore::set_microcode(uint32_t value) { enter(value, true); }

void DspCore::enter(uint32_t value, bool reset_mail_queue) {
  clear(current_);
  // The queue is emptied before any greeting is sent; the other way round the greeting would be
  // lost.
  if (reset_mail_queue) reset_queue();
  current_.active = true;
  current_.value = value;
  if (value == kUcodeInitAudio) {
    current_.name = "init-audio";
    trace(AudioLog::dsp, "microcode 0x%08X: OS audio initialisation", value);
    send(kInitAudioGreeting);
    return;
  }
  if (value == kUcodeRom) {
    current_.name = "ROM";
    rom_command_ = rom_address_ = rom_length_ = 0;
    trace(AudioLog::dsp, "microcode 0x%08X: ROM (waiting for a task)", value);
    send(kRomGreeting);
    return;
  }
  auto host = std::make_unique<GlueHost>(this);
  host->ucode = zarn_dsp_create_ucode(value, host.get(), true);
  current_.name = zarn_dsp_ucode_kind(value) == UcodeKind::card ? "CARD (HLE)" : "AX GameCube (HLE audio)";
  trace(AudioLog::dsp, "microcode 0x%08X -> HLE %s", value, host->ucode->name());
  GlueHost& started = *host;
  // The host becomes current before start() runs, and the reference stays good across the move.
  // apply_request may destroy or save the host, so nothing uses it afterwards.
  current_.host = std::move(host);
  started.ucode->start();
  apply_request(started);
}

// Returns to the saved microcode if the value matches, without start() or a new greeting, so it
// continues with its state intact. Otherwise it enters the value afresh. Example: with A running
// and nothing saved, a switch to B saves A; a later switch to A restores it and drops B.
void DspCore::resume_microcode(uint32_t value) {
  reset_queue();
  if (saved_.active && saved_.value == value) {
    current_.host = std::move(saved_.host);
    current_.value = saved_.value;
    current_.name = saved_.name;
    current_.active = true;
    clear(saved_);
    trace(AudioLog::dsp, "resuming microcode 0x%08X: %s", value, current_.name);
    return;
  }
  // An occupied saved slot is not overwritten: with A saved and B running, a switch to C discards
  // B and keeps A. The ROM is not saved, as it has no state worth resuming.
  if (!saved_.active && current_.active && current_.value != kUcodeRom) {
    saved_.host = std::move(current_.host);
    saved_.value = current_.value;
    saved_.name = current_.name;
    saved_.active = true;
    clear(current_);
  }
  set_microcode(value);
}

// After a microcode returns: its recorded request is taken and carried out. A halt keeps the
// mails that the microcode sent before it (the card microcode's done mail goes before the
// ROM's greeting); every other switch empties the queue.
void DspCore::apply_request(GlueHost& host) {
  const GlueHost::Request request = host.request;
  if (request.kind == kNoRequest) return;
  // Cleared before the switch, which may destroy this host or save it. A saved host that kept its
  // request would carry it out again after being resumed.
  host.request = {};
  ++stats_.requests_applied;
  // A halt with a nonzero value is treated as a resume of that value; only a halt with 0 goes
  // straight to the ROM.
  if (request.value != 0 || request.kind == kResume) resume_microcode(request.value);
  else enter(kUcodeRom, false);
}

void DspCore::mail_from_cpu(uint32_t mail) {
  ++stats_.mails_from_cpu;
  if (current_.host) {
    GlueHost& host = *current_.host;
    host.ucode->mail_from_cpu(mail);
    apply_request(host);
    return;
  }
  // In the init-audio state a mail is counted and otherwise ignored.
  if (current_.active && current_.value == kUcodeRom) rom_mail(mail);
}

void DspCore::update() {
  if (!current_.host) return;
  GlueHost& host = *current_.host;
  host.ucode->update();
  apply_request(host);
}

uint32_t DspCore::hash_iram(uint32_t address, uint32_t length) const {
  const uint32_t offset = address & kRomImageMask;
  // Subtracting from the RAM size avoids the overflow that offset + length could have, and the
  // test before it keeps the subtraction from wrapping. With 0x1800000 bytes of RAM and offset
  // 0x17FFFF0, a length above 0x10 yields 0.
  if (!memory_.ram || offset >= memory_.ram_size || memory_.ram_size - offset < length) return 0;
  return zarn_dsp_ucode_hash(memory_.ram + offset, length);
}

// Commands take two mails: 0x80F3A001 then the address, 0x80F3A002 then the length, 0x80F3D001
// then the entry, which starts the task. The mail after a command is its operand even if it looks
// like a command itself. An unknown 0x80F3 command also uses up the next mail, with no effect.
void DspCore::rom_mail(uint32_t mail) {
  if (rom_command_ != 0) {
    const uint32_t command = rom_command_;
    rom_command_ = 0;
    if (command == kRomIramAddress) {
      rom_address_ = mail;
    } else if (command == kRomIramLength) {
      rom_length_ = mail & 0xFFFF;
    } else if (command == kRomStart) {
      rom_start_task(rom_address_, rom_length_, uint16_t(mail));
    }
    return;
  }
  if ((mail >> 16) == kRomCommandPrefix) {
    rom_command_ = mail;
    return;
  }
  // Other mails are echoed with their low half: 0x12345678 is answered with 0xFEEE5678.
  send(kRomEcho | (mail & 0xFFFF));
}

// The entry is only logged; the hash of the image alone selects the microcode.
uint32_t DspCore::rom_start_task(uint32_t address, uint32_t length, uint16_t entry) {
  const uint32_t hash = hash_iram(address, length);
  trace(AudioLog::dsp, "ROM: starting task 0x%08X (%u bytes, entry %04X), hash %08X", address, length, entry, hash);
  resume_microcode(hash);
  return hash;
}

}  // namespace zarn::audio
