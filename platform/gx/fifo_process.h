// The process's renderer FIFO and GX machine. The platform layer's entry points drive them:
// corvane_initialize calls init (which starts the "Corvane FIFO processor" and lets the renderer
// core's flushes reach it), corvane_begin_frame begin_frame, corvane_end_frame flush and then
// end_frame, corvane_shutdown shutdown; corvane_poll_events applies a pending scale mode. The
// graphics bridge writes, publishes and flushes. Threads as in fifo.h: every call here is the
// game thread's, except that the GX context belongs to the processor thread while it decodes.
#pragma once
#include <cstdint>

#include "platform/gx/fifo.h"
#include "platform/gx/gx_context.h"

namespace corvane::gfx::fifo {

void init();
void write_data(const void* bytes, uint32_t length);
void publish();
void flush();
void begin_frame();
// Clears frame_active, then the per-frame draw state and the arrays' uploads of the frame.
void end_frame();
void join_processor();
void shutdown();  // join_processor
Fifo& instance();

}  // namespace corvane::gfx::fifo

namespace corvane::gx {

// The GX machine the process's FIFO decodes into. Its draw handler is a no-op until the draw
// assembly installs one; its texture handler is a no-op until the texture side installs one.
GxContext& context();
// Installs the draw assembly (null: the no-op handler again), under the same rules as the
// texture handler below.
void install_draw_handler(DrawHandler* handler);
// Installs the texture side's handler (null: the no-op one again). Main thread, while the
// processor decodes nothing (before gfx::fifo::init or after join_processor); the handler
// outlives every later decoding.
void install_texture_handler(TextureHandler* handler);
// Applies a pending scale mode to the process's GX state (the thread that polls events).
void take_scale_mode();

}  // namespace corvane::gx
