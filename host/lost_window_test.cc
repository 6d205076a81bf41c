// The real program on the test title in a window of a private Xvfb of its own (Vulkan on
// lavapipe), whose window another X client destroys (as xdotool's windowclose or a window
// manager's forced close do) or whose X server dies, in the setup menu and in the game. Under
// Xlib's default handlers either ended the process from inside whichever thread met the error
// while the others ran: a heap corrupted in the destructors, a crash report and code 134, or
// code 1 without the game's end.
// - A destroyed window is a close request: in the setup menu as closing the menu's window
//   (code 0), in the game as the close button ("window closed: stop requested", the final
//   report, the stop line, code 0).
// - A lost display ends the process at once with one line that says so: code 1 in the setup
//   menu (the start-up did not complete), 2 in the game (stopped by neither a request nor a
//   limit), without the final report.
// - A window destroyed before it is shown (the moment it exists, or at its map request) ends the
//   start-up as a close of the window: code 0, the game not started. SDL waits for the map of the
//   window it shows, and for the unmap of one it destroys, without a bound: most of these starts
//   waited for ever. A window manager that never maps the window holds the start-up only so long.
// In every case no crash report, and the saves of the run before are intact.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/background_run.h"
#include "host/testing/title_constants.h"
#include "platform/entry/testing/private_display.h"
#include "portable/testing/temp_dir.h"
// Last: Xlib's macros (None, Bool, Status) clash with the test framework's names.
#include "host/testing/early_window_client.h"
#include "host/testing/x11_window.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::count_of;
using zarn::testing::EarlyWindowClient;
using zarn::testing::quote;
using zarn::testing::required_env;

constexpr const char* kTitle = "Tamblin! (ZTTE01)";
// The size of a save file: its directory entry and whole 8 KiB blocks.
constexpr size_t kEntrySize = 64, kBlockSize = 8192;
// The file of the title's game: written at the game's end only.
constexpr const char* kGameSave = zarn::testing::kTitleGameFile;

enum class Where { menu, game };
enum class Loss { window, display };

// The files of a folder by name.
std::map<std::string, std::vector<uint8_t>> files_in(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
    files[e.path().filename().string()] = zarn::testing::bytes_of(e.path());
  return files;
}

class LostWindowOrDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // A first run without a display leaves the title's saves, its game's among them.
    const std::string tamblin = required_env("TAMBLIN");
    zarn::testing::BackgroundRun first(tamblin, "--disc " + quote(required_env("TITLE_DISC")), tmp_.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.wait_end()) << first.err();
    ASSERT_TRUE(WIFEXITED(first.status()) && WEXITSTATUS(first.status()) == 0) << first.err();
    saved_ = files_in(saves());
    ASSERT_EQ(saved_.count(kGameSave), 1u) << first.out();
  }

  fs::path user() const { return fs::path(tmp_.path()) / "xdg/Tamblin PC/Tamblin"; }
  fs::path saves() const { return user() / "saves"; }

  struct Ended {
    int status = 0;
    std::string out, err, display;
  };
  // The settings that run the program in a window of `display` (Vulkan on lavapipe), in the
  // setup menu or straight on to the game.
  static std::string window_vars(const corvane::testing::PrivateDisplay& display, Where where) {
    return "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND=vulkan SDL_VIDEODRIVER=x11 DISPLAY=" + quote(display.name()) +
           " XDG_RUNTIME_DIR=" + quote(display.dir()) + " VK_ICD_FILENAMES=" + quote(required_env("VK_ICD_FILENAMES")) +
           (where == Where::menu ? " ZARN_SETUP_MENU=1" : "");
  }
  // The program on the title's disc, started in the background.
  std::unique_ptr<zarn::testing::BackgroundRun> start(const std::string& vars) {
    return std::make_unique<zarn::testing::BackgroundRun>(
        required_env("TAMBLIN"), "--disc " + quote(required_env("TITLE_DISC")), tmp_.path(), vars);
  }
  static Ended ended(zarn::testing::BackgroundRun& run, const std::string& display) {
    return {run.status(), run.out(), run.err(), display};
  }

  // The program in a window of a private display, in the setup menu or on to the game, until the
  // window or the display is lost there and the run ends; its end checked for what every case
  // shares.
  Ended run(Where where, Loss loss) {
    corvane::testing::PrivateDisplay display(800, 600);
    EXPECT_TRUE(display.ok()) << "Xvfb did not start";
    zarn::testing::BackgroundRun run(required_env("TAMBLIN"), "--disc " + quote(required_env("TITLE_DISC")),
                                     tmp_.path(), window_vars(display, where));
    Ended ended;
    ended.display = display.name();
    EXPECT_TRUE(run.started());
    // In the game: its first line, printed as its first frame begins; it plays 90 fields.
    const bool reached = where == Where::menu
                             ? run.wait_for("setup menu: first frame")
                             : run.wait_until([&] { return run.out().find("game: loaded the state of run 1") !=
                                                           std::string::npos; });
    EXPECT_TRUE(reached) << run.out() << run.err();
    if (reached) {
      if (loss == Loss::display) {
        display.kill_server();
      } else if (Display* x = XOpenDisplay(display.name().c_str())) {
        const Window w = zarn::testing::find_window(x, DefaultRootWindow(x), kTitle);
        EXPECT_NE(w, 0u) << "no window";
        if (w) XDestroyWindow(x, w);
        XSync(x, False);
        XCloseDisplay(x);
      }
    }
    EXPECT_TRUE(run.wait_end()) << run.err();
    ended.status = run.status();
    ended.out = run.out();
    ended.err = run.err();

    expect_a_sound_end(ended, where);
    return ended;
  }

  // Nothing of Xlib's own handlers or of a crash, and the saves kept.
  void expect_a_sound_end(const Ended& e, Where where) {
    for (const char* fault :
         {"X Error of failed request", "X connection to", "XIO:", "malloc()", "report written: "})
      EXPECT_EQ(e.err.find(fault), std::string::npos) << fault << "\n" << e.err;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(user() / "crashes", ec) || !fs::exists(user() / "crashes"))
        << "a crash report was written";
    // The saves the run found are all there, whole; the game's, written at the game's end only,
    // unchanged.
    const std::map<std::string, std::vector<uint8_t>> now = files_in(saves());
    EXPECT_EQ(now.size(), saved_.size());
    for (const auto& [name, bytes] : saved_) {
      const auto found = now.find(name);
      ASSERT_NE(found, now.end()) << name;
      EXPECT_EQ(found->second.size(), bytes.size()) << name;
      EXPECT_EQ((found->second.size() - kEntrySize) % kBlockSize, 0u) << name;
    }
    EXPECT_TRUE(now.at(kGameSave) == saved_.at(kGameSave));
    if (where == Where::game) {
      EXPECT_EQ(e.out.find("frames played"), std::string::npos) << "the game ended first";
    }
  }

  static int code_of(const Ended& e) { return WIFEXITED(e.status) ? WEXITSTATUS(e.status) : 128 + WTERMSIG(e.status); }

  zarn::testing::TempDir tmp_;
  std::map<std::string, std::vector<uint8_t>> saved_;
};

TEST_F(LostWindowOrDisplay, AWindowDestroyedInTheSetupMenuClosesIt) {
  const Ended e = run(Where::menu, Loss::window);
  EXPECT_EQ(code_of(e), 0) << e.err;
  EXPECT_EQ(count_of(e.err, "The window was destroyed by another program: closing"), 1) << e.err;
  EXPECT_NE(e.err.find("setup menu: window closed\n"), std::string::npos) << e.err;
  EXPECT_NE(e.err.find("window closed from the setup menu: exit\n"), std::string::npos) << e.err;
  EXPECT_EQ(e.err.find("hardware connected"), std::string::npos) << e.err;
}

TEST_F(LostWindowOrDisplay, AWindowDestroyedInTheGameStopsItAsItsCloseButtonDoes) {
  const Ended e = run(Where::game, Loss::window);
  EXPECT_EQ(code_of(e), 0) << e.err;
  EXPECT_EQ(count_of(e.err, "The window was destroyed by another program: closing"), 1) << e.err;
  EXPECT_EQ(count_of(e.err, "window closed: stop requested"), 1) << e.err;
  const size_t report = e.err.find("] FINAL REPORT t=");
  EXPECT_NE(report, std::string::npos) << e.err;
  EXPECT_NE(e.err.find("exit: code 0, ", report), std::string::npos) << e.err;
  EXPECT_NE(e.out.find("Stop: stop requested\n"), std::string::npos) << e.out;
}

TEST_F(LostWindowOrDisplay, ADisplayLostInTheSetupMenuEndsTheProcessWithALine) {
  const Ended e = run(Where::menu, Loss::display);
  EXPECT_EQ(code_of(e), 1) << e.err;
  EXPECT_EQ(count_of(e.err, "] X display " + e.display +
                                " lost (the X server ended or closed the connection) before the game started: exit at "
                                "once (exit code 1)\n"),
            1)
      << e.err;
  EXPECT_EQ(e.err.find("hardware connected"), std::string::npos) << e.err;
}

TEST_F(LostWindowOrDisplay, ADisplayLostInTheGameEndsItWithALineAndKeepsTheSaves) {
  const Ended e = run(Where::game, Loss::display);
  EXPECT_EQ(code_of(e), 2) << e.err;
  EXPECT_EQ(count_of(e.err, "] X display " + e.display +
                                " lost (the X server ended or closed the connection): the game ends at once, without "
                                "its final report; the saves written so far are kept (exit code 2)\n"),
            1)
      << e.err;
  EXPECT_EQ(e.err.find("FINAL REPORT"), std::string::npos) << e.err;
}

// Another X client destroys the window before it is shown, in twenty starts each: the moment the
// server has made it, and (as the window manager) at its map request, while SDL waits for the map.
// Every start ends within the bound of a run as a close of the window does: its line, code 0, the
// game not started, with the setup menu on or not.
TEST_F(LostWindowOrDisplay, AWindowDestroyedBeforeItIsShownEndsTheStartAsAClose) {
  constexpr int kStarts = 20;
  for (const EarlyWindowClient::Act act :
       {EarlyWindowClient::destroy_when_created, EarlyWindowClient::destroy_at_map}) {
    corvane::testing::PrivateDisplay display(800, 600);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    EarlyWindowClient client(display.name(), act);
    ASSERT_TRUE(client.ok());
    for (int i = 0; i < kStarts; ++i) {
      const Where where = i % 2 ? Where::menu : Where::game;
      SCOPED_TRACE("act " + std::to_string(int(act)) + ", start " + std::to_string(i) +
                   (where == Where::menu ? ", setup menu" : ", no setup menu"));
      const std::unique_ptr<zarn::testing::BackgroundRun> run = start(window_vars(display, where));
      ASSERT_TRUE(run->started());
      ASSERT_TRUE(run->wait_end()) << "the start-up waits: " << run->err();
      const Ended e = ended(*run, display.name());
      EXPECT_EQ(code_of(e), 0) << e.err;
      EXPECT_EQ(count_of(e.err, "The window was destroyed by another program before it was shown: closing\n"), 1)
          << e.err;
      EXPECT_EQ(count_of(e.err, "] window destroyed by another program before it was shown: exit\n"), 1) << e.err;
      for (const char* later : {"Corvane window opened", "setup menu: shown", "hardware connected"})
        EXPECT_EQ(e.err.find(later), std::string::npos) << later << "\n" << e.err;
      expect_a_sound_end(e, where);
    }
    EXPECT_GE(client.acted(), kStarts);
  }
}

// A window manager that takes the window's map request and never carries it out (a hung one):
// the start-up goes on after a bound of its own, with a line, and the setup menu runs (closed by
// itself here, as its window's close button does: code 0).
TEST_F(LostWindowOrDisplay, AWindowManagerThatNeverMapsTheWindowHoldsTheStartUpOnlySoLong) {
  corvane::testing::PrivateDisplay display(800, 600);
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  EarlyWindowClient client(display.name(), EarlyWindowClient::never_map);
  ASSERT_TRUE(client.ok());
  const std::unique_ptr<zarn::testing::BackgroundRun> run =
      start(window_vars(display, Where::menu) + " ZARN_SETUP_MENU_AUTO=close:3");
  ASSERT_TRUE(run->started());
  ASSERT_TRUE(run->wait_end()) << "the start-up waits: " << run->err();
  const Ended e = ended(*run, display.name());
  EXPECT_EQ(code_of(e), 0) << e.err;
  EXPECT_EQ(count_of(e.err, "The window system did not show the window within 5 s: going on without waiting for it\n"),
            1)
      << e.err;
  EXPECT_NE(e.err.find("setup menu: ZARN_SETUP_MENU_AUTO close after 3 passes"), std::string::npos) << e.err;
  EXPECT_NE(e.err.find("window closed from the setup menu: exit\n"), std::string::npos) << e.err;
  EXPECT_GE(client.acted(), 1);
  expect_a_sound_end(e, Where::menu);
}

}  // namespace
