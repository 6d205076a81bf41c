// ALSA's errors once routed: audio warnings with ALSA's place and text, none while the category
// is off, and none where ALSA itself asked a thread's errors to stay quiet (its own handler
// for the thread, as it sets around its probes). ALSA is reached as SDL reaches it, at run time.
#include "runtime/audio/alsa_messages.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "runtime/audio/audio_test_support.h"

namespace zarn::audio {
namespace {

using PcmOpen = int (*)(void** pcm, const char* name, int stream, int mode);
using LocalHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                              va_list args);
using SetLocalHandler = LocalHandler (*)(LocalHandler handler);

int g_local_calls = 0;

class AlsaMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library_) GTEST_SKIP() << "no libasound on this machine: " << dlerror();
    pcm_open_ = reinterpret_cast<PcmOpen>(dlsym(library_, "snd_pcm_open"));
    set_local_ = reinterpret_cast<SetLocalHandler>(dlsym(library_, "snd_lib_error_set_local"));
    ASSERT_NE(pcm_open_, nullptr);
    route_alsa_messages();
  }
  void TearDown() override {
    if (library_) dlclose(library_);
  }
  // A playback device of a name that no ALSA configuration has: ALSA says "Unknown PCM".
  void open_unknown_device() {
    void* pcm = nullptr;
    EXPECT_LT(pcm_open_(&pcm, "zarn_no_such_device", 0, 0), 0);
  }
  void* library_ = nullptr;
  PcmOpen pcm_open_ = nullptr;
  SetLocalHandler set_local_ = nullptr;
};

TEST_F(AlsaMessages, AreAudioWarningsWithAlsasPlaceAndText) {
  {
    testing::LogCapture log(1u << uint32_t(AudioLog::audiowarn));
    ::testing::internal::CaptureStderr();
    open_unknown_device();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(log.lines.empty());
    for (const auto& [category, text] : log.lines) {
      EXPECT_EQ(category, "audiowarn");
      EXPECT_EQ(text.rfind("ALSA: ", 0), 0u) << text;
    }
    // ALSA's own layout, less its "ALSA lib" prefix: file:line:(function) text.
    EXPECT_EQ(log.count("ALSA: pcm.c:"), 1);
    EXPECT_EQ(log.count(":(snd_pcm_open_noupdate) Unknown PCM zarn_no_such_device"), 1);
  }
  testing::LogCapture quiet(0);
  ::testing::internal::CaptureStderr();
  open_unknown_device();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(quiet.lines.empty());
}

TEST_F(AlsaMessages, AThreadsOwnHandlerKeepsThemFromTheLog) {
  if (!set_local_) GTEST_SKIP() << "this libasound has no handler of a thread's own";
  testing::LogCapture log(1u << uint32_t(AudioLog::audiowarn));
  g_local_calls = 0;
  const LocalHandler before =
      set_local_([](const char*, int, const char*, int, const char*, va_list) { ++g_local_calls; });
  open_unknown_device();
  set_local_(before);
  EXPECT_EQ(g_local_calls, 1);
  EXPECT_TRUE(log.lines.empty()) << log.lines[0].second;
}

}  // namespace
}  // namespace zarn::audio
