/*
 * Builds a command stream by appending to one growing byte vector. Integer fields pass through
 * `put`, which stores them big-endian, and floats join them as their 32-bit patterns, so a command
 * is a chain of field calls whose order is the order on the wire. The methods return the writer
 * itself to allow that chaining. Sizes, counts and addresses are narrowed or masked to their field
 * without an error, so a caller has to keep them in range. The index list of an indexed draw is
 * the exception to the byte order.
 */
#include "platform/gx/stream_writer.h"

#include <bit>

#include "platform/gx/stream_format.h"
#include "portable/byte_order.h"

namespace corvane::gx {

using namespace stream;

// An empty span adds nothing. The span must not view this writer's own bytes: the insertion may
// reallocate the vector it reads from.
StreamWriter& StreamWriter::raw(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// The width of the field is sizeof(T), so the argument's type decides how many bytes go out: a
// uint16_t 0x1234 becomes 12 34, the same value as uint32_t 00 00 12 34.
template <typename T>
static void put(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof(T)];
  zarn::portable::store_be(b, v);
  out.insert(out.end(), b, b + sizeof b);
}

StreamWriter& StreamWriter::u8(uint8_t v) {
  put(bytes_, v);
  return *this;
}
StreamWriter& StreamWriter::u16(uint16_t v) {
  put(bytes_, v);
  return *this;
}
StreamWriter& StreamWriter::u32(uint32_t v) {
  put(bytes_, v);
  return *this;
}
StreamWriter& StreamWriter::u64(uint64_t v) {
  put(bytes_, v);
  return *this;
}
// Copies the bit pattern without converting the value: 1.0f goes out as 3F 80 00 00.
StreamWriter& StreamWriter::f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }

// ---- GX commands ----------------------------------------------------------------------------------

StreamWriter& StreamWriter::nop() { return u8(kNop); }

StreamWriter& StreamWriter::load_cp(uint8_t reg, uint32_t value) { return u8(kLoadCp).u8(reg).u32(value); }

// The header word holds the word count less one in its upper half and the address in its lower: 4
// words at 0x1000 give 0x00031000. `words` must not be empty, as a size of 0 would wrap to the
// count field of 65536 words.
StreamWriter& StreamWriter::load_xf(uint16_t address, std::span<const uint32_t> words) {
  u8(kLoadXf).u32(static_cast<uint32_t>(words.size() - 1) << 16 | address);
  for (uint32_t w : words) u32(w);
  return *this;
}

// Same header as the integer overload; a float fills one word, so the count needs no scaling.
StreamWriter& StreamWriter::load_xf(uint16_t address, std::span<const float> words) {
  u8(kLoadXf).u32(static_cast<uint32_t>(words.size() - 1) << 16 | address);
  for (float w : words) f32(w);
  return *this;
}

// Packs count - 1 into the top 4 bits and the address into the low 12: 12 words at 0x400 give
// 0xB400. A count of 17 would lose its high bit in the cast and read as 1.
StreamWriter& StreamWriter::load_indexed_xf(uint8_t opcode_class, uint16_t index, uint16_t address, uint32_t count) {
  return u8(opcode_class).u16(index).u16(static_cast<uint16_t>((count - 1) << 12 | (address & 0xFFF)));
}

StreamWriter& StreamWriter::call_display_list(uint32_t address, uint32_t size) {
  return u8(kCallDisplayList).u32(address).u32(size);
}

StreamWriter& StreamWriter::invalidate_vertex_cache() { return u8(kInvalidateVertexCache); }

// Register number in the top byte, value below it. The mask keeps stray high bits of `value` from
// changing the register: 0x41 with 0x123 gives 0x41000123.
StreamWriter& StreamWriter::load_bp(uint32_t reg, uint32_t value) {
  return u8(kLoadBp).u32(reg << 24 | (value & 0xFFFFFF));
}

// The mask keeps `vat` out of the primitive's bits of the opcode. `count` is written as given, not
// checked against the size of `vertices`.
StreamWriter& StreamWriter::draw(uint8_t primitive, uint8_t vat, uint16_t count, std::span<const uint8_t> vertices) {
  return u8(static_cast<uint8_t>(primitive | (vat & kVatMask))).u16(count).raw(vertices);
}

// ---- Extension commands ------------------------------------------------------------------------

StreamWriter& StreamWriter::extension(uint16_t subcommand) { return u8(kExtension).u16(subcommand); }

StreamWriter& StreamWriter::set_viewport(const GxViewport& v) {
  return extension(kSetViewport).f32(v.left).f32(v.top).f32(v.width).f32(v.height).f32(v.znear).f32(v.zfar);
}

StreamWriter& StreamWriter::set_scissor(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  return extension(kSetScissor).u32(x).u32(y).u32(width).u32(height);
}

StreamWriter& StreamWriter::set_projection(const float (&matrix)[16]) {
  extension(kSetProjection);
  for (float e : matrix) f32(e);
  return *this;
}

// Each array has its own subcommand: attribute 9 maps to kLoadArrayBase itself, attribute 24 to 15
// above it. Only the address is written, so the array must outlive any decoding that follows the
// pointer.
StreamWriter& StreamWriter::load_array_base(uint32_t array, const void* data, uint32_t size, bool little_endian) {
  return extension(static_cast<uint16_t>(kLoadArrayBase + array - 9))
      .u64(reinterpret_cast<uintptr_t>(data))
      .u32(size)
      .u8(little_endian ? 1 : 0);
}

// The length field has 16 bits and no terminator follows the text, so the text may hold at most
// 65535 bytes.
StreamWriter& StreamWriter::text_a(std::string_view text) {
  extension(kTextA).u16(static_cast<uint16_t>(text.size()));
  return raw({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

StreamWriter& StreamWriter::noop() { return extension(kNoop); }

StreamWriter& StreamWriter::text_b(std::string_view text) {
  extension(kTextB).u16(static_cast<uint16_t>(text.size()));
  return raw({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Written field by field because the struct in memory has padding and host byte order; the payload
// is 34 bytes.
StreamWriter& StreamWriter::texture_object(const TextureObject& t) {
  return extension(kTextureObject)
      .u8(t.map)
      .u64(t.data)
      .u32(t.width)
      .u32(t.height)
      .u32(t.format)
      .u32(t.tlut_slot)
      .u8(t.mipmapped)
      .u32(t.texture_id)
      .u32(t.texture_version);
}

StreamWriter& StreamWriter::tlut_object(const TlutObject& t) {
  return extension(kTlutObject).u8(t.slot).u64(t.data).u32(t.format).u16(t.entry_count).u32(t.tlut_id).u32(t.tlut_version);
}

StreamWriter& StreamWriter::drop_texture_id(uint32_t id) { return extension(kDropTextureId).u32(id); }
StreamWriter& StreamWriter::drop_tlut_id(uint32_t id) { return extension(kDropTlutId).u32(id); }
StreamWriter& StreamWriter::drop_texture_handle(uint64_t handle) { return extension(kDropTextureHandle).u64(handle); }

StreamWriter& StreamWriter::copy_source(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  return extension(kCopySource).u32(x).u32(y).u32(width).u32(height);
}

StreamWriter& StreamWriter::copy_dest(uint32_t width, uint32_t height, uint32_t format, bool half_scale) {
  return extension(kCopyDest).u32(width).u32(height).u32(format).u8(half_scale ? 1 : 0);
}

StreamWriter& StreamWriter::copy_dest_handle(uint64_t handle) { return extension(kCopyDestHandle).u64(handle); }
StreamWriter& StreamWriter::depth_peek() { return extension(kDepthPeek); }

StreamWriter& StreamWriter::begin_offscreen(uint32_t width, uint32_t height) {
  return extension(kBeginOffscreen).u32(width).u32(height);
}

StreamWriter& StreamWriter::restore_efb() { return extension(kRestoreEfb); }

// Carries the length of the vertices in bytes where `draw` carries a vertex count.
StreamWriter& StreamWriter::draw_sized(uint8_t primitive, uint8_t vat, std::span<const uint8_t> vertices) {
  return extension(kDrawSized)
      .u8(static_cast<uint8_t>(primitive | (vat & kVatMask)))
      .u32(static_cast<uint32_t>(vertices.size()))
      .raw(vertices);
}

// The primitive is fixed to triangles; the caller picks just the vertex format. Both counts
// precede the data, indices come before vertices.
StreamWriter& StreamWriter::draw_indexed(uint8_t vat, uint16_t vertex_count, std::span<const uint16_t> indices,
                                         std::span<const uint8_t> vertices) {
  extension(kDrawIndexed).u8(static_cast<uint8_t>(kDrawTriangles | (vat & kVatMask))).u16(vertex_count);
  u32(static_cast<uint32_t>(indices.size()));
  for (uint16_t i : indices) {  // little-endian, unlike every other field
    // Shifts give the same order on any host: index 0x0102 becomes 02 01. Going through `u16`
    // would reverse it.
    bytes_.push_back(static_cast<uint8_t>(i));
    bytes_.push_back(static_cast<uint8_t>(i >> 8));
  }
  return raw(vertices);
}

StreamWriter& StreamWriter::depth_bias(const float (&values)[5]) {
  extension(kDepthBias);
  for (float v : values) f32(v);
  return *this;
}

// Returns a copy, since `bytes()` refers into the local writer.
std::vector<uint8_t> be_bytes(std::span<const float> values) {
  StreamWriter w;
  for (float v : values) w.f32(v);
  return w.bytes();
}

std::vector<uint8_t> be_bytes(std::span<const uint32_t> values) {
  StreamWriter w;
  for (uint32_t v : values) w.u32(v);
  return w.bytes();
}

}  // namespace corvane::gx
