// The test title run by the program's own runtime main and registration, with a capture sink
// in place of the host's FIFO bridge: the GX natives replace what the stand-in library has,
// the title's draws reach the stream (through the SDK's vertex writers and through direct pipe
// stores alike), and draw done runs the game's callback and wakes the waiting thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/runtime_main.h"
#include "runtime/boot/test_disc.h"
#include "runtime/gx/gx_natives.h"

namespace {

struct Captured {
  std::vector<uint8_t> stream;
  bool installed = false;
};
Captured* g_captured = nullptr;  // the one run of this process

void install_capture(CpuContext* ctx) {
  zarn::gx::GxNatives& g = zarn::gx::gx_of(ctx);
  g_captured->installed = g.sdk.installed;
  static zarn::gx::StreamSink sink;
  sink.user = g_captured;
  sink.sink = [](void* user, const uint8_t* bytes, uint64_t n) {
    auto* c = static_cast<Captured*>(user);
    c->stream.insert(c->stream.end(), bytes, bytes + n);
  };
  zarn::gx::set_stream_sink(g.stream, &sink);
}

// Runs the title once for the whole test program.
struct TitleRun {
  Captured captured;
  std::string out, err;
  int code = -1;

  TitleRun() {
    const char* disc = std::getenv("TITLE_DISC");
    EXPECT_TRUE(disc && *disc) << "run the test through ctest";
    zarn::testing::TempFolder user;
    setenv("ZARN_USER_DIR", user.path().c_str(), 1);
    g_captured = &captured;
    // Limits keep a title that waits forever from idling on: it fails on its output instead.
    std::string disc_arg = disc ? disc : "";
    const char* argv[] = {"tamblin", "--disc", disc_arg.c_str(), "--clock", "cycles",
                          "--max-blocks", "100000000", "--max-seconds", "60"};
    zarn::HostRecord host{"Tamblin!", [](CpuContext* ctx) {
                            install_capture(ctx);
                          }};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    code = zarn::runtime_main(int(std::size(argv)), const_cast<char**>(argv), &host);
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
  }
};

TitleRun& title_run() {
  static TitleRun run;
  return run;
}

std::vector<uint8_t> be_words(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(w >> s));
  return b;
}

// Lines of `text` that hold both parts.
int lines_with(const std::string& text, const std::string& a, const std::string& b) {
  int n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    at = end + 1;
  }
  return n;
}

size_t occurrences(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  size_t n = 0;
  for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) ++n;
  return n;
}

TEST(GxTitleRun, TheNativesReplaceWhatTheStandInHas) {
  TitleRun& run = title_run();
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_TRUE(run.captured.installed);
  EXPECT_NE(run.err.find("native GX: "), std::string::npos);
  EXPECT_NE(run.err.find(" functions replaced, missing: none; DrawDone r13"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("native GXInit: guest FIFO "), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("gx: GXInit returned the CPU FIFO\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("outside an open draw"), std::string::npos) << "every vertex byte fell inside its draw";
  EXPECT_EQ(run.err.find("before the end of the open draw"), std::string::npos);
  EXPECT_EQ(run.err.find("zarn: unhandled"), std::string::npos) << run.err;
}

TEST(GxTitleRun, BothWaysOfStoringVerticesGiveTheSameDraw) {
  TitleRun& run = title_run();
  // GX_TRIANGLES of format 0 with 3 vertices, each position XYZ f32 then colour RGBA8.
  const float xyz[3][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}};
  const uint32_t rgba[3] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF};
  std::vector<uint32_t> words;
  for (int v = 0; v < 3; ++v) {
    for (float f : xyz[v]) words.push_back(std::bit_cast<uint32_t>(f));
    words.push_back(rgba[v]);
  }
  std::vector<uint8_t> draw = {0x90, 0x00, 0x03};
  const std::vector<uint8_t> vertices = be_words(words);
  draw.insert(draw.end(), vertices.begin(), vertices.end());
  EXPECT_EQ(occurrences(run.captured.stream, draw), 2u) << "one through GXPosition3f32/GXColor4u8, one by stores";
  // The format reached the stream before the draws: position direct and colour 0 direct, one colour.
  EXPECT_GE(occurrences(run.captured.stream, {0x08, 0x50, 0x00, 0x00, 0x22, 0x00}), 1u);
  EXPECT_GE(occurrences(run.captured.stream, {0x10, 0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x01}), 1u);
}

TEST(GxTitleRun, DrawDoneRunsTheCallbackAndWakesTheWaitingThread) {
  TitleRun& run = title_run();
  EXPECT_NE(run.out.find("gx: two triangles drawn, draw done with 1 callback(s)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("gx: woke from GXWaitDrawDone, 2 callback(s)\n"), std::string::npos) << run.out;
  // The second draw done arrives while the only thread sleeps in GXWaitDrawDone: the idle loop
  // takes the interrupt.
  EXPECT_EQ(lines_with(run.err, "native interrupt 19 delivered", ""), 2) << run.err;
  EXPECT_EQ(lines_with(run.err, "native interrupt 19 delivered", "pc=F0000900"), 1) << run.err;
  std::vector<uint8_t> draw_done = {0x61, 0x45, 0x00, 0x00, 0x02};
  EXPECT_EQ(occurrences(run.captured.stream, draw_done), 2u);
}

}  // namespace
