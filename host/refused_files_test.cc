// The test title through the real program where the system refuses the player's files: few
// descriptors left (a low open-file limit), a read-only or a full user folder, an XDG data
// folder that is a file, a save that another user owns. Each run goes on to its end, and every
// line of its log that says a file or folder is unreadable, not writable, cannot be had or
// failed gives the system's reason for it; each case has the lines that say what it lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::count_of;
using zarn::testing::Outcome;
using zarn::testing::quote;

// Far above a run of the title, even on a loaded machine.
constexpr int kRunLimitSeconds = 300;
const char* const kTitleEnd = "ZTTE01 test title: end\n";
// The words of a line that says a file or folder could not be used.
const char* const kRefusalWords[] = {"unreadable", "not readable", "not writable", "cannot", "could not", "failed"};

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether `line` holds the text of one of the system's errors ("Permission denied").
bool gives_system_reason(const std::string& line) {
  for (int code = 1; code < 134; ++code) {
    const std::string text = std::strerror(code);
    if (text.rfind("Unknown error", 0) != 0 && line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The lines of `log` that say something could not be used without the system's reason. SDL
// words its own failures (an input subsystem that does not start): their reason is SDL's.
std::vector<std::string> unexplained_refusals(const std::string& log) {
  std::vector<std::string> found;
  for (const std::string& line : zarn::testing::lines_of(log)) {
    const std::string words = lower(line);
    bool refusal = false;
    for (const char* word : kRefusalWords) refusal |= words.find(word) != std::string::npos;
    if (refusal && !gives_system_reason(line) &&
        line.find("Failed to initialize SDL subsystems: ") == std::string::npos)
      found.push_back(line);
  }
  return found;
}

// A title run in a clean environment: `vars` (NAME='value' words) added, `prefix` (words that
// run a command in changed circumstances, ending in a blank) before the program.
Outcome run_title(const std::string& scratch, const std::string& vars, const std::string& prefix = "") {
  return zarn::testing::run_clean("VK_ICD_FILENAMES=" + quote(zarn::testing::env("VK_ICD_FILENAMES")) + " " + vars,
                                  prefix + zarn::testing::title_on_cycle_clock(kRunLimitSeconds), scratch);
}

// The settings of a run that draws on lavapipe (EFB captures need a real device) and records
// its sound, as the run command does: the WAV file and the captures in `folder`.
std::string drawn_and_recorded(const std::string& folder) {
  return "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND=vulkan ZARN_AUDIO_WAV=" + quote(folder + "/audio.wav") +
         " ZARN_CAPTURE_DIR=" + quote(folder + "/frames") + " ZARN_CAPTURE_FRAMES=1,2,46,91 ";
}

void expect_ended_with_every_refusal_explained(const Outcome& r) {
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(kTitleEnd), std::string::npos) << r.out;
  for (const std::string& line : unexplained_refusals(r.err)) ADD_FAILURE() << "no reason given: " << line;
}

// The limits around those of the run command's own runs, where the descriptors run out at each
// step of the start in turn (the graphics library, the caches, controls.ini, the card's folder,
// SDL's input, the captures): a run that cannot start says why (no graphics library: exit 1);
// every other one ends well, and says why each thing it lost was lost.
TEST(RefusedFiles, AtLowOpenFileLimitsEachLossGivesItsReason) {
  int limited = 0;
  for (int limit = 12; limit <= 20; ++limit) {
    SCOPED_TRACE("open-file limit " + std::to_string(limit));
    zarn::testing::TempFolder tmp;
    const Outcome r =
        run_title(tmp.path(), "ZARN_USER_DIR=" + quote(tmp.path() + "/user") + " " + drawn_and_recorded(tmp.path()),
                  "prlimit --nofile=" + std::to_string(limit) + " ");
    if (r.code == 1) {
      const std::vector<std::string> fatal = zarn::testing::lines_starting(r.err, "zarn: fatal error: ");
      ASSERT_EQ(fatal.size(), 1u) << r.err;
      EXPECT_NE(fatal[0].find("(Too many open files)"), std::string::npos) << fatal[0];
      for (const std::string& line : unexplained_refusals(r.err)) ADD_FAILURE() << "no reason given: " << line;
      continue;
    }
    expect_ended_with_every_refusal_explained(r);
    limited += count_of(r.err, "Too many open files") > 0;
    // The folder is there and readable: only the descriptor was missing.
    EXPECT_EQ(count_of(r.err, "unreadable"), 0) << r.err;
  }
  EXPECT_GT(limited, 0) << "no run that went on met its limit: the test proves nothing";
}

struct Refusal {
  const char* what;
  // Makes the circumstances in `tmp` and returns the run's variables and command prefix; false
  // when they cannot be made here (the run is skipped).
  std::function<bool(const std::string& tmp, std::string* vars, std::string* prefix)> make;
  std::vector<std::string> lines;  // each in the log once; TMP stands for the case's folder
};

std::string with_folder(std::string text, const std::string& tmp) {
  for (size_t at; (at = text.find("TMP")) != std::string::npos;) text.replace(at, 3, tmp);
  return text;
}

// A .gci file of the title's size (one block), of no game in particular: a save to refuse.
void put_save(const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(64 + 8192, '\0'); }

TEST(RefusedFiles, EachRefusedFileOrFolderIsSaidWithTheSystemsReason) {
  const bool root = geteuid() == 0;
  const Refusal cases[] = {
      {"a read-only user folder",
       [](const std::string& tmp, std::string* vars, std::string* prefix) {
         fs::create_directory(tmp + "/user");
         fs::permissions(tmp + "/user", fs::perms::owner_read | fs::perms::owner_exec);
         *vars = "ZARN_USER_DIR=" + quote(tmp + "/user");
         *prefix = zarn::testing::bound_by_permissions();
         return true;
       },
       {"[platform] input: TMP/user/controls.ini: not read: default values; cannot write the default file "
        "(Permission denied): default values\n",
        "[platform] WARNING: saves cannot be kept: the save folder TMP/user/saves/: not writable (Permission denied)\n",
        "[platform] card: folder TMP/user/saves/ unusable: not writable (Permission denied)\n"}},
      {"a save that another user owns and keeps to himself",
       [root](const std::string& tmp, std::string* vars, std::string* prefix) {
         fs::create_directories(tmp + "/user/saves");
         const std::string save = tmp + "/user/saves/01-ZTTE-ztte_save.gci";
         put_save(save);
         fs::permissions(save, fs::perms::owner_read | fs::perms::owner_write);
         // Nobody's, or else the user's own, which he may not read.
         if (root && ::chown(save.c_str(), 65534, 65534) != 0) return false;
         if (!root) fs::permissions(save, fs::perms::none);
         *vars = "ZARN_USER_DIR=" + quote(tmp + "/user");
         *prefix = zarn::testing::bound_by_permissions();
         return true;
       },
       {"[platform] card: 01-ZTTE-ztte_save.gci ignored: not readable (Permission denied)\n"}},
      // The user folder and a folder for the sound, each a disk of its own in a mount namespace of
      // the run: the first full from the start, the second once the recording has grown a little.
      {"a full user folder, and a recording that fills its disk",
       [root](const std::string& tmp, std::string* vars, std::string* prefix) {
         if (!root) return false;
         fs::create_directory(tmp + "/user");
         fs::create_directory(tmp + "/sound");
         const std::string user = quote(tmp + "/user"), sound = quote(tmp + "/sound");
         *vars = "ZARN_USER_DIR=" + user + " " + drawn_and_recorded(tmp + "/sound") +
                 "ZARN_CAPTURE_DIR=" + quote(tmp + "/user/frames");
         const std::string mounts = "mount -t tmpfs -o size=64k tmpfs " + user +
                                    " && mount -t tmpfs -o size=128k tmpfs " + sound + " && mkdir " +
                                    quote(tmp + "/user/frames") + " && { head -c 1048576 /dev/zero >" +
                                    quote(tmp + "/user/filler") + " 2>/dev/null; true; } && exec \"$@\"";
         *prefix = "unshare --mount --propagation private sh -c " + quote(mounts) + " sh ";
         return true;
       },
       {"[platform] input: TMP/user/controls.ini: not read: default values; cannot write the default file (No "
        "space left on device): default values\n",
        "[platform] save: safe write of TMP/user/saves/01-ZTTE-ztte_save.gci failed (writing the temporary file, error "
        "28: No space left on device): previous file unchanged\n",
        "[vi] EFB capture: cannot write TMP/user/frames/capture_img000001.png (cannot write "
        "TMP/user/frames/capture_img000001.png.tmp: No space left on device)\n",
        "[platform] WAV: cannot write TMP/sound/audio.wav: No space left on device, recording stopped at "}},
      {"an XDG data folder that is a file",
       [](const std::string& tmp, std::string* vars, std::string*) {
         std::ofstream(tmp + "/file") << "x";
         *vars = "XDG_DATA_HOME=" + quote(tmp + "/file") + " ZARN_CAPTURE_DIR=" + quote(tmp + "/file/frames") +
                 " ZARN_CAPTURE_FRAMES=1";
         return true;
       },
       {"[platform] WARNING: user folder unavailable (cannot create TMP/file/Tamblin PC/Tamblin/: Not a directory): "
        "default settings\n",
        "[platform] WARNING: saves cannot be kept: there is no folder for saves (no user folder: cannot create "
        "TMP/file/Tamblin PC/Tamblin/: Not a directory)\n",
        "warning: cannot create the screenshot folder TMP/file/frames (Not a directory)\n"}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    zarn::testing::TempFolder tmp;
    std::string vars, prefix;
    if (!c.make(tmp.path(), &vars, &prefix)) {
      std::printf("skipped (cannot be made here): %s\n", c.what);
      continue;
    }
    const Outcome r = run_title(tmp.path(), vars, prefix);
    expect_ended_with_every_refusal_explained(r);
    for (const std::string& line : c.lines)
      EXPECT_EQ(count_of(r.err, with_folder(line, tmp.path())), 1) << line << r.err;
    // Permissions restored, so that the folder goes.
    std::error_code ignored;
    fs::permissions(tmp.path() + "/user", fs::perms::owner_all, ignored);
  }
}

}  // namespace
