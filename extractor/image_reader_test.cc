/*
 * Tests which files check_image refuses and how ImageReader fails on bad bounds, a missing file
 * and a file that shrinks. Code 4 stands for a file that is not a suitable image, code 3 for one
 * that cannot be read. Most cases use images in memory; the last needs a real file, since only
 * that can change its size behind the reader's back.
 */
#include "extractor/image_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "extractor/test_support.h"
#include "extractor/testing/test_image.h"
#include "portable/testing/temp_dir.h"

namespace {

using ostrum::testing::failure_of;

// Zeros follow the head, which must not be longer than size because std::copy does not check the
// room.
std::vector<uint8_t> bytes_of(std::initializer_list<uint8_t> head, size_t size) {
  std::vector<uint8_t> out(size);
  std::copy(head.begin(), head.end(), out.begin());
  return out;
}

TEST(OstrumImageCheck, RefusedFilesGiveCode4AndTheirMessage) {
  const std::string too_small = "the file is too small to be a GameCube disc image.";
  const std::string archive = "this is an archive (ZIP, 7z or RAR): extract the .iso it contains and pick that file.";
  const std::string hint =
      " Only uncompressed GameCube images (.iso, .gcm) are supported: convert it to a plain ISO first.";
  std::vector<uint8_t> wii = ostrum::testing::build_image({});
  // The GameCube magic stays in place at 0x1C, so this case also shows that the Wii test comes
  // first.
  ostrum::testing::put_be32(&wii, 0x18, 0x5D1C9EA3);
  // One byte short of the smallest accepted image, 0x2460 bytes, which a later test uses.
  std::vector<uint8_t> no_magic(0x245F);
  std::vector<uint8_t> bad_id = ostrum::testing::build_image({});
  // 0x7F is the first value above the accepted range, which ends at 0x7E.
  bad_id[3] = 0x7F;
  std::vector<uint8_t> high_id = ostrum::testing::build_image({});
  high_id[5] = 0x80;
  std::vector<uint8_t> magic_off = ostrum::testing::build_image({});
  // Clears only the first byte of the four-byte magic, so a partial match must be refused too.
  magic_off[0x1C] = 0;
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{}, "the file is empty: not a disc image."},
      {bytes_of({}, 3), too_small},
      {bytes_of({0x50, 0x4B, 0x03, 0x04}, 100), archive},
      {bytes_of({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 6), archive},
      {bytes_of({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}, 40), archive},
      {bytes_of({0x37, 0x7A, 0xBC, 0xAF, 0x27}, 5), too_small},  // too short for the 7z test
      {bytes_of({0x52, 0x56, 0x5A, 0x01}, 4), "this is a compressed RVZ image." + hint},
      {bytes_of({0x57, 0x49, 0x41, 0x01}, 4), "this is a compressed WIA image." + hint},
      {bytes_of({0x01, 0xC0, 0x0B, 0xB1}, 4), "this is a compressed GCZ image." + hint},
      {bytes_of({0x43, 0x49, 0x53, 0x4F}, 4), "this is a compressed CISO image." + hint},
      {bytes_of({'G'}, 31), too_small},
      {wii, "this is a Wii disc image, not a GameCube one."},
      {no_magic, too_small},  // the size check comes before the magic
      {magic_off, "not a GameCube disc image (no disc magic at 0x1C)."},
      {bad_id, "not a GameCube disc image (invalid game ID)."},
      {high_id, "not a GameCube disc image (invalid game ID)."},
  };
  // The reader only views the bytes, which is fine here because the array of cases outlives it.
  for (const auto& [bytes, message] : cases) {
    const ostrum::ImageReader image(bytes);
    EXPECT_EQ(failure_of([&] { ostrum::check_image(image); }), std::make_pair(4, message)) << bytes.size();
  }
}

TEST(OstrumImageCheck, SmallestImageAndAnyPrintableIdPass) {
  // Exactly the minimum size, and an ID with both ends of the accepted range in it: the space
  // (0x20) and the tilde (0x7E).
  std::vector<uint8_t> bytes(0x2460);
  const std::string id = "ab c~ ";
  std::copy(id.begin(), id.end(), bytes.begin());
  ostrum::testing::put_be32(&bytes, 0x1C, 0xC2339F3D);
  const ostrum::ImageReader image(bytes);
  EXPECT_EQ(ostrum::check_image(image), id);
}

TEST(OstrumImageReader, ReadsInsideTheFileOnly) {
  const auto bytes = ostrum::testing::pattern(100, 1);
  const ostrum::ImageReader image(bytes);
  uint8_t buffer[100];
  // Ends exactly at the last byte, and the empty read at offset 100 that follows is also allowed;
  // one byte further on is refused.
  image.read(90, buffer, 10);
  EXPECT_EQ(buffer[9], bytes[99]);
  image.read(100, buffer, 0);
  EXPECT_EQ(failure_of([&] { image.read(91, buffer, 10); }),
            std::make_pair(3, std::string("read past the end of the image at 0x5B (10 bytes; image of 100 bytes: "
                                          "truncated?)")));
  // These two would slip through a check that added offset and length: 2 + UINT64_MAX wraps around
  // to 1. The first is refused because the offset alone exceeds the size, the second because only
  // 98 bytes remain.
  EXPECT_EQ(failure_of([&] { image.read(UINT64_MAX, buffer, 2); }).first, 3);
  EXPECT_EQ(failure_of([&] { image.read(2, buffer, UINT64_MAX); }).first, 3);
}

TEST(OstrumImageReader, OpenFailureIsCode3) {
  EXPECT_EQ(failure_of([] { ostrum::ImageReader image("/nonexistent/x.iso"); }),
            std::make_pair(3, std::string("cannot open the image: /nonexistent/x.iso: not found (No such file or "
                                          "directory)")));
}

// An image that shrinks after it was opened: the read that finds its end says so, not a bare
// "read error", for the read and for the kernel's copy alike.
TEST(OstrumImageReader, AReadPastWhereTheFileNowEndsSaysSo) {
  const zarn::testing::TempDir dir("ostrum_reader");
  const std::string path = dir.path() + "/shrinks.iso";
  ostrum::testing::write_file(path, std::vector<uint8_t>(100, 7));
  const ostrum::ImageReader image{std::filesystem::path(path)};
  // The reader still holds the size 100, so its bounds check passes and the end is found only by
  // the read itself.
  ASSERT_EQ(::truncate(path.c_str(), 40), 0);
  uint8_t buffer[100];
  const std::string said =
      "read error in the image at 0x0 (100 bytes): the file now ends at byte 40 (it has shrunk since it was opened)";
  EXPECT_EQ(failure_of([&] { image.read(0, buffer, 100); }), std::make_pair(3, said));
  const std::string out = dir.path() + "/out";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  bool write_failed = false;
  // The kernel copies the 40 bytes that are left and then reports zero, so the end is worked out
  // as 0 + 40, the same as for the plain read.
  EXPECT_EQ(failure_of([&] { image.copy_to(fd, 0, 100, &write_failed); }), std::make_pair(3, said));
  ::close(fd);
}

}  // namespace
