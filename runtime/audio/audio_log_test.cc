/*
 * Checks how tokens change the trace mask, that the environment is read once, and where printed
 * lines end up. The mask and the once flag behind zarn_audio_trace_init belong to the process, so
 * the tests store 0 in the mask before they compare it, and no earlier code in the process may
 * have called zarn_audio_trace_init before the test that checks it.
 */
#include "runtime/audio/audio_log.h"

#include <gtest/gtest.h>

#include <string>

#include "portable/testing/temp_dir.h"
#include "runtime/audio/audio_test_support.h"

namespace zarn::audio {
namespace {

uint32_t apply(std::initializer_list<const char*> tokens) {
  zarn_audio_trace_mask.store(0);
  for (const char* t : tokens) zarn_audio_trace_parse(t, true);
  return zarn_audio_trace_mask.load();
}

TEST(AudioLog, TokensSetTheCategoriesInOrder) {
  EXPECT_EQ(apply({"ax", "none"}), 0u);
  EXPECT_EQ(apply({"none", "ax"}), 0x08u);
  EXPECT_EQ(apply({"audio"}), 0x6Fu);  // everything but axvoice
  EXPECT_EQ(apply({"all"}), 0x7Fu);
  EXPECT_EQ(apply({"gx", "native"}), 0u);  // the runtime's own kinds are not ours
  EXPECT_FALSE(zarn_audio_trace_parse("gx", true));
  EXPECT_TRUE(zarn_audio_trace_parse("axvoice", true));
  // The mask is 0x10 here (axvoice alone); disabling "all" clears that bit.
  EXPECT_TRUE(zarn_audio_trace_parse("all", false));
  EXPECT_EQ(zarn_audio_trace_mask.load(), 0u);
}

TEST(AudioLog, InitReadsZarnTraceOnce) {
  {
    zarn::testing::EnvGuard env("ZARN_TRACE", "gx;dspmail, aidma");
    zarn_audio_trace_mask.store(0);
    zarn_audio_trace_init();
    // "gx" is skipped and ", " yields no empty token, which leaves bits 2 and 5: 0x24.
    EXPECT_EQ(zarn_audio_trace_mask.load(), (1u << 2) | (1u << 5));
  }
  zarn::testing::EnvGuard env("ZARN_TRACE", "all");
  zarn_audio_trace_init();
  EXPECT_EQ(zarn_audio_trace_mask.load(), (1u << 2) | (1u << 5));
}

TEST(AudioLog, LinesGoToTheCallbackOrStderrAndLongTextIsCut) {
  {
    testing::LogCapture log;
    zarn_audio_log(AudioLog::ax, "%s", std::string(700, 'x').c_str());
    zarn_audio_log(AudioLog(99), "other");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].first, "ax");
    EXPECT_EQ(log.lines[0].second, std::string(kAudioLogTextMax, 'x'));
    EXPECT_EQ(log.lines[1].first, "audio");
  }
  ::testing::internal::CaptureStderr();
  zarn_audio_log(AudioLog::dsp, "to stderr %d", 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[dsp] to stderr 5\n");
}

}  // namespace
}  // namespace zarn::audio
