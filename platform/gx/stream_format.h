// The renderer FIFO's byte format: the GX command-processor stream as the renderer models it,
// plus the extension commands (opcode 0x50) through which the graphics bridge passes host
// pointers to frozen copies of guest memory. The one definition of the GX command numbers: the
// game-side natives that write the console's stream and the bridge that reads it use these too.
// Constants only, so any module may include it. Commands follow each other without framing; every
// multi-byte field is big-endian except where a command says otherwise. The graphics bridge is
// the only writer; `command_processor` (command_processor.h) the only reader, and anything it
// does not recognise ends the process, because a bad byte here is a bug of our own writer.
#pragma once
#include <cstdint>

namespace corvane::gx::stream {

// Command classes: opcode & 0xF8. The low three bits of a draw opcode select the VAT.
enum Opcode : uint8_t {
  kNop = 0x00,
  kLoadCp = 0x08,         // u8 register, u32 value
  kLoadXf = 0x10,         // u32 header (count - 1 in bits 16-31, address in 0-15), words
  kLoadIndexedA = 0x20,   // u16 index, u16 descriptor: position matrices (array 21)
  kLoadIndexedB = 0x28,   // normal matrices (22)
  kLoadIndexedC = 0x30,   // texture matrices (23)
  kLoadIndexedD = 0x38,   // lights (24)
  kCallDisplayList = 0x40,  // u32 address, u32 size; skipped
  kInvalidateVertexCache = 0x48,
  kExtension = 0x50,      // u16 subcommand, then its operands
  kLoadBp = 0x60,         // u32: register in bits 24-31, value in 0-23
  kDrawQuads = 0x80,      // u16 vertex count, then the vertices
  kDrawQuads2 = 0x88,     // draw layout, but not a primitive the renderer draws
  kDrawTriangles = 0x90,
  kDrawTriangleStrip = 0x98,
  kDrawTriangleFan = 0xA0,
  kDrawLines = 0xA8,
  kDrawLineStrip = 0xB0,
  kDrawPoints = 0xB8,
};

constexpr uint8_t kClassMask = 0xF8;
constexpr uint8_t kVatMask = 0x07;
constexpr uint32_t kVatCount = 8;

// Console opcodes beside the classes: the byte of a BP load as the SDK writes it (class kLoadBp;
// the bridge forwards it as it stands), the one-byte metrics command (the bridge drops it), and
// the range of draw opcodes (class | VAT).
constexpr uint8_t kLoadBpOpcode = kLoadBp | 1;
constexpr uint8_t kMetrics = 0x44;
constexpr uint8_t kDrawFirst = kDrawQuads, kDrawLast = kDrawPoints | kVatMask;

// XF load addresses from here on are registers (0x1000-0x1057), below it XF memory.
constexpr uint32_t kXfRegisterBase = 0x1000;

// A primitive the draw assembly accepts (the draw classes above except 0x88).
constexpr bool is_drawn_primitive(uint32_t primitive) {
  return primitive == kDrawQuads || (primitive >= kDrawTriangles && primitive <= kDrawPoints && (primitive & 7) == 0);
}

// BP registers with a meaning for the stream itself.
constexpr uint32_t kBpDrawDone = 0x45;  // decoding returns right after a write of it
constexpr uint32_t kBpWriteMask = 0xFE;  // mask of the next BP write; never a register of its own

// Result of one decoding call: bytes consumed in bits 0-31, this bit when the call stopped right
// after a draw-done write (also when that write was the range's last command).
constexpr uint64_t kStoppedAtDrawDone = uint64_t{1} << 32;

// Extension subcommands.
enum Subcommand : uint16_t {
  kSetViewport = 0x0001,     // 6 x f32: left, top, width, height, near, far (target pixels)
  kSetScissor = 0x0002,      // 4 x u32: x, y, width, height (target pixels)
  kSetProjection = 0x0003,   // 16 x f32, row by row
  kLoadArrayBase = 0x0010,   // 0x0010-0x001F: u64 pointer, u32 size, u8 little-endian flag
  kLoadArrayBaseLast = 0x001F,
  kTextA = 0x0020,           // string: u16 length, bytes
  kNoop = 0x0021,
  kTextB = 0x0022,           // string
  kTextureObject = 0x0030,   // u8 map, u64 pointer, u32 width, height, format, palette slot,
                             // u8 mipmapped, u32 texture id, u32 texture version
  kTlutObject = 0x0031,      // u8 slot, u64 pointer, u32 format, u16 entries, u32 id, u32 version
  kDropTextureId = 0x0032,   // u32 id
  kDropTlutId = 0x0033,      // u32 id
  kDropTextureHandle = 0x0034,  // u64 pointer
  kCopySource = 0x0035,      // 4 x u32: x, y, width, height (EFB pixels)
  kCopyDest = 0x0036,        // u32 width, u32 height, u32 texture format, u8 half-scale flag
  kCopyDestHandle = 0x0037,  // u64 pointer
  kDepthPeek = 0x0038,
  kBeginOffscreen = 0x0039,  // u32 width, u32 height
  kRestoreEfb = 0x003A,
  kDrawSized = 0x0040,       // u8 primitive | VAT, u32 byte count, vertices
  kDrawIndexed = 0x0041,     // u8 primitive | VAT, u16 vertices, u32 indices, indices (u16 LE), vertices
  kDepthBias = 0x1000,       // 5 x f32
};

// Array number of a LOAD_ARRAYBASE subcommand: GX attributes 9 (position) to 24 (lights).
constexpr uint32_t array_of_subcommand(uint32_t subcommand) { return subcommand - kLoadArrayBase + 9; }
// Array read by an indexed XF load of class 0x20, 0x28, 0x30 or 0x38: 21 to 24.
constexpr uint32_t array_of_indexed_load(uint32_t opcode_class) { return (opcode_class >> 3) + 17; }

constexpr uint32_t kMaxSizedDrawVertices = 65535;

}  // namespace corvane::gx::stream
