/*
 * Runs the AX command lists that the CPU announces by mail. One mail gives a list's size and the
 * next its address; the list is then copied from guest RAM, run at once and answered with a yield
 * mail, after which a task mail decides what follows. Commands work on the mix buffers, which one
 * command fills and later ones scale, exchange with RAM or write out, so their order in the list
 * matters. The mail state, the mix buffers and the compressor counter last from one list to the
 * next.
 */
#include "runtime/audio/ax_ucode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/audio/audio_log.h"
#include "runtime/audio/dsp_memory.h"
#include "runtime/audio/saturate.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::audio {
namespace {

constexpr uint32_t kListSizePrefix = 0xBABE;
constexpr uint32_t kTaskMailPrefix = 0xCDD1;
// Also the limit run_command_list checks before it indexes kOperandWords, so the table and this
// count must grow together.
constexpr uint32_t kCommandCount = 20;
// Operand words after each command word.
constexpr uint32_t kOperandWords[kCommandCount] = {2, 5, 2, 0, 4, 4, 2, 2, 10, 2, 0, 0, 0, 3, 4, 0, 4, 2, 4, 12};
// A 32-bit start value followed by a signed 16-bit step.
constexpr uint32_t kSetupRecordBytes = 6;
constexpr uint32_t kCompressorRowBytes = kAxSamples * 2;
constexpr uint32_t kCompressorQuietRow = 11;  // quiet lists count down from counter + 11

// The values are the command numbers found in the list and index kOperandWords. Most are implied
// by position (kMixAuxBNoWrite is 9, kSendAuxAndMix 19), so a name inserted in between would
// renumber those after it.
enum Command : uint16_t {
  kSetup = 0, kDownloadAndVolumeMix, kVoiceListAddress, kProcess, kMixAuxA, kMixAuxB, kUploadLrs, kSetLr,
  kUnimplemented8, kMixAuxBNoWrite, kMore = 13, kOutput, kEnd, kMixAuxBLr, kSetOppositeLr, kCompressor,
  kSendAuxAndMix,
};


// A volume of 0x8000 leaves the sample unchanged: 1000 at 0x4000 gives 16384000 >> 15 = 500. The
// product needs 64 bits, as a 32-bit sample times a 16-bit volume can exceed 32.
int32_t scaled(int32_t sample, uint16_t volume) { return int32_t((int64_t{sample} * volume) >> 15); }
// Added as unsigned because signed overflow is undefined in C++: 0x7FFFFFFF plus 1 wraps to the
// most negative value.
int32_t add_wrapping(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

}  // namespace

// accelerator_ keeps working on memory_ through its address, so memory_ has to be initialized
// first and stay in place.
AxUcodeGc::AxUcodeGc(UcodeHost* host, uint32_t hash)
    : Ucode(host, hash), memory_(host->memory()), accelerator_(&memory_) {}

// ---- Mails ---------------------------------------------------------------------------------

void AxUcodeGc::mail_from_cpu(uint32_t mail) {
  // During a task switch the mails are words of the switch and must not reach the list states,
  // which would misread them.
  if (task_switch_) {
    receive_task_word(mail);
    return;
  }
  switch (mail_state_) {
    case kWaitListSize:
      if ((mail >> 16) == kListSizePrefix) {
        // The low half is the size in words: 0xBABE0040 announces 64. Any other mail leaves the
        // state alone, so the wait for a size goes on.
        list_size_ = mail & 0xFFFF;
        mail_state_ = kWaitListAddress;
      } else {
        trace(AudioLog::audiowarn, "AX: unexpected mail 0x%08X (list size expected)", mail);
      }
      break;
    case kWaitListAddress:
      // The list has run to its end before the yield mail is sent, so its output is already in
      // guest RAM when the CPU is told. A refused list is answered as well.
      copy_command_list(mail, uint16_t(list_size_));
      run_command_list();
      list_size_ = 0;
      host_->send_mail(kMailYield, true, kAxListReplyCycles);
      mail_state_ = kWaitTaskMail;
      break;
    default:
      task_mail(mail);
      break;
  }
}

void AxUcodeGc::task_mail(uint32_t mail) {
  if ((mail >> 16) != kTaskMailPrefix) {
    trace(AudioLog::audiowarn, "AX: task mail without the CDD1 prefix: 0x%08X", mail);
    // A wrong prefix is only warned about; the low half still selects the action, so 0x12340000
    // acts like 0xCDD10000.
    mail = kTaskMailPrefix << 16 | (mail & 0xFFFF);
  }
  switch (mail) {
    case kTaskMailPrefix << 16:
      host_->send_mail(kMailResume, true, 0);
      mail_state_ = kWaitListSize;
      break;
    case kMailSwitch:
      task_switch_ = true;
      // Set now so that, once the switch is over, the next ordinary mail is taken as a list size.
      mail_state_ = kWaitListSize;
      break;
    case kMailNoTask:
      host_->request_halt(0);
      break;
    case kMailContinue:
      mail_state_ = kWaitListSize;
      break;
    default:
      trace(AudioLog::audiowarn, "AX: unknown task mail 0x%08X", mail);
      break;
  }
}

void AxUcodeGc::update() {
  if (take_resume_flag()) host_->send_mail(kMailResume, true, 0);
}

// ---- Command list --------------------------------------------------------------------------

void AxUcodeGc::copy_command_list(uint32_t address, uint16_t words) {
  // A list of exactly kAxListWords words is refused too.
  if (words >= kAxListWords) {
    trace(AudioLog::audiowarn, "AX: command list too large (0x%08X, %u words)", address, words);
    list_words_ = 0;  // a refused list runs nothing, not the previous list again
    return;
  }
  const uint8_t* p = dsp_ram_range(memory_, address, 2u * words);
  if (!p) {
    std::memset(list_, 0, 2u * words);
    // With no words, run_command_list returns at once and without the warning about a missing end.
    list_words_ = 0;
    return;
  }
  for (uint32_t i = 0; i < words; ++i) list_[i] = be::load16(p + 2 * i);
  list_words_ = words;
}

// Walks the list until END, an unknown command or the end of the copied words. The voice list
// address is local: it carries over into lists chained by MORE but is forgotten when the next
// mailed list starts.
void AxUcodeGc::run_command_list() {
  ++host_->stats().ax_lists;
  uint32_t voice_list = 0, chained = 0, index = 0;
  for (;;) {
    if (index >= list_words_) {
      if (list_words_ != 0) trace(AudioLog::audiowarn, "AX: command list without CMD_END");
      return;
    }
    const uint16_t command = list_[index];
    if (command >= kCommandCount) {
      trace(AudioLog::audiowarn, "AX: unknown command 0x%04X in the list", command);
      return;
    }
    // Operands past the copied words read as 0; the list then ends after this command.
    const uint32_t operands = kOperandWords[command];
    // True when the last operand lies past the copied words. In a list of 5 words, SETUP at word 3
    // has operands at 4 and 5; word 5 is absent, so it reads as 0 and the walk stops after this
    // command.
    const bool truncated = index + operands >= list_words_;
    auto op = [&](uint32_t k) -> uint16_t {
      const uint32_t at = index + 1 + k;
      return at < list_words_ ? list_[at] : 0;
    };
    auto op32 = [&](uint32_t k) { return uint32_t(op(k)) << 16 | op(k + 1); };
    switch (command) {
      case kSetup:
        trace(AudioLog::ax, "SETUP 0x%08X", op32(0));
        setup(op32(0));
        break;
      case kDownloadAndVolumeMix:
        trace(AudioLog::ax, "DL_AND_VOL_MIX 0x%08X %04X %04X %04X", op32(0), op(2), op(3), op(4));
        download_and_mix(op32(0), op(2), op(3), op(4));
        break;
      case kVoiceListAddress:
        trace(AudioLog::ax, "PB_ADDR 0x%08X", op32(0));
        voice_list = op32(0);
        break;
      case kProcess:
        trace(AudioLog::ax, "PROCESS");
        // PROCESS does nothing unless an earlier PB_ADDR gave an address other than 0.
        if (voice_list) process_voices(voice_list);
        break;
      case kMixAuxA:
      case kMixAuxB: {
        const bool a = command == kMixAuxA;
        trace(AudioLog::ax, "MIX_AUX%c 0x%08X 0x%08X", a ? 'A' : 'B', op32(0), op32(2));
        mix_aux(a ? kAuxAL : kAuxBL, op32(0), op32(2));
        break;
      }
      case kUploadLrs:
        trace(AudioLog::ax, "UPLOAD_LRS 0x%08X", op32(0));
        upload_lrs(op32(0));
        break;
      case kSetLr:
        trace(AudioLog::ax, "SET_LR 0x%08X", op32(0));
        set_lr(op32(0), false);
        break;
      case kUnimplemented8:
        trace(AudioLog::audiowarn, "AX: command 0x%02X is not implemented, its operands are skipped", command);
        break;
      case kMixAuxBNoWrite:
        trace(AudioLog::ax, "MIX_AUXB_NOWRITE 0x%08X", op32(0));
        // A send address of 0 makes mix_aux skip the write to RAM and only add the returned
        // blocks.
        mix_aux(kAuxBL, 0, op32(0));
        break;
      case kMore:
        trace(AudioLog::ax, "MORE 0x%08X (%u words)", op32(0), op(2));
        // Without this limit a list that chains to itself would never end.
        if (++chained > kAxMaxChainedLists) {
          trace(AudioLog::audiowarn, "AX: too many chained CMD_MORE, list abandoned");
          return;
        }
        // A cut-off MORE is not followed, since part of its address or size would be made up of
        // zeros. Otherwise the new list overwrites the current one, so words after MORE are not
        // run, and `continue` keeps the index at 0.
        if (!truncated) {
          copy_command_list(op32(0), op(2));
          index = 0;
          continue;
        }
        break;
      case kOutput:
        trace(AudioLog::ax, "OUTPUT LR 0x%08X S 0x%08X", op32(2), op32(0));
        output(op32(0), op32(2));
        break;
      case kEnd:
        trace(AudioLog::ax, "END");
        return;
      case kMixAuxBLr:
        trace(AudioLog::ax, "MIX_AUXB_LR 0x%08X 0x%08X", op32(0), op32(2));
        aux_b_stereo(op32(0), op32(2));
        break;
      case kSetOppositeLr:
        trace(AudioLog::ax, "SET_OPPOSITE_LR 0x%08X", op32(0));
        set_lr(op32(0), true);
        break;
      case kCompressor:
        trace(AudioLog::ax, "COMPRESSOR threshold %u, %u frames, table 0x%08X", op(0), op(1), op32(2));
        compressor(op(0), op(1), op32(2));
        break;
      case kSendAuxAndMix: {
        trace(AudioLog::ax, "SEND_AUX_AND_MIX");
        uint32_t a[6];
        for (uint32_t k = 0; k < 6; ++k) a[k] = op32(2 * k);
        send_aux_and_mix(a);
        break;
      }
      default:  // 10, 11 and 12 do nothing
        break;
    }
    if (truncated) {
      trace(AudioLog::audiowarn, "AX: command list without CMD_END");
      return;
    }
    index += 1 + operands;
  }
}

// ---- Commands ------------------------------------------------------------------------------

void AxUcodeGc::setup(uint32_t address) {
  const uint8_t* p = dsp_ram_range(memory_, address, kAxMixBuffers * kSetupRecordBytes);
  for (uint32_t k = 0; k < kAxMixBuffers; ++k) {
    const uint32_t start = p ? be::load32(p + kSetupRecordBytes * k) : 0;
    const uint32_t delta = p ? uint32_t(int32_t(int16_t(be::load16(p + kSetupRecordBytes * k + 4)))) : 0;
    // A start of 0 silences the buffer whatever the step. Otherwise it is a ramp: start 100 and
    // step -2 give 100, 98, 96. An unreadable record table clears all the buffers.
    for (uint32_t n = 0; n < kAxSamples; ++n) mix_[k][n] = start ? int32_t(start + n * delta) : 0;
  }
}

void AxUcodeGc::add_block(uint32_t address, uint32_t buffer) {
  int32_t block[kAxSamples];
  // An address that cannot be read leaves the mix buffer as it was.
  if (!dsp_read_samples(memory_, address, block, kAxSamples)) return;
  for (uint32_t i = 0; i < kAxSamples; ++i) mix_[buffer][i] = add_wrapping(mix_[buffer][i], block[i]);
}

void AxUcodeGc::download_and_mix(uint32_t address, uint16_t v0, uint16_t v1, uint16_t v2) {
  int32_t blocks[3][kAxSamples];
  dsp_read_samples(memory_, address, &blocks[0][0], 3 * kAxSamples);
  const uint16_t volumes[3] = {v0, v1, v2};
  for (uint32_t v = 0; v < 3; ++v) {
    for (uint32_t b = 0; b < 3; ++b) {
      // Relies on the mix buffers lying in groups of three: the first volume feeds buffers 0 to 2,
      // the second 3 to 5, the third 6 to 8. Each group receives the same three blocks.
      int32_t* out = mix_[3 * v + b];
      for (uint32_t i = 0; i < kAxSamples; ++i) out[i] = add_wrapping(out[i], scaled(blocks[b][i], volumes[v]));
    }
  }
}

// The aux buffers are written out before the return blocks are read, so equal addresses would
// bring back the samples just sent. A failed read leaves the main buffers alone, though the send
// has been done.
void AxUcodeGc::mix_aux(uint32_t first_aux, uint32_t send, uint32_t ret) {
  if (send != 0) {
    for (uint32_t b = 0; b < 3; ++b) {
      dsp_write_samples(memory_, send + b * kAxBlockBytes, mix_[first_aux + b], kAxSamples);
    }
  }
  int32_t blocks[3][kAxSamples];
  if (!dsp_read_samples(memory_, ret, &blocks[0][0], 3 * kAxSamples)) return;
  for (uint32_t b = 0; b < 3; ++b) {
    for (uint32_t i = 0; i < kAxSamples; ++i) mix_[kMainL + b][i] = add_wrapping(mix_[kMainL + b][i], blocks[b][i]);
  }
}

void AxUcodeGc::aux_b_stereo(uint32_t send, uint32_t ret) {
  dsp_write_samples(memory_, send, mix_[kAuxBL], kAxSamples);
  dsp_write_samples(memory_, send + kAxBlockBytes, mix_[kAuxBR], kAxSamples);
  int32_t blocks[2][kAxSamples];
  dsp_read_samples(memory_, ret, &blocks[0][0], 2 * kAxSamples);
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t i = 0; i < kAxSamples; ++i) {
      // Unlike mix_aux, this also replaces the aux buffer with the returned samples, so later
      // commands see those.
      mix_[kAuxBL + c][i] = blocks[c][i];
      mix_[kMainL + c][i] = add_wrapping(mix_[kMainL + c][i], blocks[c][i]);
    }
  }
}

void AxUcodeGc::upload_lrs(uint32_t address) {
  for (uint32_t b = 0; b < 3; ++b) {
    dsp_write_samples(memory_, address + b * kAxBlockBytes, mix_[kMainL + b], kAxSamples);
  }
}

void AxUcodeGc::set_lr(uint32_t address, bool opposite) {
  int32_t block[kAxSamples];
  dsp_read_samples(memory_, address, block, kAxSamples);
  for (uint32_t i = 0; i < kAxSamples; ++i) {
    // Negated as unsigned, because the most negative sample has no positive counterpart; it stays
    // as it is.
    mix_[kMainL][i] = opposite ? int32_t(0u - uint32_t(block[i])) : block[i];
    mix_[kMainR][i] = block[i];
    mix_[kMainS][i] = 0;
  }
}

void AxUcodeGc::output(uint32_t s_address, uint32_t lr_address) {
  dsp_write_samples(memory_, s_address, mix_[kMainS], kAxSamples);
  uint8_t* p = dsp_ram_range(memory_, lr_address, kAxSamples * 4);
  if (!p) return;
  for (uint32_t i = 0; i < kAxSamples; ++i) {
    // Each frame is four bytes, right sample first, then left. Values beyond 16 bits are clamped
    // and do not wrap: 40000 is written as 32767.
    be::store16(p + 4 * i, uint16_t(saturate16(mix_[kMainR][i])));
    be::store16(p + 4 * i + 2, uint16_t(saturate16(mix_[kMainL][i])));
  }
}

void AxUcodeGc::compressor(uint16_t threshold, uint16_t frames, uint32_t table) {
  if (old_layout()) trace(AudioLog::audiowarn, "AX: CMD_COMPRESSOR received by a version that does not have it");
  bool loud = false;
  for (uint32_t c = kMainL; c <= kMainR && !loud; ++c) {
    // Widened before abs, since the magnitude of the most negative 32-bit sample does not fit in
    // 32 bits. A sample equal to the threshold is not loud.
    for (uint32_t i = 0; i < kAxSamples && !loud; ++i) loud = std::abs(int64_t{mix_[c][i]}) > threshold;
  }
  uint32_t row;
  if (loud) {
    // The row comes from the old counter, before it is reloaded. With `frames` 3 and the counter
    // at 0, a loud list uses row 0; quiet lists after it use rows 13, 12 and 11, and later ones
    // leave the samples untouched. A loud list arriving while the counter is 2 uses row 2.
    row = compressor_counter_;
    compressor_counter_ = frames;
  } else {
    if (compressor_counter_ == 0) return;
    --compressor_counter_;
    row = compressor_counter_ + kCompressorQuietRow;
  }
  const uint8_t* gains = dsp_ram_range(memory_, table + row * kCompressorRowBytes, kCompressorRowBytes);
  for (uint32_t c = kMainL; c <= kMainR; ++c) {
    for (uint32_t i = 0; i < kAxSamples; ++i) {
      // A row outside guest RAM counts as gain 0 and silences both main channels. A gain of 0x8000
      // leaves a sample unchanged.
      const int64_t gain = gains ? be::load16(gains + 2 * i) : 0;
      mix_[c][i] = int32_t((gain * mix_[c][i]) >> 15);
    }
  }
}

// All sends come before the returns are mixed in: a[0] takes the three aux A blocks and a[1] the
// aux B surround. The other four addresses each hold one block to add, two for the main channels
// and two for aux B left and right.
void AxUcodeGc::send_aux_and_mix(const uint32_t* a) {
  for (uint32_t b = 0; b < 3; ++b) {
    dsp_write_samples(memory_, a[0] + b * kAxBlockBytes, mix_[kAuxAL + b], kAxSamples);
  }
  dsp_write_samples(memory_, a[1], mix_[kAuxBS], kAxSamples);
  add_block(a[2], kMainL);
  add_block(a[3], kMainR);
  add_block(a[4], kAuxBL);
  add_block(a[5], kAuxBR);
}

}  // namespace zarn::audio
