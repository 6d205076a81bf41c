// game_config.ini: how each key reads, what falls back (with its line), the round trip through
// the writer, and a save that fails without touching the old file.
#include "host/game_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "portable/testing/temp_dir.h"
#include "runtime/log/log_capture.h"

namespace {

using zarn::platform::GameConfig;

// Binary mode keeps "\r\n" and NUL bytes as given. The temporary stream closes at the end of the
// statement, so the text is in the file before a load opens it.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Goes through a real file and the full load, so the results include validation and the console
// step, not the parser alone. Each call starts from a fresh GameConfig.
GameConfig read(const std::string& text, int console_request = -1) {
  zarn::testing::TempDir dir;
  write(dir / "game_config.ini", text);
  GameConfig config;
  zarn::platform::load_game_config_from(dir / "game_config.ini", console_request, &config);
  return config;
}

TEST(GameConfig, KeysReadAsTheWriterWritesThem) {
  // The mixed line ends and the tab and blank after 2.5 must be trimmed before the value is read,
  // and "Vulkan" shows that the capital letter is accepted.
  const GameConfig c = read("width=1600\r\nheight=1200\r\nfullscreen=1\r\nrenderScale=2.5\t \r\nskipMenu=1\r\n"
                            "console=0\r\nbackend=Vulkan\r\n");
  EXPECT_EQ(c.width, 1600u);
  EXPECT_EQ(c.height, 1200u);
  EXPECT_TRUE(c.fullscreen);
  EXPECT_FLOAT_EQ(c.render_scale, 2.5f);
  EXPECT_TRUE(c.skip_menu);
  EXPECT_FALSE(c.console_in_file);
  EXPECT_FALSE(c.console);
  EXPECT_EQ(c.backend, 4u);
}

TEST(GameConfig, ValuesThatReadOtherwise) {
  // The expected record after validation, with `console` standing for console_in_file. A refused
  // width can take a good height with it: "width=1920px" gives 1280, and 1280x1080 is not offered,
  // so the height falls back to 960 too.
  struct Case {
    const char* text;
    uint32_t width, height;
    bool fullscreen;
    float scale;
    bool console;
    uint32_t backend;
  } cases[] = {
      {"width = 1600\nheight=1200", 1280, 960, false, 1.0f, true, 0},  // "width " is not a key
      {"width=1280\nheight=720", 1280, 960, false, 1.0f, true, 0},     // not a size the menu offers
      {"width=1920px\nheight=1080", 1280, 960, false, 1.0f, true, 0},  // junk: no number at all
      {"width=4294968256\nheight=960", 1280, 960, false, 1.0f, true, 0}, // 2^32 + 960, never 960
      {"width=-1280\nheight=960", 1280, 960, false, 1.0f, true, 0},
      {"renderScale=0.25", 1280, 960, false, 1.0f, true, 0},
      {"renderScale=4", 1280, 960, false, 4.0f, true, 0},
      {"renderScale=nan", 1280, 960, false, 1.0f, true, 0},
      {"fullscreen=true\nconsole=", 1280, 960, false, 1.0f, true, 0},
      {"fullscreen=11\nconsole=00", 1280, 960, false, 1.0f, true, 0},
      {"backend=d3d11", 1280, 960, false, 1.0f, true, 0},  // not a name players may write
      {"backend=d3d12", 1280, 960, false, 1.0f, true, 0},  // offered, but not in this build
      {"width=960\nwidth=1920\nheight=1080", 1920, 1080, false, 1.0f, true, 0},  // the last one wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const GameConfig g = read(c.text);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(g.fullscreen, c.fullscreen);
    EXPECT_FLOAT_EQ(g.render_scale, c.scale);
    EXPECT_EQ(g.console_in_file, c.console);
    EXPECT_EQ(g.backend, c.backend);
  }
}

TEST(GameConfig, FallbacksAndRefusedBackendsAreLogged) {
  // One capture spans all three loads, so each expected count of 1 also says that the other loads
  // did not repeat that line.
  zarn::testing::LogCapture log;
  GameConfig g = read("width=1280\nheight=720\nrenderScale=9\nbackend=metal\n");
  EXPECT_EQ(log.count("game_config.ini: window size 1280x720 is not one the menu offers: 1280x960 used"), 1);
  EXPECT_EQ(log.count("game_config.ini: renderScale 9 is outside 0.5-4: 1 used"), 1);
  EXPECT_EQ(log.count("graphics backend: game_config.ini has backend=metal, unknown name (auto|vulkan): auto used"), 1);
  g = read("backend=d3d12\n");
  EXPECT_EQ(log.count("has backend=d3d12, not available in this build: auto used"), 1);

  // A damaged file: nothing in it reads as a setting; the start values stand, said once.
  g = read(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // The explicit length of 16 keeps the NUL bytes in the string, which would otherwise end at the
  // first one. None of its lines has a "=", so no key is counted and no missing-key lines appear.
  EXPECT_EQ(log.count("game_config.ini: no setting recognised (a damaged file?): the start values are used"), 1);
  const GameConfig start;
  // Comparing the written text covers each setting the file keeps in one check.
  EXPECT_EQ(zarn::platform::format_game_config(g), zarn::platform::format_game_config(start));
}

// Damaged keys: each key the file gives but not as the writer writes it, and each key missing
// from a file that has others, is named once with the value used instead, which is what the
// menu's save then writes.
TEST(GameConfig, EachKeyThatCannotBeReadIsNamedOnce) {
  const std::string flag = "[platform] setting game_config.ini ";
  const std::string missing = "[platform] game_config.ini: no line \"";
  // `lines` is the complete log expected for `text`. In the second case the damaged height key
  // leaves the start height of 960 beside the width of 1600, and that pair causes the third line.
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"width=1280\nheight=960\nfullscreen=yes\nrenderScale=1\nskipMenu=2\nconsole=\nbackend=auto\n",
       {flag + "fullscreen: \"yes\" is not 0 or 1: 0 used", flag + "skipMenu: \"2\" is not 0 or 1: 0 used",
        flag + "console: \"\" is not 0 or 1: 1 used"}},
      {"width=1600\nhe\x01ght=1200\nfullscreen=1\nrenderScale=2\nskipMenu=0\nconsole=0\n",
       {missing + "height=\" could be read: the start value 960 is used",
        missing + "backend=\" could be read: the start value auto is used",
        "[platform] game_config.ini: window size 1600x960 is not one the menu offers: 1280x960 used"}},
      {"skipMenu=1\n", {missing + "width=\" could be read: the start value 1280 is used",
                        missing + "height=\" could be read: the start value 960 is used",
                        missing + "fullscreen=\" could be read: the start value 0 is used",
                        missing + "renderScale=\" could be read: the start value 1 is used",
                        missing + "console=\" could be read: the start value 1 is used",
                        missing + "backend=\" could be read: the start value auto is used"}},
      // What the writer writes reads without a word.
      {"width=1280\nheight=960\nfullscreen=0\nrenderScale=1\nskipMenu=0\nconsole=1\nbackend=auto\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new capture for each case, so the newline total below counts this load alone.
    zarn::testing::LogCapture log;
    read(c.text);
    // The appended newline makes the match run to the end of the logged line, so extra words after
    // the expected text would fail.
    for (const std::string& line : c.lines) EXPECT_EQ(log.count(line + "\n"), 1) << log.text();
    // One newline per logged line: a total equal to the expected lines proves that nothing else
    // was logged, and for the last case that the log is empty.
    EXPECT_EQ(log.count("\n"), int(c.lines.size())) << log.text();
  }
}

// The request overrides only the effective value. With "console=1" and --no-console the box is off
// for this launch while console_in_file stays true, and -1 lets the file decide.
TEST(GameConfig, ConsoleBoxFollowsTheCommandLine) {
  EXPECT_FALSE(read("console=1", 0).console);     // --no-console
  EXPECT_TRUE(read("console=1", 0).console_in_file);
  EXPECT_TRUE(read("console=0", 1).console);      // --console
  EXPECT_FALSE(read("console=0", -1).console);
}

TEST(GameConfig, RoundTripThroughTheFile) {
  zarn::testing::TempDir dir;
  const std::string folder = dir.path() + "/";
  GameConfig saved;
  saved.width = 1920;
  saved.height = 1080;
  saved.fullscreen = true;
  saved.render_scale = 0.75f;
  saved.skip_menu = true;
  // `console` keeps its start value of true here, so the "console=0" expected below can only come
  // from console_in_file.
  saved.console_in_file = false;
  saved.backend = 4;
  ASSERT_TRUE(zarn::platform::save_game_config(folder, &saved));
  const std::string text = zarn::testing::slurp(dir / "game_config.ini");
  EXPECT_EQ(text, "width=1920\nheight=1080\nfullscreen=1\nrenderScale=0.75\nskipMenu=1\nconsole=0\nbackend=vulkan\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "game_config.ini.tmp"));
  GameConfig loaded;
  zarn::platform::load_game_config_from(zarn::platform::game_config_path(folder), -1, &loaded);
  EXPECT_EQ(zarn::platform::format_game_config(loaded), text);
  // Checked apart because the formatted text does not carry `console`; with no request it follows
  // the 0 read from the file.
  EXPECT_EQ(loaded.console, false);
}

// What can stand in the file's place: each gives the start values at once (no wait, no
// unbounded read), one warning, and a save that leaves it exactly as it was.
TEST(GameConfig, AFileThatCannotBeReadIsNeverSavedOver) {
  namespace fs = std::filesystem;
  // `make` puts the obstacle at the config path, and `what` also selects the skips below. A failed
  // ASSERT inside one of these lambdas leaves only the lambda, not the test.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* reason;  // in the warning
  } cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder, not a file"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a FIFO, not a file"},
      {"a device", [](const fs::path& p) { ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0); },
       "is a device, not a file"},
      {"over 64 KiB", [](const fs::path& p) { write(p, "width=960\nheight=720\n" + std::string(70000, '#')); },
       "is larger than 65536 bytes"},
      {"unreadable", [](const fs::path& p) {
         // The content goes in first, since the file could not be opened for writing once its
         // permissions are gone.
         write(p, "width=960\nheight=720\n");
         fs::permissions(p, fs::perms::none);
       }, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zarn::testing::TempDir dir;
    const fs::path path = zarn::platform::game_config_path(dir.path() + "/");
    // Creating a device node usually needs privileges, so a probe beside the path tries it first
    // and the case is skipped where `make` would fail.
    if (std::string(c.what) == "a device" && mknod((dir / "probe").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
      std::printf("skipped (no device nodes here): %s\n", c.what);
      continue;
    }
    c.make(path);
    // Has to come after `make`, because it asks whether the file just created can still be read. A
    // user such as root is not bound by the mode bits, and the load would then succeed.
    if (std::string(c.what) == "unreadable" && access(path.c_str(), R_OK) == 0) {
      std::printf("skipped (permissions do not bind this user): %s\n", c.what);
      continue;
    }
    zarn::testing::LogCapture log;
    GameConfig config;
    zarn::platform::load_game_config_from(path, -1, &config);
    // The two regular files hold 960x720, so start values here show that none of their content was
    // applied, not even the readable beginning of the oversized one.
    EXPECT_EQ(zarn::platform::format_game_config(config), zarn::platform::format_game_config(GameConfig()));
    EXPECT_EQ(log.count("warning: game_config.ini cannot be read ("), 1) << log.text();
    EXPECT_EQ(log.count(c.reason), 1) << log.text();
    // Looks at the entry without opening it, so it cannot block on the FIFO and works without read
    // permission.
    const fs::file_status before = fs::symlink_status(path);
    EXPECT_FALSE(zarn::platform::save_game_config(dir.path() + "/", &config));
    EXPECT_EQ(log.count("warning: game_config.ini not saved (it could not be read at start-up)"), 1) << log.text();
    EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    // No temporary file, because keep_file stops the save before it reaches replace_file.
    EXPECT_FALSE(fs::exists(dir / "game_config.ini.tmp"));
    // Only the oversized and the unreadable case are regular files. Read permission is given back
    // first so that the content can be compared, and 21 bytes cover the two setting lines (10 +
    // 11) without the long filler.
    if (before.type() == fs::file_type::regular) {
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(zarn::testing::slurp(path).substr(0, 21), "width=960\nheight=720\n");
    }
  }
}

TEST(GameConfig, FailedSaveLogsOnceAndKeepsTheOldFile) {
  zarn::testing::TempDir dir;
  const std::string folder = dir.path() + "/";
  write(dir / "game_config.ini", "width=960\nheight=720\n");
  // A folder in the temporary file's place makes the write fail.
  std::filesystem::create_directories(dir / "game_config.ini.tmp/keep");
  zarn::testing::LogCapture log;
  // Never loaded, so keep_file is false and the save gets as far as the replacement, which is the
  // step meant to fail here.
  GameConfig config;
  EXPECT_FALSE(zarn::platform::save_game_config(folder, &config));
  EXPECT_EQ(log.count("warning: game_config.ini not saved ("), 1) << log.text();
  EXPECT_EQ(zarn::testing::slurp(dir / "game_config.ini"), "width=960\nheight=720\n");
  // No user folder: nothing to write, nothing to say.
  EXPECT_TRUE(zarn::platform::save_game_config("", &config));
  // Still the one warning of the failed save: the empty folder added none.
  EXPECT_EQ(log.count("warning"), 1);
}

}  // namespace
