// Stream fingerprints, raw dumps, skipped draws and draw traces: the fingerprint file does not
// depend on how the stream is cut into blocks, a dumped frame replays to its own fingerprint,
// skip ranges leave exactly their draws out, a traced draw prints its state, and nothing of it
// happens without the fingerprint file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "portable/files.h"
#include "portable/fnv1a.h"
#include "portable/testing/temp_dir.h"
#include "runtime/gx/testing/bridge_rig.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::BridgeRig;
using testing::GameStream;
using zarn::testing::EnvGuard;
using zarn::testing::TempDir;

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Point draws of direct u8 xy positions, one per call.
GameStream& point(GameStream& g, uint8_t x) {
  const uint8_t v[2] = {x, 1};
  return g.draw(0xB8, 0, 1, v);
}

// Three frames: two draws, then only NOPs, then one draw after a state change, cut by two display
// copies; a display copy's own bytes belong to the frame it opens. The last frame is unfinished.
struct Frames {
  std::vector<uint8_t> frame[4];  // the exact top-level bytes of frames 1 to 3
  std::vector<uint8_t> all;
  Frames() {
    GameStream f1, f2, f3;
    f1.cp(0x50, 1 << 9);
    point(f1, 1);
    point(f1, 2);
    f2.bp(0x52, 1 << 14).raw(std::vector<uint8_t>(40, 0));
    f3.bp(0x52, 1 << 14).bp(0x41, 0x33);
    point(f3, 3);
    frame[1] = f1.bytes();
    frame[2] = f2.bytes();
    frame[3] = f3.bytes();
    for (int i = 1; i <= 3; ++i) all.insert(all.end(), frame[i].begin(), frame[i].end());
  }
  std::string line(int i, uint64_t draws, const char* suffix = "") const {
    char text[96];
    std::snprintf(text, sizeof text, "%d %zu %016llx %llu%s\n", i, frame[i].size(),
                  static_cast<unsigned long long>(portable::fnv1a64(frame[i].data(), frame[i].size())),
                  static_cast<unsigned long long>(draws), suffix);
    return text;
  }
};

std::string fingerprint_of(const std::vector<uint8_t>& stream, size_t block, const std::string& path,
                           const char* dump_frames = "") {
  BridgeRig rig;
  rig.bridge.callbacks.user = &rig.bridge;
  rig.bridge.callbacks.display_copy = [](void* user, const DisplayCopy*) { static_cast<FifoBridge*>(user)->flush_frame(); };
  EXPECT_TRUE(rig.bridge.open_stream_dump(path.c_str(), dump_frames));
  for (size_t at = 0; at < stream.size(); at += block)
    rig.bridge.consume(stream.data() + at, std::min(block, stream.size() - at));
  EXPECT_TRUE(rig.bridge.close_stream_dump());
  return read_text(path);
}

TEST(StreamRecordTest, TheFingerprintFileDoesNotDependOnHowTheStreamIsSplit) {
  TempDir dir;
  const Frames f;
  const std::string expected = std::string("# frame bytes fnv64 draws (top-level GX stream, between two display copies)\n") +
                               f.line(1, 2) + f.line(2, 0) + f.line(3, 1, " end");
  for (size_t block : {f.all.size(), size_t{32}, size_t{7}, size_t{1}}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(fingerprint_of(f.all, block, dir / "gx-stream.txt"), expected);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "gx-stream.txt.tmp"));
}

TEST(StreamRecordTest, ADumpedFrameReplaysToItsFingerprint) {
  TempDir dir;
  const Frames f;
  const std::string path = dir / "gx-stream.txt";
  fingerprint_of(f.all, 32, path, "x2,3");
  EXPECT_FALSE(std::filesystem::exists(path + ".1.bin"));
  auto dump = sys::read_file(path + ".2.bin");
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(*dump, f.frame[2]);
  auto dump3 = sys::read_file(path + ".3.bin");
  ASSERT_TRUE(dump3.has_value()) << "the unfinished frame's dump is finished at close";
  EXPECT_EQ(*dump3, f.frame[3]);

  // Frame 2 begins with frame 1's display copy, so its replay ends an empty frame 1 at once and
  // the replay's second frame is the dumped one.
  const std::string replay = fingerprint_of(*dump, 32, dir / "replay.txt");
  EXPECT_NE(replay.find(f.line(2, 0, " end")), std::string::npos) << replay;
}

TEST(StreamRecordTest, DumpFrameListsTakeEveryNumberInTheText) {
  TempDir dir;
  GameStream g;
  for (int i = 0; i < 8; ++i) g.bp(0x52, 1 << 14);
  const std::string path = dir / "s.txt";
  fingerprint_of(g.bytes(), 32, path, "1,3 5x7");
  for (int frame = 1; frame <= 9; ++frame)
    EXPECT_EQ(std::filesystem::exists(path + "." + std::to_string(frame) + ".bin"),
              frame == 1 || frame == 3 || frame == 5 || frame == 7)
        << frame;
}

// A frame number past 64 bits is refused with its line, never wrapped onto a small frame
// (2^64 + 1 would dump frame 1).
TEST(StreamRecordTest, ADumpFrameTooLargeIsRefusedNotWrapped) {
  TempDir dir;
  GameStream g;
  for (int i = 0; i < 4; ++i) g.bp(0x52, 1 << 14);
  const std::string path = dir / "s.txt";
  zarn::testing::LogCapture log;
  fingerprint_of(g.bytes(), 32, path, "18446744073709551617,3");
  for (int frame = 1; frame <= 4; ++frame)
    EXPECT_EQ(std::filesystem::exists(path + "." + std::to_string(frame) + ".bin"), frame == 3) << frame;
  EXPECT_EQ(log.count("setting ZARN_GX_STREAM_DUMP: \"18446744073709551617\" is too large: that frame is not dumped\n"),
            1);
}

// Which of six point draws of frame 1 reach the renderer, by their x coordinate.
std::vector<uint8_t> drawn_points(const char* skips, bool fingerprint) {
  TempDir dir;
  EnvGuard env("ZARN_GX_SKIP_DRAWS", skips);
  BridgeRig rig;
  ::testing::internal::CaptureStderr();  // the skip announcements
  const bool opened = fingerprint && rig.bridge.open_stream_dump((dir / "s.txt").c_str(), "");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened, fingerprint);
  GameStream g;
  g.cp(0x50, 1 << 9);
  for (uint8_t x = 0; x < 6; ++x) point(g, x);
  rig.feed(g);
  rig.take();
  std::vector<uint8_t> xs;
  for (const auto& d : rig.renderer.draws.draws) xs.push_back(d.vertices[0]);
  EXPECT_EQ(rig.bridge.counters().draws_skipped, 6 - xs.size());
  rig.bridge.close_stream_dump();
  return xs;
}

TEST(StreamRecordTest, SkipRangesLeaveOutExactlyTheirDraws) {
  struct Row {
    const char* skips;
    bool fingerprint;
    std::vector<uint8_t> drawn;
  };
  const Row rows[] = {
      {"1:1-2, 1:4", true, {0, 3, 5}},
      {"1:1;1:4", true, {0, 2, 3, 4, 5}},  // the list ends at the first entry that does not match
      {"2:0-5", true, {0, 1, 2, 3, 4, 5}},  // another frame
      {"1:0-5", false, {0, 1, 2, 3, 4, 5}},  // no fingerprint file: no effect
      // Numbers past 64 bits end the list with their line, never wrapped onto frame 1 or draw 1.
      {"18446744073709551617:0-5", true, {0, 1, 2, 3, 4, 5}},
      {"1:18446744073709551617, 1:2", true, {0, 1, 2, 3, 4, 5}},
      {"1:0-18446744073709551620", true, {0, 1, 2, 3, 4, 5}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.skips) + (r.fingerprint ? "" : " without a fingerprint file"));
    EXPECT_EQ(drawn_points(r.skips, r.fingerprint), r.drawn);
  }
}

TEST(StreamRecordTest, SkipEntriesAreAnnounced) {
  TempDir dir;
  EnvGuard env("ZARN_GX_SKIP_DRAWS", "2:10-12, 2:40");
  BridgeRig rig;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(rig.bridge.open_stream_dump((dir / "s.txt").c_str(), ""));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zarn gx: ZARN_GX_SKIP_DRAWS: frame 2, draws 10 to 12 not drawn\n"
            "zarn gx: ZARN_GX_SKIP_DRAWS: frame 2, draws 40 to 40 not drawn\n");
  rig.bridge.close_stream_dump();
}

TEST(StreamRecordTest, ATracedDrawPrintsWhatItDependsOn) {
  TempDir dir;
  EnvGuard env("ZARN_GX_DRAW_DUMP", "2:1");
  BridgeRig rig;
  ASSERT_TRUE(rig.bridge.open_stream_dump((dir / "s.txt").c_str(), ""));
  GameStream g;
  g.cp(0x50, 1 << 9).cp(0xA3, 0x1234).cp(0xB3, 8).bp(0x41, 0xABCDEF).xf(0x0004, {0x3F800000});
  point(g, 9);
  g.bp(0x52, 1 << 14);  // frame 2 from here
  point(g, 10);
  point(g, 0x2A);
  ::testing::internal::CaptureStderr();
  rig.feed(g);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  rig.take();
  EXPECT_EQ(trace.find("GXDRAW frame 1"), std::string::npos);
  EXPECT_NE(trace.find("GXDRAW frame 2 draw 1 op B8 n 1 vsize 2 dl 00000000\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("GXDRAW BP 41 ABCDEF\n"), std::string::npos);
  EXPECT_NE(trace.find("GXDRAW CP 50 00000200\n"), std::string::npos);
  EXPECT_NE(trace.find("GXDRAW VCD 00000200 00000000\n"), std::string::npos);
  EXPECT_NE(trace.find("GXDRAW XFMEM 0004 3F800000 00000000 00000000 00000000\n"), std::string::npos);
  EXPECT_NE(trace.find("GXDRAW ARRAY 3 base 00001234 stride 8\n"), std::string::npos);
  EXPECT_NE(trace.find("GXDRAW VTX 0000 2A 01\n"), std::string::npos);
  EXPECT_EQ(rig.bridge.counters().draws, 3u) << "a traced draw is still drawn";
  rig.bridge.close_stream_dump();
}

TEST(StreamRecordTest, AFileThatCannotBeCreatedLeavesTheFeatureOff) {
  TempDir dir;
  BridgeRig rig;
  EXPECT_FALSE(rig.bridge.open_stream_dump((dir / "missing/s.txt").c_str(), "1"));
  EXPECT_FALSE(rig.bridge.open_stream_dump("", "1"));
  EXPECT_FALSE(rig.bridge.open_stream_dump(nullptr, "1"));
  EXPECT_FALSE(rig.bridge.stream_dump_open());
  EXPECT_TRUE(rig.bridge.close_stream_dump());
}

// Every path that cannot take the file is said once, at the open, with what it is; none is
// emptied, waited on or replaced. A file that cannot be finished at the end says so as well.
TEST(StreamRecordTest, AFingerprintFileThatCannotBeWrittenIsSaidWithWhatItIs) {
  TempDir dir;
  const std::string fifo = dir / "s.fifo", folder = dir / "folder", loop = dir / "loop";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink("loop", loop);
  const struct {
    std::string path, problem;
  } cases[] = {
      {fifo, "not a regular file (a FIFO)"},
      {folder, "not a regular file (a folder)"},
      {"/dev/full", "not a regular file (a device)"},
      {loop, "a link loop (Too many levels of symbolic links)"},
      {dir / "missing/s.txt", "cannot be created (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    BridgeRig rig;
    zarn::testing::LogCapture log;
    EXPECT_FALSE(rig.bridge.open_stream_dump(c.path.c_str(), ""));
    EXPECT_EQ(log.text(), "[platform] GX stream fingerprint: cannot write " + c.path + " (ZARN_GX_STREAM): " +
                              c.problem + "\n");
  }
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);

  // Its folder gone before the end: the file cannot take its name, said once.
  const std::string gone = dir / "gone";
  std::filesystem::create_directory(gone);
  BridgeRig rig;
  ASSERT_TRUE(rig.bridge.open_stream_dump((gone + "/s.txt").c_str(), ""));
  std::filesystem::remove_all(gone);
  zarn::testing::LogCapture log;
  EXPECT_FALSE(rig.bridge.close_stream_dump());
  EXPECT_EQ(log.text(), "[platform] GX stream fingerprint: cannot finish " + gone +
                            "/s.txt (ZARN_GX_STREAM): cannot be created (No such file or directory)\n");
}

}  // namespace
}  // namespace zarn::gx
