/*
 * Answers size, count and channel questions about GX enumeration values and turns such values into
 * text for log messages. The name functions each hold a table indexed by the value and share one
 * helper for values outside it. Bad input is treated in two ways: an unsupported component type
 * yields 0 for the caller to check, while a bad count code or channel ends in a fatal log message
 * that prints the names from the functions below.
 */
#include "platform/gx/gx_enums.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "platform/base/log.h"
#include "platform/gx/gx_state.h"

namespace corvane::gx {
namespace {

constexpr log::Module kLog{"corvane::gx"};

template <size_t N>
std::string name_or_number(const std::array<std::string_view, N>& names, uint32_t value, std::string_view type) {
  // The range test must come first, because it keeps the index inside the array.
  if (value < N && !names[value].empty()) return std::string(names[value]);
  return fmt::format("{}({})", type, value);
}

bool is_color(uint32_t attribute) { return attribute == kAttrColor0 || attribute == kAttrColor1; }
bool is_tex_coord(uint32_t attribute) { return attribute >= kAttrTex0 && attribute < kAttrTex0 + 8; }

}  // namespace

uint8_t comp_type_size(uint32_t attribute, uint32_t comp_type) {
  // A colour counts as one component, so these are whole packed colours: RGBA6 takes 4 x 6 = 24
  // bits, hence 3 bytes.
  static constexpr uint8_t kColorSize[6] = {2, 3, 4, 2, 3, 4};  // RGB565 RGB8 RGBX8 RGBA4 RGBA6 RGBA8
  static constexpr uint8_t kComponentSize[5] = {1, 1, 2, 2, 4};  // U8 S8 U16 S16 F32
  // Matrix indices are settled before the component type is looked at, so any type gives 1 here.
  if (attribute < kAttrPosition) return 1;
  if (is_color(attribute)) return comp_type < 6 ? kColorSize[comp_type] : 0;
  return comp_type < 5 ? kComponentSize[comp_type] : 0;
}

uint8_t comp_cnt_count(uint32_t attribute, uint32_t count) {
  if (attribute == kAttrPosition) {
    if (count <= 1) return count == 0 ? 2 : 3;
  } else if (attribute == kAttrNormal) {
    // Codes 1 and 2 both mean three vectors of three components, hence 9.
    if (count <= 2) return count == 0 ? 3 : 9;
  } else if (is_tex_coord(attribute)) {
    if (count <= 1) return count == 0 ? 1 : 2;
  } else if (attribute < kVertexAttributeCount) {
    return 1;
  }
  // Reached by attributes from 21 up and by a bad code in a branch above, such as position with
  // code 2. No return follows, so log::fatal must not come back.
  log::fatal(kLog, "comp_cnt_count: Unsupported attr/cnt {} {}", attr_name(attribute), comp_cnt_name(count));
}

uint8_t channel_index(uint32_t channel) {
  // Bit 0 is the channel throughout 0-5: GX_ALPHA1 is 3 and GX_COLOR1A1 is 5, and both give 1.
  if (channel <= 5) return channel & 1;
  log::fatal(kLog, "unimplemented color channel {}", channel_name(channel));
}

std::string attr_type_name(uint32_t value) {
  static constexpr std::array<std::string_view, 4> kNames = {"GX_NONE", "GX_DIRECT", "GX_INDEX8", "GX_INDEX16"};
  return name_or_number(kNames, value, "GXAttrType");
}

std::string comp_type_name(uint32_t value) {
  // The meaning of a value depends on the attribute, which is not known here, so both readings are
  // printed.
  static constexpr std::array<std::string_view, 6> kNames = {"GX_U8|GX_RGB565",  "GX_S8|GX_RGB8",   "GX_U16|GX_RGBX8",
                                                             "GX_S16|GX_RGBA4", "GX_F32|GX_RGBA6", "GX_RGBA8"};
  return name_or_number(kNames, value, "GXCompType");
}

std::string comp_cnt_name(uint32_t value) {
  static constexpr std::array<std::string_view, 3> kNames = {"GX_POS_XY|GX_NRM_XYZ|GX_CLR_RGB|GX_TEX_S",
                                                             "GX_POS_XYZ|GX_NRM_NBT|GX_CLR_RGBA|GX_TEX_ST", "GX_NRM_NBT3"};
  return name_or_number(kNames, value, "GXCompCnt");
}

std::string attr_name(uint32_t value) {
  static constexpr std::array<std::string_view, 26> kNames = {
      "GX_VA_PNMTXIDX",   "GX_VA_TEX0MTXIDX", "GX_VA_TEX1MTXIDX", "GX_VA_TEX2MTXIDX", "GX_VA_TEX3MTXIDX",
      "GX_VA_TEX4MTXIDX", "GX_VA_TEX5MTXIDX", "GX_VA_TEX6MTXIDX", "GX_VA_TEX7MTXIDX", "GX_VA_POS",
      "GX_VA_NRM",        "GX_VA_CLR0",       "GX_VA_CLR1",       "GX_VA_TEX0",       "GX_VA_TEX1",
      "GX_VA_TEX2",       "GX_VA_TEX3",       "GX_VA_TEX4",       "GX_VA_TEX5",       "GX_VA_TEX6",
      "GX_VA_TEX7",       "GX_POS_MTX_ARRAY", "GX_NRM_MTX_ARRAY", "GX_TEX_MTX_ARRAY", "GX_LIGHT_ARRAY",
      "GX_VA_NBT"};
  // 255 lies far outside the table and would otherwise print as a bare number.
  if (value == 255) return "GX_VA_NULL";
  return name_or_number(kNames, value, "GXAttr");
}

std::string channel_name(uint32_t value) {
  static constexpr std::array<std::string_view, 9> kNames = {"GX_COLOR0",     "GX_COLOR1",     "GX_ALPHA0",
                                                             "GX_ALPHA1",     "GX_COLOR0A0",   "GX_COLOR1A1",
                                                             "GX_COLOR_ZERO", "GX_ALPHA_BUMP", "GX_ALPHA_BUMPN"};
  if (value == 255) return "GX_COLOR_NULL";
  return name_or_number(kNames, value, "GXChannelID");
}

std::string logic_op_name(uint32_t value) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "GX_LO_CLEAR", "GX_LO_AND",   "GX_LO_REVAND", "GX_LO_COPY",    "GX_LO_INVAND", "GX_LO_NOOP",
      "GX_LO_XOR",   "GX_LO_OR",    "GX_LO_NOR",    "GX_LO_EQUIV",   "GX_LO_INV",    "GX_LO_REVOR",
      "GX_LO_INVCOPY", "GX_LO_INVOR", "GX_LO_NAND", "GX_LO_SET"};
  return name_or_number(kNames, value, "GXLogicOp");
}

}  // namespace corvane::gx
