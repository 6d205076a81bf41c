// The test title as the run command runs it, in a window on a private Xvfb with Vulkan on
// lavapipe: keys scripted by port read (ZARN_INPUT_KEYS: RIGHT is the main stick, X the A
// button) move the game's object and change its colour, the recording in the output folder
// holds the game's tone, the next run in the same folder loads the state the first one saved,
// and a headless run of the same script prints the same text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "platform/entry/testing/private_display.h"
#include "portable/testing/temp_dir.h"
#include "portable/testing/tone.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::env;
using zarn::testing::Outcome;
using zarn::testing::quote;

// Game frame F is port read 121 + F (PADInit's read, then the controller program's 120).
constexpr int kFirstGameRead = 122;
constexpr int kPixelsPerFrame = 127 / 32;

std::string keys_at(int frame, const std::string& keys, int count) {
  return std::to_string(kFirstGameRead + frame - 1) + ":" + keys + ":" + std::to_string(count);
}

class TitleInAWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new corvane::testing::PrivateDisplay(800, 600); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
    if (env("ZARN_SOURCE_DIR").empty() || env("ZARN_BINARY_DIR").empty()) GTEST_FAIL() << "run the test through ctest";
  }
  // The run command into `folder`; `window` undoes the headless settings of a clean run.
  Outcome run_title(const fs::path& folder, const std::string& vars, bool window) {
    const std::string display = window ? "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND= SDL_VIDEODRIVER=x11 DISPLAY=" +
                                             quote(env("DISPLAY")) + " XDG_RUNTIME_DIR=" + quote(env("XDG_RUNTIME_DIR")) +
                                             " VK_ICD_FILENAMES=" + quote(env("VK_ICD_FILENAMES")) + " "
                                       : std::string();
    fs::create_directories(folder);
    return zarn::testing::run_clean(display + "ZARN_RUN_OUT=" + quote(folder.string()) + " " + vars,
                                    "bash " + quote(env("ZARN_SOURCE_DIR") + "/scripts/run-title.sh") + " " +
                                        quote(env("ZARN_BINARY_DIR")) + " --max-blocks 400000000",
                                    folder.string());
  }
  static corvane::testing::PrivateDisplay* display_;
  zarn::testing::TempDir tmp;
};
corvane::testing::PrivateDisplay* TitleInAWindow::display_ = nullptr;

TEST_F(TitleInAWindow, TheGamePlaysAsHeadlessWithItsToneAndTheNextRunLoadsItsState) {
  // Right for 10 frames from frame 5, then A at frame 20.
  const std::string keys = "ZARN_INPUT_KEYS=" + quote(keys_at(5, "RIGHT", 10) + ";" + keys_at(20, "X", 1));
  const std::string at = std::to_string(320 + 10 * kPixelsPerFrame) + ",240";
  const fs::path folder = fs::path(tmp.path()) / "window";
  const Outcome first = run_title(folder, keys, true);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const std::string log = zarn::testing::slurp((folder / "tamblin.log").string());
  EXPECT_NE(log.find("graphics backend: Vulkan in use"), std::string::npos) << log;
  EXPECT_NE(log.find("Corvane window opened: backend 4 (vulkan)"), std::string::npos) << log;
  EXPECT_EQ(zarn::testing::lines_starting(first.out, "game: "),
            (std::vector<std::string>{"game: no saved state, starting at 320,240 in colour 0 (create 0)",
                                      "game: frame 20: A, colour 1, object at " + at,
                                      "game: 90 frames played: object at " + at + " in colour 1",
                                      "game: state of run 1 saved: 0"}))
      << first.out;

  // The recording ends with the game's tone alone: 1 kHz, voice and mix volumes 1.0 on both
  // sides, as the audio program plays it; measured half a second before the sound stops.
  EXPECT_NE(first.err.find("run-title.sh: sound: " + (folder / "audio.wav").string()), std::string::npos) << first.err;
  const std::vector<int16_t> samples = zarn::testing::wav16_samples((folder / "audio.wav").string());
  size_t end = samples.size() / 2;
  while (end > 0 && samples[2 * end - 2] == 0) --end;
  constexpr size_t kRate = 32028, kWindow = 1280;
  ASSERT_GT(end, kRate) << "no second of sound in the recording";
  const double tone_level = 8000.0 * 0x7FFF / 0x8000;
  for (size_t channel : {0, 1}) {
    const std::vector<double> x = zarn::testing::channel_of(samples.data(), 2, channel, end - kRate / 2, kWindow);
    EXPECT_NEAR(zarn::testing::tone_amplitude(x, 1.0 / 32), tone_level, 0.01 * tone_level) << channel;
    EXPECT_LT(zarn::testing::tone_amplitude(x, 1.0 / 64), 0.05 * tone_level) << "the audio program's sample is over";
  }

  // Headless, the same script prints the same text.
  const Outcome headless = run_title(fs::path(tmp.path()) / "headless", keys, false);
  ASSERT_EQ(headless.code, 0) << headless.err;
  EXPECT_EQ(zarn::testing::title_output(headless.out), zarn::testing::title_output(first.out));

  // The next run in the window's folder goes on where the first one stopped.
  const Outcome second = run_title(folder, "", true);
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  const std::vector<std::string> next = zarn::testing::lines_starting(second.out, "game: ");
  ASSERT_FALSE(next.empty()) << second.out;
  EXPECT_EQ(next[0], "game: loaded the state of run 1: object at " + at + " in colour 1") << second.out;
}

}  // namespace
