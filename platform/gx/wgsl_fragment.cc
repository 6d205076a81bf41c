// The fragment stage: TEV registers, the colour and alpha combiners of every stage (inputs, konst
// selections, swap tables, operations, bias, scale, clamping and the 8-bit wrap), fog, the alpha
// test and the outputs.
#include "platform/gx/wgsl_generator.h"

namespace corvane::gfx::gx::detail {
namespace {

using namespace corvane::gx;

// Names of the WGSL variables that hold the four registers, indexed by register number. The
// generated shader takes its final colour from prev, so results left in another register have to
// be copied there.
constexpr const char* kRegister[4] = {"prev", "tevreg0", "tevreg1", "tevreg2"};
constexpr uint32_t kChannelZero = 6, kChannelBump = 7, kChannelBumpNormalized = 8;

// Clamp state per register: colour and alpha, set by the last write of each.
struct ClampStates {
  // Everything starts unclamped, so a register read before its first write, including one loaded
  // from the uniform block, is wrapped when it is used as input a, b or c.
  bool color[4]{}, alpha[4]{};
};

// Builds the WGSL swizzle for a swap table: three letters for colour, or one for alpha. An entry
// with r, g and b all 0 gives "rrr", which spreads red over the three colour components. The masks
// keep the table index and the letter index within 0 to 3.
std::string swap_letters(const Generator& g, uint32_t table, bool rgb) {
  const SwapTableEntry& e = g.c.tev_swap_table[table & 3];
  static constexpr char kLetter[4] = {'r', 'g', 'b', 'a'};
  if (!rgb) return std::string(1, kLetter[e.a & 3]);
  return {kLetter[e.r & 3], kLetter[e.g & 3], kLetter[e.b & 3]};
}

// A stage with no channel reads the same zero as one that selects the zero channel. Callers test
// this before their range check, so kNone is not reported as an invalid channel.
bool rasterised_zero(const TevStage& s) { return s.channel == kNone || s.channel == kChannelZero; }
bool rasterised_bump(const TevStage& s) { return s.channel == kChannelBump || s.channel == kChannelBumpNormalized; }

// Selections 1 to 7 are eighths counting down, so 1 is 7/8 and 7 is 1/8. From 16 up, the low two
// bits pick the register and each group of four picks the component: 22 gives kcolor2.g, as 22 % 4
// is 2 and (22 - 16) / 4 is 1. Other selections record a fault and yield black, so the generated
// text stays well formed.
std::string konst_color(Generator& g, uint32_t sel) {
  if (sel == 0) return "vec3f(1.0)";
  if (sel <= 7) return fmt::format("vec3f({}.0/8.0)", 8 - sel);
  if (sel >= 12 && sel <= 15) return fmt::format("ubuf.kcolor{}.rgb", sel - 12);
  if (sel >= 16 && sel <= 31) return fmt::format("vec3f(ubuf.kcolor{}.{})", sel % 4, "rgba"[(sel - 16) / 4]);
  g.fault(sel <= 11 ? kFaultKonstColor : kFaultInvalidConfig);
  return "vec3f(0.0)";
}

// Follows the numbering of konst_color, except that 12 to 15, which name a whole rgb triple there,
// have no scalar meaning and fault together with 8 to 11.
std::string konst_alpha(Generator& g, uint32_t sel) {
  if (sel == 0) return "1.0";
  if (sel <= 7) return fmt::format("({}.0/8.0)", 8 - sel);
  if (sel >= 16 && sel <= 31) return fmt::format("ubuf.kcolor{}.{}", sel % 4, "rgba"[(sel - 16) / 4]);
  g.fault(sel <= 15 ? kFaultKonstAlpha : kFaultInvalidConfig);
  return "0.0";
}

// Returns a vec3f expression for one colour input, without any wrapping. Arguments 0 to 7 come in
// pairs per register, even for rgb and odd for alpha repeated three times: 5 / 2 is 2, so argument
// 5 reads tevreg1.a.
std::string tev_color_arg(Generator& g, uint32_t i, uint32_t arg) {
  const TevStage& s = g.c.tev_stages[i];
  switch (arg) {
    case 0: return "prev.rgb";
    case 1: return "vec3f(prev.a)";
    case 2: case 4: case 6: return fmt::format("{}.rgb", kRegister[arg / 2]);
    case 3: case 5: case 7: return fmt::format("vec3f({}.a)", kRegister[arg / 2]);
    case 8: return s.tex_map == kNone ? "vec3f(1.0)" : fmt::format("sampled{}.{}", i, swap_letters(g, s.tex_swap, true));
    case 9: return s.tex_map == kNone ? "vec3f(1.0)" : fmt::format("vec3f(sampled{}.{})", i, swap_letters(g, s.tex_swap, false));
    case 10:
    case 11:
      if (rasterised_zero(s)) return "vec3f(0.0)";
      if (rasterised_bump(s)) return fmt::format("vec3f({})", bump_alpha(g, i));
      // The zero and bump channels have returned by now, so a number above kChannelZero is invalid
      // here. The remaining channels 0 to 5 map to rast0 or rast1 by their low bit, so channel 4
      // reads rast0 and channel 5 reads rast1.
      if (s.channel > kChannelZero) {
        g.fault(kFaultInvalidConfig);
        return "vec3f(0.0)";
      }
      return arg == 10 ? fmt::format("rast{}.{}", s.channel & 1, swap_letters(g, s.ras_swap, true))
                       : fmt::format("vec3f(rast{}.{})", s.channel & 1, swap_letters(g, s.ras_swap, false));
    case 12: return "vec3f(1.0)";
    case 13: return "vec3f(0.5)";
    case 14: return konst_color(g, s.konst_color_sel);
    case 15: return "vec3f(0.0)";
    default: g.fault(kFaultInvalidConfig); return "vec3f(0.0)";
  }
}

// Scalar counterpart of tev_color_arg with its own numbering: arguments 0 to 3 are register
// numbers directly, with no pairing of colour and alpha.
std::string tev_alpha_arg(Generator& g, uint32_t i, uint32_t arg) {
  const TevStage& s = g.c.tev_stages[i];
  switch (arg) {
    case 0: case 1: case 2: case 3: return fmt::format("{}.a", kRegister[arg]);
    case 4: return s.tex_map == kNone ? "1.0" : fmt::format("sampled{}.{}", i, swap_letters(g, s.tex_swap, false));
    case 5:
      if (rasterised_zero(s)) return "0.0";
      if (rasterised_bump(s)) return bump_alpha(g, i);
      if (s.channel > kChannelZero) {
        g.fault(kFaultInvalidConfig);
        return "0.0";
      }
      return fmt::format("rast{}.{}", s.channel & 1, swap_letters(g, s.ras_swap, false));
    case 6: return konst_alpha(g, s.konst_alpha_sel);
    case 7: return "0.0";
    default: g.fault(kFaultInvalidConfig); return "0.0";
  }
}

// Inputs a, b and c read 8-bit values: an unclamped register is wrapped to its low 8 bits.
std::string tev_color_input(Generator& g, const ClampStates& clamp, uint32_t i, uint32_t arg) {
  const std::string text = tev_color_arg(g, i, arg);
  // Arguments below 8 are register reads, where an odd number reads alpha and so depends on the
  // alpha clamp state. An unclamped 1.5 is 382.5 in 8-bit units and wraps to 126.5, which is 126.5
  // / 255.
  if (arg < 8) {
    const bool clamped = (arg & 1) ? clamp.alpha[arg / 2] : clamp.color[arg / 2];
    if (!clamped) return fmt::format("tev_overflow_vec3f({})", text);
  }
  return fmt::format("vec3f({})", text);
}

std::string tev_alpha_input(Generator& g, const ClampStates& clamp, uint32_t i, uint32_t arg) {
  const std::string text = tev_alpha_arg(g, i, arg);
  if (arg < 4 && !clamp.alpha[arg]) return fmt::format("tev_overflow_f32({})", text);
  return text;
}

// WGSL expressions for one combiner. Callers wrap a, b and c where needed but pass d through
// unwrapped, so a sum that left the 0 to 1 range can be carried from stage to stage.
struct Operands {
  std::string a, b, c, d;
};

// The comparison of a and b by compare operation 8-15; `per_component` only for 14 and 15.
std::string compare_condition(uint32_t op, const std::string& a, const std::string& b) {
  // Odd operations test equality and even ones test greater-than. Dropping the low bit then leaves
  // the width of the comparison: red, green-red, blue-green-red, or component by component.
  const char* rel = (op & 1) ? "==" : ">";
  switch ((op - 8) / 2) {
    case 0: return fmt::format("round({}.r * 255.0) {} round({}.r * 255.0)", a, rel, b);
    // Packs the components into one integer with red as the low byte: red 2 and green 1 make 2 +
    // 256 = 258. Rounding removes the floating-point error of the multiplication by 255, which
    // would otherwise upset the equality test.
    case 1:
      return fmt::format("round(dot({}.rg * 255.0, vec2(1.0, 256.0))) {} round(dot({}.rg * 255.0, vec2(1.0, 256.0)))", a, rel, b);
    // The largest packed value is 16777215, which is below 2^24, so an f32 still holds each 24-bit
    // integer exactly.
    case 2:
      return fmt::format(
          "round(dot({}.rgb * 255.0, vec3(1.0, 256.0, 65536.0))) {} round(dot({}.rgb * 255.0, vec3(1.0, 256.0, 65536.0)))", a,
          rel, b);
    default: return fmt::format("round({} * 255.0) {} round({} * 255.0)", a, rel, b);
  }
}

// Builds the unclamped expression for either combiner; `zero` supplies a zero of the matching
// type. Comparisons yield c or zero plus d and ignore bias and scale.
std::string tev_op_expr(Generator& g, uint32_t op, uint32_t bias, uint32_t scale, const Operands& in, const char* zero) {
  static constexpr const char* kScale[4] = {"", " * 2.0", " * 4.0", " / 2.0"};
  static constexpr const char* kBias[3] = {"", " + 0.5", " - 0.5"};
  // WGSL's select takes the value for false first, so `zero` comes before c.
  if (op >= 8 && op <= 15)
    return fmt::format("select({}, {}, {}) + {}", zero, in.c, compare_condition(op, in.a, in.b), in.d);
  if (op > 1 || scale > 3 || bias > 2) g.fault(kFaultInvalidConfig);  // read as add, no bias, no scale
  // The sign applies to the mix alone, and the scale comes after the bias. With operation 1, bias
  // 2 and scale 1 the text is ((-mix(a, b, c) + d) - 0.5) * 2.0.
  return fmt::format("(({}mix({}, {}, {}) + {}){}){}", op == 1 ? "-" : "", in.a, in.b, in.c, in.d, bias <= 2 ? kBias[bias] : "",
                     scale <= 3 ? kScale[scale] : "");
}

}  // namespace

// Declares prev unconditionally because the output code reads it; the others are declared if they
// are loaded or written. Bit 0 of the masks stands for prev and bits 1 to 3 for tevreg0 to
// tevreg2. A WGSL var without an initialiser starts at zero.
void emit_tev_registers(Generator& g) {
  std::string& f = g.p.fragment_early;
  f += (g.info.tev_regs_loaded & 1) ? "\n    var prev = ubuf.tevprev;" : "\n    var prev: vec4f;";
  for (uint32_t n = 0; n < 3; ++n) {
    const uint32_t bit = 1u << (n + 1);
    if (g.info.tev_regs_loaded & bit) emit(f, "\n    var tevreg{0} = ubuf.tevreg{0};", n);
    else if (g.info.tev_regs_written & bit) emit(f, "\n    var tevreg{0}: vec4f;", n);
  }
}

// Emits the stages in order, colour before alpha, while `clamp` tracks at generation time what
// each register holds at that point of the shader. The inputs must therefore be built before the
// clamp state of their own destination is updated.
void emit_tev_stages(Generator& g) {
  std::string& f = g.p.fragment_late;
  ClampStates clamp;
  const uint32_t count = tev_stages_run(g.c);
  for (uint32_t i = 0; i < count; ++i) {
    const TevStage& s = g.c.tev_stages[i];
    const Operands color{tev_color_input(g, clamp, i, s.color_a), tev_color_input(g, clamp, i, s.color_b),
                         tev_color_input(g, clamp, i, s.color_c), tev_color_arg(g, i, s.color_d)};
    const uint32_t cdest = static_cast<uint32_t>(s.color_dest) & 3, adest = static_cast<uint32_t>(s.alpha_dest) & 3;
    const bool channel_compare = is_channel_compare(s.alpha_op);
    if (channel_compare) {
      // The alpha combiner's red, green-red and blue-green-red compares read the stage's colour
      // inputs a and b, taken before the colour write below.
      g.fault(kFaultAlphaChannelCompare);
      emit(f, "\n    let tev{0}_ca = {1};\n    let tev{0}_cb = {2};", i, color.a, color.b);
    }
    const std::string cexpr = tev_op_expr(g, s.color_op, s.color_bias, s.color_scale, color, "vec3f(0.0)");
    // An unclamped result is still limited to -4 to 4. The format string is chosen at run time,
    // hence fmt::runtime.
    const char* cclamp = s.color_clamp ? "clamp({}, vec3f(0.0), vec3f(1.0))" : "clamp({}, vec3f(-4.0), vec3f(4.0))";
    // Keeps the register's old alpha, so the alpha combiner of the same stage still reads the
    // values from before this stage.
    emit(f, "\n    // TEV stage {2}\n    {0} = vec4f({1}, {0}.a);", kRegister[cdest], fmt::format(fmt::runtime(cclamp), cexpr), i);
    clamp.color[cdest] = s.color_clamp != 0;

    Operands alpha{tev_alpha_input(g, clamp, i, s.alpha_a), tev_alpha_input(g, clamp, i, s.alpha_b),
                   tev_alpha_input(g, clamp, i, s.alpha_c), tev_alpha_arg(g, i, s.alpha_d)};
    // Swaps in the saved vec3f values, since these comparisons take .r, .rg or .rgb of their
    // operands. Inputs c and d stay the scalar alpha ones.
    if (channel_compare) alpha.a = fmt::format("tev{}_ca", i), alpha.b = fmt::format("tev{}_cb", i);
    const std::string aexpr = tev_op_expr(g, s.alpha_op, s.alpha_bias, s.alpha_scale, alpha, "0.0");
    const char* aclamp = s.alpha_clamp ? "clamp({}, 0.0, 1.0)" : "clamp({}, -4.0, 4.0)";
    emit(f, "\n    {}.a = {};", kRegister[adest], fmt::format(fmt::runtime(aclamp), aexpr));
    clamp.alpha[adest] = s.alpha_clamp != 0;
  }
  // The result is whatever the last stage wrote, and its colour and alpha may sit in different
  // registers. Each copy leaves the other half of prev alone. The index requires count to be at
  // least 1.
  const TevStage& last = g.c.tev_stages[count - 1];
  if ((last.color_dest & 3) != 0) emit(f, "\n    prev = vec4f({}.rgb, prev.a);", kRegister[last.color_dest & 3]);
  if ((last.alpha_dest & 3) != 0) emit(f, "\n    prev.a = {}.a;", kRegister[last.alpha_dest & 3]);
}

// Appends to the same text as the stages and the tail, so it has to be called after
// emit_tev_stages and before emit_fragment_tail. It blends prev towards the fog colour and leaves
// alpha unchanged.
void emit_fog(Generator& g) {
  if (!g.info.uses_fog()) return;
  std::string& f = g.p.fragment_late;
  // The low three bits choose the curve, and bit 3 chooses between the orthographic and
  // perspective formulas.
  const uint32_t function = g.c.fog_type & 7;
  if (function == 1 || function == 3) {
    g.fault(kFaultFogType);
    return;
  }
  constexpr const char* kDepth = "(1.0 - in.pos.z)";  // GX depth: 0 near, 1 far
  if (g.c.fog_type & 8) emit(f, "\n    // Orthographic fog\n    var fogBase = ubuf.fog.a * {};", kDepth);
  else emit(f, "\n    // Perspective fog\n    var fogBase = ubuf.fog.a / (ubuf.fog.b - {});", kDepth);
  // Scales fog by a factor for the pixel's column, read as a float from abuf. Converting to u32
  // truncates the pixel centre, so x = 10.5 reads entry 10 after the base.
  if (g.c.fog_range_adjust()) f += "\n    fogBase *= bitcast<f32>(abuf[imm.fog_range_base + u32(in.pos.x)]);";
  f += "\n    let fogF = clamp(fogBase - ubuf.fog.c, 0.0, 1.0);";
  // For fogF = 0.5 the curves give 0.5 for 2, 0.9375 for 4, 0.75 for 5, 0.0625 for 6 and 0.25 for
  // 7.
  switch (function) {
    case 2: f += "\n    let fogZ = fogF;"; break;
    case 4: f += "\n    let fogZ = 1.0 - exp2(-8.0 * fogF);"; break;
    case 5: f += "\n    let fogZ = 1.0 - exp2(-8.0 * fogF * fogF);"; break;
    case 6: f += "\n    let fogZ = exp2(-8.0 * (1.0 - fogF));"; break;
    default: f += "\n    let fogR = 1.0 - fogF;\n    let fogZ = exp2(-8.0 * fogR * fogR);"; break;  // 7
  }
  f += "\n    prev = vec4f(mix(prev.rgb, ubuf.fog.color.rgb, clamp(fogZ, 0.0, 1.0)), prev.a);";
}

namespace {

// A comparison's result: constant false, constant true, or the text of a condition.
struct Term {
  // The text is filled in for kVariable alone; the two constants carry an empty string, so check
  // the kind before using it.
  enum Kind { kFalse, kTrue, kVariable } kind;
  std::string text;
};

// Folds comparisons whose outcome no 8-bit alpha can change, such as less than 0 or greater than
// 255. The other texts name alphaCompare, which emit_alpha_test has to declare ahead of them.
Term alpha_compare_term(uint32_t comp, uint32_t ref) {
  const uint32_t r = ref & 0xFF;
  switch (comp) {
    case 0: return {Term::kFalse, ""};
    case 1: return r == 0 ? Term{Term::kFalse, ""} : Term{Term::kVariable, fmt::format("(alphaCompare < {}u)", r)};
    case 2: return {Term::kVariable, fmt::format("(alphaCompare == {}u)", r)};
    case 3: return r == 255 ? Term{Term::kTrue, ""} : Term{Term::kVariable, fmt::format("(alphaCompare <= {}u)", r)};
    case 4: return r == 255 ? Term{Term::kFalse, ""} : Term{Term::kVariable, fmt::format("(alphaCompare > {}u)", r)};
    case 5: return {Term::kVariable, fmt::format("(alphaCompare != {}u)", r)};
    case 6: return r == 0 ? Term{Term::kTrue, ""} : Term{Term::kVariable, fmt::format("(alphaCompare >= {}u)", r)};
    default: return {Term::kTrue, ""};
  }
}

// Prefixing "!" negates the whole condition because the texts from alpha_compare_term and combine
// are parenthesised or already start with "!".
Term negate(const Term& t) {
  if (t.kind == Term::kVariable) return {Term::kVariable, fmt::format("!{}", t.text)};
  return {t.kind == Term::kTrue ? Term::kFalse : Term::kTrue, ""};
}

// Joins the two terms and folds constants, so the shader tests no more than it must. For exclusive
// or, a constant false leaves the other side as it is and a constant true negates it: true with
// (alphaCompare < 128u) gives !(alphaCompare < 128u).
Term combine(uint32_t op, const Term& l, const Term& r) {
  const bool lc = l.kind != Term::kVariable, rc = r.kind != Term::kVariable;
  switch (op) {
    case 0:  // and
      if (l.kind == Term::kFalse || r.kind == Term::kFalse) return {Term::kFalse, ""};
      if (l.kind == Term::kTrue) return r;
      if (r.kind == Term::kTrue) return l;
      return {Term::kVariable, fmt::format("({} && {})", l.text, r.text)};
    case 1:  // or
      if (l.kind == Term::kTrue || r.kind == Term::kTrue) return {Term::kTrue, ""};
      if (l.kind == Term::kFalse) return r;
      if (r.kind == Term::kFalse) return l;
      return {Term::kVariable, fmt::format("({} || {})", l.text, r.text)};
    case 2:  // exclusive or
      if (lc && rc) return {l.kind != r.kind ? Term::kTrue : Term::kFalse, ""};
      if (lc) return l.kind == Term::kTrue ? negate(r) : r;
      if (rc) return r.kind == Term::kTrue ? negate(l) : l;
      return {Term::kVariable, fmt::format("({} != {})", l.text, r.text)};
    default:  // inverse exclusive or (the field has two bits)
      if (lc && rc) return {l.kind == r.kind ? Term::kTrue : Term::kFalse, ""};
      if (lc) return l.kind == Term::kTrue ? r : negate(r);
      if (rc) return r.kind == Term::kTrue ? l : negate(l);
      return {Term::kVariable, fmt::format("({} == {})", l.text, r.text)};
  }
}

void emit_alpha_test(Generator& g) {
  const AlphaCompare& ac = g.c.alpha_compare;
  if (ac.comp0 == kCompareAlways && ac.comp1 == kCompareAlways) return;
  if (ac.comp0 > 7 || ac.comp1 > 7 || ac.op > 3) g.fault(kFaultInvalidConfig);  // read as always / inverse xor
  const Term result = combine(ac.op, alpha_compare_term(ac.comp0, ac.ref0), alpha_compare_term(ac.comp1, ac.ref1));
  std::string& f = g.p.fragment_late;
  if (result.kind == Term::kTrue) return;
  if (result.kind == Term::kFalse) {
    f += "\n    // Alpha compare\n    discard;";
    return;
  }
  // Quantises alpha to the integer scale of the references, so 0.25 becomes 63.75 and then 64. It
  // is declared on this path alone, as a constant result needs no alpha.
  f += "\n    // Alpha compare\n    let alphaCompare = u32(round(clamp(prev.a, 0.0, 1.0) * 255.0));";
  // The condition describes a passing pixel, so it is negated for the discard.
  emit(f, "\n    if (!{}) {{ discard; }}", result.text);
}

}  // namespace

void emit_fragment_tail(Generator& g) {
  std::string& f = g.p.fragment_late;
  const TevStage& last = g.c.tev_stages[tev_stages_run(g.c) - 1];
  // The last stage's flags suffice, because its results are the ones that ended up in prev. An
  // unclamped half is wrapped to 8 bits before the alpha test reads it.
  const bool c = last.color_clamp != 0, a = last.alpha_clamp != 0;
  if (!c && !a) f += "\n    prev = tev_overflow_vec4f(prev);";
  else if (!c) f += "\n    prev = vec4f(tev_overflow_vec3f(prev.rgb), prev.a);";
  else if (!a) f += "\n    prev.a = tev_overflow_f32(prev.a);";
  emit_alpha_test(g);
  // Has to follow the alpha test, which needs the computed alpha and not the constant.
  if (g.option == kOptionAlphaOne) f += "\n    prev.a = 1.0;";

  Pieces& p = g.p;
  // The first output has alpha 1 while the second carries the computed alpha for use as a blend
  // factor. This option takes precedence over a normal target, and assemble adds the matching
  // enable directive.
  if (g.option == kOptionDualSource) {
    p.output_struct =
        "\nstruct FragmentOutput {\n    @location(0) @blend_src(0) color: vec4f,\n    @location(0) @blend_src(1) blend: vec4f,\n};\n";
    p.output_type = "FragmentOutput";
    p.fragment_return = "\n    return FragmentOutput(vec4f(prev.rgb, 1.0), prev);";
  } else if (g.normal_location >= 0) {
    p.output_struct = fmt::format(
        "\nstruct FragmentOutput {{\n    @location(0) color: vec4f,\n    @location({}) normal: vec4f,\n}};\n", g.normal_location);
    p.output_type = "FragmentOutput";
    p.fragment_return = "\n    var out: FragmentOutput;\n    out.color = prev;";
    // Maps the unit normal from -1 to 1 into 0 to 1, so (0, 0, 1) is stored as (0.5, 0.5, 1).
    // Alpha 1 marks a usable normal. A near-zero one is stored as 0.5 in each component with alpha
    // 0, the same value written when the draw has no normal output.
    if (g.normal_output)
      p.fragment_return +=
          "\n    let nrm_len_sq = dot(in.mv_nrm, in.mv_nrm);"
          "\n    let unit_nrm = select(vec3f(0.0), normalize(in.mv_nrm), nrm_len_sq > 1e-10);"
          "\n    out.normal = vec4f(unit_nrm * 0.5 + 0.5, select(0.0, 1.0, nrm_len_sq > 1e-10));";
    else
      p.fragment_return += "\n    out.normal = vec4f(0.5, 0.5, 0.5, 0.0);";
    p.fragment_return += "\n    return out;";
  } else {
    p.output_type = "@location(0) vec4f";
    p.fragment_return = "\n    return prev;";
  }
}

}  // namespace corvane::gfx::gx::detail
