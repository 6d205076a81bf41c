// The game's own GX commands through the write-gather pipe, outside a draw. The natives keep the
// words of the SDK's GX state that their own writes set; a word that the game's compiled code
// writes through the pipe instead reaches that state here: the indirect order (BP 0x27), which
// the game's GXSetIndTexOrder writes (no native replaces it) and the deferred texture
// coordinate scales read. Game thread only, inside the pipe hook.
#pragma once
#include <cstdint>

namespace zarn::gx {

struct GxNatives;

// A command of the game's, followed from a command boundary: the bytes of a BP write so far.
// Any other command ends the following until the next boundary, which is wherever the stream
// grew in between (a native's commands, a draw's vertices): its length is not needed to find it.
struct PipeCommand {
  uint64_t next = 0;           // stream position after the last byte followed
  uint8_t bytes[5]{};          // the BP write in progress: 0x61, then its word
  uint8_t held = 0;
  bool lost = false;           // inside a command that is not a BP write
  uint32_t mask = 0xFFFFFF;    // a BP mask (0xFE) the game wrote, for its next BP write
};

// `n` bytes of the game's that the stream holds from absolute position `at` on.
void follow_pipe_command(GxNatives& g, uint64_t at, const uint8_t* bytes, uint32_t n);

}  // namespace zarn::gx
