// One tamblin per user folder, on real processes of the test title: a second run started while
// the first plays ends at once with exit code 1 and the message that names the folder (escaped)
// and the first run's process id, and touches nothing in the folder, while the first plays to
// its end with its saves whole; a run killed with SIGKILL leaves the folder free for the next;
// a lock file that cannot be had stops no run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/background_run.h"
#include "host/testing/forged_text.h"
#include "host/testing/title_constants.h"
#include "portable/file_lock.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::be32;
using zarn::testing::bytes_of;
using zarn::testing::Outcome;
using zarn::testing::quote;
using zarn::testing::required_env;
using zarn::testing::slurp;

using zarn::testing::kTitleRunLimitSeconds;
constexpr const char* kSave = zarn::testing::kTitleSave;
constexpr const char* kGameFile = zarn::testing::kTitleGameFile;
constexpr size_t kGciBytes = 64 + 8192;
constexpr char kBusy[] = "Another copy of Tamblin! is already running with this user folder";

// The title on the cycle clock (it ends within a second or two) on the user folder `user`.
Outcome run_title(const std::string& user, const std::string& scratch) {
  return zarn::testing::run_clean("ZARN_USER_DIR=" + quote(user),
                                  zarn::testing::title_on_cycle_clock(kTitleRunLimitSeconds), scratch);
}

// The title paced on real time (it plays for seconds) on the user folder `user`, in the background.
class PlayingTitle : public zarn::testing::BackgroundRun {
 public:
  PlayingTitle(const std::string& user, const std::string& folder)
      : BackgroundRun(required_env("TAMBLIN"), "--disc " + quote(required_env("TITLE_DISC")), folder,
                      "ZARN_USER_DIR=" + quote(user)) {}
};

// Every file and folder under `top` with its bytes (files) and its modification time: a file
// created and removed again in a folder changes the folder's time.
std::map<std::string, std::pair<std::string, int64_t>> snapshot(const fs::path& top) {
  std::map<std::string, std::pair<std::string, int64_t>> entries;
  const auto add = [&](const fs::path& p) {
    const std::string bytes = fs::is_regular_file(p) ? slurp(p.string()) : std::string("<folder>");
    entries[fs::relative(p, top).string()] = {bytes, fs::last_write_time(p).time_since_epoch().count()};
  };
  add(top);
  for (const auto& e : fs::recursive_directory_iterator(top)) add(e.path());
  return entries;
}


// While a run plays, a second one on its user folder (from another folder of its own, as a
// double click starts it) ends at once, before the card or the settings: no line of them. The
// first plays to its end and keeps both of its saves whole.
TEST(UserFolderLock, ASecondRunEndsAtOnceAndTheFirstSavesWhole) {
  zarn::testing::TempFolder tmp;
  const std::string user = tmp / "user";
  fs::create_directories(tmp / "first");
  fs::create_directories(tmp / "second");
  PlayingTitle first(user, tmp / "first");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.wait_for("hardware connected")) << first.err();
  ASSERT_FALSE(first.ended()) << "the first run must still play: " << first.err();
  EXPECT_EQ(slurp(user + "/tamblin.lock"), std::to_string(first.pid()) + "\n");

  const Outcome second = run_title(user, tmp / "second");
  EXPECT_EQ(second.code, 1) << second.err;
  EXPECT_NE(second.err.find(std::string("zarn: fatal error: Tamblin! cannot start: ") + kBusy + " (process " +
                            std::to_string(first.pid()) + "): " + user + "/ Only one copy at a time"),
            std::string::npos)
      << second.err;
  for (const char* untouched : {"save folder:", "card:", "controls.ini", "orphan"})
    EXPECT_EQ(second.err.find(untouched), std::string::npos) << untouched << "\n" << second.err;
  EXPECT_EQ(second.out.find("ZTTE01 test title: start"), std::string::npos) << second.out;

  ASSERT_TRUE(first.wait_end()) << first.err();
  ASSERT_TRUE(WIFEXITED(first.status())) << first.err();
  EXPECT_EQ(WEXITSTATUS(first.status()), 0) << first.err();
  const std::string err = first.err();
  EXPECT_EQ(err.find("orphan temporary file deleted"), std::string::npos) << err;
  EXPECT_EQ(err.find("safe write of"), std::string::npos) << err;
  EXPECT_NE(first.out().find("card: saved run 1: 0\n"), std::string::npos) << first.out();
  const std::vector<uint8_t> save = bytes_of(fs::path(user) / "saves" / kSave);
  ASSERT_EQ(save.size(), kGciBytes);
  EXPECT_EQ(std::string(save.begin() + 64, save.begin() + 68), "ZTTS");
  EXPECT_EQ(be32(save, 68), 1u) << "run";
  EXPECT_EQ(bytes_of(fs::path(user) / "saves" / kGameFile).size(), kGciBytes);
  EXPECT_FALSE(fs::exists(fs::path(user) / "saves" / (std::string(kSave) + ".tmp")));
}

// A folder held by another process (here the test's own lock): the run ends with the fatal
// error, its dialog described (logged, an automated launch), the folder's name escaped; not a
// byte, file or folder time in the folder changes, and the interrupted write's leftover stays.
// Once the lock is gone, a run takes the folder and only then removes the leftover.
TEST(UserFolderLock, ARunFindingTheFolderHeldTouchesNothingInIt) {
  zarn::testing::TempFolder tmp;
  const fs::path user = fs::path(tmp.path()) / ("user" + zarn::testing::kForged);
  const fs::path leftover = user / "saves" / (std::string(kSave) + ".tmp");
  fs::create_directories(user / "saves");
  zarn::testing::write_file(leftover.string(), std::vector<uint8_t>(100, 0x5A));
  Outcome r;
  {
    const zarn::sys::FileLock held = zarn::sys::FileLock::take(user / "tamblin.lock");
    ASSERT_EQ(held.state(), zarn::sys::FileLock::State::held);
    const auto before = snapshot(user);
    r = run_title(user.string(), tmp.path());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(snapshot(user), before);
  }
  const std::string shown = tmp.path() + "/user" + zarn::testing::kForgedShown + "/";
  EXPECT_NE(r.err.find(std::string("zarn: fatal error: Tamblin! cannot start: ") + kBusy + " (process " +
                       std::to_string(getpid()) + "): " + shown + " Only one copy at a time"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zarn: fatal-error dialog (ZARN_FATAL_DIALOG=log, not shown; automatic mode would not show "
                       "it): title \"Tamblin! cannot start\""),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("fatal error: dialog not shown (ZARN_FATAL_DIALOG log, automated launch); exit code 1"),
            std::string::npos)
      << r.err;
  zarn::testing::expect_nothing_forged(r.err);

  const Outcome free = run_title(user.string(), tmp.path());
  EXPECT_EQ(free.code, 0) << free.err;
  EXPECT_NE(free.err.find("save: orphan temporary file deleted (interrupted write): "), std::string::npos) << free.err;
  EXPECT_FALSE(fs::exists(leftover));
}

// A run killed with SIGKILL (no clean-up at all) leaves its lock file with its process id, and
// no lock: the next run takes the folder and plays.
TEST(UserFolderLock, AKilledRunLeavesTheFolderFree) {
  zarn::testing::TempFolder tmp;
  const std::string user = tmp / "user";
  fs::create_directories(tmp / "killed");
  {
    PlayingTitle killed(user, tmp / "killed");
    ASSERT_TRUE(killed.started());
    ASSERT_TRUE(killed.wait_for("hardware connected")) << killed.err();
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.wait_end());
    ASSERT_TRUE(WIFSIGNALED(killed.status())) << killed.err();
    EXPECT_EQ(slurp(user + "/tamblin.lock"), std::to_string(killed.pid()) + "\n");
  }
  const Outcome next = run_title(user, tmp.path());
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.err.find(kBusy), std::string::npos) << next.err;
  EXPECT_NE(next.out.find("ZTTE01 test title: start"), std::string::npos) << next.out;
}

// A lock file that cannot be had (a FIFO, which must not make the start wait for a writer; a
// link, which is never followed) stops no run: one warning says so, and the title plays.
TEST(UserFolderLock, ALockFileThatCannotBeHadWarnsAndThePlayGoesOn) {
  const struct {
    const char* what;
    void (*make)(const fs::path& lock, const fs::path& other);
    const char* problem;
  } cases[] = {
      {"FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
       "not a regular file (a FIFO)"},
      {"link", [](const fs::path& lock, const fs::path& other) { fs::create_symlink(other, lock); },
       "not a regular file (a symbolic link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zarn::testing::TempFolder tmp;
    const fs::path user = fs::path(tmp.path()) / "user", other = fs::path(tmp.path()) / "other";
    fs::create_directories(user);
    zarn::testing::write_file(other.string(), {'k', 'e', 'p', 't'});
    c.make(user / "tamblin.lock", other);
    const Outcome r = run_title(user.string(), tmp.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(zarn::testing::count_of(r.err, "WARNING: user folder not locked: " + (user / "tamblin.lock").string() +
                                                 " " + c.problem +
                                                 "; a second tamblin started on this folder is not stopped\n"),
              1)
        << r.err;
    EXPECT_NE(r.out.find("card: saved run 1: 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(other.string()), "kept");
  }
}

}  // namespace
