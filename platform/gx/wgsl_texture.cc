// Texture sampling and indirect texturing: the indirect stages' samples, each TEV stage's
// indirect coordinate (format, bias, matrix, wrap, accumulation over stages), the texture sample
// "sampled{i}" that the TEV inputs read, and the bump alpha.
#include "platform/gx/wgsl_generator.h"

namespace corvane::gfx::gx::detail {
namespace {

using namespace corvane::gx;

// The scale is an exponent, so the limit of 8 allows factors down to 1/256.
constexpr uint32_t kMaxIndirectScale = 8;
constexpr uint32_t kIndWrapZero = 6;

// Returns WGSL text for the factor: 0 gives "1.0" and 3 gives "(1.0 / 8.0)". A scale above 8
// records a fault and still returns "1.0", so the shader text around it stays well formed.
std::string scale_factor(Generator& g, uint32_t scale) {
  if (scale == 0) return "1.0";
  if (scale > kMaxIndirectScale) {
    g.fault(kFaultIndirectScale);
    return "1.0";
  }
  return fmt::format("(1.0 / {}.0)", 1u << scale);
}

// One component of the base coordinate after the indirect wrap (in texels).
std::string wrapped(Generator& g, const std::string& base, const char* component, uint32_t wrap) {
  // Entry 0 only fills the index, because wrap 0 has already returned by the time the table is
  // read. Wrap 3 takes the coordinate modulo 64. The WGSL remainder keeps the sign of its left
  // side, so -70 becomes -6, not 58.
  static constexpr uint32_t kModulus[6] = {0, 256, 128, 64, 32, 16};
  if (wrap == 0) return fmt::format("{}.{}", base, component);
  if (wrap < kIndWrapZero) return fmt::format("({}.{} % {}.0)", base, component, kModulus[wrap]);
  if (wrap == kIndWrapZero) return "0.0";
  g.fault(kFaultIndirectWrap);
  return fmt::format("{}.{}", base, component);
}

// Colour inputs 8 and 9 and alpha input 4 are the ones that need "sampled{i}". A stage with a map
// but none of these inputs emits no sample, though its indirect part may still run.
bool stage_samples(const TevStage& s) {
  if (s.tex_map == kNone) return false;
  for (uint32_t a : {s.color_a, s.color_b, s.color_c, s.color_d})
    if (a == 8 || a == 9) return true;
  for (uint32_t a : {s.alpha_a, s.alpha_b, s.alpha_c, s.alpha_d})
    if (a == 4) return true;
  return false;
}

// The indirect offset of stage i in texels, or empty.
std::string indirect_offset(Generator& g, uint32_t i, const TevStage& s) {
  std::string& f = g.p.fragment_early;
  // An empty string means "no offset", not an error: the caller can still wrap the base coordinate
  // or add it to the running sum.
  if (s.ind_matrix == 0 || s.ind_stage >= g.c.ind_stage_count) return "";
  static constexpr const char* kFormatDivisor[4] = {"", " / 8.0", " / 16.0", " / 32.0"};
  // Format 0 keeps the full 0 to 255 value. The others divide and floor, which drops the low bits:
  // format 1 turns 255 into 31, format 3 into 7.
  if (s.ind_format == 0) emit(f, "\n    var ind{0}_coord = t_IndTexCoord{1};", i, s.ind_stage);
  else emit(f, "\n    var ind{0}_coord = floor(t_IndTexCoord{1}{2});", i, s.ind_stage, kFormatDivisor[s.ind_format & 3]);
  // Bits 1, 2 and 4 switch the bias on for x, y and z. In format 0 it is -128, which centres 0 to
  // 255 on -128 to 127; the shortened formats add 1.
  if (s.ind_bias != 0) {
    auto on = [&](uint32_t bit) { return (s.ind_bias & bit) ? "1.0" : "0.0"; };
    emit(f, "\n    ind{0}_coord = ind{0}_coord + vec3f({1}, {2}, {3}) * {4};", i, on(1), on(2), on(4),
         s.ind_format == 0 ? "-128.0" : "1.0");
  }
  const uint32_t m = s.ind_matrix;
  if (m >= 1 && m <= 3) {
    // The 2x3 matrix is packed in two columns: the first row is c0.x, c0.z, c1.x, the second is
    // c0.y, c0.w, c1.y, and c1.z scales the result.
    emit(f, "\n    let ind{0}_c0 = ubuf.ind_mtx[{1}][0];\n    let ind{0}_c1 = ubuf.ind_mtx[{1}][1];", i, m - 1);
    return fmt::format("vec2f(dot(vec3f(ind{0}_c0.xz, ind{0}_c1.x), ind{0}_coord), dot(vec3f(ind{0}_c0.yw, ind{0}_c1.y), ind{0}_coord)) * ind{0}_c1.z",
                       i);
  }
  // Here the matrix gives only its scale, and the offset is the stage's own coordinate in texels
  // times one indirect component. Values 5 to 7 use x and 9 to 11 use y; (m - 1) % 4 maps both
  // groups to matrices 0 to 2.
  const bool dynamic_s = m >= 5 && m <= 7, dynamic_t = m >= 9 && m <= 11;
  if ((dynamic_s || dynamic_t) && s.tex_map != kNone && s.tex_coord != kNone)
    return fmt::format("tex{1}_uv * ubuf.texcoord_scale[{1}].xy * ind{0}_coord.{2} * ubuf.ind_mtx[{3}][1][2] / 256.0", i,
                       s.tex_coord, dynamic_s ? "x" : "y", (m - 1) % 4);
  return "";
}

}  // namespace

// The emitted code reads the "tex{k}_uv" variables that emit_tex_coords appends to the same
// fragment_early string, so that function has to run first.
void emit_texture_sampling(Generator& g) {
  std::string& f = g.p.fragment_early;
  for (uint32_t z = 0; z < kIndStageCount; ++z) {
    if (!(g.info.ind_stages_used & (1u << z))) continue;
    const IndStage& ind = g.c.ind_stages[z];
    // The coordinate goes to texels, is scaled there, and is then divided by the indirect map's
    // size to become a sampling coordinate again.
    const std::string uv = fmt::format("tex{0}_uv * ubuf.texcoord_scale[{0}].xy * vec2f({1}, {2}) / ubuf.tex{3}_size_bias.xy",
                                       ind.tex_coord, scale_factor(g, ind.scale_s), scale_factor(g, ind.scale_t), ind.tex_map);
    emit(f, "\n    // Indirect stage {0}\n    var t_IndTexCoord{0} = 255.0 * textureSampleBias(tex{1}, tex{1}_samp, {2}, ubuf.tex{1}_size_bias.z).abg;",
         z, ind.tex_map, uv);
  }
  const bool indirect = g.info.ind_stages_used != 0;
  // One variable serves all stages, so a stage with ind_add_prev == 1 can add to what the stage
  // before left in it. It is declared only when an indirect stage is used, and the writes below
  // test the same flag.
  if (indirect) f += "\n    var t_TexCoord = vec2f(0.0);";

  for (uint32_t i = 0; i < tev_stages_run(g.c); ++i) {
    const TevStage& s = g.c.tev_stages[i];
    const bool wraps = s.ind_wrap_s != 0 || s.ind_wrap_t != 0;
    const bool has_ind = s.ind_matrix != 0 || wraps || s.ind_add_prev == 1;
    const bool no_map = s.tex_map == kNone;
    const bool samples = stage_samples(s);
    // A stage that samples nothing but has indirect settings must not be skipped, since it can
    // change t_TexCoord for a later stage.
    if (!has_ind && !samples) continue;
    std::string coord;
    if (has_ind) {
      emit(f, "\n    // TEV stage {} indirect", i);
      const std::string offset = indirect_offset(g, i, s);
      // The base in texels, except a plain coordinate that nothing offsets, adds to or wraps:
      // a wrap counts texels, so it is applied to the coordinate in texels too.
      std::string base;
      bool direct = false;
      if (!no_map && s.tex_coord != kNone) {
        if (s.ind_matrix == 0 && s.ind_add_prev == 0 && !wraps) {
          base = fmt::format("tex{}_uv", s.tex_coord);
          direct = true;
        } else {
          emit(f, "\n    var ind{0}_texel = tex{1}_uv * ubuf.texcoord_scale[{1}].xy;", i, s.tex_coord);
          base = fmt::format("ind{}_texel", i);
        }
      }
      // The wrap is applied to the base alone, before the offset is added, so the offset itself is
      // never wrapped.
      if (!base.empty() && wraps)
        base = fmt::format("vec2f({}, {})", wrapped(g, base, "x", s.ind_wrap_s), wrapped(g, base, "y", s.ind_wrap_t));
      const std::string expr = !base.empty() && !offset.empty() ? fmt::format("{} + ({})", base, offset)
                               : !base.empty()                   ? base
                                                                 : offset;
      if (indirect && !expr.empty()) {
        emit(f, fmt::runtime(s.ind_add_prev == 1 ? "\n    t_TexCoord += {};" : "\n    t_TexCoord = {};"), expr);
        // The sum is in texels and sampling needs a fraction of the map, hence the division by its
        // size: texel 32 of a 64 texel wide map becomes 0.5.
        if (samples) {
          if (direct) emit(f, "\n    var ind{}_uv = t_TexCoord;", i);
          else emit(f, "\n    var ind{}_uv = t_TexCoord / ubuf.tex{}_size_bias.xy;", i, s.tex_map);
          coord = fmt::format("ind{}_uv", i);
        }
      }
    }
    if (samples) {
      if (coord.empty()) coord = s.tex_coord < kTexGenCount ? fmt::format("tex{}_uv", s.tex_coord) : "vec2f(0.0)";
      emit(f, "\n    var sampled{0} = textureSampleBias(tex{1}, tex{1}_samp, {2}, ubuf.tex{1}_size_bias.z);", i, s.tex_map, coord);
    }
  }
}

std::string bump_alpha(Generator& g, uint32_t i) {
  const TevStage& s = g.c.tev_stages[i];
  std::string alpha = "0.0";
  // Selector 1, 2 or 3 picks x, y or z, which hold the alpha, blue and green of the indirect
  // sample because that was stored as ".abg".
  if (s.ind_stage < g.c.ind_stage_count && s.ind_alpha_sel != 0) {
    static constexpr uint32_t kMask[4] = {0xF8, 0xE0, 0xF0, 0xF8};  // by indirect format
    static constexpr const char* kComponent = "xyz";
    alpha = fmt::format("(f32(u32(t_IndTexCoord{}.{}) & 0x{:X}u) / 255.0)", s.ind_stage, kComponent[(s.ind_alpha_sel - 1) % 3],
                        kMask[s.ind_format & 3]);
  }
  // The masks for formats 0 and 3 leave at most 0xF8, that is 248. Multiplying by 255/248 brings
  // this maximum back to 1.0.
  if (s.channel == 8) alpha = fmt::format("({} * (255.0 / 248.0))", alpha);
  return alpha;
}

}  // namespace corvane::gfx::gx::detail
