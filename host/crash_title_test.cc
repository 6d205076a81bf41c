// Crash and hang reports through the real program on the test title: each crash kind that this
// system offers gives one report with its cause and files, so does a fault inside the dynamic
// loader, a second identical crash names the first, the watchdog reports a stopped game loop and
// sees it go on, and a mistyped kind never crashes the game. Main tree only: the sanitizers own the fatal signals.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/crash/testing/report_listing.h"
#include "host/run_program.h"
#include "runtime/boot/test_disc.h"

namespace fs = std::filesystem;
using zarn::testing::Outcome;
using zarn::testing::report_base;
using zarn::testing::report_files;

namespace {

// One run of the title with the reports in `folder`.
Outcome run_title(const std::string& folder, const std::string& vars, const std::string& args = "--clock cycles") {
  zarn::testing::TempFolder scratch;
  using zarn::testing::env;
  return zarn::testing::run_program(env("TAMBLIN"), "--disc " + zarn::testing::quote(env("TITLE_DISC")) + " " + args,
                                    scratch.path(), "ZARN_CRASH_DIR=" + zarn::testing::quote(folder) + " " + vars);
}

// The guest RAM size the program announces ("host RAM %u MiB").
uint64_t announced_ram(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("host RAM (\\d+) MiB")) ? std::stoull(m[1]) << 20 : 0;
}

}  // namespace

TEST(CrashTitle, EachCrashKindGivesOneReportWithItsCause) {
  const struct {
    const char* kind;
    const char* cause;
    const char* fault;  // a line of the fault's description
    bool game_thread;   // whether the game thread is the faulting one
  } kinds[] = {
      {"write", "unhandled exception", "write of address 0x0000000000000000\n", true},
      {"read", "unhandled exception", "code 128 (general protection fault)\n", true},
      {"stack", "unhandled exception", "(stack overflow)\n", true},
      {"abort", "abort()", "signal 6 (abort), code -6 (sent by the process itself)\n", true},
      {"terminate", "std::terminate", "signal 0 (no signal), code 0 (none)\n", true},
      {"purecall", "pure virtual function call", "signal 0 (no signal), code 0 (none)\n", true},
      {"thread", "unhandled exception", "write of address 0x0000000000000000\n", false},
      {"render", "unhandled exception", "write of address 0x0000000000000000\n", false},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    zarn::testing::TempFolder tmp;
    const std::string folder = tmp.path() + "/reports";
    const Outcome r = run_title(folder, std::string("ZARN_CRASH_TEST=") + k.kind + ":40");
    EXPECT_NE(r.code, 0);
    const auto found = report_files(folder, "crash-");
    ASSERT_EQ(found.size(), 1u) << r.err;
    const std::string text = zarn::testing::slurp(found[0].string());
    EXPECT_NE(text.find(std::string(", cause: ") + k.cause + "\n"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find(k.fault), std::string::npos) << text.substr(0, 400);
    const bool game = std::regex_search(text, std::regex("faulting thread id \\d+ \\(game thread\\)\n"));
    EXPECT_EQ(game, k.game_thread);
    if (!k.game_thread) {
      EXPECT_NE(text.find("(the game thread was not the faulting thread: values copied while it was suspended)"),
                std::string::npos);
    }
    EXPECT_NE(text.find("\n== Guest state"), std::string::npos);
    EXPECT_NE(text.find("\n== Platform\n"), std::string::npos);
    EXPECT_NE(text.find("== end of report\n"), std::string::npos);
    // Guest RAM is written whole, exactly the size of the game's RAM.
    const uint64_t ram = announced_ram(r.out);
    ASSERT_NE(ram, 0u) << r.out;
    EXPECT_EQ(fs::file_size(report_base(found[0]) + "-guest-ram.bin"), ram);
    EXPECT_NE(text.find("guest memory: " + std::to_string(ram) + " bytes from 0x80000000\n"), std::string::npos);
    EXPECT_NE(r.err.find("zarn: crash report written: " + report_base(found[0]) + ".txt (.dmp, -guest-ram.bin)\n"),
              std::string::npos);
  }
}

// A copy of Dawn's library whose headers pass the loader's check but whose dynamic section lies
// at an address with one bit flipped: the loader faults reading it, inside dlopen, holding its
// own lock. The report must take nothing that waits for that lock (function names of the stack,
// the unwinder's module lookup): it is written whole, dump included, and the process ends by
// the signal at once instead of after the requester's time limit.
TEST(CrashTitle, AFaultInsideTheDynamicLoaderIsReportedWhole) {
  zarn::testing::TempFolder tmp;
  const std::string library = tmp.path() + "/libwebgpu_wrapper.so";
  {
    std::string bytes = zarn::testing::slurp(zarn::testing::required_env("ZARN_DAWN_LIBRARY"));
    ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    bool flipped = false;
    for (size_t i = 0; i < eh.e_phnum && !flipped; ++i) {
      const size_t at = eh.e_phoff + i * sizeof(Elf64_Phdr);
      ASSERT_LE(at + sizeof(Elf64_Phdr), bytes.size());
      Elf64_Phdr ph;
      std::memcpy(&ph, bytes.data() + at, sizeof ph);
      if (ph.p_type != PT_DYNAMIC) continue;
      ph.p_vaddr ^= uint64_t(1) << 46;  // past the 47-bit user address space
      std::memcpy(bytes.data() + at, &ph, sizeof ph);
      flipped = true;
    }
    ASSERT_TRUE(flipped);
    std::ofstream(library, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  const std::string folder = tmp.path() + "/reports";
  const Outcome r = run_title(folder, "ZARN_DAWN_LIBRARY=" + zarn::testing::quote(library));
  EXPECT_EQ(r.code, 128 + SIGSEGV) << r.err;
  EXPECT_EQ(r.err.find("report incomplete"), std::string::npos) << r.err;
  const auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 1u) << r.err;
  const std::string text = zarn::testing::slurp(found[0].string());
  EXPECT_NE(text.find("cause: unhandled exception\n"), std::string::npos) << text.substr(0, 400);
  EXPECT_TRUE(std::regex_search(text, std::regex("\n    #[0-9]+ +[0-9A-F]{16} ld-linux-x86-64\\.so\\.2\\+0x")))
      << "the faulting thread stands in the loader";
  EXPECT_NE(text.find("\n== Host call stack of the faulting thread"), std::string::npos);
  EXPECT_NE(text.find("\n== Modules"), std::string::npos);
  EXPECT_NE(text.find("== end of report\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(report_base(found[0]) + ".dmp"));
  EXPECT_NE(r.err.find("zarn: crash report written: " + report_base(found[0]) + ".txt (.dmp"), std::string::npos)
      << r.err;
}

TEST(CrashTitle, ASecondIdenticalCrashNamesTheFirst) {
  zarn::testing::TempFolder tmp;
  const std::string folder = tmp.path() + "/reports";
  run_title(folder, "ZARN_CRASH_TEST=write:40");
  // Reports are named by the second; the next one must sort after the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  run_title(folder, "ZARN_CRASH_TEST=write:40");
  const auto found = report_files(folder, "crash-");
  ASSERT_EQ(found.size(), 2u);
  const std::string first = zarn::testing::slurp(found[0].string()), second = zarn::testing::slurp(found[1].string());
  std::smatch when, signature;
  ASSERT_TRUE(std::regex_search(first, when, std::regex("\ntime (\\S+ \\S+),")));
  ASSERT_TRUE(std::regex_search(first, signature, std::regex("\nsignature (.*)\n")));
  EXPECT_NE(second.find("recurrence: same signature as the crash of " + when[1].str() +
                        " (1 earlier crash with this signature in this folder)\n"),
            std::string::npos)
      << second.substr(second.find("== Process"), 300);
  EXPECT_NE(second.find("\nsignature " + signature[1].str() + "\n"), std::string::npos);
}

TEST(CrashTitle, TheWatchdogReportsAStoppedGameLoopAndSeesItGoOn) {
  const struct {
    const char* vars;
    const char* stopped;  // the test's own line when the game thread stops
    const char* churn;    // the churn thread that must be in the report, or null
  } hangs[] = {
      {"ZARN_CRASH_TEST=hang:30", "ZARN_CRASH_TEST: game thread stopped for 5 s\n", nullptr},
      // The report has to cope with a thread held while it loads and frees a library.
      {"ZARN_CRASH_TEST=hangchurn:30 ZARN_CRASH_TEST_CHURN=loader",
       "ZARN_CRASH_TEST: game thread stopped for 5 s, loader churn thread started\n", "zarn crash test"},
  };
  for (const auto& h : hangs) {
    SCOPED_TRACE(h.vars);
    zarn::testing::TempFolder tmp;
    const std::string folder = tmp.path() + "/reports";
    // Paced on real time, so that the rest of the title takes long enough for a watchdog tick.
    const Outcome r = run_title(folder, std::string(h.vars) + " ZARN_CRASH_TEST_HANG=5 ZARN_WATCHDOG=2", "");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(report_files(folder, "crash-").empty());
    const auto found = report_files(folder, "hang-");
    ASSERT_EQ(found.size(), 1u) << r.err;
    const std::string text = zarn::testing::slurp(found[0].string());
    EXPECT_NE(text.find("no exception: the game loop made no progress for 2 s (ZARN_WATCHDOG)"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex("watched thread id \\d+ \\(game thread\\)\n")));
    // The game thread was held while its stack was copied: it stands in the sleep of the test.
    EXPECT_TRUE(
        std::regex_search(text, std::regex("thread \\d+ \"[^\"]*\" \\(game thread\\)\n    rsp [0-9A-F]{16}\n    #0 ")));
    if (h.churn) {
      const std::regex held(std::string("thread \\d+ \"") + h.churn + "\"\n    rsp [0-9A-F]{16}\n    #0 ");
      EXPECT_TRUE(std::regex_search(text, held)) << text.substr(text.find("== Threads"), 2000);
      const std::regex resumed("ZARN_CRASH_TEST: game thread resumed \\([1-9]\\d* churn rounds\\)");
      EXPECT_TRUE(std::regex_search(r.err, resumed));
    }
    EXPECT_NE(text.find("\n== Guest state"), std::string::npos);
    EXPECT_TRUE(fs::exists(report_base(found[0]) + ".dmp"));
    EXPECT_NE(r.err.find(h.stopped), std::string::npos);
    EXPECT_NE(r.err.find("watchdog: no progress of the game loop for 2 s, writing a hang report"), std::string::npos);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("watchdog: the game loop progresses again after [2-9] s")));
  }
}

TEST(CrashTitle, AMistypedKindNeverCrashesTheGame) {
  zarn::testing::TempFolder tmp;
  const std::string folder = tmp.path() + "/reports";
  for (const char* kind : {"wrte", "heaplock"}) {
    const Outcome r = run_title(folder, std::string("ZARN_CRASH_TEST=") + kind + ":40");
    EXPECT_EQ(r.code, 0) << kind << r.err;
    EXPECT_NE(r.err.find(std::string("ZARN_CRASH_TEST: ") + (kind[0] == 'w' ? "unknown kind " : "") + kind),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("deliberate"), std::string::npos);
  }
  EXPECT_TRUE(report_files(folder, "crash-").empty());
}
