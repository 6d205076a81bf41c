// Draw assembly against a recording fake of the renderer core: the index lists of every primitive
// (whole primitives only), merges and what refuses them, instance counts, the rebuild rules of
// pipeline, textures and uniforms, array uploads with unmapped arrays and indices outside their
// array, and the fog range table.
#include "platform/gx/draw_assembly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/gx/stream_format.h"
#include "platform/gx/stream_writer.h"
#include "platform/gx/testing/gx_fixture.h"

namespace corvane::gx {
namespace {

using namespace stream;
using Indices = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// ---- A recording renderer core ---------------------------------------------------------------

struct FakeServices final : DrawServices {
  // end_frame does not empty these buffers, so the offsets stored in draws stay readable until the
  // test ends.
  Bytes verts, indices, storage, uniforms;
  std::vector<gfx::DrawCommand> draws;
  bool last_is_draw = true;  // false: a viewport or scissor command followed the last draw
  uint32_t merged = 0, resolves = 0, binds = 0;
  // Starts at 1 because the assembly uses 0 for "nothing bound"; the two must differ for the first
  // draw to bind textures.
  uint64_t textures = 1;
  std::array<BoundTexture, kTextureMapCount> bound{};
  gfx::RenderTargetLayout layout;

  static gfx::Range append(Bytes& to, const void* data, uint64_t size, uint64_t alignment) {
    // Pads with zeros up to the next multiple: 13 bytes with alignment 4 grow to 16. Alignment 0
    // skips this, which lets merged data join the previous range.
    if (alignment) to.resize((to.size() + alignment - 1) / alignment * alignment, 0);
    const uint64_t at = to.size();
    to.insert(to.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // The offset sits in the low 32 bits and the length in the high 32. A push of at least one
    // byte is therefore never 0 and never looks refused.
    return at | size << 32;
  }
  gfx::Range push_verts(const void* d, uint64_t n, uint64_t a) override { return append(verts, d, n, a); }
  gfx::Range push_indices(const void* d, uint64_t n, uint64_t a) override { return append(indices, d, n, a); }
  // Storage and uniform pushes start at multiples of 256, so a second push after 36 bytes begins
  // at 256.
  gfx::Range push_storage(const void* d, uint64_t n) override { return append(storage, d, n, 256); }
  gfx::Range push_uniform(const void* d, uint64_t n) override { return append(uniforms, d, n, 256); }
  void push_draw(const gfx::DrawCommand& d) override {
    draws.push_back(d);
    last_is_draw = true;
  }
  // The pointer leads into the vector and holds until the next push_draw, which may reallocate it.
  gfx::DrawCommand* last_draw_command() override { return last_is_draw && !draws.empty() ? &draws.back() : nullptr; }
  void count_merged_draw() override { ++merged; }
  gfx::RenderTargetLayout current_target_layout() override { return layout; }
  uint64_t resolve_pipeline(const PipelineConfig& c, const gfx::RenderTargetLayout&) override {
    // Counted apart from the returned hash, so a needless lookup shows even when it gives the same
    // pipeline.
    ++resolves;
    return hash_pipeline_config(c);
  }
  uint64_t texture_state() override { return textures; }
  void bind_textures(const GxState&, uint32_t) override { ++binds; }
  std::span<const BoundTexture, kTextureMapCount> bound_textures() override { return bound; }
  // The group depends on the sampled maps alone, so a moved texture state by itself does not give
  // a new group.
  uint64_t texture_bind_group(const ShaderInfo& info) override { return info.samplers_used; }

  // The indices of a command, read back from the index range.
  Indices indices_of(const gfx::DrawCommand& d) const {
    // index_size is in bytes, two per index. A command without indices gives an empty list,
    // written as {} in the tables below.
    Indices out(d.index_size / 2);
    if (d.index_size != 0) std::memcpy(out.data(), indices.data() + d.index_offset, d.index_size);
    return out;
  }
  ImmediateBlock immediates_of(const gfx::DrawCommand& d) const {
    ImmediateBlock b;
    std::memcpy(&b, d.immediates, sizeof b);
    return b;
  }
};

// A GX machine whose vertices are an f32 xyz position (12 bytes), drawn through a DrawAssembly.
struct Machine {
  // Members are constructed in this order: the assembly needs the services, and the context needs
  // the target, the assembly and the texture handler.
  testing::FakeTarget target;
  NoTextureHandler no_textures;
  FakeServices services;
  DrawAssembly assembly{services};
  std::unique_ptr<GxContext> gx = std::make_unique<GxContext>(target, assembly, no_textures);

  Machine() {
    GxState& s = gx->state;
    // Type 1 puts the value straight into the vertex, so there is no index to check and no array
    // to upload. The array tests switch it to 2.
    s.vcd[kAttrPosition] = 1;
    s.vat[0][kAttrPosition] = {1, 4, 0};
    s.num_tev_stages = 1;
    services.layout.color_count = 1;
    // Has to follow the change to the layout, since prepare_draw compares this hash to notice
    // another target.
    gfx::hash_target_layout(services.layout);
  }
  GxState& state() { return gx->state; }
  void draw(uint32_t primitive, uint16_t count, uint32_t vat = 0) {
    // Zeros are enough, because direct vertex data is copied without being interpreted. draw gets
    // the stride of 12 back as size / count.
    const Bytes v(size_t{count} * 12, 0);
    assembly.draw(*gx, primitive, vat, count, {v.data(), v.size()});
  }
  void indexed(const Indices& indices, uint16_t vertices) {
    const Bytes v(size_t{vertices} * 12, 0);
    assembly.draw_indexed(*gx, 0, vertices, {reinterpret_cast<const uint8_t*>(indices.data()), indices.size() * 2},
                          static_cast<uint32_t>(indices.size()), {v.data(), v.size()});
  }
};

Indices convert(uint32_t primitive, uint32_t count, uint16_t base = 0) {
  Indices out;
  convert_primitive_indices(out, primitive, base, count);
  return out;
}

// ---- Index lists -----------------------------------------------------------------------------

TEST(PrimitiveIndices, EveryPrimitiveGivesWholePrimitivesOnly) {
  struct Case {
    const char* name;
    uint32_t primitive, count;
    uint16_t base;
    Indices expected;
  };
  // In the strip of 5, vertex 3 adds 2, 1, 3 and vertex 4 adds 2, 3, 4. The rows with a base show
  // that it shifts filled primitives but not the instance quad.
  const Case cases[] = {
      {"8 quads' vertices", kDrawQuads, 8, 0, {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}},
      {"a partial last quad is dropped", kDrawQuads, 7, 0, {0, 1, 2, 2, 3, 0}},
      {"quads after a base", kDrawQuads, 4, 10, {10, 11, 12, 12, 13, 10}},
      {"three quad vertices make nothing", kDrawQuads, 3, 0, {}},
      {"triangles", kDrawTriangles, 6, 2, {2, 3, 4, 5, 6, 7}},
      {"a partial last triangle is dropped", kDrawTriangles, 5, 0, {0, 1, 2}},
      {"a strip of 5", kDrawTriangleStrip, 5, 0, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
      {"a fan of 5", kDrawTriangleFan, 5, 0, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"a strip of 2 has no triangle", kDrawTriangleStrip, 2, 0, {}},
      {"a fan of 1 has no triangle", kDrawTriangleFan, 1, 0, {}},
      {"lines: the instance quad, no base", kDrawLines, 10, 7, {0, 1, 3, 3, 2, 0}},
      {"points: the same", kDrawPoints, 3, 0, {0, 1, 3, 3, 2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.primitive, c.count, c.base), c.expected) << c.name;
}

TEST(PrimitiveIndices, UsableVerticesAndInstanceCounts) {
  struct Case {
    uint32_t primitive, count, usable, instances;
  };
  // The strip of 2 has no usable vertices yet 1 instance, so the instance count cannot reveal an
  // empty draw; that is why draw tests the vertex count.
  const Case cases[] = {{kDrawLines, 4, 4, 2},      {kDrawLines, 5, 4, 2},      {kDrawLines, 1, 0, 0},
                        {kDrawLineStrip, 4, 4, 3},  {kDrawLineStrip, 1, 0, 0},  {kDrawLineStrip, 0, 0, 0},
                        {kDrawPoints, 5, 5, 5},     {kDrawQuads, 9, 8, 1},      {kDrawTriangleStrip, 2, 0, 1},
                        {kDrawTriangles, 4, 3, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(usable_vertices(c.primitive, c.count), c.usable) << c.primitive << " " << c.count;
    // Passes the trimmed count, as prepare_draw does: 5 line vertices become 4, which make 2
    // instances.
    EXPECT_EQ(instance_count(c.primitive, c.usable), c.instances) << c.primitive << " " << c.count;
  }
}

TEST(PrimitiveIndicesDeathTest, AnUnsupportedPrimitiveEndsTheProcess) {
  // The call runs in a child process, whose error output must match the message including the
  // primitive's number.
  EXPECT_DEATH(convert(kDrawQuads2, 4), "unsupported primitive type 136");
}

// ---- Merges ----------------------------------------------------------------------------------

TEST(DrawMerges, MergeTable) {
  struct Step {
    enum Kind { kDraw, kIndexed, kStateChange, kViewport, kFrameEnd } kind;
    uint32_t primitive = 0;
    uint16_t count = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t commands;
    // vertex_counts and indices need one entry per command, because the checks below index both by
    // command.
    std::vector<uint32_t> vertex_counts;
    std::vector<Indices> indices;  // per command
    uint32_t merged;
  };
  using S = Step;
  // Merged indices are based at the vertices already in the command: a fan of 4 gives 0, 1, 2, 0,
  // 2, 3, and the strip of 3 after it starts at 4. An empty inner list stands for a plain triangle
  // command without an index range.
  const Case cases[] = {
      {"two triangle draws: one plain command", {{S::kDraw, kDrawTriangles, 3}, {S::kDraw, kDrawTriangles, 6}}, 1, {9}, {{}}, 1},
      {"triangles then quads: the triangles get indices, the quads follow",
       {{S::kDraw, kDrawTriangles, 3}, {S::kDraw, kDrawQuads, 4}}, 1, {7}, {{0, 1, 2, 3, 4, 5, 5, 6, 3}}, 1},
      {"fan then strip", {{S::kDraw, kDrawTriangleFan, 4}, {S::kDraw, kDrawTriangleStrip, 3}}, 1, {7}, {{0, 1, 2, 0, 2, 3, 4, 5, 6}}, 1},
      {"lines never merge", {{S::kDraw, kDrawLines, 4}, {S::kDraw, kDrawLines, 4}}, 2, {4, 4}, {{0, 1, 3, 3, 2, 0}, {0, 1, 3, 3, 2, 0}}, 0},
      {"nothing merges into lines", {{S::kDraw, kDrawLines, 2}, {S::kDraw, kDrawTriangles, 3}}, 2, {2, 3}, {{0, 1, 3, 3, 2, 0}, {}}, 0},
      {"a state change starts a new command", {{S::kDraw, kDrawTriangles, 3}, {S::kStateChange}, {S::kDraw, kDrawTriangles, 3}}, 2, {3, 3}, {{}, {}}, 0},
      {"a viewport in between starts a new command", {{S::kDraw, kDrawTriangles, 3}, {S::kViewport}, {S::kDraw, kDrawTriangles, 3}}, 2, {3, 3}, {{}, {}}, 0},
      {"a strip too short to draw leaves the merge open",
       {{S::kDraw, kDrawTriangles, 3}, {S::kDraw, kDrawTriangleStrip, 2}, {S::kDraw, kDrawTriangles, 3}}, 1, {6}, {{}}, 1},
      {"an empty indexed draw pushes nothing and leaves the merge open",
       {{S::kDraw, kDrawTriangles, 3}, {S::kIndexed, 0, 0}, {S::kDraw, kDrawTriangles, 3}}, 1, {6}, {{}}, 1},
      {"a draw merges into an indexed one", {{S::kIndexed, 0, 3}, {S::kDraw, kDrawQuads, 4}}, 1, {7}, {{2, 1, 0, 3, 4, 5, 5, 6, 3}}, 1},
      {"a new frame starts a new command", {{S::kDraw, kDrawTriangles, 3}, {S::kFrameEnd}, {S::kDraw, kDrawTriangles, 3}}, 2, {3, 3}, {{}, {}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case keeps open commands and dirty bits from reaching the next one.
    Machine m;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case S::kDraw: m.draw(s.primitive, s.count); break;
        // The order 2, 1, 0 is one the converter does not generate, so it shows that the caller's
        // indices survive when a quad merges behind them.
        case S::kIndexed: m.indexed(s.count ? Indices{2, 1, 0} : Indices{}, s.count); break;
        // One bit is enough, since a merge needs the whole dirty mask to be 0.
        case S::kStateChange: m.state().dirty |= kDirtyUniforms; break;
        case S::kViewport: m.services.last_is_draw = false; break;
        case S::kFrameEnd:
          m.assembly.end_frame();
          m.services.last_is_draw = false;
          break;
      }
    }
    // ASSERT stops here on a mismatch, as the loop would otherwise read past the end of draws.
    ASSERT_EQ(m.services.draws.size(), c.commands);
    for (size_t i = 0; i < c.commands; ++i) {
      const gfx::DrawCommand& d = m.services.draws[i];
      EXPECT_EQ(d.vertex_count, c.vertex_counts[i]) << "command " << i;
      EXPECT_EQ(d.vertex_size, c.vertex_counts[i] * 12) << "command " << i;
      EXPECT_EQ(m.services.indices_of(d), c.indices[i]) << "command " << i;
      EXPECT_EQ(d.index_count, c.indices[i].size()) << "command " << i;
    }
    EXPECT_EQ(m.services.merged, c.merged);
    // Merged vertices follow the command's own: its vertex range is one contiguous array.
    EXPECT_EQ(m.services.verts.size(), m.services.draws.back().vertex_offset + m.services.draws.back().vertex_size);
  }
}

TEST(DrawMerges, AMergePastSixteenBitIndicesStartsANewCommand) {
  Machine m;
  // The three draws are based at 0, 40000 and 64000. The last quad of the third one starts at
  // 64000 + 1532 = 65532, and its index list ends with that first vertex.
  m.draw(kDrawQuads, 40000);
  m.draw(kDrawQuads, 24000);
  m.draw(kDrawQuads, 1536);  // 65536 in all: still one command
  m.draw(kDrawQuads, 4);     // would pass 65536
  ASSERT_EQ(m.services.draws.size(), 2u);
  EXPECT_EQ(m.services.draws[0].vertex_count, 65536u);
  EXPECT_EQ(m.services.indices_of(m.services.draws[0]).back(), 65532) << "the last quad's first vertex";
  EXPECT_EQ(m.services.draws[1].vertex_count, 4u);
  // Indices restart at 0, because the new command has its own vertex offset.
  EXPECT_EQ(m.services.indices_of(m.services.draws[1]), (Indices{0, 1, 2, 2, 3, 0}));
}

TEST(DrawMerges, InstancesOfLinesAndPointsAndNoDrawWithoutAWholePrimitive) {
  struct Case {
    uint32_t primitive;
    uint16_t count;
    uint32_t instances;  // 0: no command
  };
  // 7 line vertices are cut to 6 and make 3 instances, and a strip of 5 makes 4. The rows with 0
  // return from draw before the first push.
  const Case cases[] = {{kDrawLines, 6, 3}, {kDrawLines, 7, 3}, {kDrawLineStrip, 5, 4}, {kDrawLineStrip, 1, 0},
                        {kDrawPoints, 3, 3}, {kDrawLines, 1, 0}, {kDrawQuads, 3, 0}};
  for (const Case& c : cases) {
    Machine m;
    m.draw(c.primitive, c.count);
    if (c.instances == 0) {
      EXPECT_TRUE(m.services.draws.empty()) << c.primitive << " " << c.count;
      EXPECT_TRUE(m.services.verts.empty()) << "nothing is pushed";
      continue;
    }
    ASSERT_EQ(m.services.draws.size(), 1u);
    EXPECT_EQ(m.services.draws[0].instance_count, c.instances);
    // Six indices whatever the vertex count: the instances repeat the quad.
    EXPECT_EQ(m.services.draws[0].index_count, 6u);
  }
}

TEST(DrawMerges, CullAllDropsTrianglesButNotLines) {
  Machine m;
  // Matches kCullAll in draw, which tests it before anything is pushed or looked up.
  m.state().cull_mode = 3;
  m.draw(kDrawTriangles, 3);
  m.draw(kDrawQuads, 4);
  EXPECT_TRUE(m.services.draws.empty());
  EXPECT_EQ(m.services.resolves, 0u) << "no pipeline is asked for";
  // Lines and points are exempt from the cull test, so the same state still records this draw.
  m.draw(kDrawLines, 2);
  EXPECT_EQ(m.services.draws.size(), 1u);
  EXPECT_EQ(m.assembly.counters().culled, 2u);
}

// ---- Rebuild rules ---------------------------------------------------------------------------

TEST(DrawState, PipelineTexturesAndUniformsAreRebuiltOnlyWhenNeeded) {
  Machine m;
  // A new assembly has no pipeline and a texture state of 0, so this draw looks up the one and
  // binds the other.
  m.draw(kDrawTriangles, 3);
  EXPECT_EQ(m.services.resolves, 1u);
  EXPECT_EQ(m.services.binds, 1u);
  // Also keeps the next draw from merging, which would leave no second command to compare.
  m.state().dirty |= kDirtyUniforms;
  m.draw(kDrawTriangles, 3);
  EXPECT_EQ(m.services.resolves, 1u) << "uniforms only";
  EXPECT_NE(m.services.draws[1].uniform_offset, m.services.draws[0].uniform_offset);
  // The topology differs from the last one, which forces a lookup. The sampled maps stay the same,
  // so the textures keep their binding.
  m.draw(kDrawLines, 2);  // another topology: another pipeline
  EXPECT_EQ(m.services.resolves, 2u);
  m.services.textures = 2;  // the texture side moved on
  m.state().dirty |= kDirtyUniforms;
  m.draw(kDrawLines, 2);
  EXPECT_EQ(m.services.binds, 2u) << "the first draw, then the texture state moved (a new pipeline alone binds nothing)";
  // Taken before the frame ends, since the fake keeps its bytes and a new block shows as growth.
  // No dirty bit is set after this, so that growth comes from end_frame resetting the range.
  const uint32_t uniform_bytes = static_cast<uint32_t>(m.services.uniforms.size());
  m.assembly.end_frame();
  m.services.last_is_draw = false;
  m.draw(kDrawLines, 2);
  EXPECT_GT(m.services.uniforms.size(), uniform_bytes) << "the first draw of a frame pushes its uniform block again";
  EXPECT_EQ(m.services.binds, 3u) << "and binds its textures again";
  EXPECT_EQ(m.services.resolves, 2u) << "the pipeline survives the frame";
}

// ---- Arrays ----------------------------------------------------------------------------------

TEST(DrawArrays, UnmappedArraysReadZerosAndOutOfRangeIndicesReadElementZero) {
  Machine m;
  GxState& s = m.state();
  s.vcd[kAttrPosition] = 2;  // 8-bit indexed position
  s.vcd[kAttrColor0] = 3;    // 16-bit indexed colour
  s.vat[0][kAttrColor0] = {1, 5, 0};  // RGBA8
  const std::vector<float> positions = {1, 2, 3, 4, 5, 6};  // two elements
  // 24 bytes with stride 12: index 1 ends at 12 + 12 = 24 and just fits, while index 7 would end
  // at 84 + 12 = 96.
  s.arrays[kAttrPosition] = {reinterpret_cast<uint64_t>(positions.data()), 24, 12, 1, 0};
  // An address of 0 makes the array unusable, so every nonzero index into it is replaced.
  s.arrays[kAttrColor0] = {0, 0, 4, 1, 0};  // unmapped
  // Three vertices: position index 1, 0, 7 (outside), colour index 3 (unmapped) each.
  const Bytes v = {1, 0, 3, 0, 0, 3, 7, 0, 3};
  // The stride is 9 / 3 = 3 bytes: one for the position index and two, high byte first, for the
  // colour index.
  m.assembly.draw(*m.gx, kDrawTriangles, 0, 3, {v.data(), v.size()});
  ASSERT_EQ(m.services.draws.size(), 1u);
  const Bytes pushed(m.services.verts.begin() + m.services.draws[0].vertex_offset, m.services.verts.end());
  // Position index 1 stays, 7 becomes 0, and both bytes of each colour index are cleared.
  EXPECT_EQ(pushed, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // One position index and three colour indices were replaced. The position index that was 0 from
  // the start is not counted.
  EXPECT_EQ(m.assembly.counters().fixed_indices, 4u);
  const ImmediateBlock b = m.services.immediates_of(m.services.draws[0]);
  // The slots of the block begin at the position attribute, so its number is subtracted.
  const uint32_t colour_at = b.array_start[kAttrColor0 - kAttrPosition];
  EXPECT_EQ(Bytes(m.services.storage.begin() + colour_at, m.services.storage.begin() + colour_at + 64), Bytes(64, 0))
      << "the unmapped array reads zeros";
  const uint32_t position_at = b.array_start[0];
  EXPECT_EQ(std::memcmp(m.services.storage.data() + position_at, positions.data(), 24), 0) << "the snapshot";
  EXPECT_EQ(v[6], 7) << "the stream's bytes are not changed";
}

TEST(DrawArrays, AnArrayIsUploadedOncePerFrame) {
  Machine m;
  GxState& s = m.state();
  s.vcd[kAttrPosition] = 2;
  // Nine floats are three elements of 12 bytes, so indices 0 to 2 fit and nothing is patched.
  const std::vector<float> positions(9, 0.5f);
  s.arrays[kAttrPosition] = {reinterpret_cast<uint64_t>(positions.data()), 36, 12, 1, 0};
  const Bytes v = {0, 1, 2};
  m.assembly.draw(*m.gx, kDrawTriangles, 0, 3, {v.data(), v.size()});
  // Together with the dirty bit this forces a second command, so upload_arrays runs again and has
  // to find the range already filled. A merge would not get there.
  m.services.last_is_draw = false;
  m.state().dirty |= kDirtyUniforms;
  m.assembly.draw(*m.gx, kDrawTriangles, 0, 3, {v.data(), v.size()});
  EXPECT_EQ(m.services.storage.size(), 36u);
  // The upload mark is kept in the GX state, out of reach of the assembly's end_frame, so both
  // calls are needed.
  clear_array_uploads(s);  // the renderer core does this at frame end
  m.assembly.end_frame();
  // last_is_draw is still true here: the texture state that end_frame set to 0 is enough to refuse
  // the merge.
  m.assembly.draw(*m.gx, kDrawTriangles, 0, 3, {v.data(), v.size()});
  // The second upload is aligned to 256, which brings the size to 256 + 36 = 292.
  EXPECT_GT(m.services.storage.size(), 36u);
}

// ---- Fog range table -------------------------------------------------------------------------

TEST(FogRange, TheTableFollowsTheRangeRegistersAcrossTheTarget) {
  FogRangeKey key;
  for (uint32_t i = 0; i < 10; ++i) key.k[i] = static_cast<uint16_t>(64 * (i + 1));  // k = 1 ... 10
  key.viewport_width = 100;
  key.target_width = 100;
  // The 0.01 cancels the half column at which the table samples: column 0 gives 0.01 - 1 - 0.01 =
  // -1 and column 25 gives 0.51 - 1 - 0.01 = -0.5.
  key.center = 0.01f;  // column 0 is at distance 1 from the centre, column 50 at 0
  const std::vector<float> t = fog_range_table(key);
  ASSERT_EQ(t.size(), 100u);
  // Distance 1: the outermost k, which the registers hold second (k1 = 2).
  EXPECT_NEAR(t[0], std::sqrt(1.0f + 4.0f) / 2.0f, 1e-5f);
  // Distance 0.5: halfway between the fifth and sixth k, held as k5 = 6 and k4 = 5.
  EXPECT_NEAR(t[25], std::sqrt(0.25f + 5.5f * 5.5f) / 5.5f, 1e-5f);
  // With o at 0 the factor is kk / kk.
  EXPECT_NEAR(t[50], 1.0f, 1e-6f) << "no adjustment at the centre";
  for (float f : t) EXPECT_GE(f, 1.0f);

  GxState s;
  // 320 is the middle of the 640 wide framebuffer viewport and maps to 0, so what remains in the
  // centre is the shift by 100 columns, 200 / 1280 = 0.15625.
  s.fog_range_center = 320;
  s.efb_viewport = {0, 0, 640, 480, 0, 1};
  s.target_viewport = {100, 0, 1280, 960, 0, 1};
  // The target is 100 + 1280 = 1380 columns wide. The key holds this apart from the viewport
  // width, because the table has one entry per column of the target.
  const FogRangeKey k = fog_range_key(s, 1380);
  EXPECT_FLOAT_EQ(k.center, 2.0f * 100 / 1280);
  EXPECT_EQ(k.viewport_width, 1280);
  EXPECT_EQ(k.target_width, 1380u);
}

TEST(FogRange, DrawsUploadTheTableAndPointTheirBlockAtIt) {
  Machine m;
  m.state().fog_range_enable = 1;
  m.state().fog_range_k[1] = 128;
  m.draw(kDrawTriangles, 3);
  ASSERT_EQ(m.services.draws.size(), 1u);
  const ImmediateBlock b = m.services.immediates_of(m.services.draws[0]);
  const uint32_t width = m.target.target.first;
  // fog_range_base counts floats, hence the factor 4. The position is direct, so no array is
  // uploaded and storage ends where the table does.
  ASSERT_EQ(m.services.storage.size() - b.fog_range_base * 4, width * sizeof(float));
  const std::vector<float> expected = fog_range_table(fog_range_key(m.state(), width));
  EXPECT_EQ(std::memcmp(m.services.storage.data() + b.fog_range_base * 4, expected.data(), width * 4), 0);
  // Sends the second draw through prepare_draw, where fog_range has to recognise the key. A merged
  // draw would not ask for the table at all.
  m.state().dirty |= kDirtyUniforms;
  m.services.last_is_draw = false;
  m.draw(kDrawTriangles, 3);
  EXPECT_EQ(m.services.storage.size(), b.fog_range_base * 4 + width * 4) << "the same key: the same upload";
}

}  // namespace
}  // namespace corvane::gx
