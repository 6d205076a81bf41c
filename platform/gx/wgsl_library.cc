// The fixed text of every GX shader: the vertex-pulling library, the TEV wrap functions, the
// declarations and bindings, and the entry points around the generated pieces.
#include <string>

#include "platform/gpu/draw_constants.h"
#include "platform/gx/uniform_block.h"
#include "platform/gx/wgsl_generator.h"

namespace corvane::gfx::gx::detail {
namespace {

using corvane::gx::UniformMember;

// Byte k of word i is bits 8k..8k+7 of p[i]: the buffers hold the guest bytes in guest order,
// so multi-byte values are big-endian unless `le` says the array is in host order.
constexpr const char* kPullingCore = R"(alias Words = ptr<storage, array<u32>, read>;

fn bswap32(v: u32, le: bool) -> u32 {
    if (le) { return v; }
    return (v >> 24u) | ((v >> 8u) & 0xFF00u) | ((v << 8u) & 0xFF0000u) | (v << 24u);
}
fn bswap16(v: u32, le: bool) -> u32 {
    if (le) { return v; }
    return ((v & 0xFFu) << 8u) | (v >> 8u);
}
// The bounds test keeps some mobile drivers from storage-buffer optimisations that break vertices.
fn load_word(p: Words, i: u32) -> u32 {
    if (i < arrayLength(p)) { return p[i]; }
    return 0u;
}
fn load_u8(p: Words, o: u32) -> u32 { return (load_word(p, o >> 2u) >> ((o & 3u) * 8u)) & 0xFFu; }
fn load_u32_raw(p: Words, o: u32) -> u32 {
    let s = o & 3u;
    let lo = load_word(p, o >> 2u);
    if (s == 0u) { return lo; }
    let hi = load_word(p, (o >> 2u) + 1u);
    return (lo >> (8u * s)) | (hi << (32u - 8u * s));
}
fn load_u16(p: Words, o: u32, le: bool) -> u32 { return bswap16(load_u32_raw(p, o) & 0xFFFFu, le); }
fn load_u24(p: Words, o: u32, le: bool) -> u32 {
    let v = load_u32_raw(p, o) & 0xFFFFFFu;
    if (le) { return v; }
    return ((v & 0xFFu) << 16u) | (v & 0xFF00u) | (v >> 16u);
}
fn load_u32(p: Words, o: u32, le: bool) -> u32 { return bswap32(load_u32_raw(p, o), le); }
fn load_f32(p: Words, o: u32, le: bool) -> f32 { return bitcast<f32>(load_u32(p, o, le)); }
)";

// Each reader returns rgba in 0 to 1 by dividing a field by its largest value, and formats without
// alpha return 1. Packed formats are loaded as one integer with red in the top bits: 0xF800 in
// rgb565 is red 31 / 31 = 1 with green and blue 0. The byte-wise formats take `le` just to share
// the signature, as single bytes have no order.
constexpr const char* kColorFetchers = R"(fn fetch_rgb565(p: Words, o: u32, le: bool) -> vec4f {
    let v = load_u16(p, o, le);
    return vec4f(f32(v >> 11u) / 31.0, f32((v >> 5u) & 0x3Fu) / 63.0, f32(v & 0x1Fu) / 31.0, 1.0);
}
fn fetch_rgb8(p: Words, o: u32, le: bool) -> vec4f {
    return vec4f(f32(load_u8(p, o)), f32(load_u8(p, o + 1u)), f32(load_u8(p, o + 2u)), 255.0) / 255.0;
}
fn fetch_rgbx8(p: Words, o: u32, le: bool) -> vec4f { return fetch_rgb8(p, o, le); }
fn fetch_rgba4(p: Words, o: u32, le: bool) -> vec4f {
    let v = load_u16(p, o, le);
    return vec4f(f32(v >> 12u), f32((v >> 8u) & 0xFu), f32((v >> 4u) & 0xFu), f32(v & 0xFu)) / 15.0;
}
fn fetch_rgba6(p: Words, o: u32, le: bool) -> vec4f {
    let v = load_u24(p, o, le);
    return vec4f(f32(v >> 18u), f32((v >> 12u) & 0x3Fu), f32((v >> 6u) & 0x3Fu), f32(v & 0x3Fu)) / 63.0;
}
fn fetch_rgba8(p: Words, o: u32, le: bool) -> vec4f {
    return vec4f(f32(load_u8(p, o)), f32(load_u8(p, o + 1u)), f32(load_u8(p, o + 2u)), f32(load_u8(p, o + 3u))) / 255.0;
}
)";

// Values of an 8-bit register: the low 8 bits of x * 255.
constexpr const char* kTevWrap = R"(fn tev_overflow_f32(x: f32) -> f32 {
    let y = x * 255.0;
    return (y - floor(y / 256.0) * 256.0) / 255.0;
}
fn tev_overflow_vec3f(x: vec3f) -> vec3f {
    let y = x * 255.0;
    return (y - floor(y / 256.0) * 256.0) / 255.0;
}
fn tev_overflow_vec4f(x: vec4f) -> vec4f {
    let y = x * 255.0;
    return (y - floor(y / 256.0) * 256.0) / 255.0;
}
)";

// The fields before array_start0 fill 16 bytes, which is the alignment a vec4u needs, and the
// whole struct takes 64 bytes. The host data has to match this layout. The generated code reads it
// under the name imm, as in imm.fog_range_base.
constexpr const char* kImmediateStruct = R"(struct Immediate {
    vtx_start: u32,
    current_pnmtx: u32,
    fog_range_base: u32,
    _pad: u32,
    array_start0: vec4u,
    array_start1: vec4u,
    array_start2: vec4u,
};
)";

// raw_fetch_*, fetch_u8/s8/u16/s16/f32 for 1-4 components.
std::string sized_fetchers() {
  // Writes the readers for 1 to 4 components in WGSL, which has no templates to do it. The raw
  // functions gather components, and the fetch functions add sign extension and the fixed-point
  // scale.
  std::string s;
  // Entry 0 is a placeholder so that the component count can index these tables directly.
  static constexpr const char* kUnsigned[5] = {"", "u32", "vec2u", "vec3u", "vec4u"};
  static constexpr const char* kFloat[5] = {"", "f32", "vec2f", "vec3f", "vec4f"};
  static constexpr const char* kLetters = "xyzw";
  for (int n = 1; n <= 4; ++n) {
    const char* u = kUnsigned[n];
    const char* f = kFloat[n];
    // Repeats a load once per component, separated by commas. The pattern picks its byte offset by
    // element size: {0} for one byte, {1} for two, {2} for four. With n = 3 the 16-bit pattern
    // reads at o + 0, o + 2 and o + 4.
    auto list = [&](const char* each) {
      std::string l;
      for (int i = 0; i < n; ++i) l += fmt::format(fmt::runtime(each), i, i * 2, i * 4) + (i + 1 < n ? ", " : "");
      return l;
    };
    emit(s, "fn raw_fetch_u8_{0}(p: Words, o: u32) -> {1} {{ return {1}({2}); }}\n", n, u, list("load_u8(p, o + {0}u)"));
    emit(s, "fn raw_fetch_u16_{0}(p: Words, o: u32, le: bool) -> {1} {{ return {1}({2}); }}\n", n, u,
         list("load_u16(p, o + {1}u, le)"));
    emit(s, "fn raw_fetch_f32_{0}(p: Words, o: u32, le: bool) -> {1} {{ return {1}({2}); }}\n", n, f,
         list("load_f32(p, o + {2}u, le)"));
    // Divides by 2^frac to undo the fixed-point format, so a byte of 64 with frac 6 becomes 1.0.
    // `le` is accepted but unused, which keeps the parameters equal to those of the 16-bit
    // version.
    emit(s, "fn fetch_u8_{0}(p: Words, o: u32, frac: u32, le: bool) -> {1} {{ return {1}(raw_fetch_u8_{0}(p, o)) / exp2(f32(frac)); }}\n",
         n, f);
    emit(s, "fn fetch_u16_{0}(p: Words, o: u32, frac: u32, le: bool) -> {1} {{ return {1}(raw_fetch_u16_{0}(p, o, le)) / exp2(f32(frac)); }}\n",
         n, f);
    // Sign extension through the top of a 32-bit integer.
    const std::string s8 = n == 1 ? "bitcast<i32>(raw_fetch_u8_1(p, o) << 24u) >> 24u"
                                  : fmt::format("bitcast<vec{0}i>(raw_fetch_u8_{0}(p, o) << vec{0}u(24u)) >> vec{0}u(24u)", n);
    // Moves the sign bit to bit 31 and shifts back arithmetically: 0xFFFE becomes 0xFFFE0000 and
    // then -2. WGSL wants a vector shift count for a vector operand, hence the separate form for
    // one component.
    const std::string s16 = n == 1 ? "bitcast<i32>(raw_fetch_u16_1(p, o, le) << 16u) >> 16u"
                                   : fmt::format("bitcast<vec{0}i>(raw_fetch_u16_{0}(p, o, le) << vec{0}u(16u)) >> vec{0}u(16u)", n);
    emit(s, "fn fetch_s8_{0}(p: Words, o: u32, frac: u32, le: bool) -> {1} {{ return {1}({2}) / exp2(f32(frac)); }}\n", n, f, s8);
    emit(s, "fn fetch_s16_{0}(p: Words, o: u32, frac: u32, le: bool) -> {1} {{ return {1}({2}) / exp2(f32(frac)); }}\n", n, f,
         s16);
    // Floats carry no fixed-point scale, so this one has no frac parameter, and calls to it differ
    // from the integer readers.
    emit(s, "fn fetch_f32_{0}(p: Words, o: u32, le: bool) -> {1} {{ return raw_fetch_f32_{0}(p, o, le); }}\n", n, f);
    (void)kLetters;
  }
  return s;
}

// Built once on the first call and then shared, as this text does not depend on the configuration.
// The returned reference stays valid until static objects are destroyed.
const std::string& library() {
  static const std::string text = std::string(kPullingCore) + sized_fetchers() + kColorFetchers + kTevWrap;
  return text;
}

}  // namespace

// Gives the WGSL declaration of one uniform member. The names must match what the generated code
// reads, such as ubuf.tevprev or ubuf.kcolor0, and the declared types fix the offsets that the
// uploaded data has to follow.
std::string uniform_member_declaration(UniformMember member, uint32_t index) {
  switch (member) {
    case UniformMember::kViewports: return "";  // part of the template
    case UniformMember::kLineParams:
      // Four 4-byte fields fill one 16-byte slot, so the vectors and matrices after them need no
      // padding. The light states below do the same.
      return "\n    line_width: f32,\n    line_aspect_y: f32,\n    line_tex_offset: f32,\n    line_texcoord_mask: u32,";
    case UniformMember::kProj: return "\n    proj: mat4x4f,";
    case UniformMember::kPostexMtx: return "\n    postex_mtx: array<mat3x4f, 20>,";
    case UniformMember::kNrmMtx: return "\n    nrm_mtx: array<mat3x4f, 10>,";
    case UniformMember::kTevReg:
      // Index 0 is prev, so the numbered registers are shifted by one: index 3 declares tevreg2.
      return index == 0 ? "\n    tevprev: vec4f," : fmt::format("\n    tevreg{}: vec4f,", index - 1);
    case UniformMember::kLights: return "\n    lights: array<Light, 8>,";
    case UniformMember::kLightStates:
      return "\n    lightState0: u32,\n    lightState1: u32,\n    lightState0a: u32,\n    lightState1a: u32,";
    // Four entries per channel: the quotient is the channel and the remainder the part. Index 6
    // gives cc1a_amb, since 6 / 4 is 1 and 6 % 4 is 2.
    case UniformMember::kChannelColor: {
      static constexpr const char* kParts[4] = {"_amb", "_mat", "a_amb", "a_mat"};
      return fmt::format("\n    cc{}{}: vec4f,", index / 4, kParts[index % 4]);
    }
    case UniformMember::kKonst: return fmt::format("\n    kcolor{}: vec4f,", index);
    case UniformMember::kPostMtx: return "\n    postmtx: array<mat3x4f, 20>,";
    case UniformMember::kFog: return "\n    fog: Fog,";
    // One vec4f per entry because arrays in uniform buffers need a stride that is a multiple of 16
    // bytes.
    case UniformMember::kTexcoordScale: return "\n    texcoord_scale: array<vec4f, 8>,";
    case UniformMember::kIndMtx: return "\n    ind_mtx: array<mat2x4f, 3>,";
    case UniformMember::kTexSizeBias: return fmt::format("\n    tex{}_size_bias: vec4f,", index);
  }
  return "";
}

// Joins the fixed text and the pieces into a complete module. The pieces must be finished
// beforehand; they are inserted as arguments, so their own braces are not read as format fields.
std::string assemble(const Generator& g) {
  const Pieces& p = g.p;
  std::string s;
  s.reserve(16384);
  // WGSL requires enable directives ahead of all declarations, so this must stay the first text
  // written.
  if (g.option == kOptionDualSource) s += "enable dual_source_blending;\n";
  s += library();
  s += p.structs;
  s += kImmediateStruct;
  s += gpu::draw_constants_declaration(g.block == PerDrawBlock::kImmediate, corvane::gx::kDrawConstantsGroup, "imm",
                                       "Immediate");
  // The two viewport sizes are common to all shaders and take the first 16 bytes, which is why
  // kViewports declares nothing itself.
  emit(s, "struct Uniform {{\n    render_viewport_size: vec2f,\n    logical_viewport_size: vec2f,{}\n}};\n", p.uniforms);
  s += "@group(0) @binding(0) var<storage, read> vbuf: array<u32>;\n"
       "@group(0) @binding(1) var<storage, read> abuf: array<u32>;\n"
       "@group(1) @binding(0) var<uniform> ubuf: Uniform;\n";
  s += p.bindings;
  emit(s, "struct VertexOutput {{\n    @builtin(position) pos: vec4f,{}\n}};\n", p.vertex_outputs);
  // vertex_params is placed straight after the first parameter, so a piece that is not empty has
  // to begin with a comma. The early part comes first because the late part may use the variables
  // it declares.
  emit(s, "@vertex\nfn vs_main(@builtin(vertex_index) vidx: u32{}) -> VertexOutput {{\n    var out: VertexOutput;{}{}\n    return out;\n}}\n",
       p.vertex_params, p.vertex_early, p.vertex_late);
  s += p.output_struct;
  // The order matters here too: the early piece declares the registers, the late piece computes
  // prev, and the return piece reads it.
  emit(s, "@fragment\nfn fs_main(in: VertexOutput) -> {} {{{}{}{}\n}}\n", p.output_type, p.fragment_early, p.fragment_late,
       p.fragment_return);
  return s;
}

}  // namespace corvane::gfx::gx::detail
