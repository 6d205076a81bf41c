// Encodes renderer FIFO commands (stream_format.h) into a byte vector: every GX command and
// extension the reader accepts, each field in the stream's byte order. Tests and benchmarks
// build their streams with it; `raw` appends bytes as they are, for malformed streams.
// Not thread-safe; one writer per thread.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gx/gx_state.h"

namespace corvane::gx {

struct TextureObject {
  uint8_t map = 0;
  uint64_t data = 0;
  uint32_t width = 0, height = 0, format = 0, tlut_slot = 0;
  uint8_t mipmapped = 0;
  uint32_t texture_id = 0, texture_version = 0;
};

struct TlutObject {
  uint8_t slot = 0;
  uint64_t data = 0;
  uint32_t format = 0;
  uint16_t entry_count = 0;
  uint32_t tlut_id = 0, tlut_version = 0;
};

class StreamWriter {
 public:
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  void clear() { bytes_.clear(); }

  // ---- GX commands ----
  StreamWriter& nop();
  StreamWriter& load_cp(uint8_t reg, uint32_t value);
  // One XF load of words.size() (1-65536) words starting at `address`.
  StreamWriter& load_xf(uint16_t address, std::span<const uint32_t> words);
  StreamWriter& load_xf(uint16_t address, std::span<const float> words);
  // Indexed XF load of class 0x20, 0x28, 0x30 or 0x38: `count` (1-16) words from element `index`.
  StreamWriter& load_indexed_xf(uint8_t opcode_class, uint16_t index, uint16_t address, uint32_t count);
  StreamWriter& call_display_list(uint32_t address, uint32_t size);
  StreamWriter& invalidate_vertex_cache();
  StreamWriter& load_bp(uint32_t reg, uint32_t value);  // value: bits 0-23
  // A draw of `count` vertices whose bytes are `vertices` (count x vertex size).
  StreamWriter& draw(uint8_t primitive, uint8_t vat, uint16_t count, std::span<const uint8_t> vertices);

  // ---- Extension commands ----
  StreamWriter& extension(uint16_t subcommand);  // the header alone
  StreamWriter& set_viewport(const GxViewport& viewport);
  StreamWriter& set_scissor(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  StreamWriter& set_projection(const float (&matrix)[16]);
  // `array`: GX attribute 9-24.
  StreamWriter& load_array_base(uint32_t array, const void* data, uint32_t size, bool little_endian);
  StreamWriter& text_a(std::string_view text);
  StreamWriter& noop();
  StreamWriter& text_b(std::string_view text);
  StreamWriter& texture_object(const TextureObject& texture);
  StreamWriter& tlut_object(const TlutObject& tlut);
  StreamWriter& drop_texture_id(uint32_t id);
  StreamWriter& drop_tlut_id(uint32_t id);
  StreamWriter& drop_texture_handle(uint64_t handle);
  StreamWriter& copy_source(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  StreamWriter& copy_dest(uint32_t width, uint32_t height, uint32_t format, bool half_scale);
  StreamWriter& copy_dest_handle(uint64_t handle);
  StreamWriter& depth_peek();
  StreamWriter& begin_offscreen(uint32_t width, uint32_t height);
  StreamWriter& restore_efb();
  StreamWriter& draw_sized(uint8_t primitive, uint8_t vat, std::span<const uint8_t> vertices);
  StreamWriter& draw_indexed(uint8_t vat, uint16_t vertex_count, std::span<const uint16_t> indices,
                             std::span<const uint8_t> vertices);
  StreamWriter& depth_bias(const float (&values)[5]);

  // ---- Raw fields ----
  StreamWriter& raw(std::span<const uint8_t> bytes);
  StreamWriter& u8(uint8_t v);
  StreamWriter& u16(uint16_t v);
  StreamWriter& u32(uint32_t v);
  StreamWriter& u64(uint64_t v);
  StreamWriter& f32(float v);

 private:
  std::vector<uint8_t> bytes_;
};

// Big-endian bytes of floats and words, e.g. vertex data in the GX layout.
std::vector<uint8_t> be_bytes(std::span<const float> values);
std::vector<uint8_t> be_bytes(std::span<const uint32_t> values);

}  // namespace corvane::gx
