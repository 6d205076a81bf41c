// A player's launch of the built program on a private Xvfb screen of 1280x720: tamblin started
// with nothing but a display, a home folder (whose data folder is the user folder) and the
// setup menu's automatic start finds Dawn and the software Vulkan driver by itself and runs the
// test title from the build's own disc. The window lies inside the screen; in full screen the
// game's picture, read back from the screen, fills the screen's height under either scaling
// mode and any render scale. The Enter that starts the game from the menu never reaches the
// game's controller, while keys pressed afterwards do. Minimised under a window manager, the
// game plays on to its end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/run_program.h"
#include "host/title_picture.h"
#include "platform/entry/testing/display_suite.h"
#include "portable/testing/temp_dir.h"
// Last: Xlib's macros (None, Bool, Status) clash with the test framework's names.
#include "host/testing/x11_window.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zarn::testing::Rgb;

constexpr int kScreenW = 1280, kScreenH = 720;
constexpr const char* kTitle = "Tamblin! (ZTTE01)";
// The whole title on lavapipe under a loaded machine; the run ends by itself well before.
constexpr auto kRunLimit = std::chrono::seconds(240);

std::string env_of(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The program, started with exactly the variables given, its streams in files.
class Launch {
 public:
  Launch(const std::string& program, const std::vector<std::string>& vars, const std::string& folder,
         const std::vector<std::string>& arguments = {})
      : out_(folder + "/stdout.txt"), err_(folder + "/stderr.txt") {
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = vars;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Launch() {
    if (running()) kill(pid_, SIGKILL);
    wait_for_end(std::chrono::seconds(10));
  }
  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0 || code_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit code once the program has ended by itself within `limit`; -1 when it had to be
  // killed.
  int wait_for_end(Clock::duration limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      code_ = -1;
    }
    return code_.value_or(-1);
  }
  std::string out() const { return zarn::testing::slurp(out_); }
  std::string err() const { return zarn::testing::slurp(err_); }
  // Waits until the log holds `text`; false when the program ended or `limit` passed first.
  bool wait_for_log(const std::string& text, Clock::duration limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (err().find(text) != std::string::npos) return true;
      if (!running()) return err().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The screen as the X server holds it, RGB rows.
struct Screen {
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * kScreenW + x) * 3];
    return {double(p[0]), double(p[1]), double(p[2])};
  }
  bool lit(int x, int y) const {
    const Rgb c = at(x, y);
    return c[0] + c[1] + c[2] > 24;
  }
  // The bounding box of everything not black: the picture (the screen and bars are black).
  Rect lit_box() const {
    int x0 = kScreenW, y0 = kScreenH, x1 = -1, y1 = -1;
    for (int y = 0; y < kScreenH; ++y)
      for (int x = 0; x < kScreenW; ++x)
        if (lit(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    if (x1 < 0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
};

bool near(const Rgb& a, const Rgb& b) {
  for (int c = 0; c < 3; ++c)
    if (std::fabs(a[c] - b[c]) > zarn::testing::kPictureTolerance) return false;
  return true;
}

// The screen point of EFB pixel (ex, ey) for a picture shown in `p`.
std::pair<int, int> shown_at(const Rect& p, int ex, int ey) {
  return {p.x + int((ex + 0.5) * p.width / GAME_SCREEN_WIDTH), p.y + int((ey + 0.5) * p.height / GAME_SCREEN_HEIGHT)};
}

// The game's first picture: the object in colour 0 at its start in the middle, the background's
// two halves beside it, and the mirror of the object at its place.
bool shows_the_game(const Screen& s, const Rect& p) {
  if (p.width < 64 || p.height < 48) return false;
  auto probe = [&](int ex, int ey, const Rgb& want) {
    const auto [x, y] = shown_at(p, ex, ey);
    return near(s.at(x, y), want);
  };
  const Rgb object = zarn::testing::game_colour(0);
  const int third = GAME_SCREEN_HEIGHT * 3 / 4;
  return probe(GAME_START_X, GAME_START_Y, object) && probe(GAME_SCREEN_WIDTH / 4, third, zarn::testing::background_at(0)) &&
         probe(GAME_SCREEN_WIDTH * 3 / 4, third, zarn::testing::background_at(GAME_SCREEN_WIDTH - 1)) &&
         probe(GAME_MIRROR_LEFT + GAME_OBJECT_SIZE / 2, GAME_MIRROR_TOP + GAME_OBJECT_SIZE / 2, object);
}

// openbox on the display for the life of the object: a window manager, which minimises a window
// the way a desktop does (it unmaps it).
class WindowManager {
 public:
  WindowManager(Display* x, const std::string& display, const std::string& home) {
    std::vector<std::string> vars = {"DISPLAY=" + display, "HOME=" + home, "PATH=" + env_of("PATH")};
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "openbox", option[] = "--sm-disable";
    char* argv[] = {name, option, nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    if (posix_spawnp(&pid_, "openbox", &files, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    // Managing once it owns the screen's window-manager selection.
    const Atom selection = XInternAtom(x, "WM_S0", False);
    for (auto end = Clock::now() + std::chrono::seconds(20); pid_ > 0 && Clock::now() < end;) {
      if (XGetSelectionOwner(x, selection) != 0) {
        managing_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool managing() const { return managing_; }

 private:
  pid_t pid_ = -1;
  bool managing_ = false;
};

class PlayersLaunch : public corvane::testing::DisplaySuite<kScreenW, kScreenH> {
 protected:
  void SetUp() override {
    DisplaySuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(env_of("TAMBLIN").empty()) << "run the test through ctest";
    x_ = XOpenDisplay(display_->name().c_str());
    ASSERT_NE(x_, nullptr);
    zarn::testing::tolerate_vanished_windows();
    fs::create_directories(user_folder());
  }
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
  }

  // The user folder of a player's launch with this home: SDL's data folder of the game.
  std::string user_folder() const { return tmp_.path() + "/home/.local/share/Tamblin PC/Tamblin"; }
  void write_config(const std::string& text) { std::ofstream(user_folder() + "/game_config.ini") << text; }

  // No library path, no Vulkan driver setting: a display, a home, a cache and a data folder of
  // the test's (so neither the build tree nor the user's folders get files), sound into SDL's
  // dummy driver, fatal errors described rather than shown in a dialog that nobody closes, and
  // `more`.
  std::unique_ptr<Launch> launch(std::vector<std::string> more, const std::vector<std::string>& args = {}) {
    std::vector<std::string> vars = {"DISPLAY=" + display_->name(), "HOME=" + tmp_.path() + "/home",
                                     "XDG_CACHE_HOME=" + tmp_.path() + "/cache",
                                     "ZARN_DATA_DIR=" + tmp_.path() + "/data", "SDL_AUDIODRIVER=dummy",
                                     "ZARN_FATAL_DIALOG=log"};
    vars.insert(vars.end(), more.begin(), more.end());
    auto run = std::make_unique<Launch>(env_of("TAMBLIN"), vars, tmp_.path(), args);
    EXPECT_TRUE(run->started());
    return run;
  }

  Screen screen() {
    Screen s;
    uint32_t w = 0, h = 0;
    s.rgb = zarn::testing::window_rgb(x_, DefaultRootWindow(x_), &w, &h);
    if (w != uint32_t(kScreenW) || h != uint32_t(kScreenH)) s.rgb.clear();
    return s;
  }
  // The program's window on the screen: its client area in root coordinates.
  std::optional<Rect> window_rect() {
    const Window w = zarn::testing::find_window(x_, DefaultRootWindow(x_), kTitle);
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(x_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    return Rect{x, y, a.width, a.height};
  }

  // Reads the screen back until it shows the game's first picture; the window and the picture
  // at that moment. Fails the test when the run ends first.
  struct Seen {
    Rect window, picture;
  };
  std::optional<Seen> wait_for_the_game(Launch& run) {
    const Clock::time_point end = Clock::now() + kRunLimit;
    while (Clock::now() < end && run.running()) {
      const std::optional<Rect> window = window_rect();
      const Screen s = screen();
      if (window && !s.rgb.empty()) {
        const Rect picture = s.lit_box();
        if (shows_the_game(s, picture)) return Seen{*window, picture};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the game's picture never showed on the screen\n" << run.err();
    return std::nullopt;
  }

  // The title plays to its end and the program ends by itself with code 0.
  void expect_clean_end(Launch& run) {
    EXPECT_EQ(run.wait_for_end(kRunLimit), 0) << run.err();
    const std::string out = run.out();
    const size_t end = out.find("ZTTE01 test title: end\n");
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_NE(out.find("\nStop: stop requested\n", end), std::string::npos) << out;
  }

  zarn::testing::TempDir tmp_;
  Display* x_ = nullptr;
};

TEST_F(PlayersLaunch, FindsItsLibrariesAndDiscAndItsWindowFitsTheScreen) {
  auto run = launch({"ZARN_SETUP_MENU_AUTO=start"});
  const std::optional<Seen> seen = wait_for_the_game(*run);
  expect_clean_end(*run);
  const std::string err = run->err();
  EXPECT_NE(err.find("graphics: WebGPU library " + env_of("ZARN_DAWN_LIBRARY") + " (installed by the set-up)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("graphics backend: Vulkan in use"), std::string::npos) << err;
  EXPECT_NE(err.find("disc root: " + env_of("TITLE_DISC") + " (build default)"), std::string::npos) << err;
  // The menu's default of 1280x960 is taller than the screen: the next 4:3 size, centred.
  EXPECT_NE(err.find("window: 1280x960 does not fit the display's usable area of 1280x720: 960x720 used"),
            std::string::npos)
      << err;
  ASSERT_TRUE(seen);
  const Rect w = seen->window, p = seen->picture;
  EXPECT_GE(w.x, 0);
  EXPECT_GE(w.y, 0);
  EXPECT_LE(w.x + w.width, kScreenW);
  EXPECT_LE(w.y + w.height, kScreenH);
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.x, (kScreenW - 960) / 2);
  // The 4:3 picture fills the 4:3 window.
  EXPECT_NEAR(p.x, w.x, 2);
  EXPECT_NEAR(p.y, w.y, 2);
  EXPECT_NEAR(p.width, w.width, 2);
  EXPECT_NEAR(p.height, w.height, 2);
}

TEST_F(PlayersLaunch, FullScreenScalesThePictureToTheScreen) {
  struct Case {
    const char* what;
    const char* config;
    std::vector<std::string> vars;
    int width;  // of the picture; its height is the screen's
  } cases[] = {
      // Stretched to the window (the default): the whole screen.
      {"stretched", "fullscreen=1\n", {}, kScreenW},
      // Keeping the EFB's aspect, rendered at 2.5 times its size: 4:3 in the screen's height.
      {"aspect kept, render scale 2.5", "fullscreen=1\nrenderScale=2.5\n", {"ZARN_VIEWPORT=fit"}, kScreenH * 4 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_config(c.config);
    std::vector<std::string> vars = c.vars;
    vars.push_back("ZARN_SETUP_MENU_AUTO=start");
    auto run = launch(vars);
    const std::optional<Seen> seen = wait_for_the_game(*run);
    expect_clean_end(*run);
    EXPECT_NE(run->err().find("fullscreen: 1280x720 at (0, 0)"), std::string::npos) << run->err();
    if (!seen) continue;
    EXPECT_EQ(seen->window.x, 0);
    EXPECT_EQ(seen->window.y, 0);
    EXPECT_EQ(seen->window.width, kScreenW);
    EXPECT_EQ(seen->window.height, kScreenH);
    EXPECT_NEAR(seen->picture.height, kScreenH, 2);
    EXPECT_NEAR(seen->picture.y, 0, 2);
    EXPECT_NEAR(seen->picture.width, c.width, 2);
    EXPECT_NEAR(seen->picture.x, (kScreenW - c.width) / 2, 2);
  }
}

// The player presses Enter on the menu and holds it for 300 ms: the game's controller never
// shows START, while X (the A button), pressed once the game runs, reaches it.
TEST_F(PlayersLaunch, TheMenusEnterNeverReachesTheGame) {
  auto run = launch({});
  ASSERT_TRUE(run->wait_for_log("setup menu: first frame", kRunLimit)) << run->err();
  const std::optional<Rect> window = window_rect();
  ASSERT_TRUE(window);
  // As a window manager would on a click: the pointer in the window, the keyboard focus on it.
  const Window w = zarn::testing::find_window(x_, DefaultRootWindow(x_), kTitle);
  XTestFakeMotionEvent(x_, -1, window->x + window->width / 2, window->y + window->height / 2, CurrentTime);
  XSetInputFocus(x_, w, RevertToParent, CurrentTime);
  XSync(x_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto key = [&](KeySym sym, bool down) {
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), down, CurrentTime);
    XSync(x_, False);
  };
  key(XK_Return, true);
  const bool started = run->wait_for_log("setup menu: start", std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  key(XK_Return, false);
  ASSERT_TRUE(started) << run->err();
  // X held from now on: the controller program or the game, whichever reads the pad next,
  // sees A.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  key(XK_x, true);
  const int code = run->wait_for_end(kRunLimit);
  key(XK_x, false);
  EXPECT_EQ(code, 0) << run->err();

  const std::string out = run->out();
  EXPECT_NE(run->err().find("input: keys held when the game's input began, ignored until released: RETURN"),
            std::string::npos)
      << run->err();
  bool saw_a = false;
  for (const std::string& line : zarn::testing::lines_starting(out, "pad: ")) {
    const size_t at = line.find("buttons ");
    if (at == std::string::npos) continue;
    const unsigned buttons = std::stoul(line.substr(at + 8, 4), nullptr, 16);
    EXPECT_EQ(buttons & 0x1000u, 0u) << "START reached the controller program: " << line;
    saw_a = saw_a || (buttons & 0x0100u);
  }
  EXPECT_EQ(out.find("game: START"), std::string::npos) << out;
  for (const std::string& line : zarn::testing::lines_starting(out, "game: frame "))
    saw_a = saw_a || line.find(": A, colour") != std::string::npos;
  EXPECT_TRUE(saw_a) << "a key pressed after the menu never reached the game\n" << out;
}

// Minimised by the player under a window manager (openbox, told by xdotool as a taskbar would):
// on X11 the manager unmaps the window, and SDL 2 reports it hidden as well as minimised. A
// minimised window counts as inactive only when the player asks for a pause while unfocused
// (not by default): the title plays on to its end with the window minimised throughout.
TEST_F(PlayersLaunch, AMinimisedWindowPlaysOnToTheEnd) {
  const WindowManager manager(x_, display_->name(), tmp_.path() + "/home");
  ASSERT_TRUE(manager.managing()) << "openbox did not start";
  auto run = launch({"ZARN_SETUP_MENU_AUTO=start"});
  ASSERT_TRUE(run->wait_for_log("hardware connected", kRunLimit)) << run->err();
  const Clock::time_point shown_by = Clock::now() + std::chrono::seconds(30);
  while (!window_rect() && run->running() && Clock::now() < shown_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(window_rect()) << "the window never showed\n" << run->err();
  const Window w = zarn::testing::find_window(x_, DefaultRootWindow(x_), kTitle);
  const std::string minimise = "DISPLAY=" + display_->name() + " timeout 20 xdotool windowminimize " + std::to_string(w);
  ASSERT_EQ(std::system(minimise.c_str()), 0) << minimise;
  const Clock::time_point minimised_by = Clock::now() + std::chrono::seconds(10);
  while (window_rect() && Clock::now() < minimised_by) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(window_rect()) << "the window manager did not minimise the window";

  // Played on to the end; the window never came back meanwhile.
  bool came_back = false;
  for (const Clock::time_point end = Clock::now() + kRunLimit; run->running() && Clock::now() < end;) {
    came_back = came_back || window_rect().has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(run->running()) << "the game stood still while the window was minimised\n" << run->out() << run->err();
  expect_clean_end(*run);
  EXPECT_FALSE(came_back) << "the window was shown again before the end";
}

// The Vulkan drivers of the machine come first: a driver in the loader's search path (here the
// home's) is used as it is; without one the software renderer that the set-up installed takes
// over; a VK_ICD_FILENAMES of the user's is kept even when it names nothing usable. A short
// run without a window, the platform layer's lines in the log (ZARN_TRACE=gx).
TEST_F(PlayersLaunch, TheMachinesOwnVulkanDriverComesFirst) {
  const std::string installed = env_of("CORVANE_VK_ICD");
  ASSERT_FALSE(installed.empty());
  const std::vector<std::string> quick = {"SDL_VIDEODRIVER=offscreen", "ZARN_SETUP_MENU=0", "ZARN_TRACE=gx"};
  auto run_with = [&](std::vector<std::string> vars) {
    vars.insert(vars.end(), quick.begin(), quick.end());
    auto run = launch(vars, {"--max-blocks", "1000"});
    EXPECT_EQ(run->wait_for_end(kRunLimit), 0) << run->err();
    return run->err();
  };
  std::string err = run_with({});
  EXPECT_NE(err.find("Vulkan drivers: none of the machine's gives an adapter; using the software renderer that the "
                     "set-up installed (" + installed + "): "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("graphics backend: Vulkan in use"), std::string::npos) << err;

  // The same driver as the machine's own: found by the loader's usual search of the home.
  const fs::path own = fs::path(tmp_.path()) / "home/.local/share/vulkan/icd.d/own.json";
  fs::create_directories(own.parent_path());
  fs::copy_file(installed, own);
  err = run_with({});
  EXPECT_NE(err.find("Vulkan drivers: the machine's own: "), std::string::npos) << err;
  EXPECT_EQ(err.find("using the software renderer that the set-up installed"), std::string::npos) << err;
  EXPECT_NE(err.find("graphics backend: Vulkan in use"), std::string::npos) << err;

  err = run_with({"VK_ICD_FILENAMES=/nonexistent/icd.json"});
  EXPECT_NE(err.find("Vulkan drivers: as VK_ICD_FILENAMES=/nonexistent/icd.json names them: no adapter"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("graphics backend: Vulkan in use"), std::string::npos) << err;
}

}  // namespace
