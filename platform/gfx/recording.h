// Frame recording: which packet records, which pass is open, the first "EFB" pass on the scene
// targets, viewport/scissor/draw commands, sealing (each sealed pass goes to the render worker
// at once), EFB-to-texture copies with their continuation pass, palette conversions, offscreen
// passes and pass snapshots.
// REQUIRES: one recording thread at a time (the GX FIFO processor, or the main thread after the
// FIFO flush); no locks are taken. The worker only reads sealed passes.
// Misuse (appending to a sealed pass, ending a frame with a pass or offscreen pass open,
// offscreen calls outside a frame) is fatal; calls that merely come at a bad moment warn and drop.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/gfx/records.h"
#include "platform/gfx/services.h"

namespace corvane::gfx {

constexpr uint32_t kNoPass = 0xFFFFFFFFu;

void begin_recording(FramePacket* packet, uint32_t packet_index);
std::pair<FramePacket*, uint32_t> end_recording();
void finish();

bool is_recording();
FramePacket* recording_packet();
uint32_t current_pass_index();  // kNoPass when none is open
RenderPass* current_pass();

void push_command(uint32_t type, const void* payload, size_t size);
void set_viewport(const Viewport& viewport);
void set_scissor(const Scissor& scissor);
void push_draw(const DrawCommand& draw);
DrawCommand* last_draw_command();
// Counts a draw the GX draw path merged into the last command.
void count_merged_draw();
std::pair<uint32_t, uint32_t> current_target_size();
RenderTargetLayout current_target_layout();
RenderTargetLayout scene_target_layout();
uint64_t resolve_clear_pipeline(const clear::PipelineConfig& config);

void seal_current_pass(FramePacket* packet, uint32_t pass_index);
void queue_efb_copy(TextureRef destination, const int32_t rect[4], bool clear_color, bool clear_alpha,
                    bool clear_depth, const float color[4], float clear_depth_value, uint32_t copy_format,
                    uint32_t efb_pixel_format);
void push_palette_conversion(PaletteConversion conversion);

// ---- Offscreen passes and snapshots ------------------------------------------------------------
struct ResolveRequest {
  bool color = false, depth = false, normals = false;
};
struct PassSnapshot {
  Ref<WGPUTexture> color_texture;
  Ref<WGPUTextureView> color_view;
  Ref<WGPUTexture> depth_texture;
  Ref<WGPUTextureView> depth_view;
  Ref<WGPUTexture> normals_texture;
  Ref<WGPUTextureView> normals_view;
  uint32_t color_format = 0, width = 0, height = 0;
};

void begin_offscreen(uint32_t width, uint32_t height);
void finish_current_offscreen();
void restore_efb();
bool is_offscreen_active();
bool resolve_pass(const ResolveRequest& request, PassSnapshot* out);
void reopen_efb_pass();
void clear_offscreen_cache();
void reset_recording_state();

// For tests and diagnostics: targets the offscreen cache holds, and snapshot slots per packet.
size_t offscreen_cache_size();
size_t snapshot_slot_count(uint32_t packet_index);
bool normals_wanted();

}  // namespace corvane::gfx
