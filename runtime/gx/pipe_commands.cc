#include "runtime/gx/pipe_commands.h"

#include "portable/byte_order.h"
#include "runtime/gx/gx_natives.h"

namespace zarn::gx {

namespace {

constexpr uint32_t kBpWriteBytes = 5;
constexpr uint32_t kBpIndirectOrder = 0x27, kBpValueBits = 0xFFFFFF;

void on_bp_word(GxNatives& g, PipeCommand& c, uint32_t word) {
  NativeGxState& s = g.state;
  const uint32_t reg = word >> 24;
  // As after a native's BP write: the next draw sends its flush primitive first.
  s.no_bp_since_xf = 0;
  if (reg == stream::kBpWriteMask) {
    c.mask = word & kBpValueBits;
    return;
  }
  const uint32_t mask = c.mask;
  c.mask = kBpValueBits;
  if (reg == kBpIndirectOrder) {
    s.indirect_order = (word & ~kBpValueBits) | (word & mask) | (s.indirect_order & kBpValueBits & ~mask);
    // The game's GXSetIndTexOrder leaves the coordinate scales of the maps it names to the
    // deferred flush, as the natives' texture and order setters do.
    s.dirty |= kDirtySuRegs;
  }
}

}  // namespace

void follow_pipe_command(GxNatives& g, uint64_t at, const uint8_t* bytes, uint32_t n) {
  PipeCommand& c = g.pipe_command;
  if (at != c.next) c = PipeCommand{};  // the stream grew in between: a command starts here
  c.next = at + n;
  for (uint32_t i = 0; i < n && !c.lost; ++i) {
    const uint8_t b = bytes[i];
    if (c.held == 0 && b == stream::kNop) continue;
    if (c.held == 0 && b != stream::kLoadBpOpcode) {
      c.lost = true;
      break;
    }
    c.bytes[c.held++] = b;
    if (c.held == kBpWriteBytes) {
      c.held = 0;
      on_bp_word(g, c, portable::load_be32(c.bytes + 1));
    }
  }
}

}  // namespace zarn::gx
