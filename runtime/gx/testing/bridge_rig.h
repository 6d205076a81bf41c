// Test support for the FIFO bridge: a bridge bound to a small guest RAM of its own, writing into
// a renderer FIFO whose real processor thread decodes every range through the renderer's own
// command processor into a GX machine of test doubles, so a byte the renderer would refuse ends
// the test. Every decoded byte is kept; the draw double also reads the memory every array and
// texture pointer of the draw names, as the renderer would, so the sanitizers see those reads on
// the processor thread. Game streams are built with GameStream (the console's BP opcode 0x61).
//
// Threads: the processor thread decodes; the test reads `renderer` only after a FIFO flush.
#pragma once
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/gx/command_processor.h"
#include "platform/gx/fifo.h"
#include "platform/gx/stream_writer.h"
#include "platform/gx/testing/gx_fixture.h"
#include "platform/texture/formats.h"
#include "runtime/gx/fifo_bridge.h"

namespace zarn::gx::testing {

namespace cgx = corvane::gx;

// The console's stream, and the renderer's bytes the bridge is expected to write: StreamWriter
// with the BP opcode the console uses.
class GameStream : public cgx::StreamWriter {
 public:
  GameStream& bp(uint32_t reg, uint32_t value) { return bp_word(reg << 24 | (value & 0xFFFFFF)); }
  GameStream& bp_word(uint32_t word) {
    StreamWriter::u8(0x61).u32(word);
    return *this;
  }
  GameStream& cp(uint8_t reg, uint32_t value) {
    load_cp(reg, value);
    return *this;
  }
  GameStream& xf(uint16_t address, std::initializer_list<uint32_t> words) {
    load_xf(address, std::span<const uint32_t>(words.begin(), words.size()));
    return *this;
  }
  GameStream& xf(uint16_t address, std::span<const uint32_t> words) {
    load_xf(address, words);
    return *this;
  }
  // The writer's own commands, returning the game stream so that calls chain.
  GameStream& call_display_list(uint32_t address, uint32_t size) {
    StreamWriter::call_display_list(address, size);
    return *this;
  }
  GameStream& load_indexed_xf(uint8_t opcode_class, uint16_t index, uint16_t address, uint32_t count) {
    StreamWriter::load_indexed_xf(opcode_class, index, address, count);
    return *this;
  }
  GameStream& draw(uint8_t opcode, uint8_t vat, uint16_t count, std::span<const uint8_t> vertices) {
    StreamWriter::draw(opcode, vat, count, vertices);
    return *this;
  }
  GameStream& invalidate_vertex_cache() {
    StreamWriter::invalidate_vertex_cache();
    return *this;
  }
  GameStream& raw(std::span<const uint8_t> bytes) {
    StreamWriter::raw(bytes);
    return *this;
  }
  GameStream& u8(uint8_t v) {
    StreamWriter::u8(v);
    return *this;
  }
  GameStream& u32(uint32_t v) {
    StreamWriter::u32(v);
    return *this;
  }
};

// Reads what a draw points to, as the renderer's draw assembly and texture side do.
struct ReadingDraws final : cgx::DrawHandler {
  std::vector<cgx::testing::RecordedDraw> draws;
  uint64_t checksum = 0;  // keeps the reads from being optimised away
  void read(uint64_t handle, uint64_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(handle);
    for (uint64_t i = 0; i < size; ++i) checksum += p[i];
  }
  void draw(cgx::GxContext& gx, uint32_t primitive, uint32_t vat, uint16_t count, corvane::ByteView v) override {
    const cgx::GxState& s = gx.state;
    for (const cgx::ArrayEntry& a : s.arrays)
      if (a.data) read(a.data, a.size);
    for (const cgx::TextureMap& m : s.texture_maps) {
      // At the destination of an EFB copy the renderer draws its copy and reads no memory.
      if (m.data_handle < 0x10000 || m.format == cgx::kNoFormat || m.data_handle == s.copy_dst_handle) continue;
      read(m.data_handle, cgx::texture_byte_size(m.format, m.width, m.height, 1));
      if (cgx::is_color_indexed(m.format) && s.tluts[m.tlut_slot].data_handle)
        read(s.tluts[m.tlut_slot].data_handle, uint64_t{s.tluts[m.tlut_slot].entry_count} * 2);
    }
    draws.push_back({primitive, vat, count, {v.data, v.data + v.size}, false, {}});
  }
  void draw_indexed(cgx::GxContext&, uint32_t, uint16_t, corvane::ByteView, uint32_t, corvane::ByteView) override {}
  void end_frame() override {}
};

// The renderer side: the FIFO's decoder with the GX machine it decodes into.
struct RendererSide {
  cgx::testing::FakeTarget target;
  ReadingDraws draws;
  cgx::testing::RecordingTextures textures;
  std::unique_ptr<cgx::GxContext> gx = std::make_unique<cgx::GxContext>(target, draws, textures);
  std::vector<uint8_t> bytes;

  static uint64_t decode(void* user, const uint8_t* data, uint32_t size) {
    auto* r = static_cast<RendererSide*>(user);
    const uint64_t result = cgx::command_processor(*r->gx, data, size);
    r->bytes.insert(r->bytes.end(), data, data + static_cast<uint32_t>(result));
    return result;
  }
};

inline constexpr uint32_t kRigRamSize = 0x10000;

struct BridgeRig {
  explicit BridgeRig(uint32_t ram_size = kRigRamSize, bool forwarding = true) : ram(ram_size) {
    fifo.init();
    bridge.bind_ram(ram.data(), ram_size);
    if (forwarding) bridge.set_forwarding(true);
    take();  // the first re-send of a fresh state
  }

  void feed(const std::vector<uint8_t>& bytes) { bridge.consume(bytes.data(), bytes.size()); }
  void feed(const cgx::StreamWriter& s) { feed(s.bytes()); }
  // What the renderer decoded since the last take.
  std::vector<uint8_t> take() {
    fifo.flush();
    std::vector<uint8_t> out;
    out.swap(renderer.bytes);
    return out;
  }
  cgx::GxState& state() { return renderer.gx->state; }
  uint64_t host(uint32_t offset) const { return reinterpret_cast<uint64_t>(ram.data() + offset); }
  void poke(uint32_t offset, std::initializer_list<uint8_t> bytes) { std::memcpy(ram.data() + offset, bytes.begin(), bytes.size()); }

  std::vector<uint8_t> ram;
  RendererSide renderer;
  corvane::gfx::Fifo fifo{&RendererSide::decode, &renderer};
  FifoBridge bridge{fifo};
};

}  // namespace zarn::gx::testing
