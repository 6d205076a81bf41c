// The test title's frames as the real program renders them: the game's GX stream through the
// FIFO bridge into the renderer, Dawn on lavapipe in a window of a private Xvfb, each display
// copy ending an image: the stop at a presented image, the copies' log lines, the stream's
// fingerprint file, captures of chosen images as whole PNG files of the EFB (decoded here with
// libpng), and a capture equal, pixel for pixel, to what the window showed of that image, read
// back from the X server. The first image, the graphics program's frame, is probed here tile by
// tile; the scene of the game's state is checked end to end by title_window_test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/run_program.h"
#include "host/testing/x11_window.h"
#include "host/title_first_image.h"
#include "host/title_picture.h"
#include "platform/entry/testing/private_display.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::Outcome;
using zarn::testing::required_env;
using zarn::testing::count_of;
using zarn::testing::Png;

// One run of the title for the whole program: captures of images 1, 3 and 5 (the last one, whose
// readback finishes only at exit), the stop at image 5,
// the stream fingerprint file beside the captures. The game thread is held for a while right
// after image 3 was presented (the crash tests' hang), so that the window, read back from the X
// server meanwhile, shows that image.
constexpr int kHeldImage = 3;

struct FrameRun {
  corvane::testing::PrivateDisplay display{800, 600};
  zarn::testing::TempFolder tmp;
  std::filesystem::path captures;
  Outcome r;
  std::vector<uint8_t> window;  // RGB of the window while image kHeldImage was shown
  uint32_t window_width = 0, window_height = 0;

  FrameRun() {
    if (!display.ok()) return;
    captures = std::filesystem::path(tmp.path()) / "captures";
    std::thread program([this] {
      r = zarn::testing::run_program(
          required_env("TAMBLIN"), "--disc '" + required_env("TITLE_DISC") + "'", tmp.path(),
          "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND=vulkan SDL_VIDEODRIVER=x11 ZARN_USER_DIR='" + tmp.path() +
              "/user' ZARN_CAPTURE_FRAMES=1,3,5 ZARN_STOP_FRAME=5 ZARN_GX_STREAM=1 ZARN_CAPTURE_DIR='" +
              captures.string() + "' ZARN_CRASH_TEST=hang:" + std::to_string(kHeldImage) + " ZARN_CRASH_TEST_HANG=3");
    });
    read_window_while_held();
    program.join();
  }
  void read_window_while_held() {
    const std::string err = tmp.path() + "/err.txt";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (zarn::testing::slurp(err).find("ZARN_CRASH_TEST: game thread stopped") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the render worker presents the image
    Display* x = XOpenDisplay(nullptr);
    if (!x) return;
    if (Window w = zarn::testing::find_window(x, DefaultRootWindow(x), "Tamblin!"))
      window = zarn::testing::window_rgb(x, w, &window_width, &window_height);
    XCloseDisplay(x);
  }
  Png capture(uint64_t image) const {
    char name[64];
    std::snprintf(name, sizeof name, "capture_img%06llu.png", static_cast<unsigned long long>(image));
    return Png::read((captures / name).string());
  }
};

FrameRun& frame_run() {
  static FrameRun run;
  return run;
}

TEST(TitleFrame, TheCaptureOfAnImageIsWhatTheWindowShowed) {
  FrameRun& run = frame_run();
  ASSERT_TRUE(run.display.ok());
  const Png png = run.capture(kHeldImage);
  ASSERT_FALSE(png.pixels.empty());
  ASSERT_EQ(run.window_width, png.width) << "the window shows the EFB at its size";
  ASSERT_EQ(run.window_height, png.height);
  uint32_t differing = 0;
  for (size_t i = 0, n = size_t(png.width) * png.height; i < n; ++i)
    for (int c = 0; c < 3; ++c) differing += std::abs(int(png.pixels[i * 4 + c]) - int(run.window[i * 3 + c])) > 0;
  EXPECT_EQ(differing, 0u) << "channel values of the PNG that differ from the window's";
}

TEST(TitleFrame, DisplayCopiesArePresentedImagesAndTheStopFrameEndsTheRun) {
  FrameRun& run = frame_run();
  ASSERT_TRUE(run.display.ok()) << "Xvfb did not start";
  EXPECT_EQ(run.r.code, 0) << run.r.err;
  EXPECT_EQ(count_of(run.r.err, "frame 5 presented (ZARN_STOP_FRAME=5): stop requested"), 1) << run.r.err;
  EXPECT_NE(run.r.err.find(": images 5 (+5)"), std::string::npos) << run.r.err;
  // The first copy's parameters are logged; the game's copies of the same size only again when
  // they change more than their XFB address.
  EXPECT_NE(run.r.err.find("display copy (frame 1): source (0,0) 640x480, XFB 0x"), std::string::npos) << run.r.err;
  EXPECT_EQ(count_of(run.r.err, "display copy (frame "), 1) << "the game's copies differ only in their XFB address";
  EXPECT_NE(run.r.err.find("game EFB: 640x480 displayed, 640x528 rendered"), std::string::npos) << run.r.err;
  for (int image : {1, 3, 5})
    EXPECT_EQ(count_of(run.r.err, "capture requested (frame " + std::to_string(image) + ", VI field "), 1) << run.r.err;
  EXPECT_EQ(count_of(run.r.err, "capture requested ("), 3) << run.r.err;
  EXPECT_NE(run.r.err.find("; skipped frames 0; captures written 3; "), std::string::npos) << run.r.err;
  // The fingerprint file has one line per frame of the stream between two display copies after
  // its header: frame, bytes, hash, draws.
  std::vector<std::string> frames;
  for (const std::string& line : zarn::testing::lines_of(zarn::testing::slurp((run.captures / "gx-stream.txt").string())))
    if (!line.empty() && line[0] != '#') frames.push_back(line);
  ASSERT_GE(frames.size(), 5u) << run.r.err;
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(frames[i].rfind(std::to_string(i + 1) + " ", 0), 0u) << frames[i];
}

TEST(TitleFrame, TheCapturesAreWholePngFilesOfTheEfb) {
  FrameRun& run = frame_run();
  ASSERT_TRUE(run.display.ok());
  for (uint64_t image : {1, 3, 5}) {
    const Png png = run.capture(image);
    ASSERT_FALSE(png.pixels.empty()) << "capture of image " << image << " missing or not a PNG";
    EXPECT_EQ(png.width, uint32_t(GAME_SCREEN_WIDTH)) << image;
    for (size_t i = 3; i < png.pixels.size(); i += 4) ASSERT_EQ(png.pixels[i], 255) << "opaque, image " << image;
  }
  // The EFB the game addresses, not the 528 lines rendered; image 1, drawn before the game's
  // copy size was known, is captured whole at the size it was drawn at.
  EXPECT_EQ(run.capture(3).height, uint32_t(GAME_SCREEN_HEIGHT));
  EXPECT_EQ(run.capture(1).height, uint32_t(GAME_SCREEN_HEIGHT));
}

// The first image, the graphics program's frame: every family of GX state the title sets reaches
// the picture through the natives, the bridge and the renderer, each in a tile of its own, at
// the colour its formulas give (title_first_image.h: within 2/255 a channel).
TEST(TitleFrame, TheFirstImageShowsEachFamilyOfGxStateInItsTile) {
  FrameRun& run = frame_run();
  ASSERT_TRUE(run.display.ok());
  const Png png = run.capture(1);
  ASSERT_EQ(png.width, uint32_t(FRAME_WIDTH));
  ASSERT_EQ(png.height, uint32_t(FRAME_HEIGHT));
  for (const zarn::testing::first_image::Probe& p : zarn::testing::first_image::probes())
    zarn::testing::expect_near(png.at(p.x, p.y), p.want, p.what + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
}

// The copy tile shows the constant tile's colour only if what the title copies lies inside it.
TEST(TitleFrame, TheFirstImagesTextureCopyIsTakenFromInsideTheConstantTile) {
  using namespace zarn::testing::first_image;
  const Probe top_left = in_tile("", title::FRAME_TILE_CONSTANT, -1, 1, {});
  const Probe bottom_right = in_tile("", title::FRAME_TILE_CONSTANT, 1, -1, {});
  EXPECT_GT(FRAME_COPY_LEFT, top_left.x);
  EXPECT_GT(FRAME_COPY_TOP, top_left.y);
  EXPECT_LT(FRAME_COPY_LEFT + FRAME_COPY_SIZE, bottom_right.x);
  EXPECT_LT(FRAME_COPY_TOP + FRAME_COPY_SIZE, bottom_right.y);
}

// The whole path (natives, bridge, renderer, capture) puts pixels where the game asked, to the
// pixel: the game draws its object as the square [x - 32, x + 32) around its start and the
// mirror at [16, 80), through the viewport and scissor of the whole screen with the neutral
// scissor offset. Every first and last row and column is the object's colour, every one beside
// it the background's. The viewport origin takes the scissor's 342 bias: with 340, both shapes
// would lie two pixels left of and above where the game put them.
TEST(TitleFrame, TheShapesEdgesAreWhereTheGameDrewThem) {
  FrameRun& run = frame_run();
  ASSERT_TRUE(run.display.ok());
  const Png png = run.capture(kHeldImage);
  ASSERT_EQ(png.width, uint32_t(GAME_SCREEN_WIDTH));
  const zarn::testing::Rgb object = zarn::testing::game_colour(0);
  struct Square {
    const char* what;
    int left, top;
  };
  const Square squares[] = {{"object", GAME_START_X - GAME_OBJECT_HALF, GAME_START_Y - GAME_OBJECT_HALF},
                            {"mirror", GAME_MIRROR_LEFT, GAME_MIRROR_TOP}};
  for (const Square& q : squares) {
    const int right = q.left + GAME_OBJECT_SIZE - 1, bottom = q.top + GAME_OBJECT_SIZE - 1;
    const int mid_x = q.left + GAME_OBJECT_SIZE / 2, mid_y = q.top + GAME_OBJECT_SIZE / 2;
    auto probe = [&](int x, int y, bool inside) {
      const std::string where = std::string(q.what) + (inside ? " edge at " : " beside at ") + std::to_string(x) + "," +
                                std::to_string(y);
      zarn::testing::expect_near(png.at(x, y), inside ? object : zarn::testing::background_at(x), where);
    };
    for (int x : {q.left, right}) probe(x, mid_y, true);
    for (int y : {q.top, bottom}) probe(mid_x, y, true);
    probe(q.left - 1, mid_y, false);
    probe(right + 1, mid_y, false);
    probe(mid_x, q.top - 1, false);
    probe(mid_x, bottom + 1, false);
  }
}

}  // namespace
