// The PNG writer byte for byte where the format fixes the bytes (sizes of the chunks and the
// stored blocks), and through libpng for everything else: what it writes decodes to the pixels
// it was given. A file that cannot be written leaves nothing behind.
#include "runtime/gx/png_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "portable/files.h"
#include "portable/testing/file_size_limit.h"
#include "portable/testing/temp_dir.h"
#include "runtime/gx/efb_capture.h"
#include "runtime/gx/testing/png_decode.h"

namespace zarn::gx {
namespace {

using testing::decode_png;
using zarn::testing::FileSizeLimit;
using zarn::testing::TempDir;

std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint32_t stride) {
  std::vector<uint8_t> p(size_t{stride} * height, 0xEE);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width * 4; ++x) p[size_t{y} * stride + x] = uint8_t(x * 7 + y * 13);
  return p;
}

TEST(PngWriterTest, WhatItWritesDecodesToThePixels) {
  TempDir dir;
  struct Row {
    uint32_t width, height, stride;
    uint64_t file_size;  // signature, IHDR, IDAT with its stored blocks, IEND
  };
  const Row rows[] = {
      {1, 1, 4, 8 + 25 + (12 + 2 + 5 + 5 + 4) + 12},               // the 73-byte file
      {64, 255, 256, 8 + 25 + (12 + 2 + 5 + 65535 + 4) + 12},      // exactly one full block
      {64, 256, 256, 8 + 25 + (12 + 2 + 5 + 65535 + 5 + 257 + 4) + 12},  // a second, final block
      {3, 2, 20, 8 + 25 + (12 + 2 + 5 + 26 + 4) + 12},             // rows read at their stride
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height);
    const std::string path = dir / "image.png";
    const std::vector<uint8_t> pixels = pattern(r.width, r.height, r.stride);
    std::string error;
    ASSERT_TRUE(write_png(path.c_str(), pixels.data(), r.width, r.height, r.stride, &error)) << error;
    EXPECT_EQ(std::filesystem::file_size(path), r.file_size);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> decoded = decode_png(path, &w, &h);
    ASSERT_EQ(decoded.size(), size_t{r.width} * r.height * 4);
    EXPECT_EQ(w, r.width);
    EXPECT_EQ(h, r.height);
    for (uint32_t y = 0; y < r.height; ++y)
      ASSERT_TRUE(std::equal(decoded.begin() + y * r.width * 4, decoded.begin() + (y + 1) * r.width * 4,
                             pixels.begin() + size_t{y} * r.stride))
          << "row " << y;
  }
}

TEST(PngWriterTest, ARefusedImageOrPathLeavesNoFile) {
  TempDir dir;
  const uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_FALSE(write_png(nullptr, pixel, 1, 1, 4));
  EXPECT_FALSE(write_png((dir / "a.png").c_str(), nullptr, 1, 1, 4));
  EXPECT_FALSE(write_png((dir / "a.png").c_str(), pixel, 0, 1, 4));
  std::string error;
  EXPECT_FALSE(write_png((dir / "missing/a.png").c_str(), pixel, 1, 1, 4, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A disk that takes no more bytes partway through the image: the reason is the system's, and
// neither the image nor its temporary file stays.
TEST(PngWriterTest, AWriteTheDiskRefusesSaysWhyAndLeavesNoFile) {
  TempDir dir;
  const std::vector<uint8_t> pixels = pattern(64, 64, 256);
  const std::string path = dir / "image.png";
  std::string error;
  {
    FileSizeLimit limit(1000);
    EXPECT_FALSE(write_png(path.c_str(), pixels.data(), 64, 64, 256, &error));
  }
  EXPECT_EQ(error, "cannot write " + path + ".tmp: File too large");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PngWriterTest, CaptureRowsAreAlignedForBufferCopies) {
  EXPECT_EQ(capture_bytes_per_row(640), 2560u);
  EXPECT_EQ(capture_bytes_per_row(100), 512u);
  EXPECT_EQ(capture_bytes_per_row(64), 256u);
}

}  // namespace
}  // namespace zarn::gx
