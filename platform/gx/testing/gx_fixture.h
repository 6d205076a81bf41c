// Test doubles for the GX machine's services and a context built on them: a render target of
// chosen sizes that records viewports, scissors and pass calls; draw and texture handlers that
// record what reached them. Single-threaded unless a test says otherwise.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gx/command_processor.h"
#include "platform/gx/gx_context.h"
#include "platform/gx/stream_writer.h"
#include "portable/byte_order.h"

namespace corvane::gx::testing {

struct FakeTarget final : RenderTarget {
  Size target{640, 480};
  Size efb{640, 480};
  Size reduced{0, 0};  // what scale_to_efb returns; {0, 0}: its input
  bool offscreen = false;
  std::vector<GxViewport> viewports;
  std::vector<GxRect> scissors;
  std::vector<std::string> passes;

  Size current_target_size() override { return target; }
  Size efb_size() override { return efb; }
  Size scale_to_efb(Size size) override { return reduced.first ? reduced : size; }
  bool offscreen_active() override { return offscreen; }
  void set_viewport(const GxViewport& v) override { viewports.push_back(v); }
  void set_scissor(const GxRect& r) override { scissors.push_back(r); }
  void begin_offscreen(uint32_t w, uint32_t h) override { passes.push_back("offscreen " + std::to_string(w) + "x" + std::to_string(h)); }
  void restore_efb() override { passes.push_back("restore"); }
};

struct RecordedDraw {
  uint32_t primitive = 0, vat = 0, count = 0;
  std::vector<uint8_t> vertices;
  bool indexed = false;
  std::vector<uint16_t> indices;
};

struct RecordingDraws final : DrawHandler {
  std::vector<RecordedDraw> draws;
  int frame_ends = 0;
  void draw(GxContext&, uint32_t primitive, uint32_t vat, uint16_t count, ByteView v) override {
    draws.push_back({primitive, vat, count, {v.data, v.data + v.size}, false, {}});
  }
  void draw_indexed(GxContext&, uint32_t vat, uint16_t count, ByteView indices, uint32_t index_count, ByteView v) override {
    RecordedDraw d{0x90, vat, count, {v.data, v.data + v.size}, true, {}};
    for (uint32_t i = 0; i < index_count; ++i)
      d.indices.push_back(zarn::portable::load_le<uint16_t>(indices.data + 2 * i));
    draws.push_back(std::move(d));
  }
  void end_frame() override { ++frame_ends; }
};

struct RecordingTextures final : TextureHandler {
  std::vector<std::string> events;
  void request_texture_refresh(GxContext&) override { events.push_back("refresh"); }
  void invalidate_texture_by_id(GxContext&, uint32_t id) override { events.push_back("drop texture " + std::to_string(id)); }
  void invalidate_tlut_by_id(GxContext&, uint32_t id) override { events.push_back("drop tlut " + std::to_string(id)); }
  void invalidate_texture_by_handle(GxContext&, uint64_t h) override { events.push_back("drop handle " + std::to_string(h)); }
  void request_depth_peek(GxContext&) override { events.push_back("depth peek"); }
  void copy_efb_to_texture(GxContext& gx, bool clear) override {
    const GxState& s = gx.state;
    events.push_back("copy " + std::to_string(s.copy_src[2]) + "x" + std::to_string(s.copy_src[3]) + (clear ? " clear" : ""));
  }
};

// A fresh GX machine on the doubles. The state lives on the heap (it is large).
struct GxFixture {
  FakeTarget target;
  RecordingDraws draws;
  RecordingTextures textures;
  std::unique_ptr<GxContext> gx = std::make_unique<GxContext>(target, draws, textures);

  GxState& state() { return gx->state; }
  uint64_t decode(const std::vector<uint8_t>& bytes) {
    return command_processor(*gx, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  uint64_t decode(const StreamWriter& w) { return decode(w.bytes()); }
  // Decodes the whole stream, however many draw-done stops it holds.
  void decode_all(const StreamWriter& w) {
    const std::vector<uint8_t>& b = w.bytes();
    for (uint32_t at = 0; at < b.size();) at += static_cast<uint32_t>(command_processor(*gx, b.data() + at, static_cast<uint32_t>(b.size() - at)));
  }
};

}  // namespace corvane::gx::testing
