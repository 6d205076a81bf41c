// Transform and lighting natives: matrix loads, the current matrix and matrix-index words,
// texture coordinate generation, projection, viewport, lights and colour channels. They write XF
// loads and the CP matrix-index words, and keep projection, viewport, matrix indices and channel
// colours in the state for the getters and later re-sends.
#include <bit>
#include <initializer_list>

#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"

namespace zarn::gx {

namespace {

// XF memory: the normal matrices from 0x400; the post-transform matrices from 0x500, which the
// texture matrix ids from 64 (the post-transform ones) name four words apart.
constexpr uint32_t kXfNormalMatrices = 0x400, kXfPostMatrices = 0x500, kFirstPostMatrixId = 64, kXfLights = 0x600,
                   kLightWords = 16;
// The ambient, material, channel and texgen addresses are bases to which an index is added. The
// two alpha addresses are the same registers as kXfChannel + 2 and + 3.
constexpr uint32_t kXfAmbient = 0x100A, kXfMaterial = 0x100C, kXfChannel = 0x100E, kXfChannelAlpha0 = 0x1010,
                   kXfChannelAlpha1 = 0x1011, kXfNumChans = 0x09, kXfMatrixIndexA = 0x1018, kXfMatrixIndexB = 0x1019,
                   kXfViewport = 0x101A, kXfProjection = 0x1020, kXfNumTexGens = 0x3F, kXfTexGen = 0x1040,
                   kXfPostTexGen = 0x1050;
constexpr uint8_t kCpMatrixIndexA = 0x30, kCpMatrixIndexB = 0x40;
constexpr uint32_t kOneBits = 0x3F800000;  // 1.0f
// Added to the viewport's centre in both axes: a 640 wide viewport at 0 is sent with centre x 320
// + 342 = 662.
constexpr float kViewportOffset = 342.0f;

// An XF load of `words` read from guest memory at `at`, at XF `address`.
void load_words(GxNatives& g, const GuestRam& ram, uint32_t address, uint32_t at, std::initializer_list<uint32_t> offsets) {
  // The count in the header must equal the number of words that follow, or the stream is misread
  // from there on. Taking it from the offset list keeps the two together.
  stream_put_xf_header(g.stream, address, uint32_t(offsets.size()));
  for (uint32_t off : offsets) stream_put_u32(g.stream, ram.read32(at + off));
}
// Sends consecutive guest words, for matrices whose layout in memory is already the one XF takes;
// load_words is for those with gaps.
void load_rows(GxNatives& g, const GuestRam& ram, uint32_t address, uint32_t at, uint32_t count) {
  stream_put_xf_header(g.stream, address, count);
  for (uint32_t i = 0; i < count; ++i) stream_put_u32(g.stream, ram.read32(at + 4 * i));
}

// CP and XF each hold a copy of this word, so both are written from the same state. Bits 0-5 are
// the current matrix, and four 6-bit fields above them are the matrices of texture generators 0-3.
void send_matrix_index_a(GxNatives& g) {
  stream_put_cp(g.stream, kCpMatrixIndexA, g.state.matrix_index_a);
  stream_put_xf_word(g.stream, kXfMatrixIndexA, g.state.matrix_index_a);
  g.state.no_bp_since_xf = 1;
}
// The same for generators 4-7, whose fields start at bit 0 because this word has no current
// matrix.
void send_matrix_index_b(GxNatives& g) {
  stream_put_cp(g.stream, kCpMatrixIndexB, g.state.matrix_index_b);
  stream_put_xf_word(g.stream, kXfMatrixIndexB, g.state.matrix_index_b);
  g.state.no_bp_since_xf = 1;
}

bool n_load_pos_mtx_imm(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  argument_in_range(g, "GXLoadPosMtxImm", "id", arg(ctx, 1), 256);
  // An id counts rows of four words and a 3x4 matrix fills three of them, so id 3 loads at XF
  // address 12, right behind id 0. The range check's result is not used: a larger id still loads,
  // with its address cut to 16 bits.
  load_rows(g, GuestRam(ctx), (arg(ctx, 1) * 4) & 0xFFFF, arg(ctx, 0), 12);
  return native_return(ctx, 0);
}

bool n_load_nrm_mtx_imm(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  argument_in_range(g, "GXLoadNrmMtxImm", "id", arg(ctx, 1), 256);
  // The guest matrix has four columns but XF takes a 3x3 one, so offsets 12, 28 and 44 are left
  // out. Ids count rows of three words here: id 3 loads at 0x409.
  load_words(g, GuestRam(ctx), (kXfNormalMatrices + arg(ctx, 1) * 3) & 0xFFFF, arg(ctx, 0),
             {0, 4, 8, 16, 20, 24, 32, 36, 40});
  return native_return(ctx, 0);
}

// Texture matrices below 64 share the position matrix memory; from 64 they are the
// post-transform matrices. Type 1 is a 2x4 matrix.
bool n_load_tex_mtx_imm(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t id = arg(ctx, 1);
  argument_in_range(g, "GXLoadTexMtxImm", "id", id, 256);
  // Id 30 gives address 120 in the shared matrix memory; id 67 gives 0x500 + 3 * 4 = 0x50C.
  const uint32_t address =
      (id < kFirstPostMatrixId ? id * 4 : kXfPostMatrices + (id - kFirstPostMatrixId) * 4) & 0xFFFF;
  load_rows(g, GuestRam(ctx), address, arg(ctx, 0), arg(ctx, 2) == 1 ? 8 : 12);
  return native_return(ctx, 0);
}

bool n_set_current_mtx(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // Only the low field changes. The generators' matrices share the word and go out again with it,
  // so the stored copy has to be current.
  g.state.matrix_index_a = with_field(g.state.matrix_index_a, 0, 6, arg(ctx, 0) & 0x3F);
  send_matrix_index_a(g);
  return native_return(ctx, 0);
}

bool n_set_matrix_index(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // Sends a stored word again without changing it: 0-4 stand for the current matrix and generators
  // 0-3, which word A holds, and higher values for word B.
  if (arg(ctx, 0) < 5) send_matrix_index_a(g);
  else send_matrix_index_b(g);
  return native_return(ctx, 0);
}

// The texgen word's base row by source attribute (position, normal, colours, binormals,
// texture coordinates).
uint32_t texgen_base(uint32_t source) {
  // The row number starts at bit 7, so one row is 128: sources 4-11 run from row 5 (640) to row 12
  // (1536). Sources 0-3 also carry bit 2. Sources 19 and 20 use row 2 (256), and whatever is left
  // gets row 5.
  if (source > 20) return 640;
  if (source <= 3) {
    constexpr uint32_t kBase[4] = {4, 132, 388, 516};
    return kBase[source];
  }
  if (source <= 11) return 640 + 128 * (source - 4);
  if (source <= 18) return 640;
  return 256;
}

bool n_set_tex_coord_gen2(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  uint32_t dst = arg(ctx, 0);
  const uint32_t func = arg(ctx, 1), src = arg(ctx, 2), mtx = arg(ctx, 3), normalize = arg(ctx, 4),
                 post = arg(ctx, 5);
  // Past the eight generators the SDK acts as on the last: no other register is written.
  if (!argument_in_range(g, "GXSetTexCoordGen2", "destination", dst, 8)) dst = 7;
  argument_in_range(g, "GXSetTexCoordGen2", "function", func, 11);
  argument_in_range(g, "GXSetTexCoordGen2", "source", src, 21);
  const uint32_t base = texgen_base(src);
  const uint32_t row = src <= 3 ? 4 : 0;
  uint32_t word = 0;
  // Functions 2-9 put func - 2 in bits 15-17. The exclusive or sets bit 4, which the 0xFEF mask
  // has cleared, and flips bit 14, so that sources 12-18 become 0-6 in bits 12-14. Function 3 with
  // source 13: 0xD280 ^ 0x4010 = 0x9290, source field 1. Function 10 gives 0x120 for source 19 and
  // 0x130 for source 20. A function above 10 leaves the word 0, and it is still written.
  if (func == 1) word = base;
  else if (func == 0) word = base | 2;
  else if (func >= 2 && func <= 9) word = (((func - 2) << 15) | ((src & 7) << 12) | (base & 0xFEF)) ^ 0x4010;
  else if (func == 10) word = 0x120 | row | uint32_t(src != 19) << 4;
  stream_put_xf_word(g.stream, kXfTexGen + dst, word);
  // The mask turns a post-transform matrix id, counted from 64, into its row: 64 becomes 0 and 67
  // becomes 3.
  stream_put_xf_word(g.stream, kXfPostTexGen + dst, (normalize & 1) << 8 | (post & 0x3F));
  NativeGxState& s = g.state;
  // The generator's matrix goes into its 6-bit field: generator 1 uses bits 12-17 of word A,
  // generator 5 bits 6-11 of word B.
  if (dst < 4) {
    s.matrix_index_a = with_field(s.matrix_index_a, 6 + 6 * dst, 6, mtx & 0x3F);
    send_matrix_index_a(g);
  } else {
    s.matrix_index_b = with_field(s.matrix_index_b, 6 * (dst - 4), 6, mtx & 0x3F);
    send_matrix_index_b(g);
  }
  g.state.no_bp_since_xf = 1;
  return native_return(ctx, 0);
}

// A count that gen mode holds (written with its next flush) and XF holds (written now).
bool set_count(CpuContext* ctx, const char* native, uint32_t limit, uint32_t first, uint32_t bits, uint32_t xf) {
  GxNatives& g = frame_start(ctx);
  argument_in_range(g, native, "count", arg(ctx, 0), limit);
  // The gen mode word is only changed in the state and marked dirty here, while XF gets its count
  // at once.
  g.state.gen_mode = with_field(g.state.gen_mode, first, bits, arg(ctx, 0));
  stream_put_xf(g.stream, xf, arg(ctx, 0) & 0xFF);
  g.state.dirty |= kDirtyGenMode;
  return native_return(ctx, 0);
}

// The limit is exclusive, so counts 0-8 are in range; the count fills bits 0-3 of gen mode.
bool n_set_num_tex_gens(CpuContext* ctx, uint32_t) { return set_count(ctx, "GXSetNumTexGens", 9, 0, 4, kXfNumTexGens); }

// Seven words: the six stored matrix elements as raw float bits, then the type as an integer. The
// state must be complete before this call.
void send_projection(GxNatives& g) {
  stream_put_xf_header(g.stream, kXfProjection, 7);
  for (uint32_t w : g.state.projection) stream_put_u32(g.stream, w);
  stream_put_u32(g.stream, g.state.projection_type);
  g.state.no_bp_since_xf = 1;
}

bool n_set_projection(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t m = arg(ctx, 0), type = arg(ctx, 1);
  argument_in_range(g, "GXSetProjection", "type", type, 2);
  NativeGxState& s = g.state;
  s.projection_type = type;
  // Perspective keeps the x and y offsets of column 2, orthographic those of column 3.
  const uint32_t offsets[6] = {0, type == 1 ? 12u : 8u, 20, type == 1 ? 28u : 24u, 40, 44};
  // The offsets are bytes into a row-major matrix with four columns: 0, 20 and 40 are its
  // diagonal, 44 is row 2, column 3. The bits are copied without a float conversion.
  for (int i = 0; i < 6; ++i) s.projection[i] = ram.read32(m + offsets[i]);
  send_projection(g);
  return native_return(ctx, 0);
}

// The guest vector is the type as a float followed by the six elements, the form that
// n_get_projectionv writes. Shifting out the sign bit makes -0 count as zero.
bool n_set_projectionv(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t p = arg(ctx, 0);
  g.state.projection_type = (ram.read32(p) << 1) != 0;  // any float but +-0 is orthographic
  for (int i = 0; i < 6; ++i) g.state.projection[i] = ram.read32(p + 4 + 4 * i);
  send_projection(g);
  return native_return(ctx, 0);
}

bool n_get_projectionv(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t p = arg(ctx, 0);
  // A nonzero type is returned as 1.0f, which n_set_projectionv reads back as orthographic, so a
  // saved projection can be restored.
  ram.write32(p, g.state.projection_type ? kOneBits : 0);
  for (int i = 0; i < 6; ++i) ram.write32(p + 4 + 4 * i, g.state.projection[i]);
  return native_return(ctx, 0);
}

// Builds the six XF words from the stored viewport and the depth scale and offset as they are now.
// For 640 x 480 at 0, 0 with near 0 and far 1 they are 320, -240, zs, 662, 582 and zs + zo. The
// grouping of the float operations decides the rounding, so rewriting them can change the last
// bits.
void send_viewport(GxNatives& g) {
  const NativeGxState& s = g.state;
  const float left = s.viewport[0], top = s.viewport[1], width = s.viewport[2], height = s.viewport[3],
              near = s.viewport[4], far = s.viewport[5], zs = s.z_scale, zo = s.z_offset;
  const float words[6] = {width * 0.5f,
                          -0.5f * height,
                          far * zs - zs * near,
                          (width * 0.5f + left) + kViewportOffset,
                          (top + height * 0.5f) + kViewportOffset,
                          far * zs + zo};
  stream_put_xf_header(g.stream, kXfViewport, 6);
  for (float f : words) stream_put_u32(g.stream, std::bit_cast<uint32_t>(f));
}

// Each value is narrowed to float before it is stored. With jitter, integer argument 0 is the
// field, and the shifted top is what stays in the state, so the getter and later sends see it too.
void set_viewport(CpuContext* ctx, GxNatives& g, bool jitter) {
  claim_fpu(ctx);
  float* v = g.state.viewport;
  for (int i = 0; i < 6; ++i) v[i] = float(farg(ctx, i));
  // The jittered field 0 moves up half a line, computed before the rounding.
  if (jitter && arg(ctx, 0) == 0) v[1] = float(farg(ctx, 1) - 0.5);
  send_viewport(g);
  g.state.no_bp_since_xf = 1;
}

bool n_set_viewport(CpuContext* ctx, uint32_t) {
  set_viewport(ctx, frame_start(ctx), false);
  return native_return(ctx, 0);
}
bool n_set_viewport_jitter(CpuContext* ctx, uint32_t) {
  set_viewport(ctx, frame_start(ctx), true);
  return native_return(ctx, 0);
}
// Takes no viewport arguments: it sends the stored one again, with the current depth scale and
// offset.
bool n_gx_set_viewport(CpuContext* ctx, uint32_t) {
  send_viewport(frame_start(ctx));
  return native_return(ctx, 0);
}

bool n_get_viewportv(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  for (int i = 0; i < 6; ++i) ram.write32(arg(ctx, 0) + 4 * i, std::bit_cast<uint32_t>(g.state.viewport[i]));
  return native_return(ctx, 0);
}

// The light's 16 XF words: three zero words, then words 3-15 of the guest object.
bool n_load_light_obj_imm(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t obj = arg(ctx, 0);
  uint32_t mask = arg(ctx, 1);
  // Cutting the mask to eight bits keeps the index below at 7 or less, inside the eight light
  // slots.
  if (!argument_in_range(g, "GXLoadLightObjImm", "light", mask, 0x100)) mask &= 0xFF;
  // The highest set bit names the light: mask 0x04 gives index 2 and XF address 0x620. An empty
  // mask selects light 7.
  const uint32_t index = mask ? 31 - uint32_t(std::countl_zero(mask)) : 7;
  stream_put_xf_header(g.stream, kXfLights + kLightWords * index, kLightWords);
  for (int i = 0; i < 3; ++i) stream_put_u32(g.stream, 0);
  // Offsets 12 to 60 are 13 words, which with the three zeros make up the 16 announced in the
  // header.
  for (uint32_t off = 12; off <= 60; off += 4) stream_put_u32(g.stream, ram.read32(obj + off));
  g.state.no_bp_since_xf = 1;
  return native_return(ctx, 0);
}

// Channels 0/1 set the colour of channel pair i with the pair's alpha; 2/3 its alpha only;
// 4/5 the whole word.
void set_channel_color(CpuContext* ctx, const char* native, uint32_t* pair, uint32_t xf) {
  GxNatives& g = frame_start(ctx);
  const uint32_t channel = arg(ctx, 0), c = GuestRam(ctx).read32(arg(ctx, 1));
  // A channel out of range sends nothing and leaves the stored colours as they were.
  if (!argument_in_range(g, native, "channel", channel, 6)) return;
  const uint32_t i = channel & 1;
  uint32_t color;
  // With 0x112233FF stored and 0xAABBCC40 given, channel 0 or 1 yields 0xAABBCCFF and channel 2 or
  // 3 yields 0x11223340. The merge needs the stored word because XF takes colour and alpha in one.
  if (channel <= 1) color = (c & ~0xFFu) | (pair[i] & 0xFF);
  else if (channel <= 3) color = (pair[i] & ~0xFFu) | (c & 0xFF);
  else color = c;
  stream_put_xf_word(g.stream, xf + i, color);
  pair[i] = color;
  g.state.no_bp_since_xf = 1;
}

// Hands over the state's own array, so the merged colour is kept for the next call to merge with.
bool n_set_chan_amb_color(CpuContext* ctx, uint32_t) {
  set_channel_color(ctx, "GXSetChanAmbColor", gx_of(ctx).state.ambient, kXfAmbient);
  return native_return(ctx, 0);
}
bool n_set_chan_mat_color(CpuContext* ctx, uint32_t) {
  set_channel_color(ctx, "GXSetChanMatColor", gx_of(ctx).state.material, kXfMaterial);
  return native_return(ctx, 0);
}

// Counts 0-2 are in range, held in bits 4-6 of gen mode.
bool n_set_num_chans(CpuContext* ctx, uint32_t) { return set_count(ctx, "GXSetNumChans", 3, 4, 3, kXfNumChans); }

bool n_set_chan_ctrl(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t channel = arg(ctx, 0), enable = arg(ctx, 1), ambient = arg(ctx, 2), material = arg(ctx, 3),
                 lights = arg(ctx, 4), diffuse = arg(ctx, 5), attenuation = arg(ctx, 6);
  argument_in_range(g, "GXSetChanCtrl", "channel", channel, 6);
  argument_in_range(g, "GXSetChanCtrl", "diffuse function", diffuse, 3);
  argument_in_range(g, "GXSetChanCtrl", "attenuation function", attenuation, 3);
  // The light mask is split: lights 0-3 go to bits 2-5, lights 4-7 to bits 11-14. Attenuation 0
  // sets bit 9 alone and forces the diffuse field to 0, 1 sets bits 9 and 10, and 2 sets bit 10
  // alone. Enabled with light mask 1, diffuse 2 and attenuation 2, the rest 0, the word is 0x506.
  const uint32_t word = (material & 1) | (enable & 1) << 1 | (lights & 0xF) << 2 | (ambient & 1) << 6 |
                        (attenuation ? (diffuse & 3) << 7 : 0) | uint32_t(attenuation != 2) << 9 |
                        uint32_t(attenuation != 0) << 10 | ((lights >> 4) & 0xF) << 11;
  // Channels 4 and 5 wrap to the colour registers 0 and 1; the two lines below then write the same
  // word to the matching alpha register.
  stream_put_xf_word(g.stream, kXfChannel + (channel & 3), word);
  if (channel == 4) stream_put_xf_word(g.stream, kXfChannelAlpha0, word);
  if (channel == 5) stream_put_xf_word(g.stream, kXfChannelAlpha1, word);
  g.state.no_bp_since_xf = 1;
  return native_return(ctx, 0);
}

}  // namespace

std::span<const GxNativeEntry> transform_natives() {
  // The table is static, so the returned span stays valid after the call.
  static constexpr GxNativeEntry kNatives[] = {
      {"GXSetTexCoordGen2", n_set_tex_coord_gen2},
      {"GXSetNumTexGens", n_set_num_tex_gens},
      {"__GXSetMatrixIndex", n_set_matrix_index},
      {"GXSetProjection", n_set_projection},
      {"GXSetProjectionv", n_set_projectionv},
      {"GXGetProjectionv", n_get_projectionv},
      {"GXLoadPosMtxImm", n_load_pos_mtx_imm},
      {"GXLoadNrmMtxImm", n_load_nrm_mtx_imm},
      {"GXSetCurrentMtx", n_set_current_mtx},
      {"GXLoadTexMtxImm", n_load_tex_mtx_imm},
      {"__GXSetViewport", n_gx_set_viewport},
      {"GXSetViewportJitter", n_set_viewport_jitter},
      {"GXSetViewport", n_set_viewport},
      {"GXGetViewportv", n_get_viewportv},
      {"GXLoadLightObjImm", n_load_light_obj_imm},
      {"GXSetChanAmbColor", n_set_chan_amb_color},
      {"GXSetChanMatColor", n_set_chan_mat_color},
      {"GXSetNumChans", n_set_num_chans},
      {"GXSetChanCtrl", n_set_chan_ctrl},
  };
  return kNatives;
}

}  // namespace zarn::gx
