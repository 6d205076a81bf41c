// Test helpers: scene targets without a device, a recording packet, and captured log lines.
// GPU tests find the renderer on a headless device in platform/gfx/testing/renderer.h.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/services.h"
#include "platform/gpu/context.h"

namespace corvane::gfx::testing {

inline std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void capture(uint32_t level, const char* module, const char* text, uint32_t) {
  log_lines().push_back(std::string(log::level_name(level)) + ": " + text);
}
inline bool logged(const std::string& part) {
  for (const auto& l : log_lines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Submits a frame's work as the presentation does, without a surface (a frame's PresentCallback).
inline void submit_only(Ref<WGPUCommandEncoder> encoder, std::vector<std::function<void()>> callbacks) {
  const webgpu::Api& w = webgpu::api();
  if (encoder) {
    WGPUCommandBuffer cmd = w.CommandEncoderFinish(encoder.get(), nullptr);
    w.QueueSubmit(gpu::context().queue, 1, &cmd);
    w.CommandBufferRelease(cmd);
  }
  for (auto& cb : callbacks) cb();
}

// A 640x480 scene of RGBA8 colour and Depth32 depth with no GPU objects.
inline void fake_scene(uint32_t width = 640, uint32_t height = 480) {
  gpu::Context& c = gpu::context();
  c.color.width = c.resolve.width = c.depth.width = width;
  c.color.height = c.resolve.height = c.depth.height = height;
  c.surface_setup.view_format = WGPUTextureFormat_RGBA8Unorm;
  c.surface_setup.depth_format = WGPUTextureFormat_Depth32Float;
  c.surface_setup.sample_count = 1;
  c.min_uniform_alignment = 256;
  c.min_storage_alignment = 256;
}

// A pipeline table in place of the pipeline services, for tests of the render core: pipelines the
// test made get ids 1, 2, ...; the clear pass asks `clear` (null: no clear pipeline). Any thread.
struct TestPipelines {
  using ClearFn = uint64_t (*)(const clear::PipelineConfig&, const RenderTargetLayout&);
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<CompiledPipeline>& table() {
    static std::vector<CompiledPipeline> t;
    return t;
  }
  static ClearFn& clear_fn() {
    static ClearFn f = nullptr;
    return f;
  }
  // References are added to both handles.
  static uint64_t add(WGPURenderPipeline main, WGPURenderPipeline alpha) {
    std::lock_guard lock(mutex());
    table().push_back({Ref<WGPURenderPipeline>::share(main), Ref<WGPURenderPipeline>::share(alpha)});
    return table().size();
  }
  static void install(ClearFn clear) {
    clear_fn() = clear;
    PipelineServices s;
    s.get_compiled = [](uint64_t id, CompiledPipeline& out) {
      std::lock_guard lock(mutex());
      if (id == 0 || id > table().size() || !table()[id - 1].main) return false;
      out = table()[id - 1];
      return true;
    };
    s.use_clear = [](const clear::PipelineConfig& c, const RenderTargetLayout& l) {
      return clear_fn() ? clear_fn()(c, l) : uint64_t{0};
    };
    s.shutdown = [] {
      std::lock_guard lock(mutex());
      table().clear();
    };
    set_pipeline_services(s);
  }
};

// Records into `packet` between construction and destruction (finishing an open pass).
struct Frame {
  FramePacket packet;
  explicit Frame(uint32_t index = 0) {
    log::configure(&capture, 0);
    log_lines().clear();
    begin_recording(&packet, index);
  }
  ~Frame() {
    while (is_offscreen_active()) restore_efb();
    finish();
    end_recording();
  }
};

}  // namespace corvane::gfx::testing
