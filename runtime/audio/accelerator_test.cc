// The accelerator's decoding and address stepping, on small hand-made sample data.
#include "runtime/audio/accelerator.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/audio/audio_test_support.h"

namespace zarn::audio {
namespace {

using testing::LogCapture;

struct Voice {
  std::vector<uint8_t> aram = std::vector<uint8_t>(0x1000, 0);
  UcodeMemory memory{nullptr, 0, aram.data(), uint32_t(aram.size())};
  AxParamBlock pb{};
  AxHleAccelerator acc{&memory};
  int16_t coefs[16] = {};

  Voice() {
    pb[kPbRunning] = 1;
    acc.bind_voice(&pb);
  }
  void at(uint32_t loop, uint32_t current, uint32_t end) {
    acc.set_loop_address(loop);
    acc.set_current_address(current);
    acc.set_end_address(end);
  }
};

TEST(Accelerator, AdpcmScalesTheNibbleAndPredictsFromTheChosenPair) {
  Voice v;
  v.coefs[2] = 2048;   // pair 1: c1 = 1.0
  v.coefs[3] = -1024;  // c2 = -0.5
  v.acc.format = kFormatAdpcm;
  v.acc.pred_scale = 0x13;  // pair 1, scale 3
  v.acc.yn1 = 1000;
  v.acc.yn2 = 600;
  v.aram[1] = 0x7F;  // nibbles at addresses 2 (7) and 3 (-1)
  v.at(0, 2, 0x100);
  // ((2048 * 1000 - 1024 * 600 + 1024) >> 11) + (7 << 3) = 700 + 56
  EXPECT_EQ(v.acc.read_sample(v.coefs), 756);
  // ((2048 * 756 - 1024 * 1000 + 1024) >> 11) + (-1 << 3) = 256 - 8
  EXPECT_EQ(v.acc.read_sample(v.coefs), 248);
  EXPECT_EQ(v.acc.yn2, 756);
  EXPECT_EQ(v.acc.current_address(), 4u);
}

TEST(Accelerator, AdpcmSumsDoNotOverflowAndSaturate) {
  Voice v;
  v.coefs[0] = v.coefs[1] = -32768;
  v.acc.yn1 = v.acc.yn2 = -32768;  // c1 yn1 + c2 yn2 = 2^31: past a 32-bit sum
  v.at(0, 2, 0x100);
  EXPECT_EQ(v.acc.read_sample(v.coefs), 32767);
}

TEST(Accelerator, AdpcmStepsOverFrameHeadersAndEnds) {
  struct Case {
    const char* name;
    uint32_t loop, current, end;
    uint32_t next;          // the address after one sample
    uint16_t pred_scale;    // after one sample
    bool ended;
  };
  const Case cases[] = {
      // From 0x0FF the next frame's header (byte 0x80) is read and decoding goes on at 0x102.
      {"frame header", 0x20, 0x0FF, 0x400, 0x102, 0x45, false},
      // The last nibble of a frame with the end there: the header at 0x88 is read, the next
      // address 0x112 is the end plus 3: the sample ends and the voice stops.
      {"end at 0x10F", 0x20, 0x10F, 0x10F, 0x20, 0x46, true},
      // The end at a frame start: jump to loop + 1, no header, no end.
      {"end at 0x110", 0x20, 0x10F, 0x110, 0x21, 0x00, false},
      {"end at a header's low nibble", 0x40, 0x10F, 0x111, 0x40, 0x00, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Voice v;
    v.aram[0x80] = 0x45;
    v.aram[0x88] = 0x46;
    v.at(c.loop, c.current, c.end);
    v.acc.read_sample(v.coefs);
    EXPECT_EQ(v.acc.current_address(), c.next);
    EXPECT_EQ(v.acc.pred_scale, c.pred_scale);
    EXPECT_EQ(v.acc.end_reached, c.ended);
    EXPECT_EQ(v.pb[kPbRunning], c.ended ? 0 : 1);
    if (c.ended) {
      v.aram[0x10] = 0x77;
      EXPECT_EQ(v.acc.read_sample(v.coefs), 0);  // after the end every sample is 0
      EXPECT_EQ(v.acc.current_address(), c.next);
    }
  }
}

TEST(Accelerator, PcmScalesByGainAndShiftAndTruncates) {
  struct Case {
    const char* name;
    uint16_t format;
    int16_t gain;
    std::vector<uint8_t> data;
    int16_t expected;
  };
  const Case cases[] = {
      {"16-bit, gain 1.0 in Q11", kFormatPcm16, 0x0800, {0x12, 0x34}, 0x1234},
      {"16-bit 0x8000 stays", kFormatPcm16, 0x0800, {0x80, 0x00}, -32768},
      {"8-bit in the high half", kFormatPcm8, 0x0100, {0x80}, -32768},
      {"8-bit small", kFormatPcm8, 0x0100, {0x12}, 0x1200},
      {"shift 16", 0x2A, 0x7FFF, {0x40, 0x00}, 0x1FFF},
      {"4-bit, high nibble first", 0x18, 0x0100, {0xA5}, 0x0A00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Voice v;
    std::copy(c.data.begin(), c.data.end(), v.aram.begin());
    v.acc.format = c.format;
    v.acc.gain = c.gain;
    v.at(0, 0, 0x100);
    EXPECT_EQ(v.acc.read_sample(v.coefs), c.expected);
    EXPECT_EQ(v.acc.current_address(), 1u);
  }
}

TEST(Accelerator, PcmEndLoopsAStreamWithItsHistoryAndReloadsAnyOtherVoice) {
  for (bool stream : {true, false}) {
    SCOPED_TRACE(stream);
    Voice v;
    v.pb[kPbLoop] = 1;
    v.pb[kPbStream] = stream;
    v.pb[kPbLoopPredScale] = 0xFF;
    v.pb[kPbLoopYn1] = 111;
    v.pb[kPbLoopYn2] = 222;
    v.pb[kPbLoopCount] = 4;
    v.acc.format = kFormatPcm16;
    v.acc.gain = 0x0800;
    v.aram[2 * 5 + 1] = 9;
    v.at(3, 5, 5);
    EXPECT_EQ(v.acc.read_sample(v.coefs), 9);
    EXPECT_EQ(v.acc.current_address(), 3u);
    EXPECT_FALSE(v.acc.end_reached);
    EXPECT_EQ(v.acc.pred_scale, 0x7F);
    EXPECT_EQ(v.pb[kPbLoopCount], stream ? 5 : 4);
    EXPECT_EQ(v.acc.yn1, stream ? 9 : 111);
    EXPECT_EQ(v.acc.yn2, stream ? 0 : 222);
  }
}

TEST(Accelerator, InvalidFormatsWarnOnEverySample) {
  LogCapture log;
  Voice v;
  v.acc.format = 0x0040;  // undefined bits: decoded as ADPCM
  v.at(0, 2, 0x100);
  v.acc.read_sample(v.coefs);
  v.acc.read_sample(v.coefs);
  EXPECT_EQ(log.count("accelerator: unknown bits in format 0x0040"), 2);
  EXPECT_EQ(v.acc.current_address(), 4u);

  v.acc.format = 0x0B;  // data size 3
  EXPECT_EQ(v.acc.read_sample(v.coefs), 0);
  EXPECT_EQ(log.count("accelerator: invalid format 0x000B"), 1);
  v.acc.format = 0x3A;  // gain shift 3: unscaled
  v.acc.gain = 2;
  v.aram[2 * v.acc.current_address() + 1] = 21;
  EXPECT_EQ(v.acc.read_sample(v.coefs), 42);
  EXPECT_EQ(log.count("accelerator: invalid gain scale (format 0x003A)"), 1);
}

TEST(Accelerator, AddressesWrapInAudioMemoryAndNoMemoryReadsZero) {
  Voice v;
  v.aram[0x10] = 0x7F;
  v.acc.format = kFormatPcm8;
  v.acc.gain = 0x100;
  v.at(0, 0x1010, 0x2000);  // 0x1010 & 0xFFF
  EXPECT_EQ(v.acc.read_sample(v.coefs), 0x7F00);
  UcodeMemory none{};
  AxHleAccelerator bare(&none);
  bare.format = kFormatPcm8;
  bare.gain = 0x100;
  bare.set_end_address(0x100);
  EXPECT_EQ(bare.read_sample(v.coefs), 0);
}

}  // namespace
}  // namespace zarn::audio
