/*
 * Checks the built-in resampler table against its defining rows, then the choice setup_polyphase
 * makes between no table, a file's table and the built-in one. The file cases use real files in a
 * temporary folder and compare both coefficients and log text, so a change to a message's wording
 * breaks them too.
 */
#include "runtime/audio/polyphase.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>

#include "portable/testing/temp_dir.h"
#include "runtime/audio/audio_test_support.h"
#include "runtime/log/log_capture.h"

namespace zarn::audio {
namespace {

const int16_t* row(const PolyphaseTable& t, uint32_t set, uint32_t phase) {
  // Sets are 512 values apart and phases four: set 3, phase 64 starts at 1536 + 256 = 1792.
  return t.coefficients + set * kPolyphaseSetSize + phase * kPolyphaseTaps;
}

TEST(Polyphase, BuiltInSetsStartAtTheirRowsEndReversedAndKeepUnityGain) {
  const PolyphaseTable& t = zarn_dsp_polyphase_builtin();
  // The first three rows repeat the constants in polyphase.cc and must change with them; the last
  // is the cubic at t = 0, where only tap 1 has weight.
  const int16_t phase0[4][4] = {{6587, 19427, 6709, 0}, {3197, 26269, 3331, -31}, {-102, 32487, 34, 0},
                                {0, 32767, 0, 0}};
  for (uint32_t s = 0; s < kPolyphaseSets; ++s) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(t.set_usable[s]);
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(row(t, s, 0)[k], phase0[s][k]);
      EXPECT_EQ(row(t, s, 127)[k], phase0[s][3 - k]);
    }
    for (uint32_t p = 0; p < kPolyphasePhases; ++p) {
      const int16_t* r = row(t, s, p);
      // The tolerance is set by set 2, whose row sums to 32419, 348 below unity; rounding adds a
      // little more.
      EXPECT_NEAR(r[0] + r[1] + r[2] + r[3], 32767, 400) << p;
    }
  }
  // The cubic set passes through the samples and sums exactly to unity at every phase.
  for (uint32_t p = 0; p < kPolyphasePhases; ++p) {
    const int16_t* r = row(t, 3, p);
    EXPECT_EQ(r[0] + r[1] + r[2] + r[3], 32767) << p;
  }
  const double x = 64 / 127.0;
  // At phase 64 the rounding remainder goes to tap 2, so tap 0 is the plain rounded weight, here
  // -2032.
  EXPECT_EQ(row(t, 3, 64)[0], std::lround(32767.0 * (-x * x * x + 2 * x * x - x) / 2));
}

TEST(Polyphase, SettingsChooseOffAFileOrTheBuiltInTable) {
  zarn::testing::TempDir tmp;
  const std::string good = tmp / "coef.bin", shorter = tmp / "short.bin";
  std::vector<uint8_t> bytes(kPolyphaseFileBytes, 0);
  bytes[0] = 0x12, bytes[1] = 0x34;      // set 0 starts with 0x1234
  // Value 1024 is the start of set 2 (2 x 512). Read in the wrong byte order, FF FE would be -257
  // instead of -2.
  bytes[2 * 1024] = 0xFF, bytes[2 * 1024 + 1] = 0xFE;  // set 2 starts with -2; sets 1 and 3 stay 0
  for (const auto& [path, size] : {std::pair{good, bytes.size()}, std::pair{shorter, bytes.size() - 1}}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, size, f);
    std::fclose(f);
  }
  PolyphaseTable t{};
  testing::LogCapture log;
  // The switch is looked at first, so "0" wins even with a good file named.
  EXPECT_FALSE(setup_polyphase("0", good.c_str(), t));
  EXPECT_EQ(log.count("polyphase sample rate conversion disabled (ZARN_DSP_POLYPHASE=0)"), 1);
  {
    // "00" keeps the table, as every word but "0" does, and is the one of them said to be no switch.
    zarn::testing::LogCapture settings;
    for (const char* keeps : {"00", "", "1"}) EXPECT_TRUE(setup_polyphase(keeps, nullptr, t));
    EXPECT_EQ(settings.text(), "[platform] setting ZARN_DSP_POLYPHASE: \"00\" is not one of 0, 1: 1 used\n");
  }

  ASSERT_TRUE(setup_polyphase(nullptr, good.c_str(), t));
  EXPECT_EQ(t.coefficients[0], 0x1234);
  EXPECT_EQ(t.coefficients[1024], -2);
  // One nonzero value is enough to make a set usable.
  EXPECT_EQ((std::vector<bool>(t.set_usable, t.set_usable + 4)), (std::vector<bool>{true, false, true, false}));

  zarn::testing::LogCapture runtime_log;
  ASSERT_TRUE(setup_polyphase(nullptr, shorter.c_str(), t));
  // The table still holds the good file's values, where this one was 0; finding the built-in 19427
  // shows that the fallback replaced them.
  EXPECT_EQ(t.coefficients[1], zarn_dsp_polyphase_builtin().coefficients[1]);
  EXPECT_EQ(runtime_log.count("[platform] setting ZARN_DSP_COEF: " + shorter +
                      " unreadable (4095 bytes; 4096 bytes expected): free table used\n"),
            1);
}

// What is no table file is refused at once with what it is, whatever the trace asks: a FIFO
// never makes the start wait for a writer, and an endless device is never read.
TEST(Polyphase, AFileThatIsNoTableIsRefusedAtOnceWithWhatItIs) {
  zarn::testing::TempDir tmp;
  const std::string fifo = tmp / "coef.fifo", longer = tmp / "long.bin";
  // Nothing ever writes to this FIFO, so a reader that opened it and waited would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    FILE* f = std::fopen(longer.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // One byte too many, filled with ones: a reader that merely cut the file short would leave 257
    // in coefficient 1, not the built-in value.
    const std::vector<uint8_t> bytes(kPolyphaseFileBytes + 1, 1);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const struct {
    std::string path, problem;
  } cases[] = {
      {fifo, "not a regular file (a FIFO)"},
      {"/dev/full", "not a regular file (a device)"},
      {longer, "larger than 4096 bytes"},
      {tmp / "none", "not found (No such file or directory)"},
      {tmp.path(), "not a regular file (a folder)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PolyphaseTable t{};
    zarn::testing::LogCapture log;
    ASSERT_TRUE(setup_polyphase(nullptr, c.path.c_str(), t));
    EXPECT_EQ(t.coefficients[1], zarn_dsp_polyphase_builtin().coefficients[1]);
    // The whole log is compared, so a second line would fail the case as well.
    EXPECT_EQ(log.text(), "[platform] setting ZARN_DSP_COEF: " + c.path + " unreadable (" + c.problem +
                              "; 4096 bytes expected): free table used\n");
  }
}

}  // namespace
}  // namespace zarn::audio
