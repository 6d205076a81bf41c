// The render worker's replay of a frame op: the lazy copy of newly staged bytes into the shared
// buffers and of texture uploads into their textures, then a sealed render pass (viewport,
// scissor, GX draws and clear draws) with the copies and snapshots that follow it, or an encoder
// task. Nothing is submitted here. REQUIRES: the render worker thread.
#pragma once
#include "platform/gfx/records.h"

namespace corvane::gfx {

void execute_op(WGPUCommandEncoder encoder, FramePacket& packet, const FrameOp& op);
void execute_draw(const void* draw_command, WGPURenderPassEncoder pass, const RenderPass& render_pass);
void execute_clear(const void* clear_command, WGPURenderPassEncoder pass, const RenderPass& render_pass);
void bind_pipeline(WGPURenderPipeline pipeline, WGPURenderPassEncoder pass);
bool bind_single_pipeline(uint64_t pipeline_id, WGPURenderPassEncoder pass);

// The depth range is reversed: GX near maps to 1.
void viewport_depth(float znear, float zfar, float* min_depth, float* max_depth);
Scissor clamp_scissor(const Scissor& s, uint32_t width, uint32_t height);

// Draws dropped because their texture bind group could not be created (all frames).
uint64_t dropped_draw_count();

}  // namespace corvane::gfx
