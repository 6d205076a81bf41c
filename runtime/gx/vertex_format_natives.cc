// Vertex descriptor, vertex attribute format and array natives. Like the SDK's, the setters only
// change the state and mark it dirty; the words reach the stream at the next flush of dirty
// state (normally in GXBegin). The getters read the state back into guest memory.
#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"

namespace zarn::gx {

namespace {

constexpr uint32_t kListLimit = 64;  // entries read from a guest list without an end marker
// Sizes in bytes of one guest list entry. A descriptor is two words, attribute and type; a format
// is three words, attribute, count and type, then the fraction as a single byte at offset 12.
constexpr uint32_t kDescEntry = 8, kFormatEntry = 16;
constexpr uint32_t kLastAttribute = kAttrNbt;
// First registers of the array bases and strides. The array's slot number is added to both, so the
// two must stay in step.
constexpr uint8_t kCpArrayBase = 0xA0, kCpArrayStride = 0xB0;
constexpr uint32_t kMaxStride = 0xFF;
// Both bits are in VAT word A and together encode the normal's count: neither for 0, bit 9 for 1,
// both for 2.
constexpr uint32_t kNbtBit = 9, kNbtThreeIndicesBit = 31;
constexpr uint32_t kComponentTypes = 5, kColorTypes = 6;  // u8 s8 u16 s16 f32; RGB565 ... RGBA8

// Where an attribute's format lives in the three VAT words of a format. -1: no such field.
struct FormatField {
  int8_t word;  // 0 A, 1 B, 2 C
  // Number of the lowest bit of each field; count is one bit wide and type three.
  int8_t count, type;
  // The fraction has its own word because a format can straddle two: attribute 17 has its type in
  // word B from bit 28 and its fraction in word C from bit 0.
  int8_t frac_word, frac;
};
// Attributes 9-20.
constexpr FormatField kFormatFields[12] = {
    {0, 0, 1, 0, 4},     {0, 9, 10, -1, -1},  {0, 13, 14, -1, -1}, {0, 17, 18, -1, -1},
    {0, 21, 22, 0, 25},  {1, 0, 1, 1, 4},     {1, 9, 10, 1, 13},   {1, 18, 19, 1, 22},
    {1, 27, 28, 2, 0},   {2, 5, 6, 2, 9},     {2, 14, 15, 2, 18},  {2, 23, 24, 2, 27},
};

bool is_normal(uint32_t attr) { return attr == kAttrNormal || attr == kAttrNbt; }

// Returns a pointer into the state, so writing through it changes the stored format. The format
// number wraps to 0-7, but word is used unchecked: callers test for a fraction field before
// passing frac_word, since -1 would index before the array.
uint32_t* vat_word(NativeGxState& s, uint32_t format, int word) {
  uint32_t* words[3] = {s.vat_a, s.vat_b, s.vat_c};
  return &words[word][format & 7];
}

// Changes the stored descriptor only. Both normal attributes share one register field, so they go
// to flags and normal_type instead, and finish_descriptors must run afterwards to bring them into
// vcd_low.
void set_descriptor(NativeGxState& s, uint32_t attr, uint32_t type) {
  if (attr <= kAttrMatrixIndexLast) {
    s.vcd_low = with_field(s.vcd_low, attr, 1, type & 1);
  } else if (attr == kAttrPosition) {
    s.vcd_low = with_field(s.vcd_low, 9, 2, type);
  } else if (attr == kAttrColor0 || attr == kAttrColor1) {
    s.vcd_low = with_field(s.vcd_low, 13 + 2 * (attr - kAttrColor0), 2, type);
  } else if (attr >= kAttrTex0 && attr <= kAttrTex7) {
    s.vcd_high = with_field(s.vcd_high, 2 * (attr - kAttrTex0), 2, type);
  } else if (attr == kAttrNormal) {
    // Enabling one normal attribute disables the other, while type 0 clears just its own flag. A
    // list with attribute 10 as type 2 and then attribute 25 as type 0 thus keeps the plain
    // normal.
    if (type) s.has_normals = 1, s.has_binormals = 0, s.normal_type = type;
    else s.has_normals = 0;
  } else if (attr == kAttrNbt) {
    if (type) s.has_normals = 0, s.has_binormals = 1, s.normal_type = type;
    else s.has_binormals = 0;
  }
}

// The normal's field follows whichever of the two normal attributes is present.
void finish_descriptors(NativeGxState& s) {
  // normal_type keeps its old value when both flags are off, so the flags decide whether it is
  // used or the field becomes 0.
  s.vcd_low = with_field(s.vcd_low, 11, 2, s.has_normals || s.has_binormals ? s.normal_type : 0);
  s.dirty |= kDirtyVcd;
}

// An attribute out of range is dropped, but a type out of range is not: the result of its check is
// ignored and the low two bits are used, so type 5 is stored as 1.
void checked_descriptor(GxNatives& g, const char* native, uint32_t attr, uint32_t type) {
  if (!argument_in_range(g, native, "attribute", attr, kLastAttribute + 1)) return;
  argument_in_range(g, native, "type", type, 4);
  set_descriptor(g.state, attr, type & 3);
}

// Only an unsuitable attribute stops the call. The other range checks have their results ignored,
// and the format number wraps, so format 9 changes format 1.
void set_format(GxNatives& g, const char* native, uint32_t format, uint32_t attr, uint32_t count, uint32_t type,
                uint32_t frac) {
  NativeGxState& s = g.state;
  argument_in_range(g, native, "format", format, kVertexFormats);
  // Keeps the index into the twelve-entry table valid; attribute 25 passes because it is mapped to
  // the normal's entry below.
  if (!(attr >= kAttrPosition && attr <= kAttrTex7) && attr != kAttrNbt) {
    // 21-24 (matrix and light arrays) have no format; anything else is no attribute.
    if (attr > kLastAttribute) report_argument(g, native, "attribute", attr);
    return;
  }
  const bool color = attr == kAttrColor0 || attr == kAttrColor1;
  argument_in_range(g, native, "count", count, is_normal(attr) ? 3 : 2);
  argument_in_range(g, native, "type", type, color ? kColorTypes : kComponentTypes);
  argument_in_range(g, native, "fraction", frac, 32);
  const uint32_t f = format & 7;
  const FormatField& field_of = kFormatFields[(attr == kAttrNbt ? kAttrNormal : attr) - kAttrPosition];
  uint32_t* word = vat_word(s, f, field_of.word);
  if (is_normal(attr)) {
    *word = with_field(*word, field_of.type, 3, type);
    // Both bits are written for each count, so going from 2 to 1 clears bit 31 again. A normal's
    // fraction is not stored; read_format derives it from the type.
    const bool three = count == 2;
    *word = with_field(*word, kNbtBit, 1, three ? 1 : count & 1);
    *word = with_field(*word, kNbtThreeIndicesBit, 1, three);
  } else {
    *word = with_field(*word, uint32_t(field_of.count), 1, count & 1);
    *word = with_field(*word, uint32_t(field_of.type), 3, type);
    // Colours and the normal have -1 here, which must not reach the cast to an unsigned bit
    // number.
    if (field_of.frac >= 0) {
      uint32_t* frac_word = vat_word(s, f, field_of.frac_word);
      *frac_word = with_field(*frac_word, uint32_t(field_of.frac), 5, frac);
    }
  }
  s.dirty |= kDirtyVat;
  // One bit per format, using the wrapped number: format 3 sets 0x08. It goes together with
  // kDirtyVat, which says only that some format changed.
  s.vat_dirty |= uint8_t(1u << f);
}

struct Format {
  // These defaults are what the getters report for an attribute without a format.
  uint32_t count = 1, type = 0, frac = 0;
};

// The inverse of set_format for the stored fields. The format number is not checked here, but
// vat_word wraps it.
Format read_format(NativeGxState& s, uint32_t format, uint32_t attr) {
  if (!(attr >= kAttrPosition && attr <= kAttrTex7) && attr != kAttrNbt) return {};
  const FormatField& field_of = kFormatFields[(attr == kAttrNbt ? kAttrNormal : attr) - kAttrPosition];
  const uint32_t word = *vat_word(s, format, field_of.word);
  Format r;
  r.type = field(word, uint32_t(field_of.type), 3);
  if (is_normal(attr)) {
    // Bit 31 counts only together with bit 9; alone it reads as count 0.
    r.count = field(word, kNbtBit, 1) && field(word, kNbtThreeIndicesBit, 1) ? 2 : field(word, kNbtBit, 1);
    // The fraction follows from the component type: 6 bits for s8, 14 for s16, and 0 for the
    // others.
    r.frac = r.type == 1 ? 6 : r.type == 3 ? 14 : 0;
  } else {
    r.count = field(word, uint32_t(field_of.count), 1);
    if (field_of.frac >= 0) r.frac = field(*vat_word(s, format, field_of.frac_word), uint32_t(field_of.frac), 5);
  }
  return r;
}

bool n_set_vtx_desc(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  checked_descriptor(g, "GXSetVtxDesc", arg(ctx, 0), arg(ctx, 1));
  finish_descriptors(g.state);
  return native_return(ctx, 0);
}

bool n_set_vtx_descv(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  uint32_t list = arg(ctx, 0);
  // Stops after 64 entries even if the end marker never comes, so a bad list cannot keep the loop
  // running through guest memory.
  for (uint32_t i = 0; i < kListLimit; ++i, list += kDescEntry) {
    const uint32_t attr = ram.read32(list);
    if (attr == kAttrListEnd) break;
    checked_descriptor(g, "GXSetVtxDescv", attr, ram.read32(list + 4));
  }
  // Once after the whole list is enough, as the normal flags then hold their final values. Entries
  // before a rejected one or after it still count.
  finish_descriptors(g.state);
  return native_return(ctx, 0);
}

bool n_clear_vtx_desc(CpuContext* ctx, uint32_t) {
  NativeGxState& s = frame_start(ctx).state;
  s.vcd_low = kDescDirect << 9;  // position direct, as the SDK leaves it
  s.vcd_high = 0;
  // Without this, the next finish_descriptors would put the old normal back into vcd_low.
  s.has_normals = s.has_binormals = 0;
  s.dirty |= kDirtyVcd;
  return native_return(ctx, 0);
}

// Reads one attribute's type from the stored registers. Bits 11-12 serve both normal attributes,
// so the flags tell which of them owns the value; the other reads as 0, as does an attribute with
// no field.
uint32_t vtx_desc_shadow(const NativeGxState& s, uint32_t attr) {
  if (attr <= kAttrMatrixIndexLast) return field(s.vcd_low, attr, 1);
  if (attr == kAttrPosition) return field(s.vcd_low, 9, 2);
  if (attr == kAttrColor0 || attr == kAttrColor1) return field(s.vcd_low, 13 + 2 * (attr - kAttrColor0), 2);
  if (attr >= kAttrTex0 && attr <= kAttrTex7) return field(s.vcd_high, 2 * (attr - kAttrTex0), 2);
  if (attr == kAttrNormal) return s.has_normals ? field(s.vcd_low, 11, 2) : 0;
  if (attr == kAttrNbt) return s.has_binormals ? field(s.vcd_low, 11, 2) : 0;
  return 0;
}

bool n_get_vtx_desc(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam(ctx).write32(arg(ctx, 1), vtx_desc_shadow(g.state, arg(ctx, 0)));
  return native_return(ctx, 0);
}

bool n_get_vtx_descv(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  uint32_t list = arg(ctx, 0);
  // Writes one entry and moves list on, so the calls below must stay in output order.
  auto entry = [&](uint32_t attr) {
    ram.write32(list, attr);
    ram.write32(list + 4, vtx_desc_shadow(g.state, attr));
    list += kDescEntry;
  };
  // Attributes 0 to 20 and then 25 make 22 entries of 8 bytes; the end marker adds one word, so
  // the guest buffer needs 180 bytes. With the normal before attribute 25, the list can be passed
  // back to GXSetVtxDescv and gives the same descriptors.
  for (uint32_t attr = 0; attr <= kAttrTex7; ++attr) entry(attr);
  entry(kAttrNbt);
  ram.write32(list, kAttrListEnd);
  return native_return(ctx, 0);
}

bool n_set_vtx_attr_fmt(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  set_format(g, "GXSetVtxAttrFmt", arg(ctx, 0), arg(ctx, 1), arg(ctx, 2), arg(ctx, 3), arg(ctx, 4));
  return native_return(ctx, 0);
}

bool n_set_vtx_attr_fmtv(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t format = arg(ctx, 0);
  uint32_t list = arg(ctx, 1);
  for (uint32_t i = 0; i < kListLimit; ++i, list += kFormatEntry) {
    const uint32_t attr = ram.read32(list);
    if (attr == kAttrListEnd) break;
    // The fraction is read as a byte; the three bytes after it in the entry are ignored.
    set_format(g, "GXSetVtxAttrFmtv", format, attr, ram.read32(list + 4), ram.read32(list + 8), ram.read8(list + 12));
  }
  return native_return(ctx, 0);
}

bool n_get_vtx_attr_fmt(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const Format f = read_format(g.state, arg(ctx, 0), arg(ctx, 1));
  ram.write32(arg(ctx, 2), f.count);
  ram.write32(arg(ctx, 3), f.type);
  // Only one byte is written, unlike the count and type, so the guest's neighbouring bytes stay as
  // they are.
  ram.write8(arg(ctx, 4), uint8_t(f.frac));
  return native_return(ctx, 0);
}

bool n_get_vtx_attr_fmtv(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t format = arg(ctx, 0);
  uint32_t list = arg(ctx, 1);
  // Twelve entries of 16 bytes, then the end marker. Attribute 25 gets no entry of its own: its
  // format is the normal's, where three indices appear as count 2.
  for (uint32_t attr = kAttrPosition; attr <= kAttrTex7; ++attr, list += kFormatEntry) {
    const Format f = read_format(g.state, format, attr);
    ram.write32(list, attr);
    ram.write32(list + 4, f.count);
    ram.write32(list + 8, f.type);
    ram.write8(list + 12, uint8_t(f.frac));
  }
  ram.write32(list, kAttrListEnd);
  return native_return(ctx, 0);
}

// Attributes outside 9-25 have no array; a stride the 8-bit register cannot hold would wrap.
bool n_set_array(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t attr = arg(ctx, 0), base = arg(ctx, 1), stride = arg(ctx, 2);
  const bool has_array = attr >= kAttrPosition && attr <= kLastAttribute;
  if ((has_array || report_argument(g, "GXSetArray", "attribute", attr)) &&
      argument_in_range(g, "GXSetArray", "stride", stride, kMaxStride + 1)) {
    // Attribute 25 shares the normal's slot 1. The others count from the position, so attribute 21
    // is slot 12 and uses registers 0xAC and 0xBC.
    const uint32_t i = attr == kAttrNbt ? 1 : attr - kAttrPosition;
    // Goes straight to the stream without a dirty flag, unlike descriptors and formats. The mask
    // drops the top two address bits: 0x80300000 is sent as 0x00300000.
    stream_put_cp(g.stream, uint8_t(kCpArrayBase + i), base & 0x3FFFFFFF);
    stream_put_cp(g.stream, uint8_t(kCpArrayStride + i), stride);
  }
  return native_return(ctx, 0);
}

bool n_invalidate_vtx_cache(CpuContext* ctx, uint32_t) {
  // A single command byte, written at once, so it takes its place in the stream ahead of state
  // that is still waiting to be flushed.
  stream_put_u8(frame_start(ctx).stream, stream::kInvalidateVertexCache);
  return native_return(ctx, 0);
}

bool n_set_vcd(CpuContext* ctx, uint32_t) {
  // Calls the flush directly instead of leaving the descriptors for the next flush of dirty state;
  // __GXSetVAT below does the same for the formats.
  flush_vcd(frame_start(ctx));
  return native_return(ctx, 0);
}
bool n_set_vat(CpuContext* ctx, uint32_t) {
  flush_vat(frame_start(ctx));
  return native_return(ctx, 0);
}
bool n_calculate_vlim(CpuContext* ctx, uint32_t) {
  update_vertex_size(frame_start(ctx));
  return native_return(ctx, 0);
}
bool n_init_revision_bits(CpuContext* ctx, uint32_t) {
  send_revision_bits(frame_start(ctx));
  return native_return(ctx, 0);
}

}  // namespace

std::span<const GxNativeEntry> vertex_format_natives() {
  // Static, because the returned span only points at the table; a plain local array would be gone
  // once the function returns. A native is reachable through this span only if it has an entry
  // here.
  static constexpr GxNativeEntry kNatives[] = {
      {"GXSetVtxDesc", n_set_vtx_desc},
      {"GXSetVtxDescv", n_set_vtx_descv},
      {"GXGetVtxDesc", n_get_vtx_desc},
      {"GXGetVtxDescv", n_get_vtx_descv},
      {"GXClearVtxDesc", n_clear_vtx_desc},
      {"__GXSetVCD", n_set_vcd},
      {"__GXCalculateVLim", n_calculate_vlim},
      {"GXSetVtxAttrFmt", n_set_vtx_attr_fmt},
      {"GXSetVtxAttrFmtv", n_set_vtx_attr_fmtv},
      {"__GXSetVAT", n_set_vat},
      {"GXGetVtxAttrFmt", n_get_vtx_attr_fmt},
      {"GXGetVtxAttrFmtv", n_get_vtx_attr_fmtv},
      {"GXSetArray", n_set_array},
      {"GXInvalidateVtxCache", n_invalidate_vtx_cache},
      {"__GXInitRevisionBits", n_init_revision_bits},
  };
  return kNatives;
}

}  // namespace zarn::gx
