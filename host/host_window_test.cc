// The window start-up and the setup menu for real, on a private Xvfb with lavapipe: the program
// over the fixture game opens its window, runs the menu in its automatic modes and writes (or
// does not write) game_config.ini; and the menu drawn in this process, read back from the
// screen, matches its stored small reference within a tolerance, its backdrop the gradient's
// formula; a tap of Enter whose press and release fall in one pass starts the game; and the
// host's event pump and its cheap check see a close request.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "host/backend_choice.h"
#include "host/game_config.h"
#include "host/run_program.h"
#include "host/setup_menu.h"
#include "host/window_start.h"
#include "host/fixture_build.h"
#include "platform/entry/corvane.h"
#include "platform/entry/testing/display_suite.h"
#include "platform/worker/render_worker.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::Outcome;
using zarn::testing::slurp;

constexpr int kScreenW = 800, kScreenH = 600;
constexpr int kWindowW = 640, kWindowH = 480;  // the window start-up's first size
constexpr int kCell = 5;                       // the reference keeps one pixel per 5x5 block
constexpr int kRefW = kWindowW / kCell, kRefH = kWindowH / kCell;
constexpr const char* kDefaults =
    "width=1280\nheight=960\nfullscreen=0\nrenderScale=1\nskipMenu=0\nconsole=1\nbackend=auto\n";

class SetupMenuInTheProgram : public corvane::testing::DisplaySuite<kScreenW, kScreenH> {
 protected:
  void SetUp() override {
    DisplaySuite::SetUp();
    if (HasFatalFailure()) return;
    zarn::testing::DiscFolder folder;
    folder.game_id = zarn::testing::kFixtureGameId;
    disc = zarn::testing::write_disc_folder(tmp.path(), folder);
    // A player's launch: the user folder comes from XDG_DATA_HOME, not ZARN_USER_DIR.
    config_file = tmp.path() + "/xdg/Tamblin PC/Tamblin/game_config.ini";
    fs::create_directories(fs::path(config_file).parent_path());
  }
  // The fixture program in a window on the private display, Vulkan on lavapipe.
  // `env` holds further NAME='value' words.
  Outcome run(const std::string& menu_auto, const std::string& env = "") {
    const char* program = std::getenv("TAMBLIN_FIXTURE");
    EXPECT_NE(program, nullptr);
    return zarn::testing::run_program(program ? program : "", "--disc '" + disc + "' --max-blocks 100", tmp.path(),
                                      "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND= SDL_VIDEODRIVER=x11 ZARN_SETUP_MENU= "
                                      "ZARN_SETUP_MENU_AUTO=" + menu_auto + " " + env);
  }
  void write_config(const std::string& text) { std::ofstream(config_file, std::ios::binary) << text; }

  zarn::testing::TempDir tmp;
  std::string disc, config_file;
};

TEST_F(SetupMenuInTheProgram, StartOpensTheWindowWritesTheFileAndConnects) {
  const Outcome r = run("start");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("graphics backend: Vulkan in use (Corvane 4), requested auto (game_config.ini); this build: "
                       "vulkan"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("setup menu: shown (ZARN_SETUP_MENU_AUTO: start)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("setup menu: first frame, 640x480, backdrop drawn"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("setup menu: ZARN_SETUP_MENU_AUTO start after 10 passes"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("setup menu: start (console box checked, graphics backend saved: auto)"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("hardware connected (language 0, RTC host, pipelines awaited before each render pass ends, "
                       "pacing: cycles paced on real time)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Stop: block limit reached\n"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(config_file), kDefaults);
}

TEST_F(SetupMenuInTheProgram, CloseEndsWithCode0AndWritesNothing) {
  const Outcome r = run("close:0");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("setup menu: ZARN_SETUP_MENU_AUTO close after 0 passes"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("window closed from the setup menu: exit"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("hardware connected"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Stop:"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(config_file));
  EXPECT_FALSE(fs::exists(config_file + ".tmp"));
}

TEST_F(SetupMenuInTheProgram, TheFileRoundTripsAndADamagedOneIsReplacedByTheStartValues) {
  const std::string kept =
      "width=1600\nheight=1200\nfullscreen=0\nrenderScale=2.5\nskipMenu=0\nconsole=0\nbackend=vulkan\n";
  write_config(kept);
  Outcome r = run("start:3");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(config_file), kept);
  EXPECT_NE(r.err.find("requested vulkan (game_config.ini)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("setup menu: start (console box unchecked, graphics backend saved: vulkan)"), std::string::npos)
      << r.err;

  write_config(std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0garbage\n=\n", 22));
  r = run("start:3");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "game_config.ini: no setting recognised (a damaged file?): the start values are used"), 1)
      << r.err;
  EXPECT_EQ(slurp(config_file), kDefaults);

  // Damaged keys: each is named once before the start writes the start values in its place.
  write_config("width=1600\nheight=1200\nfull\x7fscreen=1\nrenderScale=2.5\nskipMenu=yes\nconsole=0\nbackend=vulkan\n");
  r = run("start:3");
  EXPECT_EQ(r.code, 0) << r.err;
  for (const std::string& line : {std::string("game_config.ini: no line \"fullscreen=\" could be read: the start value 0 is used"),
                                  std::string("setting game_config.ini skipMenu: \"yes\" is not 0 or 1: 0 used")}) {
    EXPECT_EQ(zarn::testing::count_of(r.err, line), 1) << r.err;
    EXPECT_LT(r.err.find(line), r.err.find("setup menu: start (")) << r.err;
  }
  EXPECT_EQ(slurp(config_file),
            "width=1600\nheight=1200\nfullscreen=0\nrenderScale=2.5\nskipMenu=0\nconsole=0\nbackend=vulkan\n");

  // Skipped from the file: no menu, the file as it was.
  write_config("skipMenu=1\nwidth=960\nheight=720\n");
  r = run("");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("setup menu: skipped (skipMenu=1)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("setup menu: shown"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(config_file), "skipMenu=1\nwidth=960\nheight=720\n");
}

// game_config.ini as something that cannot be read: the program starts at once with the start
// values and one warning, and the menu's save leaves the thing exactly as it was (a player's
// unreadable file keeps its settings). A size that would wrap is refused, never taken modulo 2^32.
TEST_F(SetupMenuInTheProgram, AFileThatCannotBeReadIsNeverSavedOver) {
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: cannot be made here
    const char* reason;
  } cases[] = {
      {"a folder", [&] { return fs::create_directory(config_file); }, "is a folder, not a file"},
      {"a FIFO", [&] { return mkfifo(config_file.c_str(), 0600) == 0; }, "is a FIFO, not a file"},
      {"a zero device", [&] { return mknod(config_file.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; },
       "is a device, not a file"},
      {"a link to a zero device", [&] {
         fs::create_symlink(tmp.path() + "/zero", config_file);
         return mknod((tmp.path() + "/zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
       }, "is a device, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(config_file, ec);
    fs::remove(tmp.path() + "/zero", ec);
    if (!c.make()) {
      std::printf("skipped (cannot be made here): %s\n", c.what);
      continue;
    }
    const fs::file_type before = fs::symlink_status(config_file).type();
    const Outcome r = run("start:3");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(zarn::testing::count_of(r.err, "warning: game_config.ini cannot be read ("), 1) << r.err;
    EXPECT_EQ(zarn::testing::count_of(r.err, c.reason), 1) << r.err;
    EXPECT_EQ(zarn::testing::count_of(r.err, "warning: game_config.ini not saved (it could not be read at start-up)"), 1)
        << r.err;
    EXPECT_NE(r.out.find("Stop: block limit reached\n"), std::string::npos) << r.out;
    EXPECT_EQ(fs::symlink_status(config_file).type(), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(config_file + ".tmp")));
  }

  fs::remove_all(config_file);
  write_config("width=4294968256\nheight=960\n");  // 2^32 + 960
  const Outcome r = run("start:3");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "setting game_config.ini width: \"4294968256\" is outside 0-4294967295: the "
                                           "start size is used"), 1)
      << r.err;
  EXPECT_EQ(slurp(config_file), kDefaults);
}

// The warning quotes the file's own error: a user folder whose path holds a newline and a
// terminal command shows escaped there too, and forges no line.
TEST_F(SetupMenuInTheProgram, AFileThatCannotBeReadIsNamedEscaped) {
  const std::string forged = "/x\n[platform] forged\x1b[2J", shown = "/x\\x0a[platform] forged\\x1b[2J";
  fs::create_directories(tmp.path() + forged + "/Tamblin PC/Tamblin/game_config.ini");
  const Outcome r = run("start:3", "XDG_DATA_HOME=" + zarn::testing::quote(tmp.path() + forged));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "warning: game_config.ini cannot be read (" + tmp.path() + shown +
                                               "/Tamblin PC/Tamblin/game_config.ini is a folder, not a file): the start "
                                               "values are used and the file is kept\n"),
            1)
      << r.err;
  EXPECT_EQ(r.err.find("\n[platform] forged"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

// ---- The menu on the screen -------------------------------------------------------------------

using Image = std::vector<uint8_t>;  // RGB rows

// The window's area of the screen, one average pixel per kCell x kCell block.
Image reduce(const Image& screen) {
  Image out(size_t(kRefW) * kRefH * 3);
  for (int y = 0; y < kRefH; ++y)
    for (int x = 0; x < kRefW; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < kCell; ++dy)
          for (int dx = 0; dx < kCell; ++dx) sum += screen[(size_t(y * kCell + dy) * kScreenW + x * kCell + dx) * 3 + c];
        out[(size_t(y) * kRefW + x) * 3 + c] = uint8_t((sum + kCell * kCell / 2) / (kCell * kCell));
      }
  return out;
}

Image read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P6" || w != kRefW || h != kRefH || max != 255) return {};
  Image pixels(size_t(w) * h * 3);
  in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
  return in ? pixels : Image{};
}

void write_ppm(const std::string& path, const Image& pixels) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kRefW << " " << kRefH << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
}

// The menu drawn in this process on a private display, the platform layer started once for the
// suite.
class SetupMenuOnScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new corvane::testing::PrivateDisplay(kScreenW, kScreenH);
    if (!display_->ok()) return;
    CorvaneConfig config{};
    config.app_name = "Tamblin! (ZTST01)";
    config.config_dir = display_->dir().c_str();
    config.cache_dir = display_->dir().c_str();
    config.window_x = config.window_y = 0;
    config.window_width = kWindowW;
    config.window_height = kWindowH;
    config.log_level = 2;
    config.software_fallback = true;
    info_ = corvane_initialize(&config);
    zarn::platform::set_backend_in_use(info_.backend);
  }
  static void TearDownTestSuite() {
    if (display_->ok()) corvane_shutdown();
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
    ASSERT_NE(info_.window, nullptr);
    ASSERT_EQ(info_.backend, 4u);
  }
  // One pass of the menu's loop: the pump, then the menu in a frame when one opens. Whether
  // Start was pressed; none when no frame opened.
  std::optional<bool> menu_pass() {
    corvane_poll_events();
    if (!corvane_begin_frame()) return std::nullopt;
    const bool start = zarn::platform::draw_setup_menu("Tamblin! (ZTST01)", game, pass);
    corvane_end_frame();
    return start;
  }
  // The next pass that opens a frame (the pumps before it find no new events).
  bool next_drawn_pass() {
    for (int i = 0; i < 400; ++i)
      if (const std::optional<bool> start = menu_pass()) return *start;
    ADD_FAILURE() << "no frame opened";
    return false;
  }

  static inline corvane::testing::PrivateDisplay* display_ = nullptr;
  static inline CorvaneInfo info_{};
  zarn::platform::GameConfig game;
  zarn::platform::SetupMenuPass pass;
};

TEST_F(SetupMenuOnScreen, MatchesItsReference) {
  int drawn = 0;
  // The auto-sized window settles within a few frames; later frames all look the same.
  for (int i = 0; i < 400 && drawn < 12; ++i) {
    const std::optional<bool> start = menu_pass();
    if (!start) continue;
    EXPECT_FALSE(*start);
    ++drawn;
  }
  ASSERT_EQ(drawn, 12);
  corvane::gfx::render_worker::wait_idle();
  const Image screen = display_->screenshot();
  ASSERT_EQ(screen.size(), size_t(kScreenW) * kScreenH * 3);

  // The backdrop beside the menu (which is 420 wide, centred) follows the vertical gradient.
  for (int y : {4, 120, 240, 360, 475}) {
    const double t = (y + 0.5) / kWindowH;
    for (int x : {20, 620}) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      const auto got = corvane::testing::rgb_at(screen, kScreenW, x, y);
      for (int c = 0; c < 3; ++c) {
        const double expected =
            zarn::platform::kBackdropTop[c] + (zarn::platform::kBackdropBottom[c] - zarn::platform::kBackdropTop[c]) * t;
        EXPECT_NEAR(got[c], expected, 3.0) << "channel " << c;
      }
    }
  }

  const Image shot = reduce(screen);
  if (const char* out = std::getenv("ZARN_WRITE_SETUP_MENU_REFERENCE")) write_ppm(out, shot);  // after a deliberate change
  const Image reference = read_ppm(std::string(std::getenv("ZARN_SOURCE_DIR")) + "/host/testdata/setup_menu.ppm");
  ASSERT_EQ(reference.size(), shot.size()) << "host/testdata/setup_menu.ppm is missing or not 128x96";
  // Text and widgets may differ by a little rounding; a moved, missing or recoloured part does not.
  double total = 0;
  int far = 0;
  for (size_t i = 0; i < shot.size(); ++i) {
    const int d = std::abs(int(shot[i]) - int(reference[i]));
    total += d;
    far += d > 24;
  }
  EXPECT_LT(total / double(shot.size()), 1.5);
  EXPECT_LT(far, int(shot.size() / 200));
}

// A quick tap of Enter, its press and release in the event queue of one pass, starts the game:
// the frame after it sees the key pressed, once.
TEST_F(SetupMenuOnScreen, AnEnterTappedWithinOnePassStartsTheGame) {
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(next_drawn_pass()) << "nothing pressed yet";
  for (const SDL_Scancode key : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER}) {
    SCOPED_TRACE(SDL_GetScancodeName(key));
    for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
      SDL_Event e{};
      e.type = type;
      e.key.windowID = SDL_GetWindowID(info_.window);
      e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.key.keysym.scancode = key;
      e.key.keysym.sym = SDL_GetKeyFromScancode(key);
      ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    EXPECT_TRUE(next_drawn_pass()) << "the tap was lost";
    EXPECT_FALSE(next_drawn_pass()) << "released: pressed once only";
  }
}

// A close request between two frames: the cheap check sees it and leaves it queued for the
// pump, which ends the run; afterwards the queue is clear again.
TEST_F(SetupMenuOnScreen, ThePumpSeesAClose) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_FALSE(zarn::platform::host_should_continue());
  EXPECT_FALSE(zarn::platform::host_should_continue());
  EXPECT_FALSE(zarn::platform::pump_host_events());
  EXPECT_TRUE(zarn::platform::host_should_continue());
  EXPECT_TRUE(zarn::platform::pump_host_events());
}

}  // namespace
