// Runs under a private Xvfb display (scripts/with-display.sh): start-up with the host's settings,
// an Xlib surface on lavapipe, and frames presented (in the sanitizer trees too).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <SDL2/SDL.h>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/gpu/context.h"
#include "platform/gpu/startup.h"
#include "platform/webgpu/loader.h"
#include "platform/window/window.h"

namespace {

using namespace corvane;

// These counters are filled by `collect`. `start_and_present` zeroes the first two; the GPU count
// is zeroed by the test that reads it.
int g_software_warnings = 0;
int g_errors_after_ready = 0;
int g_detected_gpus = 0;
void collect(uint32_t level, const char* module, const char* text, uint32_t) {
  // Warnings and errors are echoed so that a failing run shows why in its output.
  if (level >= 2) std::fprintf(stderr, "[%u] [%s] %s\n", level, module, text);
  if (level == 2 && std::string_view(text).starts_with("No usable hardware graphics adapter")) ++g_software_warnings;
  // Readiness is asked at the moment of the message, so errors from attempts that fail before the
  // GPU is up are not counted.
  if (level >= 3 && gpu::ready()) ++g_errors_after_ready;
  if (level == 1 && std::string_view(text).starts_with("Detected GPU: ")) ++g_detected_gpus;
}

// The host's configuration: automatic backend, software fallback, info and above.
void host_config() {
  CorvaneConfig c;
  c.app_name = "Corvane present test";
  c.window_x = c.window_y = -1;
  c.window_width = 640;
  c.window_height = 480;
  c.log_callback = collect;
  c.log_level = 1;
  c.software_fallback = true;
  // The configuration must be in place before start-up, which reads the backend and the software
  // flags from it.
  set_config(c);
  log::configure(collect, 1);
}

const webgpu::Api& w() { return webgpu::api(); }

// Clears the surface's current texture and presents it; returns the texture status.
uint32_t present_frame(double red) {
  gpu::Context& c = gpu::context();
  WGPUSurfaceTexture st{};
  w().SurfaceGetCurrentTexture(c.surface, &st);
  // Without a texture there is nothing to draw to or release, and the status tells the caller why.
  if (!st.texture) return st.status;
  WGPUTextureViewDescriptor vd{};
  // The view takes the format chosen when the surface was set up, which need not be the texture's
  // own.
  vd.format = c.surface_setup.view_format;
  vd.dimension = WGPUTextureViewDimension_2D;
  vd.mipLevelCount = 1;
  vd.arrayLayerCount = 1;
  vd.aspect = WGPUTextureAspect_All;
  WGPUTextureView view = w().TextureCreateView(st.texture, &vd);
  WGPURenderPassColorAttachment color{};
  color.view = view;
  // The target is a 2D view, for which WebGPU requires the depth slice to be left undefined.
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {red, 0.2, 0.4, 1.0};
  WGPURenderPassDescriptor pd{};
  pd.colorAttachmentCount = 1;
  pd.colorAttachments = &color;
  WGPUCommandEncoder enc = w().DeviceCreateCommandEncoder(c.device, nullptr);
  // The pass holds no draws: the clear on load is the whole frame.
  WGPURenderPassEncoder pass = w().CommandEncoderBeginRenderPass(enc, &pd);
  w().RenderPassEncoderEnd(pass);
  w().RenderPassEncoderRelease(pass);
  WGPUCommandBuffer cmd = w().CommandEncoderFinish(enc, nullptr);
  w().QueueSubmit(c.queue, 1, &cmd);
  w().CommandBufferRelease(cmd);
  w().CommandEncoderRelease(enc);
  // Presenting comes after the submit, so that the clear is already queued for this texture. The
  // view and texture references are dropped only afterwards.
  w().SurfacePresent(c.surface);
  w().TextureViewRelease(view);
  w().TextureRelease(st.texture);
  return st.status;
}

// One full cycle: start with the host's settings, check the result, present frames, re-create the
// surface, present again, stop. Both start-up tests go through it, so the counters are reset
// first.
void start_and_present(const char* label) {
  g_software_warnings = 0;
  g_errors_after_ready = 0;
  host_config();
  gpu::set_init_options({false, 0, 0, true});
  gpu::StartResult r = gpu::start_window_and_gpu();
  const char* driver = SDL_GetCurrentVideoDriver();
  // SDL returns null when no video driver is initialised; the empty string makes that fail as a
  // plain mismatch.
  ASSERT_STREQ(driver ? driver : "", "x11") << "no X display reachable: run under scripts/with-display.sh";
  EXPECT_EQ(r.backend, CorvaneBackend_Vulkan) << label;
  EXPECT_TRUE(r.software_adapter) << label;
  // The hardware pass has to fail before the CPU pass begins, and `choose_backend` warns once
  // between the two.
  EXPECT_EQ(g_software_warnings, 1) << label << ": the software warning comes once";
  gpu::Context& c = gpu::context();
  EXPECT_EQ(c.backend_type, WGPUBackendType_Vulkan) << label;
  ASSERT_NE(c.surface, nullptr) << label;
  EXPECT_EQ(c.configured_width, 640u) << label;
  EXPECT_EQ(c.configured_height, 480u) << label;
  EXPECT_EQ(c.color.width, 640u) << label;
  EXPECT_NE(c.depth.texture, nullptr) << label;
  // FIFO under Xvfb is not paced; every frame must still be accepted.
  for (int frame = 0; frame < 3; ++frame) {
    // The red value steps through 0, 0.25 and 0.5.
    uint32_t status = present_frame(0.25 * frame);
    EXPECT_TRUE(status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
                status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
        << label << " frame " << frame << " status " << status;
  }
  // A forced re-creation gives a new surface, configured again.
  EXPECT_TRUE(gpu::recreate_surface(true)) << label;
  // Stricter than the loop above: a surface just configured anew must not even be suboptimal.
  EXPECT_EQ(present_frame(1.0), WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal) << label;
  EXPECT_EQ(g_errors_after_ready, 0) << label;
  // Takes down GPU and window, so that the next test starts from nothing.
  gpu::stop_window_and_gpu();
}

TEST(PresentTest, HostSettingsEndOnTheVulkanCpuAdapterAndPresent) {
  // A value inherited from the environment would change which path this test takes.
  unsetenv("CORVANE_TEST_SKIP_HARDWARE");
  // The log callback has to be installed before the drivers are settled, or the "Detected GPU"
  // lines would not be counted. `start_and_present` installs it again.
  host_config();
  g_detected_gpus = 0;
  gpu::settle_drivers_and_log_system();
  EXPECT_GE(g_detected_gpus, 1);
  start_and_present("host settings");
}

TEST(PresentTest, SkipHardwareSwitchStillEndsOnTheCpuAdapter) {
  // The last argument makes setenv replace a value that is already there.
  setenv("CORVANE_TEST_SKIP_HARDWARE", "1", 1);
  start_and_present("CORVANE_TEST_SKIP_HARDWARE=1");
  unsetenv("CORVANE_TEST_SKIP_HARDWARE");
}

TEST(PresentTest, RecreateReportsFalseWithoutAWindow) {
  // Holds after the tests above too, because each cycle ends by stopping the window and the GPU.
  EXPECT_FALSE(gpu::recreate_surface(false)) << "no instance or device: nothing configured";
}

}  // namespace
