// The end of a run of the test title through the real program: the exit order with
// "FINAL REPORT", the register dump, HWCOUNT (and its file), --dump rows, the guest log and the
// sampling profile that names the translated functions, and SIGINT or SIGTERM in the game and
// in the exit sequence (headless); and in a window on a
// private Xvfb with lavapipe, ZARN_STOP_FRAME with the timing log's B, P and F lines, the
// renderer frame ended at a bound while the title makes no display copy, and a closed window
// that stops the game with reason 7.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "host/image_step.h"
#include "host/run_program.h"
#include "host/testing/background_run.h"
#include "host/testing/x11_window.h"
#include "platform/entry/testing/private_display.h"
#include "portable/testing/temp_dir.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::Outcome;
using zarn::testing::required_env;
using zarn::testing::count_of;
using zarn::testing::expect_in_order;
using zarn::testing::find_window;
using zarn::testing::send_close;
using zarn::testing::slurp;

std::string title_args() { return "--disc '" + required_env("TITLE_DISC") + "' "; }

TEST(TitleRun, ExitOrderDumpsCountsGuestLogAndSamplingProfile) {
  zarn::testing::TempFolder tmp;
  const Outcome r = zarn::testing::run_program(
      required_env("TAMBLIN"),
      // Paced (the default): seconds of host time, so the sampler sees the translated code.
      title_args() + "--dump 80000000:6 --dump 7FFFFFFC:8 --hw-count '" + tmp.path() +
          "/hw.json' --guest-log '" + tmp.path() + "/guest.txt' --host-profile",
      tmp.path());
  EXPECT_EQ(r.code, 0) << r.err;
  expect_in_order(r.out, {"Stop: stop requested\n", "pc=", "blocks=", "hardware accesses (0xCC00xxxx, EFB, other): ",
                          "last blocks (oldest to newest):\n  ", "native DVD: ", "HWCOUNT {\"format\":\"zarn-hwcount/1\"",
                          "memory 80000000 (6 bytes):\n  80000000: 5A545445 30310000\n",
                          "memory 7FFFFFFC (8 bytes):\n  7FFFFFFC: -------- 5A545445\n"});
  // The sampler ran before the disconnect and names the translated functions: their category
  // is known only from a resolved func_ name. The paced title spends well under 1% of its time
  // in them, so on a loaded machine none need reach the list of the 40 busiest functions.
  EXPECT_LT(r.out.find("host profile by sampling of the game thread: "), r.out.find("Stop: "));
  EXPECT_NE(r.out.find("\n  generated code (blocks) "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  CPU time per thread (user + kernel):\n"), std::string::npos);
  const size_t hw = r.out.find("HWCOUNT ");
  ASSERT_NE(hw, std::string::npos);
  EXPECT_EQ(slurp(tmp.path() + "/hw.json"), r.out.substr(hw + 8, r.out.find('\n', hw) - hw - 7));
  // What the game printed, in the guest log too.
  EXPECT_NE(slurp(tmp.path() + "/guest.txt").find("ZTTE01 test title: end\n"), std::string::npos);
  expect_in_order(r.err, {"FINAL REPORT t=", "hardware accesses (0xCC00xxxx) FINAL REPORT: total ",
                          "process memory FINAL REPORT: working set ", "host waits: ",
                          "exit: window and graphics shut down in ", "exit: code 0, "});
  EXPECT_EQ(count_of(r.err, "hits: (none)"), 1);
  // Headless, no renderer frame opens: every display copy is an image without a frame, none is
  // presented, and the copies still reach the host.
  const size_t gx = r.err.find("] GX: ");
  ASSERT_NE(gx, std::string::npos) << r.err;
  unsigned long long copies = 0, skipped = 0;
  const std::string line = r.err.substr(gx, r.err.find('\n', gx) - gx);
  ASSERT_EQ(std::sscanf(line.c_str() + line.find(" display lists, ") + 16, "%llu XFB copies", &copies), 1) << line;
  ASSERT_EQ(std::sscanf(line.c_str() + line.find("skipped frames "), "skipped frames %llu", &skipped), 1) << line;
  EXPECT_GT(copies, 0u) << line;
  EXPECT_EQ(skipped, copies) << line;
  EXPECT_NE(r.err.find("FINAL REPORT t="), std::string::npos);
  EXPECT_NE(r.err.find(": images 0 (+0)"), std::string::npos) << r.err;
  // Every display copy of the title follows a GXDrawDone whose finish reached the game.
  const size_t report = r.err.find("FINAL REPORT t=");
  const size_t finishes = r.err.find("draw finishes ", report);
  ASSERT_NE(finishes, std::string::npos) << r.err;
  EXPECT_GE(std::strtoull(r.err.c_str() + finishes + 14, nullptr, 10), copies) << r.err.substr(report, 300);
}

// The timeline holds the whole run when the program ends by itself: its last lines are written
// at the exit, after the game's state is gone, and a buffer freed by then (here given back to
// the system at once, as large blocks are) left the file empty. One that cannot be written is
// said once, with what its path is.
TEST(TitleRun, TheTimelineKeepsItsTailAtTheExitOrSaysWhyItCannot) {
  zarn::testing::TempFolder tmp;
  const std::string timeline = tmp.path() + "/timeline.txt";
  const Outcome r = zarn::testing::run_program(required_env("TAMBLIN"), title_args() + "--clock cycles", tmp.path(),
                                               "MALLOC_MMAP_THRESHOLD_=131072 ZARN_TIMELINE='" + timeline + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string lines = slurp(timeline);
  ASSERT_GT(std::count(lines.begin(), lines.end(), '\n'), 1000) << lines.size();
  EXPECT_EQ(lines.back(), '\n');
  EXPECT_EQ(r.err.find("timeline"), std::string::npos) << r.err;

  for (const std::string& path : {std::string("/dev/full"), tmp.path()}) {
    SCOPED_TRACE(path);
    const Outcome refused = zarn::testing::run_program(required_env("TAMBLIN"), title_args() + "--clock cycles",
                                                       tmp.path(), "ZARN_TIMELINE='" + path + "'");
    EXPECT_EQ(refused.code, 0) << refused.err;
    EXPECT_EQ(count_of(refused.err, "zarn native: cannot write the timeline " + path + " (ZARN_TIMELINE): " +
                                        (path == tmp.path() ? "not a regular file (a folder)"
                                                            : "cannot be written (No space left on device)") +
                                        "\n"),
              1)
        << refused.err;
    EXPECT_EQ(count_of(refused.err, "timeline"), 1) << refused.err;
  }
}

// Whether `line` is what a printf of `format` prints, each conversion's text kept in `groups`
// (group i at i - 1): %s any text, %X upper-case hexadecimal digits, %f a decimal number with
// its point, the other conversions decimal integers (a sign allowed); "%%" and every other
// character stand for themselves. Each conversion tries its longest text first, then shorter.
bool matches_format(std::string_view line, std::string_view format, std::vector<std::string>* groups) {
  if (format.empty()) return line.empty();
  if (format[0] != '%' || (format.size() > 1 && format[1] == '%')) {
    const size_t n = format[0] == '%' ? 2 : 1;
    return !line.empty() && line[0] == format[0] && matches_format(line.substr(1), format.substr(n), groups);
  }
  size_t end = 1;
  while (end < format.size() && std::strchr("0123456789.-l", format[end])) ++end;
  const char kind = end < format.size() ? format[end] : 'd';
  const auto digits = [](std::string_view t, bool hex) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [hex](char c) {
      return (c >= '0' && c <= '9') || (hex && c >= 'A' && c <= 'F');
    });
  };
  const auto fits = [&](std::string_view t) {
    if (kind == 's') return true;
    if (kind == 'X') return digits(t, true);
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    if (kind != 'f') return digits(t, false);
    const size_t point = t.find('.');
    return point != std::string_view::npos && digits(t.substr(0, point), false) && digits(t.substr(point + 1), false);
  };
  for (size_t n = line.size() + 1; n-- > 0;) {
    if (!fits(line.substr(0, n))) continue;
    groups->emplace_back(line.substr(0, n));
    if (matches_format(line.substr(n), format.substr(end + 1), groups)) return true;
    groups->pop_back();
  }
  return false;
}

// The native report lines the runtime main printed: from "subsystems:" up to "HWCOUNT".
std::vector<std::string> native_report_lines(const std::string& out) {
  std::vector<std::string> lines;
  bool in = false;
  for (const std::string& line : zarn::testing::lines_of(out)) {
    if (line.rfind("subsystems: ", 0) == 0) in = true;
    if (line.rfind("HWCOUNT ", 0) == 0) break;
    if (in) lines.push_back(line);
  }
  return lines;
}

struct ReportLine {
  const char* name;    // for the messages
  const char* format;  // exactly as the subsystem prints it
  int nonzero[3] = {};    // the groups that the title's run must make non-zero (0: none)
  bool optional = false;  // printed only when its counter is not 0
};

// Every line the title's build installs, in the report's order: the native OS in charge, the
// audio natives and the GX natives with their cylinder. The counters the title moves (its
// controller reads, ARAM transfers, audio DMA blocks and mails, video fields, card writes and
// draws) are not 0.
constexpr ReportLine kTitleReport[] = {
    {"subsystems", "subsystems: native: dvd pad vi cache card gx ar dsp ai; emulated: none"},
    {"interrupts", "native interrupts: %llu delivered%s", {1}},
    {"OS",
     "native OS: %llu thread switches, %llu times idle (%llu host waits), %llu OSYieldThread (%llu waits), %llu FPU "
     "switches, %llu system calls, %llu context saves and %llu context loads, %llu switches refused (nested call); %u "
     "functions replaced, missing: %s",
     {1}},
    {"alarms",
     "native alarms: %llu OSSetAlarm, %llu OSSetPeriodicAlarm, %llu cancellations, %llu firings (%llu early, %llu on an "
     "empty queue)",
     {4}},
    {"OS (system)",
     "native OS (system): masks %llu/%llu; SRAM written %llu times; ROM read %llu times; EXI probes %llu; restarts "
     "requested %llu; %u functions replaced, missing: %s",
     {6}},
    {"DVD",
     "native DVD: %llu commands (reads %llu, identifier %llu, information %llu, seeks %llu), %.1f MiB read, %llu "
     "callbacks, %llu cancellations; %u functions replaced, missing: %s",
     {1}},
    {"PAD",
     "native PAD: %llu reads (port 0: %llu), %llu resets, %llu rumble commands, %llu SI calls; enabled ports %08X; %u "
     "functions replaced, missing: %s",
     {1, 2}},
    {"ARAM",
     "native ARAM: %llu transfers (%llu to ARAM, %llu to RAM), %.1f MiB, %llu callbacks; stack 0x%08X; %u functions "
     "replaced, missing: %s",
     {1}},
    {"audio",
     "native audio: DMA %llu blocks (+%llu silent, DMA stopped), %llu buffers read, %u Hz, %llu activations; DMA "
     "interrupts %llu raised, %llu delivered (%llu callbacks already in progress, %llu without a callback, %llu on the "
     "AIInit stack); DSP: %llu mails to the DSP, %llu to the CPU (%llu lost), interrupts %llu raised, %llu delivered "
     "(INIT %llu, RESUME %llu, YIELD %llu, DONE %llu, REQUEST %llu, others %llu, without mail %llu); tasks added %llu, "
     "starts %llu, switches %llu, DSPAssertTask %llu, DSPCancelTask %llu; rate changes %llu; microcode %s; %u functions "
     "replaced, missing: %s",
     {1, 11, 12}},
    {"audio at once", "native audio: %llu DSP interrupts raised at once (no native timer free)", {1}, true},
    {"audio interrupts lost", "native audio: %llu interrupts lost (native interrupt queue full)", {1}, true},
    {"audio timers refused", "native audio: %llu native timers refused (timer table full)", {1}, true},
    {"audio without a task", "native audio: %llu task mails and DSPAssertTask calls ignored (no current task)", {1},
     true},
    {"VI",
     "native VI: %llu fields, %llu retraces delivered, %llu VIFlush applied; mode %s (tv %u), black %d, XFB %08X; %u "
     "functions replaced, missing: %s",
     {1, 2}},
    {"cache",
     "native cache: DCInvalidateRange %llu, DCFlushRange %llu, DCStoreRange %llu, DCFlushRangeNoSync %llu, "
     "ICInvalidateRange %llu, ICFlashInvalidate %llu, DCZeroRange %llu (%llu bytes), LCStore %llu (%llu bytes); %u "
     "functions replaced, missing: %s"},
    {"CARD",
     "native CARD: probes %llu, mounts %llu, opens %llu, creates %u, reads %llu (%llu B), writes %llu (%llu B), status "
     "writes %u, deletes %u, formats %u; safe writes %llu (failed %llu), orphans removed %u, ignored files %u, I/O "
     "errors %u, async calls %llu; %u functions replaced, missing: %s",
     {7, 8}},
    {"GX",
     "native GX: %llu draws opened by GXBegin, %llu inline vertex bytes (%llu writes to the pipe, of which %llu outside "
     "a draw), %llu 32-byte packets handed over, %llu draw finishes (%llu delivered), %llu GX calls before the end of a "
     "draw, %llu aborts; %llu vertex bytes produced natively (SDK shapes, of which %llu outside a draw); %u functions "
     "replaced, missing: %s",
     {1, 5}},
    {"GX shapes", "native GX, SDK shapes: GXDrawCylinder %llu calls (%llu FPU claims, %llu failed nested calls)", {1}},
};

// Matches the lines against the table in order; an optional line may be absent.
void expect_report(const std::vector<std::string>& lines, std::span<const ReportLine> table) {
  size_t at = 0;
  for (const ReportLine& want : table) {
    std::vector<std::string> m;
    const bool matched = at < lines.size() && matches_format(lines[at], want.format, &m);
    if (!matched) {
      EXPECT_TRUE(want.optional) << "line " << at << " is not the " << want.name << " line: "
                                 << (at < lines.size() ? lines[at] : "(none)");
      continue;
    }
    for (int group : want.nonzero) {
      if (group == 0) continue;
      EXPECT_NE(std::stoull(m[group - 1]), 0u) << want.name << " group " << group << ": " << lines[at];
    }
    ++at;
  }
  EXPECT_EQ(at, lines.size()) << "a line after the report: " << (at < lines.size() ? lines[at] : "");
}

// The whole final report of the title, line by line against its formats, with a periodic
// profile (paced, the run takes seconds of host time); the game's own restart request ends the
// run (stop reason 7, exit code 0, and the line that names the cause).
TEST(TitleRun, FinalReportHasEveryNativeLineInOrderWithThePeriodicProfile) {
  zarn::testing::TempFolder tmp;
  const Outcome r = zarn::testing::run_program(
      required_env("TAMBLIN"), title_args() + "--profile --profile-period 0.2", tmp.path());
  EXPECT_EQ(r.code, 0) << r.err;
  expect_in_order(r.out, {"Stop: stop requested\n", "last blocks (oldest to newest):\n", "subsystems: ", "HWCOUNT ",
                          "host profile: "});
  expect_report(native_report_lines(r.out), kTitleReport);
  EXPECT_EQ(count_of(r.err, "OSResetSystem: restart requested by the game, stopping"), 1) << r.err;
  EXPECT_EQ(r.err.find("window closed"), std::string::npos);
  // SDL's dummy driver opens: the output runs, and the line says that nothing is heard.
  EXPECT_EQ(
      count_of(r.err, "audio: speakers no (SDL's audio driver is \"dummy\", which plays nothing), WAV recording no"), 1)
      << r.err;
  expect_in_order(r.err, {"OSResetSystem: restart requested by the game, stopping", "FINAL REPORT t=", "exit: code 0, "});
  // The periodic line every 0.2 s of host time, on stderr.
  const auto profile = zarn::testing::lines_starting(r.err, "[profile] guest t=");
  EXPECT_GE(profile.size(), 2u) << r.err;
  for (const std::string& line : profile) {
    std::vector<std::string> groups;
    EXPECT_TRUE(matches_format(line, "[profile] guest t=%.1f s: code %.1f %%, MMIO %.1f %%, timer %.1f %%, clock %.1f "
                                     "%%, host_call %.1f %%; %llu blocks, %llu delegations",
                               &groups))
        << line;
  }
}

// The title run headless in the background, so that a test can send it signals; `vars` holds
// extra NAME=value words.
class BackgroundRun : public zarn::testing::BackgroundRun {
 public:
  BackgroundRun(const std::string& args, const std::string& folder, const std::string& vars = "")
      : zarn::testing::BackgroundRun(required_env("TAMBLIN"), title_args() + args, folder, vars) {}
};

// A stop signal in the game stops it cleanly, as a closed window does, with a line that names
// the signal; the run ends with reason 7 and exit code 0. A closed terminal (SIGHUP) is one,
// unless the launch ignores it (nohup): the game then plays to its own end. SIGQUIT keeps its
// default action, a developer's quit with a core dump: the process ends by it, with no report.
TEST(TitleRun, AStopSignalStopsTheGameAndIsNamed) {
  enum class Ends { stopped, by_the_signal, on_its_own };
  const struct {
    int number;
    const char* name;
    bool nohup;
    Ends ends;
  } cases[] = {
      {SIGTERM, "SIGTERM", false, Ends::stopped},
      {SIGINT, "SIGINT", false, Ends::stopped},
      {SIGHUP, "SIGHUP", false, Ends::stopped},
      {SIGHUP, "SIGHUP", true, Ends::on_its_own},
      {SIGQUIT, "SIGQUIT", false, Ends::by_the_signal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.nohup ? " under nohup" : ""));
    zarn::testing::TempFolder tmp;
    const std::string tamblin = required_env("TAMBLIN");
    // nohup starts tamblin with SIGHUP ignored, as from a terminal.
    zarn::testing::BackgroundRun run(c.nohup ? "nohup" : tamblin,
                                     (c.nohup ? zarn::testing::quote(tamblin) + " " : "") + title_args(),
                                     tmp.path());
    ASSERT_TRUE(run.started());
    // Well before the title's own end: it plays for seconds.
    ASSERT_TRUE(run.wait_for("hardware connected")) << run.err();
    run.signal(c.number);
    ASSERT_TRUE(run.wait_end()) << run.err();
    const std::string err = run.err();
    const std::string stopped = std::string(c.name) + " received: stop requested";
    if (c.ends == Ends::by_the_signal) {
      ASSERT_TRUE(WIFSIGNALED(run.status())) << err;
      EXPECT_EQ(WTERMSIG(run.status()), c.number) << err;
      EXPECT_EQ(err.find("FINAL REPORT"), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(run.status())) << c.name << " ended the process: " << err;
    EXPECT_EQ(WEXITSTATUS(run.status()), 0) << err;
    EXPECT_EQ(err.find("window closed"), std::string::npos) << err;
    if (c.ends == Ends::on_its_own) {
      EXPECT_EQ(err.find(stopped), std::string::npos) << err;
      expect_in_order(err, {"OSResetSystem: restart requested", "FINAL REPORT t=", "exit: code 0, "});
      continue;
    }
    EXPECT_EQ(count_of(err, stopped), 1) << err;
    EXPECT_EQ(err.find("OSResetSystem: restart requested"), std::string::npos) << "the title ended on its own";
    expect_in_order(err, {stopped, "FINAL REPORT t=", "exit: code 0, "});
    EXPECT_NE(run.out().find("Stop: stop requested\n"), std::string::npos);
  }
}

// A signal once the window and graphics are gone (the final report written, the game's files
// saved) lets the exit finish as begun. The hardware-count file is a FIFO whose buffer the test
// filled: the program waits in its write after the shutdown line until the test drains it, so
// the signal surely comes inside the exit sequence.
TEST(TitleRun, AStopSignalDuringTheExitLetsItFinish) {
  zarn::testing::TempFolder tmp;
  const std::string fifo = tmp.path() + "/hw.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Reading and writing: opening it never waits, and the program's open finds a reader.
  const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string filler(4096, '-');
  size_t filled = 0;
  for (ssize_t n; (n = write(fd, filler.data(), filler.size())) > 0;) filled += size_t(n);
  ASSERT_GT(filled, 0u);
  BackgroundRun run("--hw-count '" + fifo + "'", tmp.path());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for("exit: window and graphics shut down in ")) << run.err();
  run.signal(SIGTERM);
  std::string drained;
  char buffer[4096];
  const bool ended = run.wait_end([&] {
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) drained.append(buffer, size_t(n));
  });
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) drained.append(buffer, size_t(n));
  close(fd);
  ASSERT_TRUE(ended) << run.err();
  ASSERT_TRUE(WIFEXITED(run.status())) << "ended by signal " << WTERMSIG(run.status()) << ": " << run.err();
  EXPECT_EQ(WEXITSTATUS(run.status()), 0) << run.err();
  EXPECT_NE(run.err().find("exit: code 0, "), std::string::npos) << run.err();
  // The exit went on to the end: the counts reached the file after the filler.
  const std::string out = run.out();
  const size_t hw = out.find("HWCOUNT ");
  ASSERT_NE(hw, std::string::npos) << out;
  EXPECT_EQ(drained.substr(filled), out.substr(hw + 8, out.find('\n', hw) - hw - 7));
}

// An output file that is a FIFO waits for its reader, and a stop signal ends the wait with a
// line that names the file and the setting that named it, whether it comes at start-up (--trace,
// --guest-log, the timing log, the trace file, the timeline) or after "Stop:" (the hardware
// counts); the run then ends as a stopped run does.
TEST(TitleRun, AStopSignalEndsTheWaitForAFifosReader) {
  const struct {
    const char* what;
    std::string args, vars;
  } cases[] = {
      {"--trace", "--trace '%'", ""},
      {"--guest-log", "--guest-log '%'", ""},
      {"ZARN_TIMING_LOG", "", "ZARN_TIMING_LOG='%'"},
      {"--hw-count", "--hw-count '%'", ""},
      {"ZARN_HW_COUNT_FILE", "", "ZARN_HW_COUNT_FILE='%'"},
      {"ZARN_TRACE_FILE", "", "ZARN_TRACE_FILE='%'"},
      {"ZARN_TIMELINE", "", "ZARN_TIMELINE='%'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zarn::testing::TempFolder tmp;
    const std::string fifo = tmp.path() + "/out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto place = [&](std::string text) {
      if (const size_t at = text.find('%'); at != std::string::npos) text.replace(at, 1, fifo);
      return text;
    };
    BackgroundRun run("--max-blocks 20000 " + place(c.args), tmp.path(), place(c.vars));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for(std::string("zarn: ") + c.what + " " + fifo + " is a FIFO: waiting for a reader\n"))
        << run.err();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.wait_end()) << run.err();
    ASSERT_TRUE(WIFEXITED(run.status())) << "ended by signal " << WTERMSIG(run.status()) << ": " << run.err();
    EXPECT_EQ(WEXITSTATUS(run.status()), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(count_of(err, "zarn: SIGTERM received while waiting for a reader of the FIFO " + fifo + " (" + c.what +
                                "): not written\n"),
              1)
        << err;
    EXPECT_EQ(err.find("cannot write"), std::string::npos) << err;
    EXPECT_NE(err.find("exit: code 0, "), std::string::npos) << err;
    EXPECT_NE(run.out().find("Stop: "), std::string::npos);
  }
}

// A stop signal before the game loop, here while the setup menu waits for the player, is named
// as what it is: SDL, started after the stop signals were taken, never turns it into a closed
// window.
TEST(TitleRun, AStopSignalInTheSetupMenuIsNamed) {
  zarn::testing::TempFolder tmp;
  BackgroundRun run("", tmp.path(), "ZARN_SETUP_MENU=1");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for("setup menu: shown")) << run.err();
  run.signal(SIGTERM);
  ASSERT_TRUE(run.wait_end()) << run.err();
  ASSERT_TRUE(WIFEXITED(run.status())) << "ended by signal " << WTERMSIG(run.status()) << ": " << run.err();
  EXPECT_EQ(WEXITSTATUS(run.status()), 0) << run.err();
  const std::string err = run.err();
  expect_in_order(err, {"setup menu: SIGTERM received\n", "SIGTERM received in the setup menu: exit\n"});
  EXPECT_EQ(err.find("window closed"), std::string::npos) << err;
  EXPECT_EQ(err.find("hardware connected"), std::string::npos) << err;
}

// The pacing's reference point is taken when the game starts: the seconds the setup menu was
// open (and the window start-up before it) are no lag of the game's. What the end report says
// was dropped is then only what the game itself fell behind: the host time of its fields less
// the emulated time they reached, from the first renderer frame, opened just before the game
// loop, to the last field.
TEST(TitleRun, TheTimeInTheSetupMenuIsNoLagOfTheGame) {
  zarn::testing::TempFolder tmp;
  const std::string csv = tmp.path() + "/timing.csv";
  const Outcome r = zarn::testing::run_program(
      required_env("TAMBLIN"), title_args(), tmp.path(),
      "ZARN_SETUP_MENU=1 ZARN_SETUP_MENU_AUTO=start:100 ZARN_STOP_AT=1 ZARN_TIMING_LOG='" + csv + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  // 100 passes of at least 10 ms each: well over the largest lag that is caught up (0.1 s).
  const size_t menu = r.err.find("setup menu: start (");
  ASSERT_NE(menu, std::string::npos) << r.err;
  double menu_seconds = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str() + r.err.find(") after ", menu), ") after %lf s (host)", &menu_seconds), 1);
  ASSERT_GE(menu_seconds, 0.5) << r.err;
  const size_t pacing = r.err.find(" slowdowns (");
  ASSERT_NE(pacing, std::string::npos) << r.err;
  double dropped = -1;
  ASSERT_EQ(std::sscanf(r.err.c_str() + pacing, " slowdowns (%lf s of lag dropped)", &dropped), 1) << r.err;
  long long first_frame_us = -1, last_field_us = -1, last_field_emu_us = -1;
  for (const std::string& line : zarn::testing::lines_of(slurp(csv))) {
    long long host_us = 0, emu_us = 0;
    if (line[0] == 'B' && first_frame_us < 0 && std::sscanf(line.c_str(), "B,%lld", &host_us) == 1)
      first_frame_us = host_us;
    if (line[0] == 'F' && std::sscanf(line.c_str(), "F,%lld,%lld", &host_us, &emu_us) == 2)
      last_field_us = host_us, last_field_emu_us = emu_us;
  }
  ASSERT_GE(first_frame_us, 0);
  ASSERT_GT(last_field_emu_us, 0);
  const double behind_in_game = double(last_field_us - first_frame_us - last_field_emu_us) / 1e6;
  // A last field ahead by up to a few fields, and the report's rounding.
  EXPECT_LE(dropped, std::max(behind_in_game, 0.0) + 0.05)
      << "menu " << menu_seconds << " s, game " << behind_in_game << " s behind\n"
      << r.err;
}

// On the host clock too emulated time starts with the game: a run told to stop at 1 s stops
// there, the final report's host seconds are the game's, and its first native call is stamped
// at the start, not after the host seconds of the start-up and the menu.
TEST(TitleRun, TheHostClockCountsNothingOfTheSetupMenu) {
  zarn::testing::TempFolder tmp;
  const Outcome r = zarn::testing::run_program(required_env("TAMBLIN"), title_args(), tmp.path(),
                                               "ZARN_PACING=host ZARN_SETUP_MENU=1 ZARN_SETUP_MENU_AUTO=start:200 "
                                               "ZARN_STOP_AT=1");
  EXPECT_EQ(r.code, 0) << r.err;
  const size_t menu = r.err.find("setup menu: start (");
  ASSERT_NE(menu, std::string::npos) << r.err;
  double menu_seconds = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str() + r.err.find(") after ", menu), ") after %lf s (host)", &menu_seconds), 1);
  // 200 passes of at least 10 ms each: longer than any lag that the checks below leave room for.
  ASSERT_GE(menu_seconds, 1.0) << r.err;
  const size_t connected = r.err.find("hardware connected (", menu);
  ASSERT_NE(connected, std::string::npos) << r.err;
  ASSERT_NE(r.err.find("pacing: host clock)", connected), std::string::npos) << r.err;

  const size_t report = r.err.find("FINAL REPORT t=", connected);
  ASSERT_NE(report, std::string::npos) << r.err;
  double emulated = -1, host = -1;
  ASSERT_EQ(std::sscanf(r.err.c_str() + report, "FINAL REPORT t=%lf s (host %lf s)", &emulated, &host), 2);
  EXPECT_GE(emulated, 1.0) << r.err.substr(report, 120);
  EXPECT_LT(emulated, 1.5) << r.err.substr(report, 120);
  EXPECT_LT(host, emulated + menu_seconds / 2) << r.err.substr(report, 120) << "\nmenu " << menu_seconds << " s";

  const size_t native = r.err.find("] native ", connected);
  ASSERT_NE(native, std::string::npos) << "no native call before the stop\n" << r.err;
  const size_t line = r.err.rfind('\n', native) + 1;
  double first_native = -1;
  ASSERT_EQ(std::sscanf(r.err.c_str() + line, "[%lf]", &first_native), 1) << r.err.substr(line, 80);
  EXPECT_LT(first_native, menu_seconds / 2) << r.err.substr(line, 80) << "\nmenu " << menu_seconds << " s";
}

class TitleInAWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new corvane::testing::PrivateDisplay(800, 600); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  Outcome run(const std::string& args, const std::string& vars) {
    return zarn::testing::run_program(required_env("TAMBLIN"), title_args() + args, tmp.path(),
                                      "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND=vulkan SDL_VIDEODRIVER=x11 " + vars);
  }
  static corvane::testing::PrivateDisplay* display_;
  zarn::testing::TempFolder tmp;
};
corvane::testing::PrivateDisplay* TitleInAWindow::display_ = nullptr;

// Images are the title's display copies: one of its graphics program, then one per game frame
// (90 of them); the stop comes well inside the game.
TEST_F(TitleInAWindow, StopFrameEndsTheRunWithItsLineAndTheTimingLog) {
  ASSERT_TRUE(display_->ok());
  const std::string csv = tmp.path() + "/timing.csv";
  const Outcome r = run("", "ZARN_STOP_FRAME=60 ZARN_TIMING_LOG='" + csv + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "frame 60 presented (ZARN_STOP_FRAME=60): stop requested"), 1) << r.err;
  EXPECT_NE(r.err.find("FINAL REPORT t="), std::string::npos);
  EXPECT_NE(r.err.find(": images 60 (+"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Stop: stop requested\n"), std::string::npos);
  // Paced by default: F lines carry the lead or the lag; P lines count the images.
  int b = 0, p = 0, f = 0;
  uint64_t last_image = 0;
  for (const std::string& line : zarn::testing::lines_of(slurp(csv))) {
    long long v[7] = {};
    if (line[0] == 'B' && std::sscanf(line.c_str(), "B,%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3]) == 4) {
      ++b;
      EXPECT_TRUE(v[3] == 0 || v[3] == 1) << line;
    } else if (line[0] == 'P' &&
               std::sscanf(line.c_str(), "P,%lld,%lld,%lld,%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3], &v[4],
                           &v[5], &v[6]) == 7) {
      ++p;
      EXPECT_EQ(uint64_t(v[6]), last_image + 1) << line;
      last_image = uint64_t(v[6]);
    } else if (line[0] == 'F' &&
               std::sscanf(line.c_str(), "F,%lld,%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5) {
      ++f;
      EXPECT_TRUE(v[2] == 0 || v[3] == 0) << line;  // ahead or behind, not both
    }
  }
  EXPECT_EQ(p, 60);
  EXPECT_GE(b, 60);
  EXPECT_GE(f, 60);
}

// The title's controller program runs 120 video fields before its first display copy. The frame
// that opened at start-up is ended every kFieldsPerFrameWithoutCopy fields all the same (its GX
// work, FIFO and the window's events do not pile up), without counting an image; the display
// copies that follow are presented and counted from 1.
TEST_F(TitleInAWindow, FieldsWithoutADisplayCopyEndTheFrameAtABoundAndCountNoImage) {
  ASSERT_TRUE(display_->ok());
  const std::string csv = tmp.path() + "/timing.csv";
  const Outcome r = run("", "ZARN_STOP_FRAME=3 ZARN_TIMING_LOG='" + csv + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("FINAL REPORT t="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": images 3 (+"), std::string::npos) << r.err;
  uint32_t fields_in_frame = 0, most_fields_in_frame = 0, fields_before_image = 0, frames_before_image = 0;
  std::vector<long long> images;
  for (const std::string& line : zarn::testing::lines_of(slurp(csv))) {
    long long v[7] = {};
    if (line[0] == 'B' && std::sscanf(line.c_str(), "B,%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3]) == 4) {
      ASSERT_EQ(v[3], 1) << "a frame opens under Xvfb: " << line;
      fields_in_frame = 0;
      if (images.empty()) ++frames_before_image;
    } else if (line[0] == 'F') {
      most_fields_in_frame = std::max(most_fields_in_frame, ++fields_in_frame);
      if (images.empty()) ++fields_before_image;
    } else if (line[0] == 'P' &&
               std::sscanf(line.c_str(), "P,%lld,%lld,%lld,%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3], &v[4],
                           &v[5], &v[6]) == 7) {
      images.push_back(v[6]);
    }
  }
  EXPECT_GE(fields_before_image, 120u);
  EXPECT_LE(most_fields_in_frame, zarn::platform::kFieldsPerFrameWithoutCopy);
  EXPECT_GE(frames_before_image, 1 + fields_before_image / zarn::platform::kFieldsPerFrameWithoutCopy);
  EXPECT_EQ(images, (std::vector<long long>{1, 2, 3}));
  const std::string ended_text = "frames ended without a display copy ";
  const size_t ended = r.err.find(ended_text);
  ASSERT_NE(ended, std::string::npos) << r.err;
  EXPECT_GE(std::strtoull(r.err.c_str() + ended + ended_text.size(), nullptr, 10), frames_before_image - 1) << r.err;
}

TEST_F(TitleInAWindow, ClosingTheWindowStopsTheGameWithReason7) {
  ASSERT_TRUE(display_->ok());
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  std::atomic<bool> done{false};
  Outcome r;
  // Without a stop of its own the title would run until it restarts itself.
  std::thread program([&] {
    r = run("", "ZARN_STOP_AT=30");
    done = true;
  });
  // A window found may be gone by the time the close reaches it (an earlier run's, or one the
  // platform layer re-creates): errors are ignored and the close is sent again until it works.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int sent = 0;
  for (int i = 0; i < 6000 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (i % 100 != 0) continue;  // once a second
    if (Window w = find_window(x, DefaultRootWindow(x), "Tamblin!")) {
      if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few frames into the game
      send_close(x, w);
      ++sent;
    }
  }
  program.join();
  XCloseDisplay(x);
  ASSERT_GT(sent, 0) << r.err;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "window closed: stop requested"), 1) << r.err;
  expect_in_order(r.err, {"FINAL REPORT t=", "exit: code 0, "});
  EXPECT_NE(r.out.find("Stop: stop requested\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("emulated time reached"), std::string::npos);
  // Told apart from the game's own restart request, which stops with the same reason.
  EXPECT_EQ(r.err.find("OSResetSystem: restart requested"), std::string::npos);
}

}  // namespace
