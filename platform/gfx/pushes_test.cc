/*
 * Checks the push functions against small hand-made slices, where offsets, refusals and padding
 * can be worked out exactly. The fixture resets the shared recording state before each test, and a
 * Frame supplies the packet that pushes write into; tests without one exercise the warning path.
 * Some tests point a range at a vector to control its capacity, while the upload tests use the
 * range as the Frame provides it. The last test follows uploads into the frame operations that
 * list them.
 */
#include "platform/gfx/pushes.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/gfx/frame.h"
#include "platform/gfx/test_support.h"

namespace corvane::gfx {
namespace {

using testing::Frame;

class PushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::fake_scene();
    reset_recording_state();
  }
  // Points a range at test memory the way begin_frame points it at the mapped slice.
  static void map(StagingRange& r, std::vector<uint8_t>& memory) {
    // Whatever the range held is released before it is pointed at the vector. With owned false it
    // counts as a mapped slice of fixed capacity, so the vector must not be resized while in use.
    r.release();
    r.data = memory.data();
    r.capacity = memory.size();
    r.owned = false;
  }
};

TEST_F(PushTest, AlignmentTable) {
  // This changes the shared context, so the last line of the test puts 256 back for the tests that
  // follow.
  gpu::context().min_uniform_alignment = 64;
  Frame f;
  std::vector<uint8_t> uniform(64 * 1024), verts(1024);
  map(f.packet.ranges[kUniformSlice], uniform);
  map(f.packet.ranges[kVertexSlice], verts);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The alignment column applies to vertex steps only, since push_uniform takes its alignment from
  // the context. Vertex data runs 0 to 6, then 6 to 8; the empty push stays at 8, which is already
  // a multiple of 4, and the last byte lands there.
  struct Step {
    int kind;  // 0 verts, 1 uniform
    uint64_t length, alignment;
    uint32_t offset;
  } steps[] = {
      {1, 1, 0, 0}, {1, 1, 0, 64},   // 1-byte uniforms at 0 and 64
      {0, 6, 4, 0}, {0, 2, 0, 6},    // alignment 0 extends the previous draw's data directly
      {0, 0, 4, 8},                  // length 0 still aligns and returns the aligned offset
      {0, 1, 4, 8},
  };
  for (const Step& s : steps) {
    Range r = s.kind == 0 ? push_verts(bytes, s.length, s.alignment) : push_uniform(bytes, s.length);
    EXPECT_EQ(range_offset(r), s.offset);
    EXPECT_EQ(range_length(r), s.length);
  }
  EXPECT_EQ(uniform[64], 1);
  EXPECT_EQ(uniform[1], 0);  // skipped bytes are not written
  // The second vertex push copies from the start of bytes again, so its first value sits right
  // behind the six bytes before it.
  EXPECT_EQ(verts[6], 1);
  gpu::context().min_uniform_alignment = 256;
}

// No Frame is created, so there is no recording packet and each function must return 0 and log its
// own name.
TEST_F(PushTest, OutsideAFrameWarnsWithTheFunctionsName) {
  log::configure(&testing::capture, 0);
  testing::log_lines().clear();
  const char names[][16] = {"push_verts", "push_indices", "push_uniform", "push_storage"};
  EXPECT_EQ(push_verts("a", 1, 4), 0u);
  EXPECT_EQ(push_indices("a", 1, 4), 0u);
  EXPECT_EQ(push_uniform("a", 1), 0u);
  EXPECT_EQ(push_storage("a", 1), 0u);
  for (const char* n : names) EXPECT_TRUE(testing::logged(std::string(n) + ": called outside an active frame")) << n;
}

TEST_F(PushTest, AFullSliceRefusesAndNeverWritesPastIt) {
  Frame f;
  std::vector<uint8_t> memory(64 + 16, 0xEE);  // 16 guard bytes after the slice
  StagingRange& r = f.packet.ranges[kIndexSlice];
  r.release();
  r.data = memory.data();
  // Set by hand because map would take the whole vector as capacity, guard bytes included.
  r.capacity = 64;
  r.owned = false;
  std::vector<uint8_t> data(40, 1);
  EXPECT_NE(push_indices(data.data(), 40, 4), 0u);
  EXPECT_EQ(push_indices(data.data(), 40, 4), 0u);  // 40 + 40 > 64
  EXPECT_EQ(push_indices(data.data(), 40, 4), 0u);
  EXPECT_EQ(r.used, 40u);
  for (size_t i = 64; i < memory.size(); ++i) EXPECT_EQ(memory[i], 0xEE);
  // Two of the three pushes so far were refused; the oversized alignment below comes after this
  // count.
  EXPECT_EQ(f.packet.refused_pushes, 2u);
  int warnings = 0;
  for (const auto& l : testing::log_lines()) warnings += l.find("do not fit") != std::string::npos;
  EXPECT_EQ(warnings, 1);  // logged once per frame, counted after that
  // An alignment that lands past the end is refused too.
  EXPECT_EQ(push_indices(data.data(), 0, 128), 0u);
}

TEST_F(PushTest, UniformSliceKeepsTheFinishWindow) {
  Frame f;
  std::vector<uint8_t> memory(4096 + 256);
  map(f.packet.ranges[kUniformSlice], memory);
  std::vector<uint8_t> block(256, 2);
  // 4352 bytes: two blocks leave 3840 free; a third would eat into the window.
  EXPECT_EQ(range_offset(push_uniform(block.data(), 256)), 0u);
  EXPECT_EQ(range_offset(push_uniform(block.data(), 256)), 256u);
  // The start would be 512, leaving 3840 bytes, but 256 + 3840 are needed. The second push had
  // exactly the 4096 it needed.
  EXPECT_EQ(push_uniform(block.data(), 256), 0u);
  finish();
  // 512 + 3840 is 4352, so the window claimed by finish ends exactly at the end of the memory.
  EXPECT_EQ(f.packet.ranges[kUniformSlice].used, 512u + kUniformWindow);
  EXPECT_LE(f.packet.ranges[kUniformSlice].used, memory.size());
}

TEST_F(PushTest, TextureUploadRowsUseA256BytePitch) {
  Frame f;
  std::vector<uint8_t> rows(400);
  // Fills each 100-byte source row with its own number, 1 to 4, so a misplaced row shows up as a
  // wrong value.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i / 100 + 1);
  auto tex = std::make_shared<TextureRefData>();
  push_texture_upload(rows.data(), 100, 4, {tex}, {25, 4, 1});
  ASSERT_EQ(f.packet.uploads.size(), 1u);
  const StagingRange& r = f.packet.ranges[kUploadSlice];
  // Four rows at 256 bytes each; row 3 therefore starts at 768.
  EXPECT_EQ(r.used, 1024u);
  EXPECT_EQ(r.data[0], 1);
  EXPECT_EQ(r.data[256], 2);
  EXPECT_EQ(r.data[768 + 99], 4);
  EXPECT_EQ(r.data[100], 0);  // padding
  push_texture_upload(rows.data(), 100, 1, {tex}, {25, 1, 1});
  EXPECT_EQ(f.packet.uploads[1].staging_offset, 1024u);
}

TEST_F(PushTest, UploadsBeyondTheSliceCarryTheirOwnBytes) {
  Frame f;
  StagingRange& r = f.packet.ranges[kUploadSlice];
  ASSERT_TRUE(r.grow(kSliceSize[kUploadSlice]));
  // Marks the slice as full without writing to it, so the next upload finds no room.
  r.used = kSliceSize[kUploadSlice];
  std::vector<uint8_t> rows(300, 9);
  push_texture_upload(rows.data(), 300, 1, {std::make_shared<TextureRefData>()}, {75, 1, 1});
  ASSERT_EQ(f.packet.uploads.size(), 1u);
  // One row of 300 bytes rounds up to a pitch of 512.
  EXPECT_EQ(f.packet.uploads[0].own_bytes.size(), 512u);
  EXPECT_EQ(f.packet.uploads[0].own_bytes[299], 9);
  EXPECT_EQ(r.used, kSliceSize[kUploadSlice]);
}

TEST_F(PushTest, UploadOutsideAPassIsDroppedAndReleasesTheTexture) {
  log::configure(&testing::capture, 0);
  testing::log_lines().clear();
  auto tex = std::make_shared<TextureRefData>();
  uint8_t row[4]{};
  push_texture_upload(row, 4, 1, {tex}, {1, 1, 1});
  // The destination's reference ends with the call, so a count of 1 shows that the dropped upload
  // kept none.
  EXPECT_EQ(tex.use_count(), 1);
  EXPECT_TRUE(testing::logged("push_texture_upload"));
}

// Each copy, and finally finish, closes one operation. The lists are cumulative: the first upload
// appears in operations 1 and 2.
TEST_F(PushTest, FrameOpsListEveryUploadQueuedSoFar) {
  Frame f;
  const int32_t rect[4] = {0, 0, 8, 8};
  const float color[4] = {};
  auto dest = std::make_shared<TextureRefData>();
  queue_efb_copy(dest, rect, false, false, false, color, 1, 6, 1);  // op 0: no uploads yet
  uint8_t row[4]{};
  push_texture_upload(row, 4, 1, {dest}, {1, 1, 1});
  queue_efb_copy(dest, rect, false, false, false, color, 1, 6, 1);  // op 1: one upload
  push_texture_upload(row, 4, 1, {dest}, {1, 1, 1});
  finish();                                                          // op 2: both
  ASSERT_EQ(f.packet.ops.size(), 3u);
  EXPECT_TRUE(f.packet.ops[0].uploads.empty());
  EXPECT_EQ(f.packet.ops[1].uploads.size(), 1u);
  ASSERT_EQ(f.packet.ops[2].uploads.size(), 2u);
  // Operations point at the packet's own upload entries instead of holding copies.
  EXPECT_EQ(f.packet.ops[2].uploads[0], &f.packet.uploads[0]);
  // Two 4-byte rows each take a full 256-byte pitch.
  EXPECT_EQ(f.packet.ops[2].used[kUploadSlice], 512u);
}

}  // namespace
}  // namespace corvane::gfx
