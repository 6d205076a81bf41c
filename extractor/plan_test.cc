/*
 * Builds small disc images in memory and checks what build_plan makes of them: the order, offsets
 * and sizes of an accepted plan, and the exit code and message of refused ones. Several refused
 * images are copies of a good one with a few big-endian fields overwritten, so the offsets poked
 * here must agree with the layout build_image writes.
 */
#include "extractor/plan.h"

#include <gtest/gtest.h>

#include "extractor/test_support.h"
#include "extractor/testing/test_image.h"

namespace {

using ostrum::testing::build_image;
using ostrum::testing::build_u8;
using ostrum::testing::failure_of;
using ostrum::testing::pattern;
using ostrum::testing::put_be32;

std::vector<ostrum::FileEntry> plan_of(const std::vector<uint8_t>& bytes, bool system_only = false,
                                       const std::vector<std::string>& u8 = {}) {
  const ostrum::ImageReader image(bytes);
  return ostrum::build_plan(image, system_only, u8);
}

std::vector<std::string> paths(const std::vector<ostrum::FileEntry>& plan) {
  std::vector<std::string> out;
  for (const auto& entry : plan) out.push_back(entry.path);
  return out;
}

// The input names b/arc.u8 before a.txt, but the image builder sorts by name, so files/a.txt is
// expected first. Unpacked archive contents come after the whole disc tree.
TEST(OstrumPlan, SystemFilesTreeAndArchivesInOrder) {
  const auto arc = build_u8({{"in/x.bin", pattern(40, 1)}, {"y", pattern(3, 2)}});
  ostrum::testing::Layout layout;
  const auto bytes = build_image({{"b/arc.u8", arc}, {"a.txt", pattern(9, 3)}}, "GTTE01", &layout);
  const auto plan = plan_of(bytes, false, {"files/b/arc.u8"});
  EXPECT_EQ(paths(plan), (std::vector<std::string>{"sys/boot.bin", "sys/bi2.bin", "sys/apploader.img",
                                                   "sys/main.dol", "sys/fst.bin", "files/a.txt", "files/b/arc.u8",
                                                   "unpacked/arc.u8/in/x.bin", "unpacked/arc.u8/y"}));
  EXPECT_EQ(plan[2].size, layout.apploader_size);
  EXPECT_EQ(plan[3].offset, layout.dol_offset);
  EXPECT_EQ(plan[3].size, layout.dol_size);
  EXPECT_EQ(plan[4].size, layout.fst_size);
  const uint64_t arc_offset = plan[6].offset;
  // An unpacked file's offset counts from the start of the image, not of its archive, so its bytes
  // can be cut straight out of the image.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + plan[7].offset, bytes.begin() + plan[7].offset + plan[7].size),
            pattern(40, 1));
  EXPECT_GT(plan[7].offset, arc_offset);
  EXPECT_EQ(paths(plan_of(bytes, true)).size(), 5u);
}

TEST(OstrumPlan, RefusedPlans) {
  const auto arc = build_u8({{"x", pattern(4, 1)}});
  const auto good = build_image({{"a/arc", arc}, {"s", pattern(31, 2)}});
  auto no_segments = good;
  // The word at 0x90 of the DOL is the size of its first text segment, the only one the builder
  // fills in.
  put_be32(&no_segments, 0x2500 + 0x90, 0);
  auto dol_beyond = good;
  // A second segment of 0x100000 bytes at DOL offset 0x10 makes the DOL end at 0x100010, the
  // 1048592 bytes of the expected message.
  put_be32(&dol_beyond, 0x2500 + 0x94, 0x100000);
  put_be32(&dol_beyond, 0x2500 + 0x04, 0x10);
  auto fst_beyond = good;
  put_be32(&fst_beyond, 0x424, 0x7FFFFFF0);
  auto fst_empty = good;
  put_be32(&fst_empty, 0x428, 0);
  auto dol_at_end = good;
  // Only 100 bytes remain from this offset, fewer than the 0x100 in front of the first segment, so
  // the read itself fails: code 3, not 6.
  put_be32(&dol_at_end, 0x420, static_cast<uint32_t>(good.size() - 100));
  const auto twins = build_image({{"Dir/a", {}}, {"dir/A", {}}});

  struct Case {
    const std::vector<uint8_t>* image;
    bool system_only;
    std::vector<std::string> u8;
    int code;
    std::string message;
  };
  // files/A/arc is refused because --u8 paths match letter case exactly. files/s has 31 bytes, one
  // short of a 32-byte U8 header.
  const Case cases[] = {
      {&no_segments, false, {}, 6, "main DOL without any segment"},
      {&dol_beyond, false, {}, 6, "sys/main.dol (0x2500, 1048592 bytes) lies outside the image: truncated image?"},
      {&fst_beyond, true, {}, 6, "sys/fst.bin (0x7FFFFFF0, 56 bytes) lies outside the image: truncated image?"},
      {&fst_empty, false, {}, 6, "FST: table too small"},
      {&dol_at_end, false, {}, 3, "read past the end of the image at 0x" },
      {&good, true, {"files/a/arc"}, 2, "--u8 files/a/arc: no such file in the image (--system-only)"},
      {&good, false, {"files/A/arc"}, 2, "--u8 files/A/arc: no such file in the image"},
      {&good, false, {"sys/boot.bin"}, 6, "sys/boot.bin: not a U8 archive"},
      {&good, false, {"files/s"}, 6, "files/s: too small for a U8 archive"},
      {&good, false, {"files/a/arc", "files/a/arc"}, 6, "two files of the image have the same path: unpacked/arc/x"},
      {&twins, false, {}, 6,
       "two files of the image have the same path but for letter case: files/Dir/a and files/dir/A"},
  };
  for (const Case& c : cases) {
    const auto [code, message] = failure_of([&] { plan_of(*c.image, c.system_only, c.u8); });
    EXPECT_EQ(code, c.code) << c.message;
    // Only the start is compared, so an expected message may stop before a varying address.
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }
}

TEST(OstrumPlan, ArchiveTableOutsideTheArchive) {
  auto arc = build_u8({{"x", pattern(4, 1)}});
  // The table starts at byte 32, so a table as long as the archive ends 32 bytes past it.
  put_be32(&arc, 8, static_cast<uint32_t>(arc.size()));
  const auto image = build_image({{"arc", arc}});
  EXPECT_EQ(failure_of([&] { plan_of(image, false, {"files/arc"}); }),
            std::make_pair(6, std::string("files/arc: U8 node table outside the archive")));
}

}  // namespace
