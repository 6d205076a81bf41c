#include "platform/gx/fifo_process.h"

#include "platform/gfx/services.h"
#include "platform/gx/command_processor.h"
#include "platform/gx/frame_target.h"
#include "platform/gx/scaling.h"

namespace corvane {
namespace {

uint64_t decode(void* user, const uint8_t* bytes, uint32_t size) {
  return gx::command_processor(*static_cast<gx::GxContext*>(user), bytes, size);
}

// Members are destroyed in reverse order: the FIFO joins its processor before the GX machine it
// decodes into goes away. The draw assembly and the texture side install their own handlers in
// place of `no_draws` and `no_textures`.
struct Process {
  gx::FrameTarget target;
  gx::NoDrawHandler no_draws;
  gx::NoTextureHandler no_textures;
  gx::GxContext gx{target, no_draws, no_textures};
  gfx::Fifo fifo{&decode, &gx};
};

Process& process() {
  static Process p;
  return p;
}

}  // namespace

namespace gfx::fifo {

void init() {
  process().fifo.init();
  set_fifo_flush(&flush);  // the renderer core's flushes (pass snapshots, encoder tasks)
}

void write_data(const void* bytes, uint32_t length) { process().fifo.write_data(bytes, length); }
void publish() { process().fifo.publish(); }
void flush() { process().fifo.flush(); }
void begin_frame() { process().fifo.begin_frame(); }

void end_frame() {
  Process& p = process();
  p.fifo.end_frame();
  p.gx.draws->end_frame();
  // The frame's storage buffer starts empty again: the next frame uploads the arrays anew.
  gx::clear_array_uploads(p.gx.state);
}

void join_processor() { process().fifo.join_processor(); }
void shutdown() { join_processor(); }
Fifo& instance() { return process().fifo; }

}  // namespace gfx::fifo

namespace gx {

GxContext& context() { return process().gx; }

void install_draw_handler(DrawHandler* handler) {
  Process& p = process();
  p.gx.draws = handler ? handler : &p.no_draws;
}

void install_texture_handler(TextureHandler* handler) {
  Process& p = process();
  p.gx.textures = handler ? handler : &p.no_textures;
}
void take_scale_mode() { take_scale_mode(process().gx.state); }

}  // namespace gx
}  // namespace corvane
