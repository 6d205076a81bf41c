// GX draws through the whole platform layer: renderer FIFO streams written as the graphics bridge
// writes them (register loads, extension commands, draws) are decoded by the real FIFO processor
// between corvane_begin_frame and corvane_end_frame, assembled into draw commands, compiled by
// the pipeline system and drawn on Dawn over lavapipe in a window of a private Xvfb; the EFB is
// read back. Scenes: an untextured quad made of merged draws, lines and points of given widths,
// fogged triangles, every position and colour vertex format, and indexed attributes with the
// indexed-draw command. Expected pixels follow from the GX rules the test states: orthographic
// projection of the unit square, widths in sixths of a pixel, linear orthographic fog
// F = clamp(A z - C, 0, 1) with the range factor sqrt(o^2 + k^2) / k, colour formats expanded by
// bit replication; colours are compared within 2/255.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/entry/corvane.h"
#include "platform/entry/testing/private_display.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/gpu/testing/read_back.h"
#include "platform/gx/draw_services.h"
#include "platform/gx/fifo_process.h"
#include "platform/gx/stream_format.h"
#include "platform/gx/stream_writer.h"
#include "platform/worker/render_worker.h"
#include "portable/byte_order.h"

namespace corvane::gx {
namespace {

using namespace stream;
using Bytes = std::vector<uint8_t>;
using Rgb = std::array<int, 3>;
constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kTolerance = 2;  // per channel, of 255
constexpr float kDepth = -0.5f;  // view z: clip z 0.5 after the reversed projection row, GX depth 0.5

// ---- Register values of the test's GX set-up ---------------------------------------------------

constexpr uint8_t kCpVcdLo = 0x50, kCpVcdHi = 0x60, kCpVatA = 0x70, kCpArrayStride = 0xB0;
constexpr uint32_t kBpGenMode = 0x00, kBpLinePointSize = 0x22, kBpTevOrder0 = 0x28, kBpBlendMode = 0x41;
constexpr uint32_t kBpColorEnv0 = 0xC0, kBpAlphaEnv0 = 0xC1, kBpFogRange = 0xE8, kBpFogRangeK0 = 0xE9;
constexpr uint32_t kBpFogA = 0xEE, kBpFogBMagnitude = 0xEF, kBpFogBShift = 0xF0, kBpFogC = 0xF1, kBpFogColor = 0xF2;
constexpr uint16_t kXfNumColors = 0x1009, kXfColor0Control = 0x100E, kXfAlpha0Control = 0x1010;
constexpr uint32_t kVcdPositionShift = 9, kVcdColor0Shift = 13;
constexpr uint32_t kEfbOrigin = 342;  // BP coordinates are offset by this

uint32_t float20(float f) { return std::bit_cast<uint32_t>(f) >> 12; }  // the fog registers' floats

// Everything but the vertex format: one TEV stage passing the rasterised colour of channel 0,
// which takes the vertex colour; no culling; the identity projection and position matrix; the
// whole target as viewport and scissor.
void base_setup(StreamWriter& w) {
  w.load_bp(kBpGenMode, 1u << 4);  // one colour channel, one stage, no texgens, cull none
  w.load_bp(kBpColorEnv0, 10u | 15u << 4 | 15u << 8 | 15u << 12 | 1u << 19);  // d = rasterised colour
  w.load_bp(kBpAlphaEnv0, 5u << 4 | 7u << 7 | 7u << 10 | 7u << 13 | 1u << 19);
  w.load_bp(kBpTevOrder0, 0);  // channel COLOR0A0, no texture
  w.load_bp(kBpBlendMode, 1u << 3);  // colour writes, no blending
  w.load_bp(kBpFogC, 0);             // no fog, no range adjustment (the machine keeps its state)
  w.load_bp(kBpFogRange, 0);
  w.load_xf(kXfNumColors, std::vector<uint32_t>{1});
  w.load_xf(kXfColor0Control, std::vector<uint32_t>{1});  // material from the vertex colour
  w.load_xf(kXfAlpha0Control, std::vector<uint32_t>{1});
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  w.set_projection(identity);
  w.set_viewport({0, 0, float(kWidth), float(kHeight), 0, 1});
  w.set_scissor(0, 0, kWidth, kHeight);
}

// Position matrix 0: the unit square onto clip rectangle [x0, x1] x [y0, y1] at kDepth.
void place(StreamWriter& w, float x0, float y0, float x1, float y1) {
  w.load_xf(0, std::vector<float>{x1 - x0, 0, 0, x0, 0, y1 - y0, 0, y0, 0, 0, 1, kDepth});
}

void f32_position_rgba8_color(StreamWriter& w, uint8_t vat = 0) {
  w.load_cp(kCpVcdLo, 1u << kVcdPositionShift | 1u << kVcdColor0Shift);
  w.load_cp(kCpVcdHi, 0);
  w.load_cp(static_cast<uint8_t>(kCpVatA + vat), 1u | 4u << 1 | 1u << 13 | 5u << 14);  // xyz f32, rgba8
}

struct Vertex {
  float x, y, z;
  Rgb rgb;
};
Bytes vertices(const std::vector<Vertex>& list) {
  Bytes out;
  for (const Vertex& v : list) {
    for (float f : {v.x, v.y, v.z}) {
      const uint32_t u = std::bit_cast<uint32_t>(f);
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(u >> s));
    }
    for (int c : v.rgb) out.push_back(static_cast<uint8_t>(c));
    out.push_back(255);
  }
  return out;
}

// A quad of the unit square in one colour (as four vertices of GX_QUADS).
Bytes unit_quad(Rgb rgb) { return vertices({{0, 0, 0, rgb}, {1, 0, 0, rgb}, {1, 1, 0, rgb}, {0, 1, 0, rgb}}); }

// ---- The platform ------------------------------------------------------------------------------

class DrawGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new testing::PrivateDisplay(1024, 768);
    if (!display_->ok()) return;
    CorvaneConfig config{};
    config.app_name = "Corvane draw test";
    config.config_dir = display_->dir().c_str();
    config.cache_dir = display_->dir().c_str();
    config.backend = 4;  // Vulkan
    config.allow_software_adapter = true;
    config.window_width = kWidth;
    config.window_height = kHeight;
    config.log_level = 2;
    gpu::set_init_options({false, 0, 0, true});  // windowed, Dawn's validation on
    ok_ = corvane_initialize(&config).window != nullptr && gpu::context().color.width == kWidth &&
          gpu::context().color.height == kHeight;
  }
  static void TearDownTestSuite() {
    if (ok_) corvane_shutdown();
    delete display_;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << "start-up failed: see the log above"; }

  static bool begin_frame() {
    for (int i = 0; i < 200; ++i) {
      corvane_poll_events();
      if (corvane_begin_frame()) return true;
    }
    return false;
  }
  static void frame(const StreamWriter& w) {
    ASSERT_TRUE(begin_frame());
    gfx::fifo::write_data(w.bytes().data(), static_cast<uint32_t>(w.bytes().size()));
    gfx::fifo::flush();
    corvane_end_frame();
    gfx::render_worker::wait_idle();
  }
  // Draws are skipped until their pipelines exist: the stream runs once, the compile queue
  // drains, and the frame that counts runs the stream again.
  static std::vector<uint8_t> render(const StreamWriter& w) {
    frame(w);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (gfx::queued_pipeline_count()->load() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    frame(w);
    std::vector<uint8_t> p = gpu::test_support::read_texture(gpu::context().color.texture, kWidth, kHeight);
    if (gpu::context().surface_setup.view_format == WGPUTextureFormat_BGRA8Unorm)
      for (size_t i = 0; i + 3 < p.size(); i += 4) std::swap(p[i], p[i + 2]);
    return p;
  }
  static Rgb at(const std::vector<uint8_t>& p, uint32_t x, uint32_t y) {
    const uint8_t* q = &p[(y * kWidth + x) * 4];
    return {q[0], q[1], q[2]};
  }
  // Pixel of clip coordinates (x, y): +1 is the top row.
  static std::pair<uint32_t, uint32_t> pixel_of(float x, float y) {
    return {static_cast<uint32_t>((x + 1) / 2 * kWidth), static_cast<uint32_t>((1 - y) / 2 * kHeight)};
  }
  static void expect_near(const Rgb& got, const Rgb& want, const std::string& what) {
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got[c], want[c], kTolerance) << what << " channel " << c << " got " << got[0] << "," << got[1] << ","
                                               << got[2] << " want " << want[0] << "," << want[1] << "," << want[2];
  }

  static inline testing::PrivateDisplay* display_ = nullptr;
  static inline bool ok_ = false;
};

const Rgb kBlack{0, 0, 0};

TEST_F(DrawGpuTest, AnUntexturedQuadOfMergedDrawsCoversItsRectangle) {
  StreamWriter w;
  base_setup(w);
  f32_position_rgba8_color(w);
  place(w, -0.5f, -0.5f, 0.5f, 0.5f);
  const Rgb color{200, 120, 40};
  // The quad as two triangle draws with nothing in between: one command.
  const Bytes a = vertices({{0, 0, 0, color}, {1, 0, 0, color}, {1, 1, 0, color}});
  const Bytes b = vertices({{0, 0, 0, color}, {1, 1, 0, color}, {0, 1, 0, color}});
  w.draw(kDrawTriangles, 0, 3, a).draw(kDrawTriangles, 0, 3, b);
  const uint64_t merged_before = draw_assembly().counters().merged;
  const std::vector<uint8_t> p = render(w);
  EXPECT_EQ(draw_assembly().counters().merged - merged_before, 2u) << "once per frame";
  for (auto [x, y] : {pixel_of(-0.45f, -0.45f), pixel_of(0.45f, 0.45f), pixel_of(0, 0), pixel_of(-0.45f, 0.45f)})
    expect_near(at(p, x, y), color, "inside");
  for (auto [x, y] : {pixel_of(-0.55f, 0), pixel_of(0.55f, 0), pixel_of(0, 0.55f), pixel_of(0, -0.55f)})
    expect_near(at(p, x, y), kBlack, "outside");
}

TEST_F(DrawGpuTest, LinesAndPointsHaveTheirWidthsInSixthsOfAPixel) {
  StreamWriter w;
  base_setup(w);
  f32_position_rgba8_color(w);
  w.load_xf(0, std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, kDepth});
  const Rgb line{255, 255, 0}, point{0, 255, 255};
  w.load_bp(kBpLinePointSize, 36u | 48u << 8);  // lines 6 px, points 8 px
  // A horizontal line through the middle and a point at (0.5, 0.5).
  w.draw(kDrawLines, 0, 2, vertices({{-0.5f, 0, 0, line}, {0.5f, 0, 0, line}}));
  w.draw(kDrawPoints, 0, 1, vertices({{0.5f, 0.5f, 0, point}}));
  // A line strip of two segments along x = -0.75 and y = -0.75.
  w.draw(kDrawLineStrip, 0, 3, vertices({{-0.75f, 0.5f, 0, line}, {-0.75f, -0.75f, 0, line}, {0.75f, -0.75f, 0, line}}));
  const std::vector<uint8_t> p = render(w);
  const uint32_t mid = kHeight / 2;  // the line's centre lies between rows mid - 1 and mid
  for (uint32_t y : {mid - 3, mid - 1, mid, mid + 2}) expect_near(at(p, 320, y), line, "within 3 px of the line");
  for (uint32_t y : {mid - 5, mid + 4}) expect_near(at(p, 320, y), kBlack, "beyond the line's width");
  expect_near(at(p, 150, mid), kBlack, "beyond the line's end");
  const auto [px, py] = pixel_of(0.5f, 0.5f);
  for (int d : {-4, -1, 0, 3}) expect_near(at(p, px + d, py), point, "within the point's 8 px");
  for (int d : {-6, 5}) expect_near(at(p, px + d, py), kBlack, "beyond the point");
  const auto [sx, sy] = pixel_of(-0.75f, -0.75f);
  expect_near(at(p, sx, sy - 100), line, "the strip's first segment");
  expect_near(at(p, sx + 100, sy), line, "the strip's second segment");
  expect_near(at(p, sx + 100, sy - 100), kBlack, "between the segments");
}

TEST_F(DrawGpuTest, FoggedTrianglesMixTowardsTheFogColour) {
  // Linear orthographic fog: F = clamp(A z - C, 0, 1) at GX depth z = 0.5 with A = 1, C = 0.25:
  // F = 0.25. With the range adjustment (every k = 1), the factor at a column is sqrt(o^2 + 1)
  // for its distance o from the centre in viewport units.
  const Rgb color{0, 0, 255}, fog{255, 255, 0};
  auto scene = [&](bool range) {
    StreamWriter w;
    base_setup(w);
    f32_position_rgba8_color(w);
    place(w, -1, -0.5f, 1, 0.5f);
    w.load_bp(kBpFogA, float20(1.0f));
    w.load_bp(kBpFogBMagnitude, 0);
    w.load_bp(kBpFogBShift, 0);
    w.load_bp(kBpFogC, float20(0.25f) | 1u << 20 | 2u << 21);  // orthographic, linear
    w.load_bp(kBpFogColor, uint32_t(fog[0]) << 16 | uint32_t(fog[1]) << 8 | uint32_t(fog[2]));
    if (range) {
      for (uint32_t j = 0; j < 5; ++j) w.load_bp(kBpFogRangeK0 + j, 64u | 64u << 12);
      w.load_bp(kBpFogRange, (320 + kEfbOrigin) | 1u << 10);  // centred, enabled
    }
    w.draw(kDrawQuads, 0, 4, unit_quad(color));
    return w;
  };
  auto mixed = [&](float f) {
    Rgb out;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(std::lround(color[c] + (fog[c] - color[c]) * f));
    return out;
  };
  const std::vector<uint8_t> plain = render(scene(false));
  expect_near(at(plain, 320, 240), mixed(0.25f), "plain fog");
  expect_near(at(plain, 20, 240), mixed(0.25f), "plain fog at the edge");
  const std::vector<uint8_t> ranged = render(scene(true));
  for (uint32_t x : {100u, 320u, 500u}) {
    const float o = 2.0f * (static_cast<float>(x) + 0.5f) / kWidth - 1.0f;
    const float f = std::clamp(0.5f * std::sqrt(o * o + 1.0f) - 0.25f, 0.0f, 1.0f);
    expect_near(at(ranged, x, 240), mixed(f), "range-adjusted fog at column " + std::to_string(x));
  }
}

TEST_F(DrawGpuTest, EveryPositionAndColourFormatDrawsItsQuad) {
  StreamWriter w;
  base_setup(w);
  struct Cell {
    std::string name;
    uint32_t vat_a;   // position and colour 0 of VAT 0
    Bytes vertices;   // four of the unit square
    Rgb expected;
  };
  std::vector<Cell> cells;
  // Positions: every component type as XY and XYZ, the unit square scaled by the fraction bits;
  // the colour an RGBA8 one.
  for (uint32_t type = 0; type <= 4; ++type) {
    for (uint32_t count = 0; count <= 1; ++count) {
      const uint32_t frac = type == 4 ? 0 : type <= 1 ? 4 : 9;
      const uint32_t size = type <= 1 ? 1 : type <= 3 ? 2 : 4;
      Cell c{fmt::format("position type {} count {}", type, count), count | type << 1 | frac << 4 | 1u << 13 | 5u << 14, {}, {}};
      c.expected = {40 + 40 * int(type), 100 + 100 * int(count), 60};
      const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& corner : corners) {
        for (uint32_t axis = 0; axis < 2 + count; ++axis) {
          const float v = axis < 2 ? static_cast<float>(corner[axis]) : 0.0f;
          const uint32_t raw = type == 4 ? std::bit_cast<uint32_t>(v) : static_cast<uint32_t>(v * float(1u << frac));
          for (int s = int(size) - 1; s >= 0; --s) c.vertices.push_back(static_cast<uint8_t>(raw >> (8 * s)));
        }
        for (int k : c.expected) c.vertices.push_back(static_cast<uint8_t>(k));
        c.vertices.push_back(255);
      }
      cells.push_back(std::move(c));
    }
  }
  // Colours: every format, expanded to 8 bits by bit replication.
  auto rep = [](uint32_t v, uint32_t bits) { return static_cast<int>((v << (8 - bits)) | (v >> (2 * bits - 8))); };
  struct ColorCase {
    uint32_t format;
    Bytes bytes;
    Rgb expected;
  };
  const ColorCase colors[] = {
      {0, {0xA5, 0x2C}, {rep(0xA5 >> 3, 5), rep((0xA52C >> 5) & 0x3F, 6), rep(0x2C & 0x1F, 5)}},  // RGB565
      {1, {200, 100, 50}, {200, 100, 50}},                                                       // RGB8
      {2, {10, 220, 130, 0}, {10, 220, 130}},                                                    // RGBX8
      {3, {0xC5, 0x3F}, {rep(0xC, 4), rep(0x5, 4), rep(0x3, 4)}},                                // RGBA4
      {4, {0x82, 0x08, 0x3F}, {rep(0x20, 6), rep(0x20, 6), rep(0x20, 6)}},                        // RGBA6
      {5, {33, 66, 99, 255}, {33, 66, 99}}};                                                      // RGBA8
  for (const ColorCase& k : colors) {
    Cell c{fmt::format("colour format {}", k.format), 1u | 4u << 1 | 1u << 13 | k.format << 14, {}, k.expected};
    const Bytes square = vertices({{0, 0, 0, {}}, {1, 0, 0, {}}, {1, 1, 0, {}}, {0, 1, 0, {}}});
    for (size_t v = 0; v < 4; ++v) {
      c.vertices.insert(c.vertices.end(), square.begin() + v * 16, square.begin() + v * 16 + 12);
      c.vertices.insert(c.vertices.end(), k.bytes.begin(), k.bytes.end());
    }
    cells.push_back(std::move(c));
  }
  // A 4 x 4 grid of cells with gaps between them.
  w.load_cp(kCpVcdLo, 1u << kVcdPositionShift | 1u << kVcdColor0Shift);
  w.load_cp(kCpVcdHi, 0);
  for (size_t i = 0; i < cells.size(); ++i) {
    const float x0 = -1.0f + 0.5f * float(i % 4) + 0.05f, y0 = 1.0f - 0.5f * float(i / 4 + 1) + 0.05f;
    place(w, x0, y0, x0 + 0.4f, y0 + 0.4f);
    w.load_cp(kCpVatA, cells[i].vat_a);
    w.draw(kDrawQuads, 0, 4, cells[i].vertices);
  }
  const std::vector<uint8_t> p = render(w);
  for (size_t i = 0; i < cells.size(); ++i) {
    const float cx = -1.0f + 0.5f * float(i % 4) + 0.25f, cy = 1.0f - 0.5f * float(i / 4 + 1) + 0.25f;
    const auto [x, y] = pixel_of(cx, cy);
    expect_near(at(p, x, y), cells[i].expected, cells[i].name);
    const auto [gx_, gy] = pixel_of(cx + 0.23f, cy);
    expect_near(at(p, gx_, gy), kBlack, cells[i].name + ": the gap beside it");
  }
}

TEST_F(DrawGpuTest, IndexedAttributesAndTheIndexedDrawCommand) {
  // Positions through an 8-bit index into a big-endian f32 array, colours through a 16-bit
  // index into a little-endian RGBA8 array; then the same quad as an indexed triangle list.
  std::vector<uint8_t> positions;
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f}) {
    const uint32_t u = std::bit_cast<uint32_t>(f);
    for (int s = 24; s >= 0; s -= 8) positions.push_back(static_cast<uint8_t>(u >> s));
  }
  const Rgb left{250, 10, 10}, right{10, 250, 10};
  const std::vector<uint8_t> colors = {250, 10, 10, 255, 10, 250, 10, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  StreamWriter w;
  base_setup(w);
  w.load_cp(kCpVcdLo, 2u << kVcdPositionShift | 3u << kVcdColor0Shift);
  w.load_cp(kCpVcdHi, 0);
  w.load_cp(kCpVatA, 1u | 4u << 1 | 1u << 13 | 5u << 14);
  w.load_cp(kCpArrayStride, 12);      // positions
  w.load_cp(kCpArrayStride + 2, 4);   // colour 0
  w.load_array_base(kAttrPosition, positions.data(), static_cast<uint32_t>(positions.size()), false);
  w.load_array_base(kAttrColor0, colors.data(), static_cast<uint32_t>(colors.size()), true);
  // Direct draw: position indices 0-3, colour index 0 on the left corners and 1 on the right.
  place(w, -0.9f, -0.4f, -0.1f, 0.4f);
  auto vertex = [](uint8_t position, uint16_t color) {
    Bytes v{position};
    zarn::portable::append_be(v, color);
    return v;
  };
  Bytes quad;
  for (const Bytes& v : {vertex(0, 0), vertex(1, 1), vertex(2, 1), vertex(3, 0)}) quad.insert(quad.end(), v.begin(), v.end());
  w.draw(kDrawQuads, 0, 4, quad);
  // The indexed command: four vertices, two triangles.
  place(w, 0.1f, -0.4f, 0.9f, 0.4f);
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  w.draw_indexed(0, 4, indices, quad);
  const std::vector<uint8_t> p = render(w);
  // Colour index 0 on the left corners and 1 on the right: linear across each quad's width.
  for (float x0 : {-0.9f, 0.1f}) {
    const float left_px = (x0 + 1) / 2 * kWidth, width_px = 0.8f / 2 * kWidth;
    for (float t_probe : {0.02f, 0.5f, 0.97f}) {
      const uint32_t x = static_cast<uint32_t>(left_px + t_probe * width_px);
      const float t = (static_cast<float>(x) + 0.5f - left_px) / width_px;
      Rgb want;
      for (int c = 0; c < 3; ++c) want[c] = static_cast<int>(std::lround(left[c] + (right[c] - left[c]) * t));
      expect_near(at(p, x, kHeight / 2), want, fmt::format("quad at {} column {}", x0, x));
    }
  }
  expect_near(at(p, pixel_of(0, 0).first, pixel_of(0, 0).second), kBlack, "between the quads");
}

TEST_F(DrawGpuTest, ATexturedQuadSamplesItsMapThroughThePerDrawBinding) {
  // An 8 x 8 RGB565 texture of four 4 x 4 tiles: the left column of tiles red, the right green
  // (both exact in 565). One texgen passes the vertex's ST through the identity matrix and the
  // stage's colour is the texture's alone.
  constexpr uint16_t kRed565 = 0xF800, kGreen565 = 0x07E0;
  Bytes texels;
  for (uint32_t tile = 0; tile < 4; ++tile)
    for (uint32_t t = 0; t < 16; ++t) {
      const uint16_t v = tile % 2 == 0 ? kRed565 : kGreen565;
      zarn::portable::append_be(texels, v);
    }
  constexpr uint32_t kXfNumTexGens = 0x103F, kXfTexGen0 = 0x1040, kTexGenFromTex0 = 5u << 7;
  constexpr uint32_t kFormatRgb565 = 4, kTevTexColor = 8, kTevZero = 15, kTevOrderTexture = 1u << 6;
  StreamWriter w;
  base_setup(w);
  w.load_bp(kBpGenMode, 1u | 1u << 4);  // one texgen, one colour channel, one stage
  w.load_bp(kBpColorEnv0, kTevTexColor | kTevZero << 4 | kTevZero << 8 | kTevZero << 12 | 1u << 19);
  w.load_bp(kBpTevOrder0, kTevOrderTexture);  // map 0 with coordinate 0
  w.load_xf(kXfNumTexGens, std::vector<uint32_t>{1});
  w.load_xf(kXfTexGen0, std::vector<uint32_t>{kTexGenFromTex0});
  w.texture_object({0, reinterpret_cast<uint64_t>(texels.data()), 8, 8, kFormatRgb565, 0, 0, 0, 0});
  // Position xyz f32 and texture coordinate 0 as ST f32.
  w.load_cp(kCpVcdLo, 1u << kVcdPositionShift);
  w.load_cp(kCpVcdHi, 1u);
  w.load_cp(kCpVatA, 1u | 4u << 1 | 1u << 21 | 4u << 22);
  place(w, -0.5f, -0.5f, 0.5f, 0.5f);
  Bytes quad;
  for (const auto& corner : {std::array<float, 2>{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
    for (float f : {corner[0], corner[1], 0.0f, corner[0], corner[1]}) {
      const uint32_t u = std::bit_cast<uint32_t>(f);
      for (int sh = 24; sh >= 0; sh -= 8) quad.push_back(static_cast<uint8_t>(u >> sh));
    }
  }
  w.draw(kDrawQuads, 0, 4, quad);
  const std::vector<uint8_t> p = render(w);
  const Rgb red{255, 0, 0}, green{0, 255, 0};
  for (float y : {-0.4f, 0.0f, 0.4f}) {
    expect_near(at(p, pixel_of(-0.4f, y).first, pixel_of(-0.4f, y).second), red, "left half");
    expect_near(at(p, pixel_of(-0.1f, y).first, pixel_of(-0.1f, y).second), red, "left of the seam");
    expect_near(at(p, pixel_of(0.1f, y).first, pixel_of(0.1f, y).second), green, "right of the seam");
    expect_near(at(p, pixel_of(0.4f, y).first, pixel_of(0.4f, y).second), green, "right half");
  }
  expect_near(at(p, pixel_of(0.6f, 0).first, pixel_of(0.6f, 0).second), kBlack, "outside the quad");
}

}  // namespace
}  // namespace corvane::gx
