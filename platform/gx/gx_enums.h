// Small functions over GX enumerations shared by decoding, draw assembly, pipeline configuration
// and shader generation, and the names by which log messages print GX enumeration values (a value
// without a name prints as the enumeration's name with the number, e.g. "GXAttr(30)").
// Pure functions; any thread.
#pragma once
#include <cstdint>
#include <string>

namespace corvane::gx {

// Bytes of one component: 1 for the matrix indices (attributes 0-8); colours (11, 12) by colour
// format 0-5; every other attribute by component type 0-4 (u8, s8, u16, s16, f32). The type
// comes from the game's VAT registers, so an unsupported one is not fatal: the result is 0 and
// the draw that needs it is skipped.
uint8_t comp_type_size(uint32_t attribute, uint32_t comp_type);
// Components of an attribute for a count code: position 2 or 3, normal 3 or 9 (NBT, NBT3),
// texture coordinates 1 or 2, every other attribute up to 20: 1. The codes come from our own VAT
// decode, so anything else is a bug: fatal "comp_cnt_count: Unsupported attr/cnt {} {}".
uint8_t comp_cnt_count(uint32_t attribute, uint32_t count);
// Lighting channel (0 or 1) of GX_COLOR0 ... GX_COLOR1A1; any other channel (zero, bump, null)
// has no lighting channel and is a caller's bug: fatal "unimplemented color channel {}".
uint8_t channel_index(uint32_t channel);

std::string attr_type_name(uint32_t value);   // GXAttrType
std::string comp_type_name(uint32_t value);   // GXCompType
std::string comp_cnt_name(uint32_t value);    // GXCompCnt
std::string attr_name(uint32_t value);        // GXAttr
std::string channel_name(uint32_t value);     // GXChannelID
std::string logic_op_name(uint32_t value);    // GXLogicOp

}  // namespace corvane::gx
