// PNG decoding: every colour type and depth normalised to RGBA8, interlaced images, sizes beyond
// the device's texture limit, truncated data and missing files, with the one error line each.
#include "platform/texture/png_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/gfx/test_support.h"
#include "platform/texture/formats.h"
#include "platform/texture/testing/image_fixtures.h"
#include "portable/testing/temp_dir.h"

namespace corvane::gfx {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::png_file;
using testing::PngSpec;

PngSpec spec(uint32_t w, uint32_t h, int color, int depth, Bytes pixels) {
  PngSpec s;
  s.width = w;
  s.height = h;
  s.color_type = color;
  s.bit_depth = depth;
  s.pixels = std::move(pixels);
  return s;
}

// A 9x7 RGBA image whose texel i is (i, 2i, 3i, 255 - i): odd sizes leave every Adam7 pass
// partly filled.
Bytes gradient() {
  Bytes p;
  for (uint32_t i = 0; i < 63; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), uint8_t(255 - i)});
  return p;
}

class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure(&gfx::testing::capture, 0);
    gfx::testing::log_lines().clear();
  }
  void TearDown() override { log::configure(nullptr, 2); }
};

TEST_F(PngTest, EveryColourTypeDecodesToRgba8) {
  PngSpec paletted = spec(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2});
  paletted.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  paletted.trns = {0, 128};  // entry 2 has no alpha: opaque
  PngSpec interlaced = spec(9, 7, PNG_COLOR_TYPE_RGBA, 8, gradient());
  interlaced.interlaced = true;
  struct Case {
    const char* name;
    PngSpec png;
    Bytes rgba;
  };
  const Case cases[] = {
      {"grey 8", spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 200}), {7, 7, 7, 255, 200, 200, 200, 255}},
      {"grey 1 expands to 0 and 255", spec(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0b10100000}),
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"grey with alpha", spec(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {9, 99}), {9, 9, 9, 99}},
      {"RGB gets opaque alpha", spec(1, 2, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}},
      {"RGBA 16 keeps the high bytes", spec(1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}),
       {0x12, 0x56, 0x9A, 0xDE}},
      {"palette with transparency", paletted, {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255}},
      {"interlaced", interlaced, gradient()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = png_file(c.png);
    ASSERT_FALSE(file.empty());
    const LoadedImage image = png::decode(file);
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image.format, kRGBA8Unorm);
    EXPECT_EQ(image.width, c.png.width);
    EXPECT_EQ(image.height, c.png.height);
    EXPECT_EQ(image.mip_count, 1u);
    EXPECT_EQ(image.data, c.rgba) << "rows of width x 4 bytes, height of them";
  }
  EXPECT_TRUE(gfx::testing::log_lines().empty());
}

TEST_F(PngTest, BrokenInputIsRefusedWithOneErrorLine) {
  const Bytes whole = png_file(spec(9, 7, PNG_COLOR_TYPE_RGBA, 8, gradient()));
  const uint32_t limit = image_side_limit();
  struct Case {
    const char* name;
    Bytes file;
    const char* line;
  };
  const Case cases[] = {
      {"cut inside the image data", Bytes(whole.begin(), whole.end() - 20), "libpng encountered an error"},
      {"cut inside the header chunk", Bytes(whole.begin(), whole.begin() + 20), "libpng encountered an error"},
      {"not a PNG", Bytes(64, 'x'), "libpng encountered an error"},
      {"empty", Bytes(), "libpng encountered an error"},
      // A row of limit + 1 texels: refused by the user limits while the header is read.
      {"wider than the device allows", png_file(spec(limit + 1, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(limit + 1, 5))),
       "libpng encountered an error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::testing::log_lines().clear();
    EXPECT_FALSE(png::decode(c.file).valid());
    ASSERT_EQ(gfx::testing::log_lines().size(), 1u);
    EXPECT_EQ(gfx::testing::log_lines()[0], std::string("error: ") + c.line);
  }
  EXPECT_TRUE(png::decode(png_file(spec(limit, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(limit, 5)))).valid())
      << "the limit itself is fine";
}

TEST_F(PngTest, FilesAreDecodedAndMissingOnesReported) {
  zarn::testing::TempDir dir("png-files");
  const Bytes file = png_file(spec(9, 7, PNG_COLOR_TYPE_RGBA, 8, gradient()));
  const std::filesystem::path path = std::filesystem::path(dir.path()) / "a.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  EXPECT_EQ(png::load_file(path).data, gradient());
  const std::filesystem::path missing = std::filesystem::path(dir.path()) / "missing.png";
  EXPECT_FALSE(png::load_file(missing).valid());
  EXPECT_TRUE(gfx::testing::logged("failed to open file: " + missing.string()));
}

// What stands in a source's place when it is no file: refused at once with what it is, never
// read (a folder's size is no size; a FIFO would wait; a device has no end).
TEST_F(PngTest, AFolderOrFifoIsNoSource) {
  zarn::testing::TempDir dir("png-special");
  const std::filesystem::path folder = std::filesystem::path(dir.path()) / "folder.png";
  const std::filesystem::path fifo = std::filesystem::path(dir.path()) / "fifo.png";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(png::load_file(folder).valid());
  EXPECT_TRUE(gfx::testing::logged("failed to open file: " + folder.string() + " (" + folder.string() +
                                   " is a folder, not a file)"));
  EXPECT_FALSE(png::load_file(fifo).valid());
  EXPECT_TRUE(gfx::testing::logged(fifo.string() + " is a FIFO, not a file)"));
}

// A source whose path holds a newline and a terminal command is named escaped, in the line's own
// words and in the file helpers' reason alike.
TEST_F(PngTest, ASourceThatCannotBeReadIsNamedEscaped) {
  zarn::testing::TempDir dir("png-named");
  const std::filesystem::path folder = std::filesystem::path(dir.path()) / "f\n[platform] forged\x1b[2J.png";
  const std::string shown = dir.path() + "/f\\x0a[platform] forged\\x1b[2J.png";
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(png::load_file(folder).valid());
  EXPECT_EQ(gfx::testing::log_lines(),
            std::vector<std::string>{"error: failed to open file: " + shown + " (" + shown + " is a folder, not a file)"});
}

}  // namespace
}  // namespace corvane::gfx
