// Shader generation speed against shader module creation, in one run. The corpus of the GPU test
// (every vertex format, primitive, lighting mode, texgen type, TEV shape, alpha test, fog type and
// indirect set-up) is populated once; each iteration hashes one configuration and generates its
// WGSL, which is what pipeline resolution and compilation pay per new configuration. Beside it,
// Dawn (on lavapipe) creates one shader module from the WGSL of each configuration in turn.
// Run with .deps/env.sh sourced, so that Dawn and lavapipe are found.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gfx/wgpu_extra.h"
#include "platform/gpu/context.h"
#include "platform/gx/shader_gen.h"
#include "platform/gx/testing/corpus.h"
#include "platform/webgpu/loader.h"

namespace {

using namespace corvane;
using gfx::gx::PerDrawBlock;

const std::vector<gx::testing::CorpusEntry>& corpus() {
  static const std::vector<gx::testing::CorpusEntry> entries = gx::testing::corpus_configs();
  return entries;
}

void BM_HashAndGenerate(benchmark::State& state) {
  const auto& entries = corpus();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const gx::PipelineConfig& c = entries[i++ % entries.size()].config;
    benchmark::DoNotOptimize(gx::hash_pipeline_config(c));
    const gfx::gx::ShaderSource source = gfx::gx::build_shader_source(c.shader, 0, -1, PerDrawBlock::kUniform);
    bytes += source.text.size();
    benchmark::DoNotOptimize(source.text.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["wgsl_bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
  state.SetLabel("configurations");
}
BENCHMARK(BM_HashAndGenerate);

void BM_CreateShaderModule(benchmark::State& state) {
  static bool started = [] {
    gpu::set_init_options({true, 16, 16, false});
    return gpu::initialize(4, /*accept_cpu=*/true, /*cpu_only=*/false);
  }();
  if (!started) {
    state.SkipWithError("no GPU device (source .deps/env.sh)");
    return;
  }
  std::vector<std::string> sources;
  for (const auto& e : corpus()) sources.push_back(gfx::gx::build_shader_source(e.config.shader, 0, -1, PerDrawBlock::kUniform).text);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& code = sources[i++ % sources.size()];
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = {code.c_str(), WGPU_STRLEN};
    WGPUShaderModuleDescriptor md{};
    md.nextInChain = &wgsl.chain;
    WGPUShaderModule module = webgpu::api().DeviceCreateShaderModule(gpu::context().device, &md);
    benchmark::DoNotOptimize(module);
    webgpu::api().ShaderModuleRelease(module);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("modules");
}
BENCHMARK(BM_CreateShaderModule)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
