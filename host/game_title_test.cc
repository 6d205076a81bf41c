// The title's game through the real program: keys scripted by port read (ZARN_INPUT_KEYS, the
// keyboard's default bindings: arrows are the main stick, X is A, RETURN is START) move the
// object, change its colour and end the game; the state it saves is what the next run in the
// same user folder loads, and a saved state that does not fit the screen is refused.
// The title reads port 0 once at PADInit, then once per field: 120 fields of its controller
// program, then one per game frame, so game frame F is port read 121 + F.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::be32;
using zarn::testing::bytes_of;
using zarn::testing::env;
using zarn::testing::Outcome;

constexpr int kFirstGameRead = 122;
constexpr int kPixelsPerFrame = 127 / 32;  // a full deflection, as the game divides it
constexpr int kStartX = 320, kStartY = 240;
constexpr const char* kGameSave = zarn::testing::kTitleGameFile;

Outcome run_title(const std::string& user, const std::string& vars) {
  zarn::testing::TempFolder tmp;
  return zarn::testing::run_program(env("TAMBLIN"),
                                    "--disc '" + env("TITLE_DISC") + "' --clock cycles --max-blocks 400000000",
                                    tmp.path(), "ZARN_RTC=0 ZARN_USER_DIR='" + user + "' " + vars);
}

// "READ:KEYS:COUNT" for the game frame's read.
std::string keys_at(int frame, const std::string& keys, int count) {
  return std::to_string(kFirstGameRead + frame - 1) + ":" + keys + ":" + std::to_string(count);
}

std::vector<std::string> game_lines(const std::string& out) { return zarn::testing::lines_starting(out, "game: "); }


class GameTitle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("TAMBLIN").empty() || env("TITLE_DISC").empty()) GTEST_FAIL() << "run the test through ctest";
  }
  std::string save_path() const { return user.path() + "/saves/" + kGameSave; }
  zarn::testing::TempFolder user;
};

TEST_F(GameTitle, KeysMoveTheObjectChangeItsColourAndEndTheGameAndTheNextRunLoadsItsState) {
  // Right and up for 20 frames from frame 9, A at frame 39, left for 5 frames from 50, START at 79.
  const std::string script = keys_at(9, "RIGHT+UP", 20) + ";" + keys_at(39, "X", 2) + ";" +
                             keys_at(50, "LEFT", 5) + ";" + keys_at(79, "RETURN", 1);
  const int x_at_a = kStartX + 20 * kPixelsPerFrame, y_at_a = kStartY - 20 * kPixelsPerFrame;
  const int x_end = x_at_a - 5 * kPixelsPerFrame;
  const Outcome first = run_title(user.path(), "ZARN_INPUT_KEYS='" + script + "'");
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const std::string at_a = std::to_string(x_at_a) + "," + std::to_string(y_at_a);
  const std::string at_end = std::to_string(x_end) + "," + std::to_string(y_at_a);
  EXPECT_EQ(game_lines(first.out), (std::vector<std::string>{
                                       "game: no saved state, starting at 320,240 in colour 0 (create 0)",
                                       "game: frame 39: A, colour 1, object at " + at_a,
                                       "game: START at frame 79: object at " + at_end + " in colour 1",
                                       "game: state of run 1 saved: 0",
                                   }))
      << first.out;

  // The saved file: the card's 64-byte entry of file ztte_game, then one block holding the state.
  std::vector<uint8_t> gci = bytes_of(save_path());
  ASSERT_EQ(gci.size(), 64u + 8192u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&gci[8])), "ztte_game");
  EXPECT_EQ(std::string(gci.begin() + 64, gci.begin() + 68), "ZTGS");
  EXPECT_EQ(be32(gci, 68), 1u) << "run";
  EXPECT_EQ(be32(gci, 72), uint32_t(x_end));
  EXPECT_EQ(be32(gci, 76), uint32_t(y_at_a));
  EXPECT_EQ(be32(gci, 80), 1u) << "colour";

  // Without input the next run plays its 90 frames where the first one stopped.
  const Outcome second = run_title(user.path(), "");
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(game_lines(second.out), (std::vector<std::string>{
                                        "game: loaded the state of run 1: object at " + at_end + " in colour 1",
                                        "game: 90 frames played: object at " + at_end + " in colour 1",
                                        "game: state of run 2 saved: 0",
                                    }))
      << second.out;
}

TEST_F(GameTitle, TheObjectStopsAtTheScreensEdgeAndTheColourWrapsAround) {
  // Left and down for all 90 frames: down reaches the bottom edge (the half height of 32 above
  // 480) at frame 70 and stays there, left goes 270 pixels; A pressed four times brings the
  // four colours round to the first.
  std::string script = keys_at(1, "LEFT+DOWN", 90);
  for (int frame : {10, 20, 30, 40}) script += ";" + keys_at(frame, "X", 1);
  const Outcome r = run_title(user.path(), "ZARN_INPUT_KEYS='" + script + "'");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::vector<std::string> lines = game_lines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[4], "game: frame 40: A, colour 0, object at 200,360") << r.out;
  EXPECT_EQ(lines[5], "game: 90 frames played: object at 50,448 in colour 0");
}

TEST_F(GameTitle, ASavedStateOffTheScreenIsRefusedAndTheGameStartsAfresh) {
  ASSERT_EQ(run_title(user.path(), "").code, 0);
  std::vector<uint8_t> gci = bytes_of(save_path());
  ASSERT_EQ(gci.size(), 64u + 8192u);
  gci[72] = 0x7F;  // x far beyond the screen
  zarn::testing::write_file(save_path(), gci);
  const Outcome r = run_title(user.path(), "");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::vector<std::string> lines = game_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "game: the saved state is unreadable (read 0): starting afresh");
  EXPECT_EQ(lines[1], "game: 90 frames played: object at 320,240 in colour 0");
  EXPECT_EQ(bytes_of(save_path())[72], 0) << "the fresh state was saved over it";
}

}  // namespace
