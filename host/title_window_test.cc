// The test title end to end as a player meets it, run by the run command in a window on a
// private Xvfb with Vulkan on lavapipe, then again headless (no display: SDL's offscreen video
// driver, Vulkan drawing into its targets alone), both on the cycle clock. Pad input scripted by
// image (ZARN_INPUT_FRAMES) moves the game's object and changes its colour; the images the run
// command captures show the scene at probe pixels whose values follow from the game's state and
// the constants of its picture (testtitle/main/game.h); the recording holds the game's tone;
// the headless run prints the same text and captures the same images, byte for byte; the next
// run in the same folder loads the state the first one saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/title_picture.h"
#include "platform/entry/testing/private_display.h"
#include "portable/testing/temp_dir.h"
#include "portable/testing/tone.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::env;
using zarn::testing::Outcome;
using zarn::testing::quote;

using zarn::testing::background_at;
using zarn::testing::expect_near;
using zarn::testing::Png;

// Images presented before the game's first frame (the graphics program's one display copy):
// game frame F reads the pad while the image after them, number F + this, is being built, and
// that image shows it.
constexpr int kImagesBeforeGame = 1;
int image_of(int game_frame) { return game_frame + kImagesBeforeGame; }
// The game frames of the images that the run command captures (besides the first image).
constexpr int kCapturedFrames[] = {1, GAME_FRAMES / 2, GAME_FRAMES};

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

std::string capture_name(int image) {
  char name[64];
  std::snprintf(name, sizeof name, "capture_img%06d.png", image);
  return name;
}

// The images the run command says it captured: the lines after its "captured images:" line.
std::vector<fs::path> listed_captures(const std::string& err) {
  std::vector<fs::path> files;
  const std::vector<std::string> lines = zarn::testing::lines_of(err);
  auto at = std::find(lines.begin(), lines.end(), "run-title.sh: captured images:");
  if (at == lines.end()) return files;
  for (++at; at != lines.end() && at->rfind("  ", 0) == 0; ++at) files.emplace_back(at->substr(2));
  return files;
}

// The scene of one game frame in `state`: the object in its colour where the script moved it,
// its edges against the background, the background's two texel columns, and the mirror showing
// the object's square copied out of the same frame.
void expect_scene(const Png& png, const State& s, const std::string& what) {
  ASSERT_EQ(png.width, uint32_t(GAME_SCREEN_WIDTH)) << what;
  ASSERT_EQ(png.height, uint32_t(GAME_SCREEN_HEIGHT)) << what;
  const zarn::testing::Rgb object = zarn::testing::game_colour(s.colour);
  // The square covers [x - half, x + half) in both directions; probes 2 pixels in or out.
  const int half = GAME_OBJECT_HALF, lo_in = -half + 2, hi_in = half - 3, lo_out = -half - 3, hi_out = half + 2;
  for (auto [dx, dy] : {std::pair{0, 0}, {lo_in, lo_in}, {hi_in, hi_in}, {lo_in, hi_in}, {hi_in, lo_in}})
    expect_near(png.at(s.x + dx, s.y + dy), object, what + ": object at " + std::to_string(s.x + dx) + "," +
                                                        std::to_string(s.y + dy));
  for (auto [dx, dy] : {std::pair{lo_out, 0}, {hi_out, 0}, {0, lo_out}, {0, hi_out}})
    expect_near(png.at(s.x + dx, s.y + dy), background_at(s.x + dx),
                what + ": beside the object at " + std::to_string(s.x + dx) + "," + std::to_string(s.y + dy));
  for (int x : {GAME_SCREEN_WIDTH / 8, GAME_SCREEN_WIDTH * 7 / 8})
    expect_near(png.at(x, GAME_SCREEN_HEIGHT - 8), background_at(x), what + ": background at x " + std::to_string(x));
  const int left = GAME_MIRROR_LEFT, top = GAME_MIRROR_TOP, size = GAME_OBJECT_SIZE;
  for (auto [x, y] : {std::pair{left + size / 2, top + size / 2}, {left + 1, top + 1}, {left + size - 2, top + size - 2}})
    expect_near(png.at(x, y), object, what + ": mirror at " + std::to_string(x) + "," + std::to_string(y));
  expect_near(png.at(left - 3, top + size / 2), background_at(left - 3), what + ": left of the mirror");
  expect_near(png.at(left + size + 2, top + size / 2), background_at(left + size + 2), what + ": right of the mirror");
}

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

  // The run command captured the first image and the game's first, middle and last frames, and
  // says where; each shows the state the script brought the game to by then.
  std::vector<fs::path> captures;
  captures.push_back(folder / "frames" / capture_name(1));
  for (int frame : kCapturedFrames) captures.push_back(folder / "frames" / capture_name(image_of(frame)));
  EXPECT_EQ(listed_captures(first.err), captures) << first.err;
  for (size_t i = 0; i < std::size(kCapturedFrames); ++i) {
    const int frame = kCapturedFrames[i];
    expect_scene(Png::read(captures[i + 1].string()), state_after(frame), "game frame " + std::to_string(frame));
  }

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
  // ... and captures the same images, byte for byte.
  const std::vector<fs::path> headless_captures = listed_captures(headless.err);
  ASSERT_EQ(headless_captures.size(), captures.size()) << headless.err;
  for (size_t i = 0; i < captures.size(); ++i) {
    EXPECT_EQ(headless_captures[i], headless_folder / "frames" / captures[i].filename());
    const std::vector<uint8_t> shown = zarn::testing::bytes_of(captures[i]);
    EXPECT_FALSE(shown.empty()) << captures[i];
    EXPECT_TRUE(zarn::testing::bytes_of(headless_captures[i]) == shown) << headless_captures[i] << " differs from the window's";
  }

  // The next run in the window's folder goes on where the first one stopped.
  const Outcome second = run_title(folder, "", true);
  expect_clean_end(second, folder);
  const std::vector<std::string> next = zarn::testing::lines_starting(second.out, "game: ");
  ASSERT_FALSE(next.empty()) << second.out;
  EXPECT_EQ(next[0], "game: loaded the state of run 1: object at " + last.at() + " in colour 2") << second.out;
}

}  // namespace
