// command_processor: decodes one published range of the renderer FIFO (stream_format.h) into the
// GX state. Register loads go to registers.h, draws to the context's DrawHandler, the extension
// commands to the state, the RenderTarget and the TextureHandler.
// FIFO processor thread only (corvane::gfx::fifo calls it with the FIFO buffer mutex held).
//
// Result: bytes consumed in bits 0-31, and stream::kStoppedAtDrawDone when decoding stopped right
// after a BP write of the draw-done register 0x45 (also when that write ends the range); else
// the whole range was consumed. A size of 0 returns 0. The range comes from our own bridge, so
// anything malformed (unknown opcode or subcommand, a command cut by the range's end, map or slot
// numbers past the state's tables, bad draw sizes) is logged at level fatal and ends the process.
#pragma once
#include <cstdint>

#include "platform/gx/gx_context.h"

namespace corvane::gx {

uint64_t command_processor(GxContext& gx, const uint8_t* bytes, uint32_t size);

}  // namespace corvane::gx
