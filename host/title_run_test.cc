// The end of a run of the test title through the real program: the exit order with
// "FINAL REPORT", the register dump, HWCOUNT (and its file), --dump rows, the guest log and the
// sampling profile that names the translated functions (headless); and in a window on a
// private Xvfb with lavapipe, ZARN_STOP_FRAME with the timing log's B, P and F lines, the
// renderer frame ended at a bound while the title makes no display copy, and a closed window
// that stops the game with reason 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/image_step.h"
#include "host/run_program.h"
#include "host/testing/x11_window.h"
#include "platform/entry/testing/private_display.h"
#include "portable/testing/temp_dir.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::Outcome;
using zarn::testing::count_of;
using zarn::testing::find_window;
using zarn::testing::send_close;
using zarn::testing::slurp;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_NE(value, nullptr) << name << " is not set (run the test through ctest)";
  return value ? value : "";
}

std::string title_args() { return "--disc '" + env("TITLE_DISC") + "' "; }

// The lines after "Stop:" that the runtime main prints, in their order.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing after offset " << at << ": " << part << "\n" << text;
    if (found != std::string::npos) at = found + part.size();
  }
}

TEST(TitleRun, ExitOrderDumpsCountsGuestLogAndSamplingProfile) {
  zarn::testing::TempFolder tmp;
  const Outcome r = zarn::testing::run_program(
      env("TAMBLIN"),
      // Paced (the default): seconds of host time, so the sampler sees the translated code.
      title_args() + "--dump 80000000:6 --dump 7FFFFFFC:8 --hw-count '" + tmp.path() +
          "/hw.json' --guest-log '" + tmp.path() + "/guest.txt' --host-profile",
      tmp.path());
  EXPECT_EQ(r.code, 0) << r.err;
  expect_in_order(r.out, {"Stop: stop requested\n", "pc=", "blocks=", "hardware accesses (0xCC00xxxx, EFB, other): ",
                          "last blocks (oldest to newest):\n  ", "native DVD: ", "HWCOUNT {\"format\":\"zarn-hwcount/1\"",
                          "memory 80000000 (6 bytes):\n  80000000: 5A545445 30310000\n",
                          "memory 7FFFFFFC (8 bytes):\n  7FFFFFFC: -------- 5A545445\n"});
  // The sampler ran before the disconnect and names the translated functions.
  EXPECT_LT(r.out.find("host profile by sampling of the game thread: "), r.out.find("Stop: "));
  EXPECT_NE(r.out.find("!func_"), std::string::npos) << r.out;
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

class TitleInAWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new corvane::testing::PrivateDisplay(800, 600); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  Outcome run(const std::string& args, const std::string& vars) {
    return zarn::testing::run_program(env("TAMBLIN"), title_args() + args, tmp.path(),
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
}

}  // namespace
