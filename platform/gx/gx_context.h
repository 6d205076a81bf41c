// The GX machine of the renderer: the GX state and the three services that decoding reaches
// outside it. Each service is a narrow interface owned elsewhere:
//   RenderTarget   the frame recording of the renderer core (sizes, viewport, scissor, offscreen
//                  passes); frame_target.h implements it over corvane::gfx.
//   DrawHandler    the draw assembly: receives every decoded draw with its vertex bytes.
//   TextureHandler the texture side: palette refreshes, drops, depth peek, EFB-to-texture copies.
// Until the draw assembly and the texture side exist, the process uses the no-op handlers below.
// Everything here runs on the FIFO processor thread (tests: the thread that owns the context).
#pragma once
#include <cstdint>
#include <utility>

#include "platform/base/game_data_log.h"
#include "platform/gx/gx_state.h"
#include "platform/gx/reader.h"

namespace corvane::gx {

using Size = std::pair<uint32_t, uint32_t>;
struct GxContext;

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  virtual Size current_target_size() = 0;  // the current pass's target, else the frame buffer
  virtual Size efb_size() = 0;             // of the game's render mode, 640 x 480 without one
  virtual Size scale_to_efb(Size size) = 0;
  virtual bool offscreen_active() = 0;
  virtual void set_viewport(const GxViewport& viewport) = 0;  // in target pixels
  virtual void set_scissor(const GxRect& scissor) = 0;        // in target pixels
  virtual void begin_offscreen(uint32_t width, uint32_t height) = 0;
  virtual void restore_efb() = 0;
};

// Handlers get the whole context: the state, and the target for the sizes and scaling functions.
class DrawHandler {
 public:
  virtual ~DrawHandler() = default;
  // A draw of `count` (> 0) vertices of `vat`; `vertices` holds count x vertex size (> 0) bytes
  // in the GX layout, valid for the call. `primitive` is a draw class (stream::is_drawn_primitive).
  virtual void draw(GxContext& gx, uint32_t primitive, uint32_t vat, uint16_t count, ByteView vertices) = 0;
  // An indexed triangle list: `index_count` (> 0) little-endian u16 indices, each below
  // `vertex_count` (> 0), into the vertices.
  virtual void draw_indexed(GxContext& gx, uint32_t vat, uint16_t vertex_count, ByteView indices,
                            uint32_t index_count, ByteView vertices) = 0;
  // Frame end (game thread, the processor idle after a flush): forget per-frame draw state.
  virtual void end_frame() = 0;
};

class TextureHandler {
 public:
  virtual ~TextureHandler() = default;
  virtual void request_texture_refresh(GxContext& gx) = 0;  // a palette's id or version changed
  virtual void invalidate_texture_by_id(GxContext& gx, uint32_t id) = 0;
  virtual void invalidate_tlut_by_id(GxContext& gx, uint32_t id) = 0;
  virtual void invalidate_texture_by_handle(GxContext& gx, uint64_t handle) = 0;
  virtual void request_depth_peek(GxContext& gx) = 0;
  // The EFB-to-texture copy of a BP 0x52 write: copy_src, copy_format, the destination size and
  // copy_dst_handle of the state describe it.
  virtual void copy_efb_to_texture(GxContext& gx, bool clear) = 0;
};

class NoDrawHandler final : public DrawHandler {
 public:
  void draw(GxContext&, uint32_t, uint32_t, uint16_t, ByteView) override {}
  void draw_indexed(GxContext&, uint32_t, uint16_t, ByteView, uint32_t, ByteView) override {}
  void end_frame() override {}
};

class NoTextureHandler final : public TextureHandler {
 public:
  void request_texture_refresh(GxContext&) override {}
  void invalidate_texture_by_id(GxContext&, uint32_t) override {}
  void invalidate_tlut_by_id(GxContext&, uint32_t) override {}
  void invalidate_texture_by_handle(GxContext&, uint64_t) override {}
  void request_depth_peek(GxContext&) override {}
  void copy_efb_to_texture(GxContext&, bool) override {}
};

// Game data the renderer cannot model: logged the first few times, then only counted.
struct GxDiagnostics {
  log::GameDataLog pixel_subtype{"command_processor: unsupported cmode1 pixel subtype {}"};
  log::GameDataLog pixel_format{"command_processor: unsupported PE pixel format {}"};
  log::GameDataLog display_copy{"STUB: display copy is not implemented"};
  log::GameDataLog unsized_draw{"comp_type_size: Unsupported component type {} for {}; draws of VAT {} are skipped"};
};

struct GxContext {
  GxContext(RenderTarget& target, DrawHandler& draws, TextureHandler& textures)
      : target(&target), draws(&draws), textures(&textures) {}

  GxState state;
  RenderTarget* target;
  DrawHandler* draws;
  TextureHandler* textures;
  GxDiagnostics diagnostics;
};

}  // namespace corvane::gx
