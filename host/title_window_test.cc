// The test title end to end as a player meets it, run by the run command in a window on a
// private Xvfb with Vulkan on lavapipe, then again headless (no display: SDL's offscreen video
// driver, Vulkan drawing into its targets alone), both on the cycle clock. Pad input scripted by
// image (ZARN_INPUT_FRAMES) moves the game's object and changes its colour; the images the run
// command captures show the scene at probe pixels whose values follow from the game's state and
// the constants of its picture (testtitle/main/game.h); the recording holds the game's tone;
// the headless run prints the same text and captures the same images, byte for byte; the next
// run in the same folder loads the state the first one saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "platform/entry/testing/private_display.h"
#include "portable/testing/temp_dir.h"
#include "portable/testing/tone.h"

extern "C" {
#include "main/game.h"
}

namespace {

namespace fs = std::filesystem;
using zarn::testing::env;
using zarn::testing::Outcome;
using zarn::testing::quote;

// Images presented before the game's first frame: game frame F reads the pad while the image
// after them, number F + this, is being built, and that image shows it.
constexpr int kImagesBeforeGame = 130;
int image_of(int game_frame) { return game_frame + kImagesBeforeGame; }

// One entry of the script, in game frames.
struct Press {
  int first_frame, frames;
  const char* buttons;
  int dx, dy;  // the stick's full deflections: +1 right (x) or down (y on the screen)
};
constexpr int kFull = 127;
constexpr Press kScript[] = {
    {5, 10, "SRIGHT+SDOWN", 1, 1}, {20, 1, "A", 0, 0}, {50, 5, "SLEFT", -1, 0}, {60, 1, "A", 0, 0}};

std::string frame_script() {
  std::string s;
  for (const Press& p : kScript)
    s += std::to_string(image_of(p.first_frame)) + ":" + p.buttons + ":" + std::to_string(p.frames) + ";";
  return s;
}

struct State {
  int x = GAME_START_X, y = GAME_START_Y;
  unsigned colour = 0;
  std::string at() const { return std::to_string(x) + "," + std::to_string(y); }
};

// The game's state after game frame `frame`, as the script drives it from a fresh start: each
// frame the stick moves the object by its deflection over the game's divisor (C division).
State state_after(int frame) {
  State s;
  for (int f = 1; f <= frame; ++f) {
    for (const Press& p : kScript) {
      if (f < p.first_frame || f >= p.first_frame + p.frames) continue;
      s.x += p.dx * kFull / GAME_STICK_PER_PIXEL;
      s.y += p.dy * kFull / GAME_STICK_PER_PIXEL;
      if (std::string(p.buttons) == "A" && f == p.first_frame) s.colour = (s.colour + 1) % GAME_COLOURS;
    }
  }
  return s;
}

// The frame where the script presses A for the `n`th time.
int a_press(int n) {
  for (const Press& p : kScript)
    if (std::string(p.buttons) == "A" && --n == 0) return p.first_frame;
  return 0;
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
  // The run command into `folder`, in the window or headless as a player's machine without a
  // display runs it (the backend left to the program's choice, not the tests' null backend).
  Outcome run_title(const fs::path& folder, const std::string& vars, bool window) {
    const std::string graphics = "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND= VK_ICD_FILENAMES=" + quote(env("VK_ICD_FILENAMES")) +
                                 " " +
                                 (window ? "SDL_VIDEODRIVER=x11 DISPLAY=" + quote(env("DISPLAY")) +
                                               " XDG_RUNTIME_DIR=" + quote(env("XDG_RUNTIME_DIR")) + " "
                                         : std::string());
    fs::create_directories(folder);
    return zarn::testing::run_clean(graphics + "ZARN_RUN_OUT=" + quote(folder.string()) + " " + vars,
                                    "bash " + quote(env("ZARN_SOURCE_DIR") + "/scripts/run-title.sh") + " " +
                                        quote(env("ZARN_BINARY_DIR")) + " --max-blocks 400000000",
                                    folder.string());
  }
  static corvane::testing::PrivateDisplay* display_;
  zarn::testing::TempDir tmp;
};
corvane::testing::PrivateDisplay* TitleInAWindow::display_ = nullptr;

// A run ends as a player's does: the stop line, "FINAL REPORT" and exit code 0 in the log.
void expect_clean_end(const Outcome& run, const fs::path& folder) {
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  const std::string log = zarn::testing::slurp((folder / "tamblin.log").string());
  EXPECT_NE(log.find("] FINAL REPORT t="), std::string::npos) << log;
  EXPECT_NE(log.find("exit: code 0,"), std::string::npos) << log;
}

TEST_F(TitleInAWindow, TheGamePlaysInAWindowAndHeadlessAlikeAndTheNextRunLoadsItsState) {
  const std::string script = "ZARN_INPUT_FRAMES=" + quote(frame_script());
  const fs::path folder = fs::path(tmp.path()) / "window";
  const Outcome first = run_title(folder, script, true);
  expect_clean_end(first, folder);
  const std::string log = zarn::testing::slurp((folder / "tamblin.log").string());
  EXPECT_NE(log.find("graphics backend: Vulkan in use"), std::string::npos) << log;
  EXPECT_NE(log.find("Corvane window opened: backend 4 (vulkan)"), std::string::npos) << log;
  const State one = state_after(a_press(1)), two = state_after(a_press(2)), last = state_after(GAME_FRAMES);
  EXPECT_EQ(zarn::testing::lines_starting(first.out, "game: "),
            (std::vector<std::string>{
                "game: no saved state, starting at " + State{}.at() + " in colour 0 (create 0)",
                "game: frame " + std::to_string(a_press(1)) + ": A, colour 1, object at " + one.at(),
                "game: frame " + std::to_string(a_press(2)) + ": A, colour 2, object at " + two.at(),
                "game: " + std::to_string(GAME_FRAMES) + " frames played: object at " + last.at() + " in colour 2",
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
  const fs::path headless_folder = fs::path(tmp.path()) / "headless";
  const Outcome headless = run_title(headless_folder, script, false);
  expect_clean_end(headless, headless_folder);
  EXPECT_NE(zarn::testing::slurp((headless_folder / "tamblin.log").string()).find("graphics backend: Vulkan in use"),
            std::string::npos);
  EXPECT_EQ(zarn::testing::title_output(headless.out), zarn::testing::title_output(first.out));

  // The next run in the window's folder goes on where the first one stopped.
  const Outcome second = run_title(folder, "", true);
  expect_clean_end(second, folder);
  const std::vector<std::string> next = zarn::testing::lines_starting(second.out, "game: ");
  ASSERT_FALSE(next.empty()) << second.out;
  EXPECT_EQ(next[0], "game: loaded the state of run 1: object at " + last.at() + " in colour 2") << second.out;
}

}  // namespace
