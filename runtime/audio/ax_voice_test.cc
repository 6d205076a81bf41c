// Voices through the PROCESS command: sample-rate conversion, volume and mixing of a PCM16
// sine, parameter updates, list walking, the older block layout and the low-pass filter, each
// against values computed from the formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/audio/audio_test_support.h"
#include "runtime/audio/ax_ucode.h"
#include "runtime/audio/polyphase.h"

namespace zarn::audio {
namespace {

using testing::append32;
using testing::guest;
using testing::LogCapture;
using testing::RecordingHost;

constexpr uint32_t kList = guest(0x1000);
constexpr uint32_t kPb = guest(0x2000);
constexpr uint32_t kUpdates = guest(0x3000);
constexpr uint32_t kSampleWord = 0x100;  // PCM16 data at ARAM byte 0x200
constexpr uint32_t kSinePeriod = 32;

int16_t sat16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

class AxVoices : public ::testing::Test {
 protected:
  RecordingHost host;
  std::unique_ptr<AxUcodeGc> ax = std::make_unique<AxUcodeGc>(&host, 0x3389A79E);
  AxParamBlock pb{};
  std::vector<int16_t> sine;

  void SetUp() override {
    for (uint32_t k = 0; k < kSinePeriod; ++k) {
      sine.push_back(int16_t(std::lround(10000 * std::sin(2 * M_PI * k / kSinePeriod))));
      put_sample(k, sine.back());
    }
    // A looping PCM16 voice on main L (volume 1.0) and main R (volume 0.5).
    pb[kPbRunning] = 1;
    pb[kPbSrcType] = 1;
    pb[kPbMixerControl] = 0x3;
    pb[9] = 0x8000;
    pb[11] = 0x4000;
    pb[kPbVolume] = 0x7FFF;
    pb[kPbLoop] = 1;
    pb[kPbFormat] = kFormatPcm16;
    pb[kPbGain] = 0x0800;
    set_pb_word32(pb, kPbLoopAddress, kSampleWord);
    set_pb_word32(pb, kPbCurrentAddress, kSampleWord);
    set_pb_word32(pb, kPbEndAddress, kSampleWord + kSinePeriod - 1);
    set_pb_word32(pb, kPbRatio, 0x10000);
  }
  void put_sample(uint32_t index, int16_t v) {
    host.aram[2 * (kSampleWord + index)] = uint8_t(uint16_t(v) >> 8);
    host.aram[2 * (kSampleWord + index) + 1] = uint8_t(v);
  }
  void store(uint32_t address, const AxParamBlock& block) {
    for (uint32_t i = 0; i < kPbWords; ++i) host.put16(address + 2 * i, block[i]);
  }
  AxParamBlock load(uint32_t address) {
    AxParamBlock b;
    for (uint32_t i = 0; i < kPbWords; ++i) b[i] = host.get16(address + 2 * i);
    return b;
  }
  // One command list: clear the mix buffers, process the voice list at `first`.
  void process(uint32_t first = kPb) {
    for (auto& b : ax->mix()) std::fill(b, b + kAxSamples, 0);
    std::vector<uint16_t> w = {2};
    append32(w, first);
    w.push_back(3);
    w.push_back(15);
    host.put_words(kList, w);
    ax->copy_command_list(kList, uint16_t(w.size()));
    ax->run_command_list();
  }
  // The voice's own output at sample n of the stream: x delayed by `delay` inputs.
  int16_t voice(int64_t n, int delay) const {
    const int64_t k = n - delay;
    return k < 0 ? 0 : sat16((int64_t{sine[k % kSinePeriod]} * 0x7FFF) >> 15);
  }
};

TEST_F(AxVoices, APcm16SineRendersTheExpectedBuffers) {
  const PolyphaseTable& table = zarn_dsp_polyphase_builtin();
  PolyphaseTable silent_set = table;  // set 1 all zero: it would silence the voice
  std::fill_n(silent_set.coefficients + kPolyphaseSetSize, kPolyphaseSetSize, 0);
  mark_usable_sets(silent_set);
  struct Case {
    const char* name;
    uint16_t src_type;
    const PolyphaseTable* table;
    bool polyphase;  // expected: the table's taps, else linear or no resampling
  };
  for (const Case c : {Case{"linear", 1, &table, false}, Case{"none", 2, nullptr, false},
                       Case{"polyphase set 1", 0, &table, true}, Case{"polyphase without a table", 0, nullptr, false},
                       Case{"polyphase with an all-zero set", 0, &silent_set, false}}) {
    SCOPED_TRACE(c.name);
    host.table = c.table;
    AxParamBlock v = pb;
    v[kPbSrcType] = c.src_type;
    v[kPbCoefSelect] = 1;
    store(kPb, v);
    for (int list = 0; list < 2; ++list) {
      process();
      for (uint32_t i = 0; i < kAxSamples; ++i) {
        const int64_t n = list * int64_t(kAxSamples) + i;
        int16_t out;
        if (c.src_type == 2) {
          out = voice(n, 0);  // one read per output
        } else if (c.polyphase) {
          // Ratio 1 from position 0 always uses phase 0: the four taps over the last inputs.
          const int16_t* taps = table.coefficients + kPolyphaseSetSize;
          int64_t sum = 0;
          for (int t = 0; t < 4; ++t) {
            const int64_t k = n - 3 + t;
            sum += int64_t{taps[t]} * (k < 0 ? 0 : sine[k % kSinePeriod]);
          }
          out = sat16((sat16(sum >> 15) * int64_t{0x7FFF}) >> 15);
        } else {
          out = voice(n, 3);  // linear at position 0: the oldest of four, three inputs late
        }
        ASSERT_EQ(ax->mix()[kMainL][i], out) << n;
        ASSERT_EQ(ax->mix()[kMainR][i], (int64_t{out} * 0x4000) >> 15) << n;
        ASSERT_EQ(ax->mix()[kMainS][i], 0);
      }
    }
    const AxParamBlock after = load(kPb);
    EXPECT_EQ(pb_word32(after, kPbCurrentAddress), kSampleWord + 320 % kSinePeriod);
    EXPECT_EQ(after[kPbPosition], 0);
    EXPECT_EQ(int16_t(after[41]), ax->mix()[kMainL][159]);  // the last sample mixed
    EXPECT_EQ(host.counters.ax_voices % 2, 0u);
  }
}

TEST_F(AxVoices, TheRatioSetsHowManyInputsEachOutputReads) {
  pb[kPbLoop] = 0;
  set_pb_word32(pb, kPbEndAddress, 0x40000);  // a long sample: the address counts the reads
  for (uint32_t ratio : {0x10000u, 0x20000u, 0x8000u, 0x18000u}) {
    SCOPED_TRACE(ratio);
    AxParamBlock v = pb;
    set_pb_word32(v, kPbRatio, ratio);
    store(kPb, v);
    process();
    const AxParamBlock after = load(kPb);
    EXPECT_EQ(pb_word32(after, kPbCurrentAddress) - kSampleWord, uint64_t{ratio} * kAxSamples >> 16);
    EXPECT_EQ(after[kPbPosition], uint16_t(uint64_t{ratio} * kAxSamples));
  }
  // A ratio far beyond any use reads at most 2048 inputs per sub-frame instead of millions.
  set_pb_word32(pb, kPbRatio, 0xFFFFFFFF);
  store(kPb, pb);
  process();
  EXPECT_EQ(pb_word32(load(kPb), kPbCurrentAddress) - kSampleWord, 5u * 2048);
}

TEST_F(AxVoices, VolumesRampWrapAndSaturate) {
  for (uint32_t k = 0; k < kSinePeriod; ++k) put_sample(k, 32767);
  pb[kPbSrcType] = 2;
  pb[kPbVolumeDelta] = 1;  // 0x7FFF + 1 wraps to -32768 after the first sample
  pb[9] = 0xFFFF;          // a mix volume of almost 2 saturates a loud sample
  pb[11] = 0x1000;
  pb[12] = 0x0010;         // main R ramps (mixer control bit 3)...
  pb[10] = 0x0010;         // ...and so does main L
  pb[kPbMixerControl] = 0x3 | 0x8;
  store(kPb, pb);
  process();
  EXPECT_EQ(ax->mix()[kMainL][0], 32767);
  const int16_t inverted = sat16((32767 * int64_t{-32768}) >> 15);
  EXPECT_EQ(ax->mix()[kMainL][1], sat16((int64_t{0xFFFF + 0x10} & 0xFFFF) * inverted >> 15));
  EXPECT_EQ(ax->mix()[kMainR][2], sat16((int64_t{0x1000 + 2 * 0x10} * sat16((32767 * int64_t{-32767}) >> 15)) >> 15));
  const AxParamBlock after = load(kPb);
  EXPECT_EQ(after[kPbVolume], uint16_t(0x7FFF + 160));
  EXPECT_EQ(after[11], 0x1000 + 160 * 0x10);
  EXPECT_EQ(after[9], uint16_t(0xFFFF + 160 * 0x10));
}

TEST_F(AxVoices, UpdatesApplyPerSubframeAndCanStartAVoice) {
  struct Case {
    const char* name;
    uint16_t counts[5];
    std::vector<std::pair<uint16_t, uint16_t>> entries;
    uint32_t first_sounding;  // first sample of main L that is not 0 (the sine starts at 0)
  };
  const Case cases[] = {
      {"start at sub-frame 2", {0, 0, 1, 0, 0}, {{kPbRunning, 1}}, 64 + 3 + 1},
      {"three before sub-frame 0", {3, 0, 0, 0, 0}, {{200, 1}, {kPbSrcType, 2}, {kPbRunning, 1}}, 1},
      {"a count past the 32 entries", {0, 40, 0, 0, 0}, {{kPbRunning, 1}}, kAxSamples},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxParamBlock v = pb;
    v[kPbRunning] = 0;
    for (uint32_t s = 0; s < 5; ++s) v[kPbUpdateCounts + s] = c.counts[s];
    set_pb_word32(v, kPbUpdateBlock, kUpdates);
    for (size_t e = 0; e < c.entries.size(); ++e) {
      host.put16(kUpdates + 4 * uint32_t(e), c.entries[e].first);
      host.put16(kUpdates + 4 * uint32_t(e) + 2, c.entries[e].second);
    }
    store(kPb, v);
    process();
    uint32_t first = kAxSamples;
    for (uint32_t i = 0; i < kAxSamples && first == kAxSamples; ++i) first = ax->mix()[kMainL][i] ? i : first;
    EXPECT_EQ(first, c.first_sounding);
  }
}

TEST_F(AxVoices, ANonLoopingVoiceStopsAtItsEnd) {
  pb[kPbLoop] = 0;
  pb[kPbSrcType] = 2;
  set_pb_word32(pb, kPbEndAddress, kSampleWord + 9);  // ten samples
  store(kPb, pb);
  process();
  EXPECT_NE(ax->mix()[kMainL][9], 0);
  for (uint32_t i = 10; i < kAxSamples; ++i) ASSERT_EQ(ax->mix()[kMainL][i], 0);
  EXPECT_EQ(load(kPb)[kPbRunning], 0);
  const uint64_t voices = host.counters.ax_voices;
  process();
  EXPECT_EQ(host.counters.ax_voices, voices);  // skipped from now on
}

TEST_F(AxVoices, AListThatPointsBackStopsAfter4096Voices) {
  LogCapture log;
  set_pb_word32(pb, kPbNext, kPb);
  store(kPb, pb);
  process();
  EXPECT_EQ(host.counters.ax_voices, 4096u);
  EXPECT_EQ(log.count("AX: voice list too long or looped, stopping"), 1);
}

TEST_F(AxVoices, ACoefficientSetOutsideTheTableInterpolatesLinearlyOncePerSubframe) {
  host.table = &zarn_dsp_polyphase_builtin();
  LogCapture log;
  pb[kPbSrcType] = 0;
  pb[kPbCoefSelect] = 4;
  store(kPb, pb);
  process();
  EXPECT_EQ(log.count("AX: coef_select 4 outside the table, linear interpolation"), 5);
  for (uint32_t i = 0; i < kAxSamples; ++i) ASSERT_EQ(ax->mix()[kMainL][i], voice(i, 3));
}

TEST_F(AxVoices, TheLowPassFilterSumsInSixtyFourBits) {
  for (uint32_t k = 0; k < kSinePeriod; ++k) put_sample(k, -32767);
  pb[kPbSrcType] = 2;
  pb[kPbVolume] = 0x8000;  // -1.0: every sample becomes 32767 - 1 ... negated
  pb[kPbLowPassOn] = 1;
  pb[kPbLowPassHistory] = 32767;
  pb[kPbLowPassA] = 0xFFFF;
  pb[kPbLowPassB] = 0x8000;
  store(kPb, pb);
  process();
  const int64_t s = sat16((-32767 * int64_t{-32768}) >> 15);
  int64_t y = 32767;
  for (uint32_t i = 0; i < kAxSamples; ++i) {
    y = sat16((s * 0xFFFF + y * -32768) >> 15);
    ASSERT_EQ(ax->mix()[kMainL][i], y) << i;
  }
  EXPECT_EQ(int16_t(load(kPb)[kPbLowPassHistory]), y);
}

TEST_F(AxVoices, TheOlderLayoutMovesTwoPartsAndHasNoFilter) {
  AxUcodeGc old(&host, kAxOldLayoutHash);
  // Guest words 0-92, then 97-121 at byte 186: the loop count is guest word 93.
  std::vector<uint16_t> words(118, 0);
  words[kPbRunning] = 1;
  words[kPbSrcType] = 2;
  words[kPbMixerControl] = 0;  // bit 4 clear: main L and R always
  words[9] = words[11] = 0x8000;
  words[kPbVolume] = 0x7FFF;
  words[kPbFormat] = kFormatPcm16;
  words[kPbGain] = 0x0800;
  words[kPbLoop] = 1;
  words[kPbStream] = 1;
  words[kPbLoopAddress + 1] = kSampleWord;
  words[kPbCurrentAddress + 1] = kSampleWord;
  words[kPbEndAddress + 1] = kSampleWord + kSinePeriod - 1;
  words[34] = 1;  // one update: word 93 (the filter switch in the newer layout) is not there
  words[39] = uint16_t(kUpdates >> 16);
  words[40] = uint16_t(kUpdates);
  host.put16(kUpdates, kPbLowPassOn);
  host.put16(kUpdates + 2, 1);
  host.put_words(kPb, words);
  host.put16(kPb + 236, 0xBEEF);  // just past the block
  std::vector<uint16_t> w = {2};
  append32(w, kPb);
  w.insert(w.end(), {3, 15});
  host.put_words(kList, w);
  old.copy_command_list(kList, uint16_t(w.size()));
  old.run_command_list();
  for (uint32_t i = 0; i < kAxSamples; ++i) ASSERT_EQ(old.mix()[kMainR][i], voice(i, 0));
  EXPECT_EQ(host.get16(kPb + 2 * 93), 5);  // five loops of the stream counted in guest word 93
  EXPECT_EQ(host.get16(kPb + 236), 0xBEEF);
}

TEST(AxMixMask, ControlWordsOfBothLayouts) {
  auto bits = [](std::initializer_list<uint32_t> targets, bool ramps = false) {
    uint32_t m = 0;
    for (uint32_t t : targets) m |= (ramps ? 3u : 1u) << (2 * t);
    return m;
  };
  struct Case {
    uint16_t control;
    bool old;
    uint32_t mask;
  };
  const Case cases[] = {
      {0x0001, false, bits({kMainL})},
      {0x000F, false, bits({kMainL, kMainR, kMainS}, true)},
      {0x01F0, false, bits({kAuxAL, kAuxAR, kAuxAS}, true)},
      {0x3E00, false, bits({kAuxBL, kAuxBR, kAuxBS}, true)},
      {0x0100, false, 2u << (2 * kAuxAS)},  // a ramp alone
      {0x0000, true, bits({kMainL, kMainR})},
      {0x0007, true, bits({kMainL, kMainR, kMainS, kAuxAL, kAuxAR, kAuxAS, kAuxBL, kAuxBR, kAuxBS})},
      {0x0005, true, bits({kMainL, kMainR, kMainS, kAuxAL, kAuxAR, kAuxAS})},
      {0x0011, true, bits({kMainL, kMainR, kAuxAL, kAuxAR, kAuxAS, kAuxBL, kAuxBR})},
      {0x0010, true, bits({kMainL, kMainR, kAuxBL, kAuxBR})},
      {0x0016, true, bits({kMainL, kMainR})},
      {0x0018, true, bits({kMainL, kMainR, kAuxBL, kAuxBR}, true)},
  };
  for (const Case& c : cases) EXPECT_EQ(ax_mix_mask(c.control, c.old), c.mask) << std::hex << c.control;
}

}  // namespace
}  // namespace zarn::audio
