/*
 * Keeps the sizes that drive drawing in file-local atomics and derives the frame-buffer size from
 * them. Each width and height pair is packed into one 64-bit word, so readers on other threads get
 * both halves from the same store. Setters compare the effective value before and after and
 * request a window resize only when it differs. compute_framebuffer_size reads none of this state;
 * it works purely from its inputs, applying the render scale, then the aspect fit, then the
 * enlargement for the game's render size.
 */
#include "platform/window/efb.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/window/window.h"

namespace corvane::gfx {
namespace {

constexpr uint64_t pack(uint32_t w, uint32_t h) { return (uint64_t{w} << 32) | h; }
constexpr Size unpack(uint64_t v) { return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// 0 when no render mode is set, else pack(fbWidth, efbHeight) with bit 63 marking "set"
// (both fields are 16-bit, so the mark never collides with a size).
std::atomic<uint64_t> g_render_mode{0};
std::atomic<uint64_t> g_game_render_size{0};
std::atomic<int32_t> g_pending_mode{-1};
constexpr uint64_t kModeSet = uint64_t{1} << 63;

std::atomic<float> g_render_scale{0.0f};
std::atomic<bool> g_aspect_fit{false};

Size efb_from(uint64_t mode) {
  if (!(mode & kModeSet)) return {640, 480};
  return unpack(mode & ~kModeSet);
}

Size render_from(Size efb, Size game) {
  return {std::max(efb.first, game.first), std::max(efb.second, game.second)};
}

int32_t at_least_1(float v) {
  float r = std::round(v);
  // Written as a negated comparison so that NaN also yields 1.
  if (!(r >= 1.0f)) return 1;
  // This is the largest float below 2^31; casting anything larger to int32_t would be undefined.
  if (r > 2147483520.0f) return 2147483520;
  return static_cast<int32_t>(r);
}

}  // namespace

Size get_efb_size() { return efb_from(g_render_mode.load(std::memory_order_acquire)); }
Size get_game_render_size() { return unpack(g_game_render_size.load(std::memory_order_acquire)); }
Size get_render_size() { return render_from(get_efb_size(), get_game_render_size()); }

Size scale_to_efb(uint32_t width, uint32_t height) {
  Size efb = get_efb_size();
  Size game = get_game_render_size();
  // A game size within the EFB on both axes needs no scaling, and a zero EFB side skips it too.
  if (efb.first == 0 || efb.second == 0 || (efb.first >= game.first && efb.second >= game.second))
    return {width, height};
  // The larger size per axis is the divisor, so results never exceed the input. With a 480-line
  // EFB and 528 game lines, height 1188 becomes 480 * 1188 / 528 = 1080.
  uint64_t gw = std::max(game.first, efb.first), gh = std::max(game.second, efb.second);
  return {static_cast<uint32_t>(uint64_t{efb.first} * width / gw),
          static_cast<uint32_t>(uint64_t{efb.second} * height / gh)};
}

void set_render_mode(const void* record) {
  Size old = get_efb_size();
  uint64_t value = 0;
  if (record) {
    uint16_t fb_width, efb_height;
    std::memcpy(&fb_width, static_cast<const uint8_t*>(record) + 4, 2);
    std::memcpy(&efb_height, static_cast<const uint8_t*>(record) + 6, 2);
    value = kModeSet | pack(fb_width, efb_height);
  }
  g_render_mode.store(value, std::memory_order_release);
  // Compares the resolved size, so clearing a 640x480 mode triggers no resize.
  if (get_efb_size() != old) window::request_resize();
}

void set_game_render_size(uint32_t width, uint32_t height) {
  Size old = get_render_size();
  g_game_render_size.store(pack(width, height), std::memory_order_release);
  // A game size that stays within the EFB leaves the render size unchanged and requests nothing.
  if (get_render_size() != old) window::request_resize();
}

void set_render_scale(float scale) { window::set_render_scale(scale); }

void request_scale_mode(int32_t mode) { g_pending_mode.store(mode, std::memory_order_release); }

// Reading and clearing in one exchange means a request is taken once and a concurrent one isn't
// lost.
int32_t take_pending_scale_mode() { return g_pending_mode.exchange(-1, std::memory_order_acq_rel); }

std::pair<int32_t, int32_t> compute_framebuffer_size(const FramebufferInputs& in) {
  int32_t fw = in.pixel_width, fh = in.pixel_height;
  const auto [ew, eh] = in.efb;
  const bool efb_whole = ew != 0 && eh != 0;
  if (in.render_scale > 0.0f) {
    float a = in.pixel_height != 0 ? static_cast<float>(in.pixel_width) / static_cast<float>(in.pixel_height) : 0.0f;
    // Without a usable aspect, use the EFB size, each side at least 1.
    if (!efb_whole || !(a > 0.0f)) {
      fw = std::max<int32_t>(static_cast<int32_t>(std::min<uint32_t>(ew, INT32_MAX)), 1);
      fh = std::max<int32_t>(static_cast<int32_t>(std::min<uint32_t>(eh, INT32_MAX)), 1);
    } else if (a >= static_cast<float>(ew) / static_cast<float>(eh)) {
      // A wide window fixes the height: 1920x1080 at scale 2 gives 960 lines, then 1.778 * 960
      // rounds to 1707.
      fh = at_least_1(in.render_scale * static_cast<float>(eh));
      fw = at_least_1(a * static_cast<float>(fh));
    } else {
      fw = at_least_1(in.render_scale * static_cast<float>(ew));
      fh = at_least_1(static_cast<float>(fw) / a);
    }
  }
  if (in.aspect_fit && efb_whole) {
    if (fw <= 0 || fh <= 0) {
      fw = std::max(fw, 1);
      fh = std::max(fh, 1);
    } else {
      float e = static_cast<float>(ew) / static_cast<float>(eh);
      // Shrinks only the side that is too long: 1920x1080 at 4:3 becomes 1440x1080, and 1000x1000
      // becomes 1000x750.
      if (static_cast<float>(fw) / static_cast<float>(fh) > e)
        fw = at_least_1(e * static_cast<float>(fh));
      else
        fh = at_least_1(static_cast<float>(fw) / e);
    }
  }
  if (efb_whole && fw > 0 && fh > 0) {
    // Rounds up in 64 bits, since the product can exceed 32. Equal render and EFB sizes change
    // nothing.
    uint64_t w = (uint64_t(fw) * in.render.first + ew - 1) / ew;
    uint64_t h = (uint64_t(fh) * in.render.second + eh - 1) / eh;
    fw = static_cast<int32_t>(std::min<uint64_t>(w, INT32_MAX));
    fh = static_cast<int32_t>(std::min<uint64_t>(h, INT32_MAX));
  }
  return {fw, fh};
}

// Requests no resize, unlike the setters.
void reset_efb_model() {
  g_render_mode.store(0);
  g_game_render_size.store(0);
  g_pending_mode.store(-1);
  g_render_scale.store(0.0f);
  g_aspect_fit.store(false);
}

}  // namespace corvane::gfx

namespace corvane::window {

void set_render_scale(float scale) {
  // Zero turns scaling off, so negative values mean the same.
  if (scale < 0.0f) scale = 0.0f;
  if (gfx::g_render_scale.load() == scale) return;
  gfx::g_render_scale.store(scale);
  request_resize();
}

float render_scale() { return gfx::g_render_scale.load(); }

void set_aspect_fit(bool fit) {
  if (gfx::g_aspect_fit.load() == fit) return;
  gfx::g_aspect_fit.store(fit);
  request_resize();
}

bool aspect_fit() { return gfx::g_aspect_fit.load(); }

}  // namespace corvane::window
