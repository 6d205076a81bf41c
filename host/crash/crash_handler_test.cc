// The crash handler end to end, in a small program that installs it (testing/crash_fixture.cc):
// one report per crash with its cause, fault and files, one report for two simultaneous faults,
// a fault that holds the dynamic loader's lock, a fault in a library loaded later, the
// requester's way out when the reporter is stuck, the cut report after a fault in the writer,
// the recurrence of a signature, and a hang report from the watchdog with the other threads'
// stacks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "host/crash/dump_file.h"
#include "host/crash/testing/report_listing.h"
#include "host/run_program.h"
#include "portable/testing/temp_dir.h"
#include "runtime/cpu/cpu_context.h"

namespace fs = std::filesystem;
using zarn::testing::report_base;
using zarn::testing::report_files;
using zarn::testing::TempDir;

namespace {

struct FixtureRun {
  int signal = 0;  // the signal that ended the fixture, 0 when it exited
  int code = -1;
  std::string err;
};

// Runs the fixture in `mode` with `place` choosing the report folder (NAME=value words) and
// its stderr in the folder `dir`; `vars` are more NAME=value words.
FixtureRun run_fixture_with(const std::string& mode, const std::string& dir, const std::string& place,
                            const std::string& vars) {
  const std::string err = dir + "/stderr-" + mode + ".txt";
  const std::string line = "env -i PATH=/usr/bin:/bin HOME=/home/ann USER=ann " + place + " " + vars + " " +
                           zarn::testing::quote(zarn::testing::env("CRASH_FIXTURE")) + " " + mode + " 2>" +
                           zarn::testing::quote(err) + " >/dev/null";
  // The shell reports a child killed by signal N as exit status 128 + N.
  const int status = std::system(("sh -c " + zarn::testing::quote(line + "; exit $?")).c_str());
  FixtureRun r;
  const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (exit > 128) r.signal = exit - 128;
  else r.code = exit;
  r.err = zarn::testing::slurp(err);
  return r;
}

// The fixture with reports going to `folder` (inside the test's folder).
FixtureRun run_fixture(const std::string& mode, const std::string& folder, const std::string& vars = "") {
  return run_fixture_with(mode, fs::path(folder).parent_path().string(), "ZARN_CRASH_DIR=" + zarn::testing::quote(folder),
                          vars);
}

}  // namespace

TEST(CrashHandler, AFaultOfTheGameThreadGivesOneReportWithItsFilesAndClosingLine) {
  TempDir dir("crash-write");
  const std::string folder = dir / "reports";
  const FixtureRun r = run_fixture("write", folder);
  EXPECT_EQ(r.signal, SIGSEGV);
  const auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 1u) << r.err;
  const std::string text = zarn::testing::slurp(found[0].string());
  EXPECT_NE(text.find("== zarn crash report\n"), std::string::npos);
  EXPECT_NE(text.find("cause: unhandled exception\n"), std::string::npos);
  EXPECT_NE(text.find("signal 11 (segmentation fault), code 1 (address not mapped)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("write of address 0x0000000000000000\n"), std::string::npos);
  EXPECT_NE(text.find("(game thread)"), std::string::npos);
  EXPECT_NE(text.find("pc  80003100"), std::string::npos);
  EXPECT_NE(text.find("host call stack (raw unwind, module + offset):\n    #0 "), std::string::npos);
  EXPECT_NE(text.find("recurrence: first crash with this signature in this folder\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("signature unhandled exception\\|000B0001\\|crash_fixture\\+0x[0-9A-F]+\\|80003100\n")));
  EXPECT_NE(text.find("fault_now()+0x"), std::string::npos) << "function names from the symbol table";
  EXPECT_NE(text.find("== end of report\n"), std::string::npos);
  // Paths are redacted: the report folder keeps only its last component.
  EXPECT_NE(text.find("report folder: <path>/\n"), std::string::npos) << text.substr(text.find("== Environment"));

  const std::string base = report_base(found[0]);
  EXPECT_EQ(fs::file_size(base + "-guest-ram.bin"), uintmax_t(zarn::cpu::kConsoleRamSize));
  std::ifstream ram(base + "-guest-ram.bin", std::ios::binary);
  EXPECT_EQ(ram.get(), 0x5A);
  const std::string dump = zarn::testing::slurp(base + ".dmp");
  ASSERT_GE(dump.size(), sizeof zarn::platform::kDumpMagic + sizeof(zarn::platform::DumpRecordHeader));
  EXPECT_EQ(dump.compare(0, 8, std::string(zarn::platform::kDumpMagic, 8)), 0);
  // Walk the records: a process record, the faulting thread with its stack, maps, modules, comment.
  bool faulting = false, maps = false, comment = false;
  for (size_t at = 8; at + sizeof(zarn::platform::DumpRecordHeader) <= dump.size();) {
    zarn::platform::DumpRecordHeader h;
    std::memcpy(&h, dump.data() + at, sizeof h);
    at += sizeof h;
    ASSERT_LE(h.length, dump.size() - at);
    if (h.type == zarn::platform::kDumpThread) {
      zarn::platform::DumpThread t;
      std::memcpy(&t, dump.data() + at, sizeof t);
      EXPECT_EQ(h.length, sizeof t + t.stack_length);
      if (t.flags & zarn::platform::kDumpFaultingThread) faulting = t.stack_length > 0;
    }
    if (h.type == zarn::platform::kDumpMaps) maps = dump.find("[stack]", at) < at + h.length;
    if (h.type == zarn::platform::kDumpComment) comment = h.length > 0 && dump[at + h.length - 1] == 0;
    at += h.length;
  }
  EXPECT_TRUE(faulting && maps && comment);
  EXPECT_NE(r.err.find("zarn: crash report written: " + base + ".txt (.dmp, -guest-ram.bin)\n"), std::string::npos) << r.err;
  EXPECT_NE(zarn::testing::slurp(folder + "/crash-signatures.txt").find("unhandled exception|000B0001|"), std::string::npos);
}

// A thread that faults while it holds the dynamic loader's lock (inside dlopen, or here in a
// dl_iterate_phdr callback) never lets it go: the report takes nothing that waits for it (the
// unwinder finds the frame descriptions without the loader's list) and is written whole.
TEST(CrashHandler, AFaultThatHoldsTheLoadersLockIsReportedWhole) {
  TempDir dir("crash-loader-lock");
  const std::string folder = dir / "reports";
  const FixtureRun r = run_fixture("loaderlock", folder);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(r.err.find("report incomplete"), std::string::npos) << r.err;
  const auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 1u) << r.err;
  const std::string text = zarn::testing::slurp(found[0].string());
  // Unwound through libc's dl_iterate_phdr to the fixture's main.
  EXPECT_TRUE(std::regex_search(text, std::regex("raw unwind[^=]*\n    #[0-9]+ +[0-9A-F]{16} libc\\.so\\.6\\+0x[0-9A-F]+\n"
                                                 "    #[0-9]+ +[0-9A-F]{16} crash_fixture\\+0x")))
      << text.substr(0, 1500);
  EXPECT_NE(text.find("(main+0x"), std::string::npos) << text;
  EXPECT_NE(text.find("== end of report\n"), std::string::npos);
  const std::string base = report_base(found[0]);
  EXPECT_TRUE(fs::exists(base + ".dmp"));
  EXPECT_NE(r.err.find("zarn: crash report written: " + base + ".txt (.dmp, -guest-ram.bin)\n"), std::string::npos)
      << r.err;
}

// A library loaded after the installation holds the fault: its address is named by the library
// and the stack is unwound through it to the fixture.
TEST(CrashHandler, AFaultInALibraryLoadedLaterIsNamedByIt) {
  TempDir dir("crash-late-library");
  const std::string folder = dir / "reports";
  const std::string library = zarn::testing::env("CRASH_LATE_LIBRARY");
  const FixtureRun r = run_fixture("latelibrary", folder, "CRASH_LATE_LIBRARY=" + zarn::testing::quote(library));
  EXPECT_EQ(r.signal, SIGSEGV) << r.err;
  const auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 1u) << r.err;
  const std::string text = zarn::testing::slurp(found[0].string());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\nat 0x[0-9a-f]+ = libcrash_late_library\.so\+0x[0-9A-F]+\n)")))
      << text.substr(0, 1500);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(raw unwind[^=]*\n)"
                                                 R"(    #0 +[0-9A-F]{16} libcrash_late_library\.so\+0x[0-9A-F]+\n)"
                                                 R"(    #1 +[0-9A-F]{16} crash_fixture\+0x)")))
      << text.substr(0, 1500);
}

TEST(CrashHandler, TwoSimultaneousFaultsGiveOneReport) {
  TempDir dir("crash-two");
  const std::string folder = dir / "reports";
  const FixtureRun r = run_fixture("two", folder);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(report_files(folder, "crash-").size(), 1u) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "report written"), 1) << r.err;
  const std::string text = zarn::testing::slurp(report_files(folder, "crash-")[0].string());
  // The other racer is recorded among the threads (parked in its own handler or unavailable).
  EXPECT_NE(text.find("(faulting thread, see above)"), std::string::npos);
  EXPECT_NE(text.find("the game thread was not the faulting thread"), std::string::npos);
}

TEST(CrashHandler, ASecondIdenticalCrashNamesTheFirst) {
  TempDir dir("crash-again");
  const std::string folder = dir / "reports";
  run_fixture("write", folder);
  const auto first = report_files(folder, "crash-");
  ASSERT_EQ(first.size(), 1u);
  // Reports are named by the second: wait for the next one so the names sort in order.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  run_fixture("write", folder);
  const auto both = report_files(folder, "crash-");
  ASSERT_EQ(both.size(), 2u);
  const std::string second = zarn::testing::slurp(both[1].string());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(second, m, std::regex("recurrence: same signature as the crash of (\\S+ \\S+) \\(1 earlier crash with this signature in this folder\\)\n"))) << second;
  const std::string first_text = zarn::testing::slurp(both[0].string());
  EXPECT_NE(first_text.find("time " + m[1].str() + ","), std::string::npos);
}

// Without a folder of its own a run reports into the shared temporary folder ($TMPDIR, here the
// test's own), made by the first report: that first crash's signature is kept like any other,
// and the reports of other runs there are never pruned.
TEST(CrashHandler, TheDefaultTemporaryFolderKeepsTheFirstSignatureAndOtherRunsReports) {
  TempDir dir("crash-default");
  const std::string folder = dir / "zarn-crashes";
  const std::string place = "TMPDIR=" + zarn::testing::quote(dir.path());
  FixtureRun r = run_fixture_with("write", dir.path(), place, "");
  EXPECT_EQ(r.signal, SIGSEGV);
  const auto first = report_files(folder, "crash-");
  ASSERT_EQ(first.size(), 1u) << r.err;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(zarn::testing::slurp(folder + "/crash-signatures.txt").find("unhandled exception|000B0001|"),
            std::string::npos)
      << r.err;
  // Seven older reports of other runs, which retention in a folder of one's own would cut to five.
  for (int i = 1; i <= 7; ++i) {
    const std::string base = folder + "/crash-2026010" + std::to_string(i) + "-120000-42";
    for (const char* companion : {".txt", ".dmp"}) std::ofstream(base + companion) << "x";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a name of its own second
  r = run_fixture_with("write", dir.path(), place, "");
  EXPECT_EQ(r.signal, SIGSEGV);
  const auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 9u) << r.err;
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(fs::exists(folder + "/crash-2026010" + std::to_string(i) + "-120000-42.dmp"));
  std::string second;
  for (const fs::path& report : found)
    if (report.string().find("-120000-42.txt") == std::string::npos && report != first[0]) second = report.string();
  EXPECT_NE(zarn::testing::slurp(second).find("recurrence: same signature as the crash of "), std::string::npos);
}

TEST(CrashHandler, AStuckReporterLeavesTheRequesterWithReportIncomplete) {
  TempDir dir("crash-blocked");
  const std::string folder = dir / "reports";
  const FixtureRun r = run_fixture("blocked", folder);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_NE(r.err.find("\nzarn: report incomplete: the reporting thread was blocked here for 60 s"), std::string::npos)
      << r.err;
  // What the writer had not flushed yet still reaches standard error, redacted like the report.
  EXPECT_NE(r.err.find("ZARN_* variables:\n  ZARN_CRASH_DIR=<path>/reports\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("== Platform\nsaves in <path>/slot1\n"), std::string::npos);
  EXPECT_EQ(r.err.find("/home/ann"), std::string::npos);
  const auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(zarn::testing::slurp(found[0].string()).find("zarn: report incomplete"), std::string::npos);
}

TEST(CrashHandler, AFaultInTheWriterCutsTheReport) {
  TempDir dir("crash-cut");
  const std::string folder = dir / "reports";
  const FixtureRun r = run_fixture("spinner", folder, "ZARN_CRASH_TEST_SUSPENDED=fault");
  EXPECT_EQ(r.signal, SIGSEGV);
  const auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 1u) << r.err;
  const std::string text = zarn::testing::slurp(found[0].string());
  EXPECT_NE(text.find("zarn: report cut: the reporting thread faulted (signal 11, code 1 at "), std::string::npos) << text;
  EXPECT_NE(text.find("the process ends as usual\n"), std::string::npos);
  EXPECT_EQ(text.find("== end of report"), std::string::npos);
}

TEST(CrashHandler, AFailingSnapshotDumpAndALongSuspensionAreSaidInTheReport) {
  const struct {
    const char* vars;
    std::vector<std::string> lines;  // lines the report must hold
  } cases[] = {
      // A crash falls back on the live process when the dump from the copies fails.
      {"ZARN_CRASH_TEST_DUMP=false",
       {"minidump: written from the live process after the snapshot dump failed (", "(snapshot dump: write error 0x00000005)\n"}},
      {"ZARN_CRASH_TEST_DUMP=fault",
       {"minidump: written from the live process after the snapshot dump failed (", "(snapshot dump: fault 0x000B0001)\n"}},
      // The guard resumes the threads once the limit has passed, and the report says so.
      {"ZARN_CRASH_TEST_SUSPENDED=1500 ZARN_CRASH_SUSPEND_LIMIT=1",
       {"note: the suspension was interrupted: the threads stayed suspended more than 1000 ms", "== end of report\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vars);
    TempDir dir("crash-dump");
    const std::string folder = dir / "reports";
    const FixtureRun r = run_fixture("spinner", folder, c.vars);
    EXPECT_EQ(r.signal, SIGSEGV);
    const auto found = report_files(folder, "crash-");
    ASSERT_EQ(found.size(), 1u) << r.err;
    const std::string text = zarn::testing::slurp(found[0].string());
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The dump that stays is a whole one, never the failed attempt's "partial".
    const std::string dump = zarn::testing::slurp(report_base(found[0]) + ".dmp");
    EXPECT_EQ(dump.compare(0, 8, std::string(zarn::platform::kDumpMagic, 8)), 0);
  }
}

// Terminate's report names the exception it was called with, and the process's own limits
// beside the memory figures: a std::bad_alloc under an address-space limit happens with the
// machine's memory to spare.
TEST(CrashHandler, TerminateIsReportedWithItsCauseAndTheExceptionInFlight) {
  const struct {
    const char* mode;
    const char* exception;  // the report's exception line
    const char* limits;     // a pattern of its limits line
  } cases[] = {
      {"terminate", "exception: none (std::terminate was called without one)\n",
       R"(process limits: address space \(RLIMIT_AS\) unlimited; data \(RLIMIT_DATA\) unlimited; open files )"
       R"(\(RLIMIT_NOFILE\) \d+( \(hard \d+\))?, \d+ open\n)"},
      {"throw", "exception: std::runtime_error, what(): \"disc read failed\\x0Aat sector 12\"\n", "process limits: "},
      {"throwint", "exception: int (not a std::exception: no text)\n", "process limits: "},
      {"badalloc", "exception: std::bad_alloc, what(): \"std::bad_alloc\"\n",
       R"(process limits: address space \(RLIMIT_AS\) \d+\.\d MiB \(hard unlimited\), \d+\.\d MiB in use; )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir("crash-terminate");
    const std::string folder = dir / "reports";
    const FixtureRun r = run_fixture(c.mode, folder);
    EXPECT_EQ(r.signal, SIGABRT);
    const auto found = report_files(folder, "crash-");
    ASSERT_EQ(found.size(), 1u) << r.err;
    const std::string text = zarn::testing::slurp(found[0].string());
    EXPECT_NE(text.find("cause: std::terminate\n"), std::string::npos);
    EXPECT_NE(text.find("signal 0 (no signal), code 0 (none)\n"), std::string::npos);
    EXPECT_NE(text.find(c.exception), std::string::npos) << text.substr(0, 600);
    EXPECT_TRUE(std::regex_search(text, std::regex(c.limits))) << text.substr(0, 3000);
  }
}

// At the open-file limit the report still gets its files, from the descriptors the handler
// held back; without them it says why it has none, in the system's words, and does not call
// the folder unwritable.
TEST(CrashHandler, AtTheOpenFileLimitTheReportIsWrittenOrSaysWhyNot) {
  TempDir dir("crash-nofile");
  const std::string folder = dir / "reports";
  const std::string place =
      "ZARN_CRASH_DIR=" + zarn::testing::quote(folder) + " TMPDIR=" + zarn::testing::quote(dir.path());
  FixtureRun r = run_fixture_with("nofile", dir.path(), place, "");
  EXPECT_EQ(r.signal, SIGSEGV);
  auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 1u) << r.err;
  const std::string text = zarn::testing::slurp(found[0].string());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(; open files \(RLIMIT_NOFILE\) 32, \d+ open\n)"))) << text;
  EXPECT_NE(text.find("fault_now()+0x"), std::string::npos) << "function names from the symbol table";
  EXPECT_NE(text.find("report folder: <path>/\n"), std::string::npos);
  EXPECT_NE(r.err.find("zarn: crash report written: " + report_base(found[0]) + ".txt (.dmp, -guest-ram.bin)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(zarn::testing::slurp(folder + "/crash-signatures.txt").find("unhandled exception|000B0001|"),
            std::string::npos);

  fs::remove_all(folder);
  r = run_fixture_with("nofilebare", dir.path(), place, "");
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_TRUE(report_files(folder, "crash-").empty());
  const std::string why =
      "crash folder <path>/reports: report file not created: no file descriptor left: Too many open files (EMFILE, "
      "open-file limit 32); temporary folder <path>/zarn-crashes: folder not opened: no file descriptor left: Too "
      "many open files (EMFILE, open-file limit 32)";
  EXPECT_NE(r.err.find("report folder: (none: standard error only; " + why + ")\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nno report file (" + why + "): text report on stderr only, no minidump\n"), std::string::npos);
  EXPECT_EQ(r.err.find("not writable"), std::string::npos);
  EXPECT_EQ(r.err.find("report written"), std::string::npos);
}

// Which reports are newest is told by their sequence numbers: six older reports named (and
// stamped) in 2099 make way for this year's, at the next start as at this one.
TEST(CrashHandler, RetentionKeepsTheNewestReportsWhenTheClockWasAhead) {
  TempDir dir("crash-sequence");
  const std::string folder = dir / "reports";
  fs::create_directories(folder);
  const auto future = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 70);
  for (int i = 1; i <= 6; ++i) {
    const std::string base = folder + "/crash-2099010" + std::to_string(i) + "-120000-42";
    std::ofstream(base + ".txt") << "== zarn crash report\ntime 2099-01-0" << i << " 12:00:00, process 42, cause: "
                                 << "abort()\nreport sequence " << i << "\n";
    std::ofstream(base + ".dmp") << "x";
    fs::last_write_time(base + ".txt", future);
    fs::last_write_time(base + ".dmp", future);
  }
  const auto present = [&](int i) {
    return fs::exists(folder + "/crash-2099010" + std::to_string(i) + "-120000-42.txt");
  };
  FixtureRun r = run_fixture("write", folder);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_FALSE(present(1));
  EXPECT_FALSE(fs::exists(folder + "/crash-20990101-120000-42.dmp"));
  auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 6u) << r.err;
  const fs::path first = found[0];  // this year's name sorts before 2099
  EXPECT_NE(zarn::testing::slurp(first.string()).find(", cause: unhandled exception\nreport sequence 7\n"),
            std::string::npos);

  r = run_fixture("write", folder);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_TRUE(fs::exists(first)) << "the newest report of the last start went";
  EXPECT_FALSE(present(2));
  for (int i = 3; i <= 6; ++i) EXPECT_TRUE(present(i)) << i;
  found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 6u) << r.err;
  std::string second;
  for (const fs::path& report : found)
    if (report != first && report.string().find("-120000-42.txt") == std::string::npos) second = report.string();
  EXPECT_NE(zarn::testing::slurp(second).find("\nreport sequence 8\n"), std::string::npos) << second;
}

TEST(CrashHandler, TheWatchdogWritesAHangReportWithEveryThreadAndSeesTheGameGoOn) {
  TempDir dir("crash-hang");
  const std::string folder = dir / "reports";
  const FixtureRun r = run_fixture("hang", folder, "ZARN_WATCHDOG=2");
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(report_files(folder, "crash-").size(), 0u);
  const auto found = report_files(folder, "hang-");
  ASSERT_EQ(found.size(), 1u) << r.err;
  const std::string text = zarn::testing::slurp(found[0].string());
  EXPECT_NE(text.find("== zarn hang report\n"), std::string::npos);
  EXPECT_NE(text.find("no exception: the game loop made no progress for 2 s (ZARN_WATCHDOG)"), std::string::npos);
  EXPECT_NE(text.find("watched thread id"), std::string::npos);
  EXPECT_EQ(text.find("\nrip "), std::string::npos) << "a hang has no fault registers";
  EXPECT_EQ(text.find("\nsignature "), std::string::npos);
  EXPECT_NE(text.find("(not suspended: suspension guard)"), std::string::npos);
  EXPECT_NE(text.find("(not suspended: watchdog)"), std::string::npos);
  // The spinning thread was parked and unwound from the copy of its stack.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("thread \\d+ \"fixture spin\"\n    rsp [0-9A-F]{16}\n    #0  [0-9A-F]{16} crash_fixture\\+0x[0-9A-F]+\n    #1 "))) << text;
  EXPECT_NE(text.find("guest time"), std::string::npos);
  EXPECT_NE(text.find("minidump: written from the thread snapshot"), std::string::npos);
  EXPECT_TRUE(fs::exists(report_base(found[0]) + ".dmp"));
  EXPECT_FALSE(fs::exists(report_base(found[0]) + "-guest-ram.bin"));
  EXPECT_NE(r.err.find("watchdog: no progress of the game loop for 2 s, writing a hang report"), std::string::npos);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("watchdog: the game loop progresses again after [2-9] s")));
}

// The game loop moves again while the hang report is being written (its platform section runs
// before the minidump): the threads were copied during the hang, but a dump now would show a
// running game, so the report stays text only and says why.
TEST(CrashHandler, AHangReportWritesNoMinidumpOnceTheGameLoopProgressedAgain) {
  TempDir dir("crash-resumed");
  const std::string folder = dir / "reports";
  const FixtureRun r = run_fixture("resumed", folder, "ZARN_WATCHDOG=2");
  EXPECT_EQ(r.code, 0) << r.err;
  const auto found = report_files(folder, "hang-");
  ASSERT_EQ(found.size(), 1u) << r.err;
  const std::string text = zarn::testing::slurp(found[0].string());
  EXPECT_NE(text.find("the game loop moved on\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nminidump: not written (the game loop progressed again while this report was written: the "
                      "dump would not show the hang)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("minidump: written"), std::string::npos);
  EXPECT_FALSE(fs::exists(report_base(found[0]) + ".dmp"));
  EXPECT_NE(r.err.find("hang report: no minidump (the game loop progressed again)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zarn: hang report written: "), std::string::npos);
  EXPECT_NE(r.err.find(".txt (text only)"), std::string::npos) << r.err;
}
