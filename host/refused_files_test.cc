// The test title through the real program where the system refuses the player's files: a
// read-only or a full user folder, an XDG data folder that is a file, a save that another user
// owns (few descriptors left, a low open-file limit, is title_file_limit_test's). Each run goes on
// to its end, and every line of its log that says a file or folder is unreadable, not writable,
// cannot be had or failed gives the system's reason for it; each case has the lines that say
// what it lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "host/testing/refusal_lines.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::count_of;
using zarn::testing::Outcome;
using zarn::testing::quote;

const char* const kTitleEnd = "ZTTE01 test title: end\n";

// A title run in a clean environment: `vars` (NAME='value' words) added, `prefix` (words that
// run a command in changed circumstances, ending in a blank) before the program.
Outcome run_title(const std::string& scratch, const std::string& vars, const std::string& prefix = "") {
  return zarn::testing::run_clean("VK_ICD_FILENAMES=" + quote(zarn::testing::env("VK_ICD_FILENAMES")) + " " + vars,
                                  prefix + zarn::testing::title_on_cycle_clock(zarn::testing::kTitleRunLimitSeconds), scratch);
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
  for (const std::string& line : zarn::testing::unexplained_refusals(r.err))
    ADD_FAILURE() << "no reason given: " << line;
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
