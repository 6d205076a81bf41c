// The PROCESS command: the walk over the game's voice parameter blocks and the render of one
// voice (sample fetch, sample-rate conversion, volume, low-pass filter, mixing).
#include <algorithm>

#include "runtime/audio/audio_log.h"
#include "runtime/audio/ax_ucode.h"
#include "runtime/audio/dsp_memory.h"
#include "runtime/audio/polyphase.h"
#include "runtime/audio/saturate.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::audio {
namespace {

constexpr uint32_t kPbBytes = kPbWords * 2;                 // 244
constexpr uint32_t kPbOldHeadBytes = kPbOldHeadWords * 2;   // 186
// The older layout lacks words 93 to 96, so its 93 head words and 25 tail words lie back to back
// in guest RAM but are apart in AxParamBlock.
constexpr uint32_t kPbOldTailBytes = kPbOldTailWords * 2;   // 50
constexpr uint32_t kUpdateEntries = 32;
constexpr uint32_t kUpdateBlockBytes = kUpdateEntries * 4;  // 128
constexpr uint64_t kPositionOne = 0x10000;
// A ratio far above any real one would read millions of samples per sub-frame; past this many
// reads the remaining whole input samples of the sub-frame are dropped.
constexpr uint32_t kMaxReadsPerSubframe = kAxSubframeSamples * 64;

// These are word indices into the parameter block, not values: the mix volume, its step per
// sample, and the last sample mixed into that buffer. The table rows must keep the order of AxMix.
struct MixTarget {
  uint32_t volume, delta, last;
};
// Per mix buffer (main L, R, S, aux A L, R, S, aux B L, R, S): the voice's words.
constexpr MixTarget kTargets[kAxMixBuffers] = {
    {9, 10, 41}, {11, 12, 44}, {23, 24, 47}, {13, 14, 42}, {15, 16, 45},
    {25, 26, 48}, {17, 18, 43}, {19, 20, 46}, {21, 22, 49},
};

constexpr uint32_t target_bit(uint32_t t) { return 1u << (2 * t); }
constexpr uint32_t ramp_bit(uint32_t t) { return 2u << (2 * t); }

// Source types 2 and up copy decoded samples one to one. Type 0 uses the polyphase filter if its
// table and set are usable; otherwise, as for type 1, the result is linear interpolation.
void fetch_samples(const VoiceRenderer& r, AxParamBlock& pb, const int16_t* coefs, int16_t* out, uint32_t count) {
  AxHleAccelerator& acc = *r.accelerator;
  const uint16_t src_type = pb[kPbSrcType];
  if (src_type >= 2) {
    for (uint32_t i = 0; i < count; ++i) out[i] = acc.read_sample(coefs);
    // Keeps the last four samples, 28 to 31 of a full sub-frame, so that a later change to an
    // interpolating source type starts from real history.
    for (uint32_t k = 0; k < 4 && k < count; ++k) pb[kPbHistory + k] = uint16_t(out[count - 4 + k]);
    return;
  }
  const int16_t* set = nullptr;
  if (r.polyphase && src_type == 0) {
    const uint16_t select = pb[kPbCoefSelect];
    if (select >= kPolyphaseSets) {
      trace(AudioLog::audiowarn, "AX: coef_select %u outside the table, linear interpolation", select);
    } else if (r.polyphase->set_usable[select]) {
      set = r.polyphase->coefficients + kPolyphaseSetSize * select;
    }
  }
  int16_t h[4];
  for (uint32_t k = 0; k < 4; ++k) h[k] = int16_t(pb[kPbHistory + k]);
  uint64_t position = pb[kPbPosition];
  const uint64_t step = pb_word32(pb, kPbRatio);
  uint32_t reads = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // `position` is the 16-bit fraction between input samples. With ratio 0x18000 and position
    // 0x8000 the sum is 0x20000: two samples are read and 0 remains; the next output reads one and
    // leaves 0x8000.
    position += step;
    while (position >= kPositionOne) {
      if (reads == kMaxReadsPerSubframe) {
        // Only the fraction may remain, since the phase index below and the 16-bit word in the
        // block both need a position under 0x10000.
        position &= kPositionOne - 1;
        break;
      }
      h[0] = h[1];
      h[1] = h[2];
      h[2] = h[3];
      h[3] = acc.read_sample(coefs);
      position -= kPositionOne;
      ++reads;
    }
    if (set) {
      // The top 7 bits of the fraction pick one of 128 phases; position 0x8000 gives phase 64.
      const int16_t* c = set + kPolyphaseTaps * (position >> 9);
      out[i] = saturate16((int64_t{c[0]} * h[0] + int64_t{c[1]} * h[1] + int64_t{c[2]} * h[2] +
                           int64_t{c[3]} * h[3]) >> 15);
    } else {
      // Blends the two oldest samples: 100 and 200 at position 0x4000 give 125. The weights add up
      // to 0x10000, so the result lies between the two and needs no saturation.
      out[i] = int16_t((int64_t{h[0]} * int64_t(kPositionOne - position) + int64_t{h[1]} * int64_t(position)) >> 16);
    }
  }
  pb[kPbPosition] = uint16_t(position);
  for (uint32_t k = 0; k < 4; ++k) pb[kPbHistory + k] = uint16_t(h[k]);
}

}  // namespace

uint32_t ax_mix_mask(uint16_t control, bool old_layout) {
  uint32_t mask = 0;
  if (!old_layout) {
    // Control bit -> mix mask bits.
    static constexpr struct { uint16_t bit; uint32_t mask; } kBits[] = {
        {1u << 0, target_bit(kMainL)},
        {1u << 1, target_bit(kMainR)},
        {1u << 2, target_bit(kMainS)},
        {1u << 3, ramp_bit(kMainL) | ramp_bit(kMainR) | ramp_bit(kMainS)},
        {1u << 4, target_bit(kAuxAL)},
        {1u << 5, target_bit(kAuxAR)},
        {1u << 6, ramp_bit(kAuxAL) | ramp_bit(kAuxAR)},
        {1u << 7, target_bit(kAuxAS)},
        {1u << 8, ramp_bit(kAuxAS)},
        {1u << 9, target_bit(kAuxBL)},
        {1u << 10, target_bit(kAuxBR)},
        {1u << 11, ramp_bit(kAuxBL) | ramp_bit(kAuxBR)},
        {1u << 12, target_bit(kAuxBS)},
        {1u << 13, ramp_bit(kAuxBS)},
    };
    // Example: control 0x0009 gives 0x2B, main L plus the ramp bits of main L, R and S. A ramp bit
    // whose target is off has no effect in ax_render_voice.
    for (const auto& b : kBits) {
      if (control & b.bit) mask |= b.mask;
    }
    return mask;
  }
  auto on = [&](uint32_t t) { mask |= target_bit(t); };
  on(kMainL);
  on(kMainR);
  // Bit 0x10 changes the meaning of the low three bits. When clear they are separate switches for
  // aux A, aux B and surround; when set they are compared as one number, and values other than 0
  // and 1 leave just main L and R.
  if (!(control & 0x10)) {
    const bool aux_a = control & 1, aux_b = control & 2;
    if (aux_a) on(kAuxAL), on(kAuxAR);
    if (aux_b) on(kAuxBL), on(kAuxBR);
    if (control & 4) {
      on(kMainS);
      if (aux_a) on(kAuxAS);
      if (aux_b) on(kAuxBS);
    }
  } else if ((control & 7) == 1) {
    on(kAuxAL), on(kAuxAR), on(kAuxAS), on(kAuxBL), on(kAuxBR);
  } else if ((control & 7) == 0) {
    on(kAuxBL), on(kAuxBR);
  }
  // Target bits are the even ones, so the shift puts each on its own ramp bit. Control 0x0D gives
  // 0x555 before this line and 0xFFF after it.
  if (control & 8) mask |= mask << 1;  // every enabled target ramps
  return mask;
}

void ax_render_voice(const VoiceRenderer& r, AxParamBlock& pb, int32_t* const targets[kAxMixBuffers],
                     uint32_t count, uint32_t mask) {
  // Tested for every sub-frame, so a parameter update can start or stop a voice within one command
  // list.
  if (pb[kPbRunning] != 1) return;
  count = std::min(count, kAxSubframeSamples);
  AxHleAccelerator& acc = *r.accelerator;
  // All voices share one accelerator, so its whole decoding state is loaded from the block before
  // the fetch and stored back after it; the next sub-frame resumes from there.
  acc.set_loop_address(pb_word32(pb, kPbLoopAddress));
  acc.set_end_address(pb_word32(pb, kPbEndAddress));
  acc.set_current_address(pb_word32(pb, kPbCurrentAddress));
  acc.format = pb[kPbFormat];
  acc.yn1 = int16_t(pb[kPbYn1]);
  acc.yn2 = int16_t(pb[kPbYn2]);
  acc.gain = int16_t(pb[kPbGain]);
  acc.pred_scale = pb[kPbPredScale] & 0x7F;
  acc.end_reached = false;
  acc.bind_voice(&pb);
  int16_t coefs[16];
  for (uint32_t k = 0; k < 16; ++k) coefs[k] = int16_t(pb[kPbCoefficients + k]);

  int16_t samples[kAxSubframeSamples];
  fetch_samples(r, pb, coefs, samples, count);

  set_pb_word32(pb, kPbCurrentAddress, acc.current_address());
  pb[kPbYn1] = uint16_t(acc.yn1);
  pb[kPbYn2] = uint16_t(acc.yn2);
  pb[kPbPredScale] = acc.pred_scale;
  // The block is a local of the caller's loop, so the accelerator must not keep a pointer to it.
  acc.bind_voice(nullptr);

  int16_t volume = int16_t(pb[kPbVolume]);
  const uint16_t volume_delta = pb[kPbVolumeDelta];
  for (uint32_t i = 0; i < count; ++i) {
    // The volume is signed and steps after each sample. Sample 1000 at 0x4000 gives 500, and with
    // delta 0x100 the next 1000 gives 507. The step is added unsigned so that it wraps around.
    samples[i] = saturate16((int64_t{samples[i]} * volume) >> 15);
    volume = int16_t(uint16_t(volume) + volume_delta);
  }
  pb[kPbVolume] = uint16_t(volume);

  if (pb[kPbLowPassOn] != 0) {
    int16_t y = int16_t(pb[kPbLowPassHistory]);
    const int64_t a = pb[kPbLowPassA], b = int16_t(pb[kPbLowPassB]);
    for (uint32_t i = 0; i < count; ++i) {
      // Each output feeds the next one. With both coefficients 0x4000 and history 0, a steady 1000
      // gives 500, 750, 875. Coefficient A is unsigned and B signed.
      y = saturate16((samples[i] * a + y * b) >> 15);
      samples[i] = y;
    }
    pb[kPbLowPassHistory] = uint16_t(y);
  }

  for (uint32_t t = 0; t < kAxMixBuffers; ++t) {
    if (!(mask & target_bit(t))) continue;
    const MixTarget& w = kTargets[t];
    const uint16_t delta = (mask & ramp_bit(t)) ? pb[w.delta] : 0;
    uint16_t mix_volume = pb[w.volume];
    int32_t* out = targets[t];
    int16_t value = int16_t(pb[w.last]);
    for (uint32_t i = 0; i < count; ++i) {
      // Unlike the voice volume, the mix volume is unsigned: 0x8000 passes a sample unchanged and
      // larger values amplify it, hence the saturation.
      value = saturate16((int64_t{mix_volume} * samples[i]) >> 15);
      // Only the voice's own share is saturated. The running sum is 32 bits wide and wraps,
      // through unsigned arithmetic because signed overflow is undefined.
      out[i] = int32_t(uint32_t(out[i]) + uint32_t(int32_t(value)));
      mix_volume = uint16_t(mix_volume + delta);
    }
    pb[w.volume] = mix_volume;
    if (count) pb[w.last] = uint16_t(value);
  }
}

bool AxUcodeGc::read_param_block(uint32_t address, AxParamBlock& pb) {
  // Words that cannot be read, or that the older layout lacks, stay 0. Such a block has its
  // low-pass filter off, and one without any readable word does not run and has no successor.
  pb.fill(0);
  if (!old_layout()) {
    const uint8_t* p = dsp_ram_range(memory_, address, kPbBytes);
    if (!p) return false;
    for (uint32_t i = 0; i < kPbWords; ++i) pb[i] = be::load16(p + 2 * i);
    return true;
  }
  const uint8_t* head = dsp_ram_range(memory_, address, kPbOldHeadBytes);
  const uint8_t* tail = dsp_ram_range(memory_, address + kPbOldHeadBytes, kPbOldTailBytes);
  for (uint32_t i = 0; head && i < kPbOldHeadWords; ++i) pb[i] = be::load16(head + 2 * i);
  for (uint32_t i = 0; tail && i < kPbOldTailWords; ++i) pb[kPbOldTailFirst + i] = be::load16(tail + 2 * i);
  return head && tail;
}

void AxUcodeGc::write_param_block(uint32_t address, const AxParamBlock& pb) {
  if (!old_layout()) {
    if (uint8_t* p = dsp_ram_range(memory_, address, kPbBytes)) {
      for (uint32_t i = 0; i < kPbWords; ++i) be::store16(p + 2 * i, pb[i]);
    }
    return;
  }
  if (uint8_t* head = dsp_ram_range(memory_, address, kPbOldHeadBytes)) {
    for (uint32_t i = 0; i < kPbOldHeadWords; ++i) be::store16(head + 2 * i, pb[i]);
  }
  if (uint8_t* tail = dsp_ram_range(memory_, address + kPbOldHeadBytes, kPbOldTailBytes)) {
    for (uint32_t i = 0; i < kPbOldTailWords; ++i) be::store16(tail + 2 * i, pb[kPbOldTailFirst + i]);
  }
}

void AxUcodeGc::process_voices(uint32_t address) {
  const VoiceRenderer renderer{&accelerator_, host_->polyphase_table(), old_layout()};
  for (uint32_t voices = 1;; ++voices) {
    AxParamBlock pb;
    // The result can be ignored: an unreadable block arrives as zeros, renders nothing and ends
    // the walk.
    read_param_block(address, pb);
    uint32_t update_total = 0;
    for (uint32_t s = 0; s < kAxSubframes; ++s) update_total += pb[kPbUpdateCounts + s];
    uint8_t updates[kUpdateBlockBytes] = {};
    if (update_total != 0) {
      if (const uint8_t* p = dsp_ram_range(memory_, pb_word32(pb, kPbUpdateBlock), kUpdateBlockBytes)) {
        std::copy(p, p + kUpdateBlockBytes, updates);
      }
    }
    if (pb[kPbRunning] == 1) {
      trace(AudioLog::axvoice,
            "PB 0x%08X: fmt 0x%X src %u ratio 0x%08X cur 0x%08X loop 0x%08X end 0x%08X vol %d mix 0x%04X L %04X R "
            "%04X stream %u",
            address, pb[kPbFormat], pb[kPbSrcType], pb_word32(pb, kPbRatio), pb_word32(pb, kPbCurrentAddress),
            pb_word32(pb, kPbLoopAddress), pb_word32(pb, kPbEndAddress), int16_t(pb[kPbVolume]), pb[kPbMixerControl],
            pb[9], pb[11], pb[kPbStream]);
      ++host_->stats().ax_voices;
    }
    for (uint32_t s = 0; s < kAxSubframes; ++s) {
      if (update_total != 0) {
        uint32_t first = 0;
        // Entries are stored one sub-frame after another. With counts 2, 0, 1, sub-frame 0 takes
        // entries 0 and 1 and sub-frame 2 takes entry 2.
        for (uint32_t k = 0; k < s; ++k) first += pb[kPbUpdateCounts + k];
        const uint32_t n = pb[kPbUpdateCounts + s];
        // A sub-frame whose entries do not all fit is skipped whole: with counts 30 and 4 the
        // second would need entries 30 to 33. Testing `first` beforehand keeps the subtraction
        // from wrapping.
        if (first < kUpdateEntries && n <= kUpdateEntries - first) {
          for (uint32_t e = first; e < first + n; ++e) {
            const uint16_t index = be::load16(updates + 4 * e);
            // The older layout has no words 93-96: updates to them would switch on a filter
            // that this version does not have.
            const bool absent = old_layout() && index >= kPbLowPassOn && index <= kPbLowPassB;
            if (index < kPbWords && !absent) pb[index] = be::load16(updates + 4 * e + 2);
          }
        }
      }
      int32_t* targets[kAxMixBuffers];
      for (uint32_t t = 0; t < kAxMixBuffers; ++t) targets[t] = mix_[t] + kAxSubframeSamples * s;
      // The mask is worked out anew for each sub-frame because an update may just have changed the
      // mixer control word.
      ax_render_voice(renderer, pb, targets, kAxSubframeSamples, ax_mix_mask(pb[kPbMixerControl], old_layout()));
    }
    write_param_block(address, pb);
    // Read after the updates, so an update to the link words also redirects the walk.
    const uint32_t next = pb_word32(pb, kPbNext);
    if (next == 0) return;
    // Checked after the render, so voice 4096 is still mixed and written back before the walk
    // stops.
    if (voices == kAxMaxVoices) {
      trace(AudioLog::audiowarn, "AX: voice list too long or looped, stopping");
      return;
    }
    address = next;
  }
}

}  // namespace zarn::audio
