// BP, CP and XF register loads: the GX stream's register writes turned into GX state. Each file
// has a table of rows {handler, dirty bits, always}; a write that repeats a register's value is
// dropped before its handler runs, except on rows marked "always". The raw value of every
// register stays in bp_regs / cp_regs / xf_regs. Register values come from the game: no value
// is fatal; what the renderer cannot model is logged a few times and falls back to a default.
// FIFO processor thread only.
#pragma once
#include <cstdint>

#include "platform/gx/gx_context.h"

namespace corvane::gx {

// Registers other code names: pairs that write the same field and clear each other's written bit
// (GENMODE with the XF counts, the two matrix index registers), and the XF projection block.
constexpr uint32_t kBpGenMode = 0x00;
constexpr uint32_t kCpMatIndexA = 0x30;
constexpr uint32_t kXfNumColors = 0x09;  // XF registers: index from 0x1000
constexpr uint32_t kXfMatIndexA = 0x18;
constexpr uint32_t kXfNumTex = 0x3F;
constexpr uint32_t kXfProjection = 0x20, kXfProjectionWords = 7;

// One BP load: register in bits 24-31, value in 0-23. Register 0xFE sets the mask of the next
// BP write (the masked-off bits keep their old value).
void load_bp_reg(GxContext& gx, uint32_t word);
void load_cp_reg(GxContext& gx, uint8_t reg, uint32_t value);
// One XF load of `words.size / 4` big-endian words for addresses address, address + 1, ...:
// words below 0x1000 go to XF memory, the rest to the registers 0x1000-0x1057.
void load_xf_regs(GxContext& gx, uint16_t address, ByteView words);
// Writes `count` words to XF memory at address, address + 1, ... (`swap`: the words are
// big-endian). Words outside the modelled ranges (matrices, normal matrices, post matrices,
// lights) are dropped. Returns whether `address` itself lies in a modelled range.
bool write_xf_memory(GxState& state, uint16_t address, const uint8_t* words, uint32_t count, bool swap);

}  // namespace corvane::gx
