/*
 * Decodes a byte stream of GX commands into register writes, state changes and draws. One loop
 * reads an opcode byte, splits it into a class and a vertex format, and hands the rest to a helper
 * that takes its operands from the same Reader. Nothing marks where the next command begins, so a
 * helper consumes its operands even when they change nothing. State lives in GxState and outlasts
 * a call; setters that find a repeated value leave the dirty bits alone. Vertex data goes to the
 * draw handler in stream order with that state, and malformed input ends in log::fatal, which does
 * not return.
 */
#include "platform/gx/command_processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/base/log.h"
#include "platform/gx/gx_enums.h"
#include "platform/gx/registers.h"
#include "platform/gx/scaling.h"
#include "platform/gx/stream_format.h"
#include "platform/gx/vertex_size.h"

namespace corvane::gx {
namespace {

using namespace stream;

constexpr log::Module kLog{"corvane::gx::fifo"};

// " xx" per byte of [first, end), "[xx]" for the marker.
std::string hex_dump(const Reader& in, uint64_t first, uint64_t end, uint64_t marker) {
  // Bytes are read without a bounds check, so callers clamp `end` to the stream's size first.
  std::string text;
  for (uint64_t p = first; p < end; ++p)
    text += p == marker ? fmt::format("[{:02x}]", in.data()[p]) : fmt::format(" {:02x}", in.data()[p]);
  return text;
}

[[noreturn]] void unknown_opcode(const Reader& in, uint64_t at, uint8_t opcode) {
  // Sixteen bytes on each side of the opcode, clamped to the stream: at 100 this is 84 to 116, at
  // 5 it starts at 0. The opcode itself was read, so `end` is at least 1 and `end - 1` cannot
  // wrap.
  const uint64_t first = at >= 16 ? at - 16 : 0, end = std::min(at + 17, in.size());
  log::error(kLog, "  hex dump (pos {}-{}):{}", first, end - 1, hex_dump(in, first, end, at));
  log::fatal(kLog, "command_processor: unknown opcode 0x{:02X} at pos {}", opcode, at);
}

// ---- Draws -------------------------------------------------------------------------------------

// A format with a component type or colour format the renderer cannot read (the game's VAT):
// the draw's bytes are consumed, but there is nothing to draw from.
bool decodable(GxContext& gx, uint32_t vat) {
  const GxState& s = gx.state;
  // A negative result means that every attribute can be read; otherwise it is the index of the
  // offending one. Callers test this last, so an empty draw reports nothing.
  const int32_t a = undecodable_attribute(s, vat);
  if (a < 0) return true;
  gx.diagnostics.unsized_draw.report(kLog, comp_type_name(s.vat[vat][a].comp_type), attr_name(static_cast<uint32_t>(a)), vat);
  return false;
}

// Reads the vertex bytes of `count` vertices and hands them to the draw handler.
void draw(GxContext& gx, Reader& in, uint32_t primitive, uint32_t vat, uint16_t count) {
  if (!is_drawn_primitive(primitive)) log::fatal(kLog, "unsupported primitive type {}", primitive);
  GxState& s = gx.state;
  const uint16_t size = cached_vertex_size(s, vat);
  // Widened before the multiplication: two 16-bit values would be multiplied as int, which 65535 *
  // 65535 overflows.
  const uint64_t bytes = uint64_t{size} * count;
  if (bytes > in.remaining()) {
    // The reader stands just after the opcode and the 16-bit count, three bytes past the opcode.
    const uint64_t marker = in.position() >= 3 ? in.position() - 3 : 0;  // the opcode of a plain draw
    const uint64_t first = marker >= 16 ? marker - 16 : 0, end = std::min(marker + 32, in.size());
    log::error(kLog, "  hex dump around draw cmd (pos {}-{}):{}", first, end - 1, hex_dump(in, first, end, marker));
    log::fatal(kLog, "draw vertex data overrun: need {} bytes at pos {}, have {}", bytes, in.position(), in.remaining());
  }
  // Taken before the early return below, so a draw that shows nothing still leaves the reader at
  // the next command.
  const ByteView vertices = in.read_bytes(bytes);
  if (count == 0 || size == 0 || !decodable(gx, vat)) return;
  gx.draws->draw(gx, primitive, vat, count, vertices);
}

// The stream gives a length in bytes, and the vertex count follows from the current vertex size:
// 96 bytes of 12-byte vertices make 8 vertices.
void draw_sized(GxContext& gx, Reader& in) {
  const uint8_t pv = in.read_u8();
  const uint32_t byte_count = in.read_u32();
  // An empty draw leaves before the size check, so it is accepted even when the current format has
  // size 0.
  if (byte_count == 0) return;
  const uint32_t vat = pv & kVatMask;
  const uint16_t size = cached_vertex_size(gx.state, vat);
  // Size 0 is tested first because the remainder would divide by it. With 12-byte vertices, 100
  // bytes leave 4 over and are fatal.
  if (size == 0 || byte_count % size != 0)
    log::fatal(kLog, "GX_CORVANE_DRAW_SIZED: {} bytes is not a whole number of size-{} vertices", byte_count, size);
  const uint32_t n = byte_count / size;
  // The cast to 16 bits below relies on this limit being no more than 65535.
  if (n > kMaxSizedDrawVertices) log::fatal(kLog, "GX_CORVANE_DRAW_SIZED: too many vertices ({})", n);
  draw(gx, in, pv & kClassMask, vat, static_cast<uint16_t>(n));
}

void draw_indexed(GxContext& gx, Reader& in) {
  const uint8_t pv = in.read_u8();
  const uint16_t vertex_count = in.read_u16();
  const uint32_t index_count = in.read_u32();
  if ((pv & kClassMask) != kDrawTriangles)
    log::fatal(kLog, "GX_CORVANE_DRAW_INDEXED: primitive must be GX_TRIANGLES, got {}", pv & kClassMask);
  // The indices come before the vertices in the stream. The 64-bit product matters: an index count
  // of 0x80000000 times 2 would wrap to 0 in 32 bits.
  const ByteView indices = in.read_bytes(uint64_t{index_count} * 2);
  const uint32_t vat = pv & kVatMask;
  const uint16_t size = cached_vertex_size(gx.state, vat);
  const ByteView vertices = in.read_bytes(uint64_t{vertex_count} * size);
  if (index_count == 0 || vertex_count == 0 || size == 0 || !decodable(gx, vat)) return;
  for (uint32_t i = 0; i < index_count; ++i) {
    // Assembled low byte first, whatever the host's byte order or the data's alignment: bytes 34
    // 12 give 0x1234.
    const uint32_t index = indices.data[2 * i] | uint32_t{indices.data[2 * i + 1]} << 8;
    // The whole list is checked before the handler sees it, so each index it gets names a vertex
    // of this draw: with 4 vertices, 0 to 3.
    if (index >= vertex_count)
      log::fatal(kLog, "GX_CORVANE_DRAW_INDEXED: index {} of a draw of {} vertices", index, vertex_count);
  }
  gx.draws->draw_indexed(gx, vat, vertex_count, indices, index_count, vertices);
}

// ---- Other commands ------------------------------------------------------------------------------

void indexed_xf_load(GxContext& gx, Reader& in, uint32_t opcode_class) {
  const uint32_t a = array_of_indexed_load(opcode_class);
  const uint16_t index = in.read_u16();
  const uint16_t descriptor = in.read_u16();
  // The top four bits hold the word count less one and the low twelve the XF address: 0xB000 loads
  // 12 words, 48 bytes, at address 0.
  const uint32_t count = (descriptor >> 12) + 1;
  const uint16_t address = descriptor & 0xFFF;
  const ArrayEntry& array = gx.state.arrays[a];
  const uint64_t offset = uint64_t{array.stride} * index, bytes = 4 * count;
  if (array.data == 0) log::fatal(kLog, "indexed XF load from unmapped array {}", a);
  // The offset is compared first so that the subtraction cannot wrap. With stride 48, size 144 and
  // 48 bytes to load, index 2 just fits (offset 96) and index 3 (offset 144) is fatal.
  if (offset > array.size || array.size - offset < bytes)
    log::fatal(kLog, "indexed XF load outside array {}: offset={}, size={}, array size={}", a, offset, bytes, array.size);
  // The array's host memory is read here, during decoding, so it must still be valid when the
  // command is reached.
  write_xf_memory(gx.state, address, reinterpret_cast<const uint8_t*>(array.data) + offset, count, !array.little_endian);
}

void load_array_base(GxContext& gx, Reader& in, uint32_t subcommand) {
  const uint64_t data = in.read_u64();
  const uint32_t size = in.read_u32();
  const uint8_t little = in.read_u8() == 1;
  ArrayEntry& a = gx.state.arrays[array_of_subcommand(subcommand)];
  // Compares the address, size and byte order, not the contents: data changed in place needs the
  // kInvalidateVertexCache command.
  if (a.data == data && a.size == size && a.little_endian == little) return;
  if (a.little_endian != little) gx.state.dirty |= kDirtyPipeline;  // the shader reads the other order
  a.data = data;
  a.size = size;
  a.little_endian = little;
  a.storage_range = 0;
  gx.state.dirty |= kDirtyVertexData;
}

void texture_object(GxContext& gx, Reader& in) {
  const uint8_t map = in.read_u8();
  const uint64_t handle = in.read_u64();
  // Initializers in one declaration run from left to right, so these reads follow the stream; as
  // arguments of one call their order would not be fixed.
  const uint32_t width = in.read_u32(), height = in.read_u32(), format = in.read_u32(), tlut_slot = in.read_u32();
  const uint8_t mip = in.read_u8();
  const uint32_t id = in.read_u32(), version = in.read_u32();
  if (map >= kTextureMapCount) log::fatal(kLog, "GX_CORVANE_TEXTURE_OBJECT: texture map {} out of range", map);
  if (tlut_slot >= kTlutSlotCount) log::fatal(kLog, "GX_CORVANE_TEXTURE_OBJECT: palette slot {} out of range", tlut_slot);
  TextureMap& t = gx.state.texture_maps[map];
  // Clearing bit 7 makes a map dropped by id differ, so it is applied again.
  const uint8_t flags = (t.flags & 0x7E) | (mip ? kMapMipmapped : 0);
  // A new version alone counts as a change, even with the same handle, id and size.
  if (t.data_handle == handle && t.width == width && t.height == height && t.format == format &&
      t.tlut_slot == tlut_slot && t.flags == flags && t.texture_id == id && t.texture_version == version)
    return;
  t.data_handle = handle;
  t.width = width;
  t.height = height;
  t.format = format;
  t.tlut_slot = tlut_slot;
  t.flags = flags;
  t.texture_id = id;
  t.texture_version = version;
  gx.state.dirty |= kDirtyTextures;
}

void tlut_object(GxContext& gx, Reader& in) {
  const uint8_t slot = in.read_u8();
  const uint64_t handle = in.read_u64();
  const uint32_t format = in.read_u32();
  const uint16_t entries = in.read_u16();
  const uint32_t id = in.read_u32(), version = in.read_u32();
  if (slot >= kTlutSlotCount) log::fatal(kLog, "GX_CORVANE_TLUT_OBJECT: palette slot {} out of range", slot);
  TlutSlot& t = gx.state.tluts[slot];
  // A stale slot is applied again even if all its values repeat, which also clears the mark.
  if (t.data_handle == handle && t.format == format && t.entry_count == entries && t.tlut_id == id &&
      t.tlut_version == version && !(t.flags & kStale))
    return;
  // Must run before the assignments below, which overwrite the id and version it compares. A new
  // format or entry count alone only sets the dirty bit.
  if (t.tlut_id != id || t.tlut_version != version) gx.textures->request_texture_refresh(gx);
  t.data_handle = handle;
  t.format = format;
  t.entry_count = entries;
  t.tlut_id = id;
  t.tlut_version = version;
  t.flags &= ~kStale;
  gx.state.dirty |= kDirtyTextures;
}

void extension(GxContext& gx, Reader& in) {
  GxState& s = gx.state;
  const uint16_t sub = in.read_u16();
  // The array is encoded in the subcommand itself, so a whole range of values leads to one
  // handler.
  if (sub >= kLoadArrayBase && sub <= kLoadArrayBaseLast) return load_array_base(gx, in, sub);
  switch (sub) {
    case kSetViewport: {
      GxViewport v;
      v.left = in.read_f32();
      v.top = in.read_f32();
      v.width = in.read_f32();
      v.height = in.read_f32();
      v.znear = in.read_f32();
      v.zfar = in.read_f32();
      return set_viewport_direct(gx, v);
    }
    case kSetScissor: {
      GxRect r;
      // Signed values travel as 32-bit words: 0xFFFFFFF0 becomes -16.
      r.x = static_cast<int32_t>(in.read_u32());
      r.y = static_cast<int32_t>(in.read_u32());
      r.width = static_cast<int32_t>(in.read_u32());
      r.height = static_cast<int32_t>(in.read_u32());
      return set_scissor_direct(gx, r);
    }
    case kSetProjection:
      for (float& e : s.proj) e = in.read_f32();
      // The next XF projection load applies even when it repeats the registers' last words.
      for (uint32_t i = 0; i < kXfProjectionWords; ++i) s.xf_written.reset(kXfProjection + i);
      s.dirty |= kDirtyUniforms;
      return;
    // The text is consumed and dropped; left in the stream, it would be decoded as commands.
    case kTextA:
    case kTextB: in.read_string(); return;
    case kNoop: return;
    case kTextureObject: return texture_object(gx, in);
    case kTlutObject: return tlut_object(gx, in);
    case kDropTextureId: return gx.textures->invalidate_texture_by_id(gx, in.read_u32());
    case kDropTlutId: return gx.textures->invalidate_tlut_by_id(gx, in.read_u32());
    case kDropTextureHandle: return gx.textures->invalidate_texture_by_handle(gx, in.read_u64());
    case kCopySource:
      for (uint32_t& v : s.copy_src) v = in.read_u32();
      return;
    case kCopyDest:
      s.copy_dst_width = in.read_u32();
      s.copy_dst_height = in.read_u32();
      s.copy_format = in.read_u32();
      in.skip(1);  // half-scale: already applied to the destination size
      return;
    case kCopyDestHandle: s.copy_dst_handle = in.read_u64(); return;
    case kDepthPeek: return gx.textures->request_depth_peek(gx);
    case kBeginOffscreen: {
      const uint32_t width = in.read_u32(), height = in.read_u32();
      return gx.target->begin_offscreen(width, height);
    }
    case kRestoreEfb: return gx.target->restore_efb();
    case kDrawSized: return draw_sized(gx, in);
    case kDrawIndexed: return draw_indexed(gx, in);
    case kDepthBias: {
      float v[5];
      for (float& f : v) f = in.read_f32();
      // Compares bit patterns: a repeated NaN counts as equal, while 0.0 and -0.0 count as
      // different.
      if (std::memcmp(v, s.depth_bias, sizeof v) != 0) {
        std::memcpy(s.depth_bias, v, sizeof v);
        s.dirty |= kDirtyPipeline;
      }
      return;
    }
    default:
      // Its operands have no known length: decoding on would read them (host pointers among
      // them) as commands.
      log::fatal(kLog, "Unknown Corvane subcommand: {:04X}", sub);
  }
}

}  // namespace

// Returns `size` once the stream is used up, or the position after a draw-done write combined with
// kStoppedAtDrawDone. A caller must remove that flag before using the position to go on with the
// rest.
uint64_t command_processor(GxContext& gx, const uint8_t* bytes, uint32_t size) {
  Reader in(bytes, size);
  while (!in.at_end()) {
    const uint64_t at = in.position();
    const uint8_t opcode = in.read_u8();
    const uint8_t kind = opcode & kClassMask;
    // Draw classes are the highest values, so one comparison finds them; the opcode's low bits
    // then select the vertex format. The switch below looks at the class alone.
    if (kind >= kDrawQuads) {
      const uint16_t count = in.read_u16();
      draw(gx, in, kind, opcode & kVatMask, count);
      continue;
    }
    switch (kind) {
      case kNop: break;
      case kLoadCp: {
        const uint8_t reg = in.read_u8();
        // The register is read in a statement of its own, since the order in which a call's
        // arguments are evaluated is not fixed.
        load_cp_reg(gx, reg, in.read_u32());
        break;
      }
      case kLoadXf: {
        const uint32_t header = in.read_u32();
        // The header's high half is the word count less one, its low half the first address:
        // 0x0005101A takes 6 words, 24 bytes, for address 0x101A.
        const ByteView words = in.read_bytes(4 * (uint64_t{header >> 16} + 1));
        load_xf_regs(gx, static_cast<uint16_t>(header & 0xFFFF), words);
        break;
      }
      case kLoadIndexedA:
      case kLoadIndexedB:
      case kLoadIndexedC:
      case kLoadIndexedD: indexed_xf_load(gx, in, kind); break;
      case kCallDisplayList:
        log::warn(kLog, "Ignoring nested GX_CMD_CALL_DL");
        // The list is not run, but its eight operand bytes must be passed over to reach the next
        // opcode.
        in.skip(8);
        break;
      case kInvalidateVertexCache:
        clear_array_uploads(gx.state);
        gx.state.dirty |= kDirtyVertexData;
        break;
      case kExtension: extension(gx, in); break;
      case kLoadBp: {
        const uint32_t word = in.read_u32();
        load_bp_reg(gx, word);
        // The register is loaded before the stop, and the position is already past the word, so
        // decoding from there does not meet it again.
        if ((word >> 24) == kBpDrawDone) return in.position() | kStoppedAtDrawDone;
        break;
      }
      default: unknown_opcode(in, at, opcode);
    }
  }
  return size;
}

}  // namespace corvane::gx
