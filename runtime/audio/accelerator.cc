/*
 * Produces one 16-bit sample for each read_sample call and then moves the address on. Raw data
 * comes from read_raw or input_value, goes through either the ADPCM step or the gain-scaled PCM
 * sum, and is pushed into the shared history yn1/yn2, which feeds the next sample. When the step
 * lands just past the end, the address jumps to the loop and end_of_sample decides whether reads
 * continue or stay silent.
 */
#include "runtime/audio/accelerator.h"

#include "runtime/audio/adpcm.h"
#include "runtime/audio/audio_log.h"

namespace zarn::audio {
namespace {

constexpr uint32_t kAdpcmFrameNibbles = 2 * kAdpcmFrameBytes;
constexpr uint32_t kAdpcmHeaderNibbles = 2;

}  // namespace

uint16_t Accelerator::read_raw() {
  switch (format & 3) {
    case 0: {
      const uint8_t byte = read_aram_byte(current_ >> 1);
      return (current_ & 1) ? byte & 0xF : byte >> 4;
    }
    case 1:
      return read_aram_byte(current_);
    case 2:
      return uint16_t(read_aram_byte(2 * current_) << 8 | read_aram_byte(2 * current_ + 1));
    default:
      trace(AudioLog::audiowarn, "accelerator: invalid format 0x%04X", format);
      return 0;
  }
}

int16_t Accelerator::read_sample(const int16_t* coefficients) {
  if (end_reached) return 0;
  if ((format & kFormatUndefinedBits)) trace(AudioLog::audiowarn, "accelerator: unknown bits in format 0x%04X", format);
  const uint16_t input = (format & 4) ? input_value : read_raw();
  const uint32_t pair = (pred_scale >> 4) & 7;
  const int64_t c1 = coefficients[2 * pair], c2 = coefficients[2 * pair + 1];
  const uint32_t mode = (format >> 2) & 3;
  int16_t sample;
  uint32_t next, distance;
  if (mode == 0) {
    const int32_t nibble = int32_t(input & 0xF) - ((input & 0x8) ? 16 : 0);
    sample = adpcm_decode(c1, c2, yn1, yn2, nibble, pred_scale);
    yn2 = yn1;
    yn1 = sample;
    const uint32_t at = current_;
    current_ = at + 1;
    distance = 1;
    // Tested before the header step: with the end at 0x110, the sample at 0x10F goes straight to
    // loop + 1 and end_of_sample is not called.
    if (at + 1 == end_ && end_ % kAdpcmFrameNibbles == 0) {
      next = loop_ + 1;
    } else if (end_ % kAdpcmFrameNibbles == 1 && at == end_ - 2) {
      next = loop_;
    } else if ((at + 1) % kAdpcmFrameNibbles != 0) {
      next = at + 1;
    } else {
      pred_scale = read_aram_byte((at + 1) >> 1);  // the next frame's header
      next = at + 1 + kAdpcmHeaderNibbles;
      distance = 1 + kAdpcmHeaderNibbles;
    }
  } else {
    uint32_t shift;
    switch ((format >> 4) & 3) {
      case 0: shift = 11; break;
      case 1: shift = 0; break;
      case 2: shift = 16; break;
      default:
        trace(AudioLog::audiowarn, "accelerator: invalid gain scale (format 0x%04X)", format);
        shift = 0;
    }
    const int64_t in = int16_t(input);
    // Each product is shifted on its own and the sum wraps to 16 bits instead of saturating: 0x80
    // with gain 0x0100 gives 0x8000, read as -32768.
    sample = int16_t(((int64_t{gain} * in) >> shift) + ((c1 * yn1) >> shift) + ((c2 * yn2) >> shift));
    yn2 = yn1;
    yn1 = sample;
    next = mode == 1 ? current_ : current_ + 1;
    distance = 1;
  }
  // The sample at the end address itself still plays. The test is for equality, so an address that
  // starts beyond the end runs on.
  if (next == end_ + distance) {
    current_ = loop_;
    end_reached = true;
    end_of_sample();
    next = current_;
  }
  current_ = next & 0xBFFFFFFF;
  return sample;
}

void AxHleAccelerator::end_of_sample() {
  if (!block_) return;
  AxParamBlock& pb = *block_;
  if (pb[kPbLoop] == 0) {
    pb[kPbRunning] = 0;  // the end flag stays set: the rest of the sub-frame reads zeros
    return;
  }
  pred_scale = pb[kPbLoopPredScale] & 0x7F;
  if (pb[kPbStream] == 1) {
    pb[kPbLoopCount] = uint16_t(pb[kPbLoopCount] + 1);
  } else {
    // A non-stream voice restarts with the history stored for its loop point; a stream keeps the
    // running one.
    yn1 = int16_t(pb[kPbLoopYn1]);
    yn2 = int16_t(pb[kPbLoopYn2]);
  }
  end_reached = false;
}

}  // namespace zarn::audio
