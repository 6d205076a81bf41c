// The EFB size model: the size the game draws at (render mode, game render size), the render
// scale and the aspect-fit flag, and the frame-buffer size derived from the window's pixel size.
// Setters run on the main thread and request a deferred resize when a size changes; the getters
// may run on any thread (the FIFO processor and the render worker read them): every value is
// published as one atomic word, so a reader never sees half of an update.
#pragma once
#include <cstdint>
#include <utility>

namespace corvane::gfx {

using Size = std::pair<uint32_t, uint32_t>;

Size get_efb_size();     // (fbWidth, efbHeight) of the render mode, else 640x480
Size get_render_size();  // per axis the larger of the EFB size and the game render size
Size get_game_render_size();
Size scale_to_efb(uint32_t width, uint32_t height);

// `record`: the SDK's 60-byte render-mode record in host byte order (fbWidth u16 at 4,
// efbHeight u16 at 6), or null to clear it.
void set_render_mode(const void* record);
void set_game_render_size(uint32_t width, uint32_t height);
void set_render_scale(float scale);
void request_scale_mode(int32_t mode);  // 0 fit, 1 stretch, 2 unscaled
// The pending scale mode, exchanged with -1 (nothing pending). The GX side applies it at each
// event poll (corvane::gx::take_scale_mode), which owns the current mode.
int32_t take_pending_scale_mode();

// The frame-buffer size for a window of pw x ph pixels under the given model values.
struct FramebufferInputs {
  int32_t pixel_width, pixel_height;
  float render_scale;
  bool aspect_fit;
  Size efb;
  Size render;
};
std::pair<int32_t, int32_t> compute_framebuffer_size(const FramebufferInputs& in);

// Resets the model to its start values (tests).
void reset_efb_model();

}  // namespace corvane::gfx

namespace corvane::window {
void set_render_scale(float scale);
float render_scale();
void set_aspect_fit(bool fit);
bool aspect_fit();
}  // namespace corvane::window
