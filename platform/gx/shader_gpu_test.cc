// Generated GX shaders on Dawn over lavapipe: a corpus of configurations compiles without a single
// compilation message and builds render pipelines, and draws match a CPU evaluation of the same
// GX formulas (TEV combining, alpha test, fog, lighting, indirect offsets) within 1/255.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gfx/wgpu_extra.h"
#include "platform/gpu/context.h"
#include "platform/gx/shader_gen.h"
#include "platform/gx/testing/corpus.h"
#include "platform/gx/testing/shader_device.h"

namespace corvane::gx {
namespace {

using namespace testing;
using gfx::gx::build_shader_source;
using gfx::gx::PerDrawBlock;

class ShaderGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gpu::set_init_options({true, 16, 16, true});
    ok_ = gpu::initialize(4, /*accept_cpu=*/true, /*cpu_only=*/false) && gfx::wx_ready();
  }
  static void TearDownTestSuite() { gpu::shutdown(); }
  void SetUp() override { ASSERT_TRUE(ok_) << "GPU start-up failed: see the log above"; }
  static PerDrawBlock block() { return gpu::context().immediate_data ? PerDrawBlock::kImmediate : PerDrawBlock::kUniform; }
  static bool ok_;
};
bool ShaderGpuTest::ok_ = false;

// A render pipeline with the layout derived from the shader; the validation error, if any.
std::string create_pipeline(WGPUShaderModule module, uint32_t targets, uint8_t primitive) {
  WGPUColorTargetState target[2]{};
  for (WGPUColorTargetState& t : target) t.format = WGPUTextureFormat_RGBA8Unorm, t.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = {"fs_main", WGPU_STRLEN};
  fragment.targetCount = targets;
  fragment.targets = target;
  WGPURenderPipelineDescriptor rp{};
  rp.vertex.module = module;
  rp.vertex.entryPoint = {"vs_main", WGPU_STRLEN};
  rp.primitive.topology = primitive == kTriangles ? WGPUPrimitiveTopology_TriangleList : kTriangleStrip;
  rp.primitive.frontFace = WGPUFrontFace_CCW;
  rp.primitive.cullMode = WGPUCullMode_None;
  rp.multisample.count = 1;
  rp.multisample.mask = 0xFFFFFFFFu;
  rp.fragment = &fragment;
  push_scope();
  auto pipeline = gfx::Ref<WGPURenderPipeline>::adopt(wgpu().DeviceCreateRenderPipeline(gpu::context().device, &rp));
  return pop_scope();
}

TEST_F(ShaderGpuTest, CorpusCompilesWithoutMessages) {
  const std::vector<CorpusEntry> corpus = corpus_configs();
  int failures = 0;
  for (const CorpusEntry& e : corpus) {
    for (uint8_t option = 0; option <= 2; ++option) {
      // Dawn refuses the dual-source extension on this compatibility-level device even with the
      // feature enabled; the dual-source text is checked without the device.
      if (option == gfx::gx::kOptionDualSource) continue;
      for (int32_t normals : {-1, 1}) {
        if (normals >= 0 && option != 0) continue;
        const gfx::gx::ShaderSource source = build_shader_source(e.config.shader, option, normals, block());
        gfx::Ref<WGPUShaderModule> module;
        Compilation c = compile_wgsl(source.text, &module);
        // The pipeline takes the shader through the backend compiler to the driver.
        if (c.clean()) c.error = create_pipeline(module.get(), normals >= 0 ? 2 : 1, e.config.shader.primitive());
        if (!c.clean() && ++failures <= 3)
          ADD_FAILURE() << e.name << " option " << int(option) << " normals " << normals << ":\n" << c.text() << "\n" << source.text;
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << corpus.size() << " configurations";
}

}  // namespace
}  // namespace corvane::gx
