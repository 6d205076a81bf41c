// The crash handler's parts that need no dying process: redaction, the report text buffer,
// retention and signatures, file names and their fallbacks, the settings, the watchdog's
// bookkeeping, the guest snapshot and the event-ring excerpt.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/crash/crash_settings.h"
#include "host/crash/crash_state.h"
#include "host/crash/crash_tests.h"
#include "host/crash/guest_snapshot.h"
#include "host/crash/redaction.h"
#include "host/crash/report_files.h"
#include "host/crash/report_sections.h"
#include "host/crash/report_text.h"
#include "host/crash/watchdog.h"
#include "host/run_program.h"
#include "portable/testing/temp_dir.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/log/diag.h"
#include "runtime/log/log_capture.h"
#include "runtime/ppc/big_endian.h"

namespace fs = std::filesystem;
using namespace zarn::platform;
using zarn::testing::TempDir;

namespace {

std::string redacted(const std::string& text, size_t begin = 0, size_t capacity = 4096) {
  const RedactionNames names{"/home/ann", "/srv/users/ann", "ann"};
  std::string out(capacity, '\0');
  out.resize(redact(text.data(), begin, text.size(), names, out.data(), out.size()));
  return out;
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

}  // namespace

TEST(Redaction, PathsLoseTheirFoldersAndTheUserBecomesAPlaceholder) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"log at /home/ann/game/log.txt\n", "log at <path>/log.txt\n"},
      {"ab:/home/ann/y", "ab:$HOME/y"},                // ':' keeps the path rule away; the home rule applies
      {"ab:/home/annabel", "ab:/home/annabel"},        // a longer name is someone else's
      {"ab:/srv/users/ann/z", "ab:$HOME/z"},           // the home folder as links resolve it
      {"x:/home/ann/y", "<path>/y"},                   // a drive letter: a path of the other system
      {"HOME=/home/ann", "HOME=<path>/$USER"},         // the last component is the user's name
      {"see /ann now", "see /$USER now"},              // one component is no path; the name still goes
      {"x\\ann.cfg", "x\\ann.cfg"},                    // a '.' continues the name
      {"C:\\Users\\Ann\\game\\log.txt", "<path>\\log.txt"},
      {"run C:\\Program Files\\Game\\x.exe, then", "run <path>\\x.exe, then"},  // a comma and blank end it
      {"\\\\server\\share\\f", "<path>\\f"},
      {"/a/b\tc/d", "<path>/b\tc/d"},                  // a tab ends it; "c/d" continues a word
      {"1/2 and/or 3.5/4 MiB/s", "1/2 and/or 3.5/4 MiB/s"},
      {"in /tmp", "in /tmp"},
      {"/opt/a b/c d", "<path>/c d"},                  // a name with a blank goes on to its separator
      // Each path of a command line alone: an option, another path or a plain word ends one.
      {"/opt/zarn/tamblin --disc /home/ann/games/disc --clock cycles",
       "<path>/tamblin --disc <path>/disc --clock cycles"},
      {"/opt/my games/tamblin --disc=/srv/d/disc /srv/x.iso", "<path>/tamblin --disc=<path>/disc <path>/x.iso"},
      {"/srv/a.txt and /srv/b.txt", "<path>/a.txt and <path>/b.txt"},
      {"url http://host/x/y", "url http://host/x/y"},  // the scheme's ':' precedes the slashes
      {"\"/opt/zarn/tamblin\" --disc", "\"<path>/tamblin\" --disc"},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted(c.in), c.out) << c.in;
  // Only the byte right before the unflushed part is consulted.
  EXPECT_EQ(redacted("ab/c/d", 2), "/c/d");
  EXPECT_EQ(redacted(" /c/d", 1), "<path>/d");
  // The output stops at its capacity.
  EXPECT_EQ(redacted("abcdef", 0, 4), "abcd");
}

TEST(Redaction, EmptyNamesSwitchTheirRulesOff) {
  const RedactionNames none{};
  const std::string text = "ab:/home/ann and /ann ";
  std::string out(64, '\0');
  out.resize(redact(text.data(), 0, text.size(), none, out.data(), out.size()));
  EXPECT_EQ(out, text);
}

TEST(ReportText, TextPastTheEndIsDroppedAndFlushWritesOnlyWhatIsNew) {
  auto text = std::make_unique<ReportText>();
  TempDir dir("report-text");
  const int fd = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  text->start();
  text->set_file(fd);
  text->set_echo(-1);
  text->printf("path /home/ann/x/y.txt\n");
  text->flush(RedactionNames{"/home/ann", "", "ann"});
  EXPECT_EQ(zarn::testing::slurp(dir / "out.txt"), "path <path>/y.txt\n");
  const std::string chunk(4000, 'a');
  while (text->length() < kReportTextSize - 1) text->printf("%s", chunk.c_str());
  EXPECT_EQ(text->length(), kReportTextSize - 1);
  text->printf("more");
  EXPECT_EQ(text->length(), kReportTextSize - 1);
  text->flush(RedactionNames{});
  const size_t flushed = fs::file_size(dir / "out.txt");
  // One flush writes at most kRedactedSize bytes; the rest of that piece is dropped.
  EXPECT_EQ(flushed, std::string("path <path>/y.txt\n").size() + kRedactedSize);
  text->printf("dropped");
  text->flush(RedactionNames{});
  EXPECT_EQ(fs::file_size(dir / "out.txt"), flushed);
  close(fd);
}

TEST(ReportFiles, RetentionKeepsTheFiveNewestOfEachKindAndNothingElseIsTouched) {
  TempDir dir("report-prune");
  const std::string folder = dir.path() + "/";
  for (int i = 1; i <= 7; ++i) {
    const std::string base = folder + "crash-2026010" + std::to_string(i) + "-120000-42";
    touch(base + ".txt");
    touch(base + ".dmp");
    touch(base + "-guest-ram.bin");
  }
  touch(folder + "hang-20260101-120000-42.txt");
  touch(folder + "crash-signatures.txt");
  touch(folder + "crash-notes.txt");
  prune_reports(folder.c_str(), "crash-");
  for (int i = 1; i <= 7; ++i) {
    const std::string base = folder + "crash-2026010" + std::to_string(i) + "-120000-42";
    for (const char* companion : {".txt", ".dmp", "-guest-ram.bin"})
      EXPECT_EQ(fs::exists(base + companion), i > 2) << base << companion;
  }
  EXPECT_TRUE(fs::exists(folder + "hang-20260101-120000-42.txt"));
  EXPECT_TRUE(fs::exists(folder + "crash-signatures.txt"));
  EXPECT_TRUE(fs::exists(folder + "crash-notes.txt"));
}

// The clock may have been set back between two reports, so neither the names nor the time
// stamps say which is newest: the sequence number does. Reports from before the numbers (no
// sequence line) are older than every numbered one and go first, oldest name first.
TEST(ReportFiles, RetentionKeepsTheHighestSequenceNumbersWhateverNamesAndTimesSay) {
  TempDir dir("report-sequence");
  const std::string folder = dir.path() + "/";
  const struct {
    const char* base;
    int sequence;  // 0: a report from before the numbers
    bool kept;
  } reports[] = {
      {"crash-20990101-120000-1", 0, false},  // the latest names, but unnumbered: the oldest
      {"crash-20990102-120000-1", 0, false},
      {"crash-20270101-120000-7", 3, false},
      {"crash-20270101-120000-6", 4, true},
      {"crash-20260301-120000-5", 5, true},
      {"crash-20250101-120000-4", 9, true},
      {"crash-20240101-120000-3", 10, true},  // written while the clock was years behind
      {"crash-20240101-110000-2", 11, true},
  };
  // The modification times say the same as the names: the later the name, the newer the file.
  const auto now = fs::file_time_type::clock::now();
  for (const auto& r : reports) {
    std::ofstream text(folder + r.base + ".txt");
    text << "== zarn crash report\ntime 2026-01-01 00:00:00, process 1, cause: abort()\n";
    if (r.sequence) text << kSequenceLabel << r.sequence << "\n";
    text << "signal 6 (abort)\n";
    text.close();
    touch(folder + r.base + ".dmp");
    touch(folder + r.base + "-guest-ram.bin");
    int rank = 0;
    for (const auto& other : reports) rank += std::string(other.base) < r.base;
    for (const char* companion : {".txt", ".dmp", "-guest-ram.bin"})
      fs::last_write_time(folder + r.base + companion, now + std::chrono::hours(rank));
  }
  // Another kind, numbered higher: it counts for the highest number, not for the crashes kept.
  std::ofstream(folder + "hang-20200101-120000-1.txt") << "== zarn hang report\ntime x\n" << kSequenceLabel << "12\n";
  EXPECT_EQ(prune_reports(folder.c_str(), "crash-"), 11u);
  for (const auto& r : reports)
    for (const char* companion : {".txt", ".dmp", "-guest-ram.bin"})
      EXPECT_EQ(fs::exists(folder + r.base + companion), r.kept) << r.base << companion;
  EXPECT_EQ(highest_report_sequence(folder.c_str()), 12u);
  EXPECT_EQ(prune_report_folder(folder.c_str()), 12u);
  EXPECT_TRUE(fs::exists(folder + "hang-20200101-120000-1.txt"));
}

TEST(ReportFiles, TheSequenceNumberIsReadOnlyFromAWholeLineOfItsOwn) {
  const struct {
    std::string text;
    uint64_t sequence;
  } cases[] = {
      {"== zarn crash report\ntime t\nreport sequence 42\nsignal 6\n", 42},
      {"report sequence 7\n", 7},
      {"== zarn crash report\ncause: x report sequence 42\n", 0},  // not at the start of a line
      {"== zarn crash report\nreport sequence 42", 0},             // cut: it may have gone on
      {"== zarn crash report\nreport sequence \n", 0},
      {"== zarn crash report\nreport sequence 4x\n", 0},
      {"x\nreport sequence 99999999999999999999\n", 0},  // more digits than a count holds
      {"x\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sequence_in_text(c.text.data(), c.text.size()), c.sequence) << c.text;
}

TEST(ReportFiles, RecurrenceCountsExactSignaturesAndKeepsTheLatestTime) {
  const std::string tail =
      "abort()|0006FFFA|x+0x10|00000000\t2026-01-01 10:00:00\n"
      "abort()|0006FFFA|x+0x10|0000000\t2026-01-01 10:30:00\n"  // a different signature that shares a prefix
      "abort()|0006FFFA|x+0x10|00000000\t2026-01-02 11:00:00\r\n"
      "unhandled exception|000B0001|y+0x20|80003100\t2026-01-03 12:00:00\n";
  Recurrence r = find_recurrence(tail.data(), tail.size(), "abort()|0006FFFA|x+0x10|00000000");
  EXPECT_EQ(r.count, 2);
  EXPECT_STREQ(r.last_time, "2026-01-02 11:00:00");
  r = find_recurrence(tail.data(), tail.size(), "abort()|0006FFFA|x+0x10");
  EXPECT_EQ(r.count, 0);
}

// The signatures of earlier crashes are read at installation as every input file is: a FIFO or
// a folder under their name never holds the start (a FIFO waited for a writer) and is not read.
TEST(ReportFiles, ASignatureFileThatIsNoRegularFileIsNeitherWaitedOnNorRead) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a folder");
    auto s = std::make_unique<CrashHandlerState>();
    TempDir dir("report-signatures");
    const std::string folder = dir.path() + "/";
    const std::string name = folder + kSignatureFile;
    if (fifo) {
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    } else {
      fs::create_directory(name);
    }
    std::snprintf(s->crash_folder, sizeof s->crash_folder, "%s", folder.c_str());
    s->folder_fd = open_report_folder(s->crash_folder, false, false);
    ASSERT_GE(s->folder_fd, 0);
    load_crash_signatures(*s);
    EXPECT_EQ(s->signature_length, 0u);
    EXPECT_EQ(fs::status(name).type(), fifo ? fs::file_type::fifo : fs::file_type::directory);
    close(s->folder_fd);
  }
}

TEST(ReportFiles, TakenNamesGetASuffixAndAFullFolderFallsBackToTheTemporaryOne) {
  auto s = std::make_unique<CrashHandlerState>();
  TempDir dir("report-names");
  const std::string crash = dir.path() + "/crash/", temporary = dir.path() + "/tmp/";
  fs::create_directories(crash);
  std::snprintf(s->crash_folder, sizeof s->crash_folder, "%s", crash.c_str());
  std::snprintf(s->temporary_folder, sizeof s->temporary_folder, "%s", temporary.c_str());
  s->folder_fd = open_report_folder(s->crash_folder, false, false);
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  const std::string base = "crash-20260102-030405-" + std::to_string(getpid());
  char path[kBasePathMax];
  std::vector<int> fds;
  for (int i = 1; i <= 9; ++i) {
    create_report_file(*s, when, false, path, sizeof path);
    EXPECT_EQ(std::string(path), crash + base + (i == 1 ? "" : "-" + std::to_string(i)));
    fds.push_back(s->text.file());
    close(s->report_folder_fd);
  }
  create_report_file(*s, when, false, path, sizeof path);
  EXPECT_EQ(std::string(path), temporary + base);
  EXPECT_EQ(fs::status(temporary).permissions() & fs::perms::all, fs::perms::owner_all);
  fds.push_back(s->text.file());
  close(s->report_folder_fd);
  for (int fd : fds) close(fd);
  close(s->folder_fd);
}

namespace {

// A folder in which no file can be created for want of permission: read-only by its mode for
// an ordinary user, a read-only tmpfs for root (whom modes do not stop). Empty when neither
// can be had here; the mount goes with the object.
struct ReadOnlyFolder {
  std::string path;
  bool mounted = false;
  explicit ReadOnlyFolder(const std::string& at) {
    fs::create_directories(at);
    if (geteuid() != 0) {
      fs::permissions(at, fs::perms::owner_read | fs::perms::owner_exec);
      path = at;
    } else if (mount("tmpfs", at.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0) {
      mounted = true;
      path = at;
    }
  }
  ~ReadOnlyFolder() {
    if (mounted)
      umount2(path.c_str(), MNT_DETACH);
    else if (!path.empty())
      fs::permissions(path, fs::perms::owner_all);
  }
};

}  // namespace

// A report that gets no file says, for each folder tried, what failed in the system's words:
// "not writable" only where a file could not be created for want of permission.
TEST(ReportFiles, AReportWithoutAFileSaysWhyForEachFolder) {
  TempDir dir("report-failure");
  const std::string shared = dir / "tmp";  // the temporary folder, refused: others may write to it
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  const std::string refused = "temporary folder " + shared +
                              ": folder not opened: refused: not owned by this user, or "
                              "others may write to it";
  const std::string not_folder = dir / "file";
  touch(not_folder);
  const std::string full = dir / "full";
  fs::create_directories(full);
  ReadOnlyFolder read_only(dir / "ro");
  std::tm when{};
  when.tm_year = 126;
  when.tm_mday = 1;
  const std::string base = "crash-20260101-000000-" + std::to_string(getpid());
  touch(full + "/" + base + ".txt");
  for (int i = 2; i <= 9; ++i) touch(full + "/" + base + "-" + std::to_string(i) + ".txt");
  const struct {
    std::string crash_folder;
    std::string reason;  // empty: the case cannot be had here
  } cases[] = {
      {not_folder, "crash folder " + not_folder + ": folder not opened: Not a directory (ENOTDIR)"},
      {full, "crash folder " + full + ": report file not created: all 9 names of this second are taken"},
      {read_only.path, read_only.path.empty()
                           ? ""
                           : "crash folder " + read_only.path + ": report file not created: not writable: " +
                                 (geteuid() != 0 ? "Permission denied (EACCES)" : "Read-only file system (EROFS)")},
  };
  for (const auto& c : cases) {
    if (c.reason.empty()) continue;
    SCOPED_TRACE(c.crash_folder);
    auto s = std::make_unique<CrashHandlerState>();
    std::snprintf(s->crash_folder, sizeof s->crash_folder, "%s/", c.crash_folder.c_str());
    std::snprintf(s->temporary_folder, sizeof s->temporary_folder, "%s/", shared.c_str());
    s->folder_fd = open_report_folder(s->crash_folder, false, false);
    char path[kBasePathMax];
    create_report_file(*s, when, false, path, sizeof path);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(s->text.file(), -1);
    EXPECT_EQ(std::string(s->report_file_failure), c.reason + "; " + refused);
    if (s->folder_fd >= 0) close(s->folder_fd);
  }
}

TEST(ReportFiles, ATemporaryFolderThatOthersMayWriteIsRefused) {
  TempDir dir("report-shared");
  const std::string shared = dir / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  EXPECT_EQ(open_report_folder(shared.c_str(), true, true), -1);
  fs::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_EQ(open_report_folder((dir / "link").c_str(), true, true), -1);
  const int fd = open_report_folder((dir / "own").c_str(), true, true);
  EXPECT_GE(fd, 0);
  close(fd);
}

// The crash settings that a table of variables gives.
using SettingTable = std::vector<std::pair<const char*, const char*>>;
CrashSettings settings_of(SettingTable table) {
  return read_crash_settings(
      [](const char* name, void* user) -> const char* {
        for (const auto& [n, v] : *static_cast<SettingTable*>(user))
          if (std::string(n) == name) return v;
        return nullptr;
      },
      &table);
}

TEST(CrashSettings, TheVariablesFollowTheirRules) {
  EXPECT_FALSE(settings_of({{"ZARN_CRASH_HANDLER", "0x"}}).enabled);
  EXPECT_TRUE(settings_of({{"ZARN_CRASH_HANDLER", "1"}}).enabled);
  EXPECT_TRUE(settings_of({{"ZARN_CRASH_HANDLER", ""}}).enabled);
  CrashSettings c = settings_of({{"ZARN_WATCHDOG", "30"}});
  EXPECT_EQ(c.watchdog_limit, 30u);
  EXPECT_EQ(c.startup_limit, 60u);
  c = settings_of({{"ZARN_WATCHDOG", "90"}});
  EXPECT_EQ(c.watchdog_limit, 90u);
  EXPECT_EQ(c.startup_limit, 90u);
  c = settings_of({{"ZARN_WATCHDOG", "0"}, {"ZARN_WATCHDOG_STARTUP", "20"}});
  EXPECT_EQ(c.watchdog_limit, 0u);
  EXPECT_EQ(settings_of({{"ZARN_CRASH_SUSPEND_LIMIT", "0"}}).suspend_limit_ms, 1000u);
  EXPECT_EQ(settings_of({{"ZARN_CRASH_SUSPEND_LIMIT", "9999"}}).suspend_limit_ms, 3600000u);
  EXPECT_EQ(settings_of({}).suspend_limit_ms, 5000u);
  EXPECT_EQ(settings_of({{"ZARN_CRASH_TEST_SUSPENDED", "HEAP"}}).suspended_test, SuspendedTest::heap);
  EXPECT_EQ(settings_of({{"ZARN_CRASH_TEST_SUSPENDED", "Fault"}}).suspended_test, SuspendedTest::fault);
  c = settings_of({{"ZARN_CRASH_TEST_SUSPENDED", "250"}});
  EXPECT_EQ(c.suspended_test, SuspendedTest::sleep);
  EXPECT_EQ(c.suspended_test_ms, 250u);
  EXPECT_EQ(settings_of({{"ZARN_CRASH_TEST_SUSPENDED", "yes"}}).suspended_test, SuspendedTest::off);
  EXPECT_EQ(settings_of({{"ZARN_CRASH_TEST_DUMP", "FALSE"}}).dump_test, DumpTest::fail);
  EXPECT_EQ(settings_of({{"ZARN_CRASH_TEST_DUMP", "1"}}).dump_test, DumpTest::off);
}

// The test switches that choose from words: any other word runs the default test, and says so.
TEST(CrashSettings, AWordThatIsNoneOfItsSettingKeepsTheDefaultWithItsLine) {
  zarn::testing::LogCapture log;
  EXPECT_EQ(settings_of({{"ZARN_CRASH_TEST_DUMP", "Fault"}}).dump_test, DumpTest::fault);
  EXPECT_EQ(settings_of({{"ZARN_CRASH_TEST_DUMP", "1"}}).dump_test, DumpTest::off);
  zarn::testing::EnvGuard hang("ZARN_CRASH_TEST_HANG", "0");
  for (const char* churn : {"loader", "Loader"}) {
    zarn::testing::EnvGuard mode("ZARN_CRASH_TEST_CHURN", churn);
    run_crash_test("hangchurn", 1, nullptr);
  }
  EXPECT_EQ(log.count("setting "), 2) << log.text();
  EXPECT_EQ(log.count("[platform] setting ZARN_CRASH_TEST_DUMP: \"1\" is not one of false, fault: no minidump test\n"),
            1);
  EXPECT_EQ(log.count("[platform] setting ZARN_CRASH_TEST_CHURN: \"Loader\" is not one of heap, loader: heap used\n"),
            1);
  EXPECT_EQ(log.count("loader churn thread started"), 1) << log.text();
  EXPECT_EQ(log.count("heap churn thread started"), 1) << log.text();
}

// A number that is no whole 32-bit decimal count keeps the default with the setting's line: a
// misspelt watchdog never switches the watchdog off (as "0" would), and a count past 32 bits
// never becomes a saturated or wrapped limit.
TEST(CrashSettings, ARefusedNumberKeepsTheDefaultWithItsLine) {
  zarn::testing::LogCapture log;
  for (const char* bad : {"abc", "-5", "4294967296", "30s", "99999999999999999999999999999999999"}) {
    SCOPED_TRACE(bad);
    const CrashSettings c = settings_of({{"ZARN_WATCHDOG", bad}, {"ZARN_WATCHDOG_STARTUP", bad},
                                         {"ZARN_CRASH_SUSPEND_LIMIT", bad}, {"ZARN_CRASH_TEST_SUSPENDED", bad}});
    EXPECT_EQ(c.watchdog_limit, 60u);
    EXPECT_EQ(c.startup_limit, 60u);
    EXPECT_EQ(c.suspend_limit_ms, 5000u);
    EXPECT_EQ(c.suspended_test, SuspendedTest::off);
  }
  EXPECT_EQ(log.count("[platform] setting ZARN_WATCHDOG: \"abc\" is not a number: 60 used\n"), 1);
  EXPECT_EQ(log.count("[platform] setting ZARN_WATCHDOG_STARTUP: \"-5\" is negative: 60 used\n"), 1);
  EXPECT_EQ(
      log.count("[platform] setting ZARN_CRASH_SUSPEND_LIMIT: \"4294967296\" is outside 0-4294967295: 5 used\n"), 1);
  EXPECT_EQ(log.count("[platform] setting ZARN_CRASH_TEST_SUSPENDED: \"30s\" is not a number: no test\n"), 1);
  EXPECT_EQ(log.count("[platform] setting ZARN_WATCHDOG: \"99999999999999999999999999999999999\" is too large: 60 "
                      "used\n"),
            1);
  // The start-up limit refused keeps the one the game-loop limit gives.
  EXPECT_EQ(settings_of({{"ZARN_WATCHDOG", "90"}, {"ZARN_WATCHDOG_STARTUP", "x"}}).startup_limit, 90u);
  EXPECT_EQ(log.count("[platform] setting ZARN_WATCHDOG_STARTUP: \"x\" is not a number: 90 used\n"), 1);
}

TEST(Watchdog, AStallIsReportedOnceAtTheLimitAndItsEndIsSaid) {
  WatchdogTracker w(60, 60);
  EXPECT_EQ(w.tick(0, 0, false).kind, WatchdogTracker::Action::none);  // nothing to watch yet
  EXPECT_EQ(w.tick(1, 5, false).kind, WatchdogTracker::Action::none);  // the first image: progress
  for (int second = 1; second < 60; ++second) ASSERT_EQ(w.tick(1, 5, false).kind, WatchdogTracker::Action::none);
  WatchdogTracker::Action a = w.tick(1, 5, false);
  EXPECT_EQ(a.kind, WatchdogTracker::Action::stalled);
  EXPECT_FALSE(a.startup);
  EXPECT_EQ(a.seconds, 60u);
  EXPECT_TRUE(a.request_report);
  EXPECT_EQ(a.seen_value, 1u);
  for (int second = 0; second < 30; ++second) ASSERT_EQ(w.tick(1, 5, false).kind, WatchdogTracker::Action::none);
  a = w.tick(2, 5, false);
  EXPECT_EQ(a.kind, WatchdogTracker::Action::progressed);
  EXPECT_EQ(a.seconds, 90u);
}

TEST(Watchdog, AfterThreeReportsAStallIsOnlySaid) {
  WatchdogTracker w(2, 60);
  for (uint64_t beat = 1; beat <= 4; ++beat) {
    w.tick(beat, 0, false);
    w.tick(beat, 0, false);
    const WatchdogTracker::Action a = w.tick(beat, 0, false);
    ASSERT_EQ(a.kind, WatchdogTracker::Action::stalled);
    EXPECT_EQ(a.request_report, beat <= kHangReportsMax) << beat;
  }
}

TEST(Watchdog, PhasesAndLimitsOfTheStartUp) {
  // A start-up limit of 0 never reports (the seconds start at 1), the game loop still does.
  WatchdogTracker w(2, 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(w.tick(0, 7, false).kind, WatchdogTracker::Action::none);
  // The switch to the game loop counts as progress even when the value happens to be equal.
  EXPECT_EQ(w.tick(7, 7, false).kind, WatchdogTracker::Action::none);
  w.tick(7, 7, false);
  EXPECT_EQ(w.tick(7, 7, false).kind, WatchdogTracker::Action::stalled);

  WatchdogTracker s(60, 2);
  s.tick(0, 3, false);
  s.tick(0, 3, false);
  const WatchdogTracker::Action a = s.tick(0, 3, false);
  EXPECT_EQ(a.kind, WatchdogTracker::Action::stalled);
  EXPECT_TRUE(a.startup);
}

TEST(Watchdog, UnderADebuggerAStallAndItsEndAreSilent) {
  WatchdogTracker w(2, 60);
  w.tick(1, 0, true);
  w.tick(1, 0, true);
  EXPECT_EQ(w.tick(1, 0, true).kind, WatchdogTracker::Action::none);
  EXPECT_EQ(w.tick(2, 0, true).kind, WatchdogTracker::Action::none);
  // The next stall without the debugger is reported as usual.
  w.tick(2, 0, false);
  EXPECT_EQ(w.tick(2, 0, false).kind, WatchdogTracker::Action::stalled);
}

namespace {

// A context over a small RAM: enough for the snapshot, which reads registers, counters, the
// history ring and guest RAM.
struct GuestFixture {
  std::unique_ptr<CpuContext> ctx = std::make_unique<CpuContext>();
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
  GuestFixture() {
    ctx->state.ram_base = ram.data();
    ctx->state.ram_size = uint32_t(ram.size());
  }
  void word(uint32_t address, uint32_t value) { zarn::be::store32(ram.data() + (address & 0xFFFF), value); }
};

}  // namespace

TEST(GuestSnapshot, TheCallStackFollowsTheBackChainWhileItStaysSane) {
  GuestFixture f;
  f.ctx->state.gpr[1] = 0x80001000;
  f.word(0x80001000, 0x80001100);
  f.word(0x80001104, 0x80003000);
  f.word(0x80001100, 0x80001200);
  f.word(0x80001204, 0x80003100);
  f.word(0x80001200, 0x80001200);  // not above the frame: the walk ends
  auto g = std::make_unique<GuestSnapshot>();
  snapshot_guest_state(f.ctx.get(), g.get());
  ASSERT_TRUE(g->valid);
  ASSERT_EQ(g->frame_count, 2u);
  EXPECT_EQ(g->frames[0].frame, 0x80001100u);
  EXPECT_EQ(g->frames[0].return_address, 0x80003000u);
  EXPECT_EQ(g->frames[1].frame, 0x80001200u);
  EXPECT_EQ(g->frames[1].return_address, 0x80003100u);
  // The uncached mirror reads the same RAM.
  f.ctx->state.gpr[1] = 0xC0001000;
  f.word(0x80001000, 0xC0001100);
  f.word(0x80001100, 0x80001100);
  snapshot_guest_state(f.ctx.get(), g.get());
  ASSERT_EQ(g->frame_count, 1u);
  EXPECT_EQ(g->frames[0].frame, 0xC0001100u);
  EXPECT_EQ(g->frames[0].return_address, 0x80003000u);
  f.word(0x80001000, 0x80001100);

  for (const uint32_t sp : {0x80001002u, 0x8000FFFEu, 0x90000000u}) {  // misaligned, last word cut, outside RAM
    f.ctx->state.gpr[1] = sp;
    snapshot_guest_state(f.ctx.get(), g.get());
    EXPECT_EQ(g->frame_count, 0u) << std::hex << sp;
  }
  f.ctx->state.gpr[1] = 0x80001000;
  f.word(0x80001000, 0x80001000 + 0x100004);  // a frame more than 1 MiB above
  snapshot_guest_state(f.ctx.get(), g.get());
  EXPECT_EQ(g->frame_count, 0u);
  snapshot_guest_state(nullptr, g.get());
  EXPECT_FALSE(g->valid);
}

TEST(GuestSnapshot, HistoryKeepsTheNewestEntriesOldestFirstAndOlderOnesAreListedTenToALine) {
  GuestFixture f;
  std::vector<uint32_t> ring(128);
  f.ctx->history = ring.data();
  f.ctx->history_mask = 127;
  for (uint32_t i = 0; i < 200; ++i) ring[i & 127] = 0x80000000 + i * 4;
  f.ctx->history_count = 200;
  auto g = std::make_unique<GuestSnapshot>();
  snapshot_guest_state(f.ctx.get(), g.get());
  EXPECT_EQ(g->history_size, 128u);
  EXPECT_EQ(g->history_available, 128u);
  ASSERT_EQ(g->history_count, 128u);
  EXPECT_EQ(g->history[0], 0x80000000u + 72 * 4);
  EXPECT_EQ(g->history[127], 0x80000000u + 199 * 4);

  auto text = std::make_unique<ReportText>();
  text->start();
  write_guest_state_section(*text, *g, f.ctx.get(), false);
  const std::string out(text->text(), text->length());
  EXPECT_NE(out.find("(the game thread was not the faulting thread: values copied while it was suspended)"),
            std::string::npos);
  EXPECT_NE(out.find("older blocks (oldest to newest, 64 of a 128-entry history, ZARN_GUEST_HISTORY):\n  80000120 "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" 80000144\n  80000148 "), std::string::npos) << "ten to a line";
  EXPECT_NE(out.find("last blocks run (oldest to newest):\n  80000220 [outside any module]\n"), std::string::npos);
  EXPECT_NE(out.find("  8000031C [outside any module]\n"), std::string::npos);

  text->start();
  write_guest_state_section(*text, *g, nullptr, true);
  EXPECT_EQ(std::string(text->text(), text->length()), "guest: no state\n");
}

TEST(EventRing, TheExcerptIsLimitedToTheEventsNotedAndAgedBeforeTheReport) {
  zarn_diag_init();
  uint64_t before = 0;
  zarn_diag_ring(nullptr, &before);
  zarn_diag_event(DiagEventKind::disc_read, 0x10, 0x20);
  zarn_diag_event(DiagEventKind::save_write, 0x30, 0x40);
  zarn_diag_event(DiagEventKind::note, 0x50, 0x60);  // written after the threads were let go
  auto text = std::make_unique<ReportText>();
  text->start();
  write_event_ring_section(*text, 1, before + 2);
  const std::string out(text->text(), text->length());
  EXPECT_NE(out.find(std::to_string(before + 2) + " events recorded, ring of 4096, last 1 shown"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" 0x30 0x40\n"), std::string::npos);
  EXPECT_EQ(out.find(" 0x50 0x60\n"), std::string::npos);
  EXPECT_EQ(out.find(" 0x10 0x20\n"), std::string::npos);
}

// The unwinder the C++ runtime throws with is libgcc's: the crash handler's libunwind, which
// exports the same entry points, must not take its place. Its unwinder finds no handler once the
// process has no descriptor left (at its open-file limit): every throw anywhere in the program
// then ended in std::terminate.
TEST(CrashLink, AnExceptionThrownWithNoDescriptorLeftIsCaught) {
  EXPECT_EXIT(
      {
        while (open("/", O_PATH | O_CLOEXEC) >= 0) {
        }
        int caught = 1;
        try {
          throw std::runtime_error("no descriptor left");
        } catch (const std::runtime_error&) {
          caught = 0;
        }
        _exit(caught);
      },
      ::testing::ExitedWithCode(0), "");
}
