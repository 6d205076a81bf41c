// The vertex stage: attributes pulled from the raw vertex and array bytes, binormal and tangent,
// the transformed position (lines and points expanded to screen-space quads), the normal, the two
// lighting channels and the texture coordinate generators.
#include "platform/gx/gx_enums.h"
#include "platform/gx/wgsl_generator.h"

namespace corvane::gfx::gx::detail {
namespace {

using namespace corvane::gx;

constexpr uint32_t kTexMatrixSlots = 20;  // postex_mtx: 10 position and 10 texture matrices
constexpr const char* kZeroColor = "vec4f(0.0, 0.0, 0.0, 0.0)";
constexpr const char* kDefaultNormal = "vec3f(1.0, 0.0, 0.0)";
// A coordinate with nothing to derive from: (0, 0) with z = 1, so a projective divide is safe.
constexpr const char* kZeroCoordSource = "vec4f(0.0, 0.0, 1.0, 1.0)";

// Gives a zero of the same WGSL type as the fetch it replaces, so the surrounding expression still
// type-checks. Counts above 4 are treated as 4.
const char* zero_of(uint32_t components) {
  static constexpr const char* kZero[5] = {"0.0", "0.0", "vec2f(0.0)", "vec3f(0.0)", "vec4f(0.0)"};
  return kZero[components <= 4 ? components : 4];
}

// The offset is WGSL source text that the shader evaluates to a byte position, not a number known
// here. The buffer is "vbuf" for data inside the vertex and "abuf" for data in an indexed array.
struct Address {
  std::string offset;
  const char* buffer = "vbuf";
  bool little_endian = false;
};

// Where attribute `a` of the vertex at `v` lies; `index_offset` moves the index read (NBT3 slices),
// `data_offset` the data read.
Address attr_address(const Generator& g, const AttributeEntry& e, uint32_t a, const char* v, uint32_t index_offset,
                     uint32_t data_offset) {
  const uint32_t stride = g.c.vertex_stride;
  // Type 1 data sits in the vertex itself, so no index is read and the array's endianness setting
  // has no effect.
  if (e.type == 1)
    return {fmt::format("imm.vtx_start + {} * {}u + {}u", v, stride, e.offset + index_offset + data_offset), "vbuf", false};
  // Array slots count from the position attribute and are packed four to a vector: slot 5 is found
  // in array_start1.y.
  const uint32_t slot = a >= kAttrPosition ? a - kAttrPosition : 0;
  const std::string start = fmt::format("imm.array_start{}.{}", slot / 4, "xyzw"[slot % 4]);
  // The index is read from the vertex bytes, one byte for type 2 and otherwise two. index_offset
  // moves this read, while data_offset is added only after the index has been multiplied by the
  // array stride.
  const std::string index_at = fmt::format("imm.vtx_start + {} * {}u + {}u", v, stride, e.offset + index_offset);
  const std::string index =
      e.type == 2 ? fmt::format("raw_fetch_u8_1(&vbuf, {})", index_at) : fmt::format("raw_fetch_u16_1(&vbuf, {}, false)", index_at);
  return {fmt::format("{} + {} * {}u + {}u", start, index, e.array_stride, data_offset), "abuf", e.little_endian != 0};
}

std::string fetch_attr(Generator& g, const AttributeEntry& e, uint32_t components, const Address& at) {
  const char* le = at.little_endian ? "true" : "false";
  const uint32_t n = components;
  switch (e.component_type) {
    case 0: return fmt::format("fetch_u8_{}(&{}, {}, {}u, {})", n, at.buffer, at.offset, e.frac, le);
    case 1: return fmt::format("fetch_s8_{}(&{}, {}, {}u, {})", n, at.buffer, at.offset, e.frac, le);
    case 2:
    // Two and three component 16-bit values are put together from scalar fetches at byte offsets
    // 0, 2 and 4. A single component falls through to the plain call below.
    case 3: {
      const char* name = e.component_type == 2 ? "fetch_u16" : "fetch_s16";
      auto one = [&](uint32_t i) { return fmt::format("{}_1(&{}, {} + {}u, {}u, {})", name, at.buffer, at.offset, 2 * i, e.frac, le); };
      if (n == 3) return fmt::format("vec3f({}, {}, {})", one(0), one(1), one(2));
      if (n == 2) return fmt::format("vec2f({}, {})", one(0), one(1));
      return fmt::format("{}_{}(&{}, {}, {}u, {})", name, n, at.buffer, at.offset, e.frac, le);
    }
    case 4: return fmt::format("fetch_f32_{}(&{}, {}, {})", n, at.buffer, at.offset, le);
    default:
      // The fault is recorded and a zero takes the value's place, so generation can go on to the
      // end.
      g.fault(kFaultComponentType);
      return zero_of(n);
  }
}

std::string fetch_color_attr(Generator& g, const AttributeEntry& e, const Address& at) {
  static constexpr const char* kFetch[6] = {"fetch_rgb565", "fetch_rgb8", "fetch_rgbx8", "fetch_rgba4", "fetch_rgba6", "fetch_rgba8"};
  // The test must come before the table lookup, which has entries for types 0 to 5 only.
  if (e.component_type >= 6) {
    g.fault(kFaultComponentType);
    return kZeroColor;
  }
  return fmt::format("{}(&{}, {}, {})", kFetch[e.component_type], at.buffer, at.offset, at.little_endian ? "true" : "false");
}

// The value of present attribute `a` at vertex `v`.
std::string attr_load(Generator& g, uint32_t a, const char* v) {
  const AttributeEntry& e = g.attr(a);
  const Address at = attr_address(g, e, a, v, 0, 0);
  // The stored index counts matrix rows, three to a matrix, so 9 means matrix 3. Texture matrix
  // indices are returned undivided by the next line; emit_matrix_coord divides them where it uses
  // them.
  if (a == kAttrPosNrmMtxIdx) return fmt::format("(raw_fetch_u8_1(&{}, {}) / 3u)", at.buffer, at.offset);
  if (a < kAttrPosition) return fmt::format("raw_fetch_u8_1(&{}, {})", at.buffer, at.offset);
  if (a == kAttrPosition) {
    if (e.component_count == 2) return fmt::format("vec3f({}, 0.0)", fetch_attr(g, e, 2, at));
    return fetch_attr(g, e, 3, at);
  }
  if (a == kAttrNormal) return fetch_attr(g, e, 3, at);  // an NBT normal: its first vector
  if (a == kAttrColor0 || a == kAttrColor1) return fetch_color_attr(g, e, at);
  // A coordinate with one component gets t = 0, so "in_tex{n}_uv" is a vec2f whatever the vertex
  // format.
  if (e.component_count == 1) return fmt::format("vec2f({}, 0.0)", fetch_attr(g, e, 1, at));
  return fetch_attr(g, e, 2, at);
}

// Binormal (slice 1) or tangent (slice 2) of an NBT normal.
std::string attr_load_nbt_slice(Generator& g, uint32_t slice, const char* v) {
  const AttributeEntry& e = g.attr(kAttrNormal);
  // Only a present normal with nine components holds the two extra vectors. Anything else faults
  // and gives a zero vector.
  if (e.type == 0 || e.component_count != 9) {
    g.fault(kFaultBinormalTangent);
    return "vec3f(0.0)";
  }
  // The vectors follow one another, three components each: with 2-byte components the binormal
  // starts 6 bytes in and the tangent 12.
  const uint32_t b = comp_type_size(kAttrNormal, e.component_type);
  // With nbt3 each vector has its own index in the vertex, so the index read moves as well: by one
  // byte per slice for type 2 and two for type 3. In the other cases only the data offset changes.
  const uint32_t index_offset = e.nbt3 && e.type == 2 ? slice : e.nbt3 && e.type == 3 ? 2 * slice : 0;
  return fetch_attr(g, e, 3, attr_address(g, e, kAttrNormal, v, index_offset, 3 * b * slice));
}

std::string normal_value(const Generator& g) { return g.present(kAttrNormal) ? "in_nrm" : kDefaultNormal; }

// Declares pos, pnmtxidx and mv_pos with the given suffix, so that both ends of a line can live
// side by side in one shader. Without a position the zero vector is used, and without a matrix
// index the current one.
void emit_position_loads(Generator& g, const char* suffix, const char* v) {
  std::string& s = g.p.vertex_early;
  const std::string pos = g.present(kAttrPosition) ? attr_load(g, kAttrPosition, v) : "vec3f(0.0)";
  const std::string mtx = g.present(kAttrPosNrmMtxIdx) ? attr_load(g, kAttrPosNrmMtxIdx, v) : "imm.current_pnmtx";
  emit(s, "\n    let pos{0} = {1};\n    let pnmtxidx{0} = {2};", suffix, pos, mtx);
  emit(s, "\n    let mv_pos{0} = vec4f(pos{0}, 1.0) * ubuf.postex_mtx[pnmtxidx{0}];", suffix);
}

// "let in_vidx ..." and the positions of lines and points, then every other attribute.
void emit_attribute_loads(Generator& g) {
  std::string& s = g.p.vertex_early;
  const uint8_t primitive = g.info.primitive();
  if (!g.present(kAttrPosition)) g.fault(kFaultMissingAttribute);
  // Triangles get these values from the loop below when the attributes are present. Only the
  // fallbacks are declared here, so in_pos and in_pnmtxidx exist in either case.
  if (primitive == kTriangles) {
    if (!g.present(kAttrPosNrmMtxIdx)) s += "\n    let in_pnmtxidx = imm.current_pnmtx;";
    if (!g.present(kAttrPosition)) s += "\n    let in_pos = vec3f(0.0);";
  } else if (primitive == kPoints) {
    // For points the instance index is the vertex number, and vidx only tells the corners of the
    // quad apart.
    s += "\n    let in_vidx = iidx;";
    emit_position_loads(g, "", "in_vidx");
    s += "\n    let in_pos = pos;\n    let in_pnmtxidx = pnmtxidx;";
  } else {
    // The instance index counts segments. Separate lines start every second vertex, so segment 3
    // joins vertices 6 and 7; in the other case it joins 3 and 4. Corners with vidx 2 and up
    // belong to end b.
    emit(s, "\n    let use_b = vidx >= 2u;\n    let vidx_a = iidx * {}u;\n    let vidx_b = vidx_a + 1u;", primitive == kLines ? 2 : 1);
    s += "\n    let in_vidx = select(vidx_a, vidx_b, use_b);";
    emit_position_loads(g, "_a", "vidx_a");
    emit_position_loads(g, "_b", "vidx_b");
    // The emitted select picks this corner's own end, so the lighting and texture code can use the
    // plain names as it does for triangles.
    s += "\n    let in_pos = select(pos_a, pos_b, use_b);\n    let in_pnmtxidx = select(pnmtxidx_a, pnmtxidx_b, use_b);"
         "\n    let mv_pos = select(mv_pos_a, mv_pos_b, use_b);";
  }
  for (uint32_t a = 0; a < kVertexAttributeCount; ++a) {
    if (!g.present(a)) continue;
    // Lines and points have already declared both of these above, and WGSL rejects a second
    // declaration in the same scope.
    if (primitive != kTriangles && (a == kAttrPosNrmMtxIdx || a == kAttrPosition)) continue;
    emit(s, "\n    let {} = {};", attr_var_name(g, a), attr_load(g, a, g.vertex_index()));
  }
}

// Looks ahead at the coordinates in use and loads each vector only if one needs it: source 2 the
// binormal, source 3 the tangent, and emboss both. An emboss coordinate with an invalid source
// needs neither, as emit_emboss_coord then writes zero.
void emit_binormal_tangent(Generator& g) {
  bool binormal = false, tangent = false;
  for (uint32_t k = 0; k < kTexGenCount; ++k) {
    if (!g.uses_coord(k)) continue;
    const TexGen& t = g.c.tex_gens[k];
    const bool bump = is_emboss(t) && emboss_source_valid(g.c, k);
    binormal |= bump || (!is_emboss(t) && t.source == 2);
    tangent |= bump || (!is_emboss(t) && t.source == 3);
  }
  if (binormal) emit(g.p.vertex_early, "\n    let in_binrm = {};", attr_load_nbt_slice(g, 1, g.vertex_index()));
  if (tangent) emit(g.p.vertex_early, "\n    let in_tangent = {};", attr_load_nbt_slice(g, 2, g.vertex_index()));
}

void emit_position(Generator& g) {
  std::string& s = g.p.vertex_early;
  const uint8_t primitive = g.info.primitive();
  // The max keeps the divisor at 1 or more, so a logical viewport of size 0 does not cause a
  // division by zero.
  constexpr const char* kViewportScale =
      "\n    let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0, 1.0));";
  if (primitive == kTriangles) {
    // mv_pos is declared here for triangles only; lines and points already have it from
    // emit_attribute_loads. The lighting code reads it under this name in all cases.
    s += "\n    let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[in_pnmtxidx];\n    out.pos = vec4f(mv_pos, 1.0) * ubuf.proj;";
  } else if (primitive == kPoints) {
    s += "\n    let clip = vec4f(mv_pos, 1.0) * ubuf.proj;";
    s += kViewportScale;
    // Corners 0 to 3 lie at (-1,-1), (1,-1), (-1,1) and (1,1) times half the size. A 6 pixel point
    // moves 3 pixels, which is 6/640 in NDC on a 640 pixel wide viewport. Multiplying by clip.w
    // cancels the later perspective divide, so the size does not depend on depth.
    s += "\n    let point_size = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);"
         "\n    let x_sign = select(-1.0, 1.0, (vidx & 1u) == 1u);"
         "\n    let y_sign = select(-1.0, 1.0, vidx >= 2u);"
         "\n    let offset_px = vec2f(x_sign, y_sign) * point_size / 2.0;"
         "\n    let offset_ndc = offset_px * 2.0 / ubuf.render_viewport_size;"
         "\n    out.pos = vec4f(clip.xy + offset_ndc * clip.w, clip.z, clip.w);";
  } else {
    // Each corner projects both ends, since the direction to widen in comes from their difference
    // in pixels. Working in pixels rather than NDC keeps the offset perpendicular on a viewport
    // that is not square. Odd corners move half the width one way and even corners the other.
    s += "\n    let clip_a = vec4f(mv_pos_a, 1.0) * ubuf.proj;\n    let clip_b = vec4f(mv_pos_b, 1.0) * ubuf.proj;"
         "\n    let ndc_a = clip_a.xy / clip_a.w;\n    let ndc_b = clip_b.xy / clip_b.w;";
    s += kViewportScale;
    // A line whose ends meet is widened along the screen's x axis.
    s += "\n    let delta_px = (ndc_b - ndc_a) / 2.0 * ubuf.render_viewport_size;"
         "\n    let dir_px = select(vec2f(1.0, 0.0), normalize(delta_px), dot(delta_px, delta_px) > 1e-10);"
         "\n    let perp_px = vec2f(-dir_px.y, dir_px.x);"
         "\n    let line_width = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);"
         "\n    let offset_px = perp_px * line_width / 2.0 * select(-1.0, 1.0, (vidx & 1u) == 1u);"
         "\n    let offset_ndc = offset_px * 2.0 / ubuf.render_viewport_size;"
         "\n    let clip_base = select(clip_a, clip_b, use_b);"
         "\n    out.pos = vec4f(clip_base.xy + offset_ndc * clip_base.w, clip_base.z, clip_base.w);";
  }
}

void emit_normal(Generator& g) {
  // The w of 0 keeps a translation out of the result. The matrix index is the one used for the
  // position.
  emit(g.p.vertex_early, "\n    let nrm_tmp = vec4f({}, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];", normal_value(g));
  // Normalizing a zero vector would divide by zero, so a normal with a squared length of 1e-10 or
  // less is passed on as it is.
  g.p.vertex_early += "\n    let mv_nrm = select(nrm_tmp, normalize(nrm_tmp), dot(nrm_tmp, nrm_tmp) > 1e-10);";
  if (g.normal_output) g.p.vertex_early += "\n    out.mv_nrm = mv_nrm;";
}

// One part (colour or alpha) of lighting channel n.
void emit_channel_part(Generator& g, uint32_t n, bool alpha) {
  // The four entries are colour 0, colour 1, alpha 0 and alpha 1, so the alpha part of channel 1
  // is entry 3.
  const ColorChannel& ch = g.c.channels[n + (alpha ? 2 : 0)];
  const char* tag = alpha ? "a" : "";
  // If the vertex has no such colour, this is the zero colour literal and not a variable, so it
  // can be put into the expressions below either way.
  const std::string vertex_color = attr_var_name(g, kAttrColor0 + n);
  const std::string amb = ch.ambient_source == 0 ? fmt::format("ubuf.cc{}{}_amb", n, tag) : vertex_color;
  const std::string mat = ch.material_source == 0 ? fmt::format("ubuf.cc{}{}_mat", n, tag) : vertex_color;
  const std::string target = fmt::format(fmt::runtime(alpha ? "out.cc{}.a" : "out.cc{}"), n);
  std::string& s = g.p.vertex_late;
  // An unlit channel outputs its material colour unchanged; ambient and lights play no part.
  if (!ch.lighting) {
    emit(s, "\n    {} = {}{};", target, mat, alpha ? ".a" : "");
    return;
  }
  // The braces give each part its own scope, so "lighting" can be declared again for the alpha
  // part and for the next channel. The sum starts from the ambient colour.
  emit(s, "\n    {{\n        var lighting = {};", amb);
  // Bit i of the mask enables light i, and the loop skips lights whose bit is clear.
  emit(s, "\n        for (var i = 0u; i < 8u; i++) {{\n            if ((ubuf.lightState{}{} & (1u << i)) == 0u) {{ continue; }}", n, tag);
  s += "\n            let light = ubuf.lights[i];\n            var ldir = light.pos - mv_pos;"
       "\n            let dist2 = dot(ldir, ldir);\n            let dist = sqrt(dist2);\n            ldir = ldir / dist;";
  switch (ch.attenuation_fn) {
    // Here attn is the dot product of the normal and light.dir, and 0 where the surface faces away
    // from the light. Both polynomials are evaluated in attn, so distance does not enter. With a
    // diffuse function set, dist_att is normalized first.
    case 0: {
      const char* d = ch.diffuse_fn == 0 ? "light.dist_att" : "normalize(light.dist_att)";
      s += "\n            var attn = select(0.0, max(0.0, dot(mv_nrm, light.dir)), dot(mv_nrm, ldir) >= 0.0);"
           "\n            let cos_attn = dot(light.cos_att, vec3f(1.0, attn, attn * attn));";
      emit(s, "\n            let dist_attn = max(0.0, dot({}, vec3f(1.0, attn, attn * attn)));", d);
      s += "\n            attn = max(0.0, cos_attn / dist_attn);";
      break;
    }
    // A polynomial in the cosine to the light's axis is divided by one in the distance. With
    // cos_att (1, 0, 0) and dist_att (1, 0.5, 0), a light at distance 2 gives 1 / (1 + 1) = 0.5.
    case 1:
      s += "\n            let cosine = max(0.0, dot(ldir, light.dir));"
           "\n            let cos_attn = dot(light.cos_att, vec3f(1.0, cosine, cosine * cosine));"
           "\n            let dist_attn = dot(light.dist_att, vec3f(1.0, dist, dist2));"
           "\n            let attn = max(0.0, cos_attn / dist_attn);";
      break;
    default:
      // Function 2 means no attenuation. An unknown value faults but still declares attn, which
      // the sum below reads.
      if (ch.attenuation_fn != 2) g.fault(kFaultInvalidConfig);
      s += "\n            let attn = 1.0;";
      break;
  }
  switch (ch.diffuse_fn) {
    case 0: s += "\n            let diff = 1.0;"; break;
    // This form is signed, so a light behind the surface subtracts from the sum. Function 2 below
    // stops at 0.
    case 1: s += "\n            let diff = dot(ldir, mv_nrm);"; break;
    default:
      if (ch.diffuse_fn != 2) g.fault(ch.diffuse_fn == 3 ? kFaultDiffuseFunction : kFaultInvalidConfig);
      s += "\n            let diff = max(0.0, dot(ldir, mv_nrm));";
      break;
  }
  s += "\n            lighting = lighting + attn * diff * light.color;\n        }";
  // Clamping happens once, after all lights are added and before the material is applied: ambient
  // 0.3 plus a light of 0.9 counts as 1.0, not 1.2.
  emit(s, "\n        {} = ({} * clamp(lighting, vec4f(0.0), vec4f(1.0))){};\n    }}", target, mat, alpha ? ".a" : "");
}

// The source vector "tc{k}" of a non-emboss coordinate.
std::string coord_source(Generator& g, const TexGen& t) {
  const uint32_t src = t.source;
  if (src == 0) return "vec4f(in_pos, 1.0)";
  if (src == 1) return fmt::format("vec4f({}, 1.0)", normal_value(g));
  // in_binrm and in_tangent exist only because emit_binormal_tangent tested for these same source
  // numbers, so the two places have to change together.
  if (src == 2) return "vec4f(in_binrm, 1.0)";
  if (src == 3) return "vec4f(in_tangent, 1.0)";
  // Sources 4 to 11 are the vertex's texture coordinates 0 to 7.
  if (src >= 4 && src <= 11) {
    const uint32_t a = kAttrTex0 + (src - 4);
    if (!g.present(a)) {
      g.fault(kFaultMissingAttribute);
      return kZeroCoordSource;
    }
    return fmt::format("vec4f(in_tex{}_uv, 1.0, 1.0)", src - 4);
  }
  if (src == 19 || src == 20) return attr_var_name(g, kAttrColor0 + (src - 19));
  g.fault(kFaultTexGenSource);
  return kZeroCoordSource;
}

// Emits a chain of locals: tc{k} is the source, tc{k}_tmp follows the texture matrix and the
// optional normalize, and tc{k}_proj follows the post matrix and the line or point offset. Emboss
// coordinates read tc{k}_proj, so the name is used outside this function too.
void emit_matrix_coord(Generator& g, uint32_t k, const TexGen& t) {
  std::string& s = g.p.vertex_late;
  emit(s, "\n    let tc{} = {};", k, coord_source(g, t));
  // Type 10 takes x and y of the source directly, which for a colour source are red and green, and
  // uses no texture matrix.
  if (t.type == 10) {
    emit(s, "\n    var tc{0}_tmp = vec3f(tc{0}.xy, 1.0);", k);
  } else {
    if (t.type > 1) g.fault(kFaultInvalidConfig);  // read as a 2x4 matrix
    // An index carried by the vertex takes precedence over the one in the generator's state. Both
    // count rows, hence the division by 3.
    if (g.info.attribute_flags & (1u << (kAttrTex0MtxIdx + k))) {
      emit(s, "\n    var tc{0}_tmp = tc{0} * ubuf.postex_mtx[in_texmtxidx{0} / 3u];", k);
    } else if (t.matrix != kIdentityTexMatrix && t.matrix / 3 < kTexMatrixSlots) {
      emit(s, "\n    var tc{0}_tmp = tc{0} * ubuf.postex_mtx[{1}];", k, t.matrix / 3);
    } else {
      // An index past the last slot faults and is then treated like the identity.
      if (t.matrix != kIdentityTexMatrix) g.fault(kFaultTexMatrix);
      emit(s, "\n    var tc{0}_tmp = tc{0}.xyz;", k);
    }
    // All types but 0 yield two coordinates. Setting z to 1 discards the matrix's third result
    // before the normalize and post matrix steps see it.
    if (t.type != 0) emit(s, "\n    tc{}_tmp.z = 1.0;", k);
  }
  if (t.normalize) emit(s, "\n    tc{0}_tmp = normalize(tc{0}_tmp);", k);
  // A negative slot means there is no post matrix, and the value passes through unchanged.
  const int32_t slot = post_matrix_slot(t.post_matrix);
  if (post_matrix_fault(t.post_matrix)) g.fault(kFaultPostMatrix);
  if (slot < 0) emit(s, "\n    var tc{0}_proj = tc{0}_tmp;", k);
  else emit(s, "\n    var tc{0}_proj = vec4f(tc{0}_tmp, 1.0) * ubuf.postmtx[{1}];", k, slot);
  const uint8_t primitive = g.info.primitive();
  // The corner tests match those in emit_position, so the texture offset follows the quad. A point
  // spreads in x and y, a line only in y across its width. Bit k of the mask enables this per
  // coordinate.
  if (primitive == kPoints) {
    emit(s, "\n    if ((ubuf.line_texcoord_mask & {1}u) != 0u) {{\n        if ((vidx & 1u) == 1u) {{ tc{0}_proj.x += ubuf.line_tex_offset; }}"
            "\n        if (vidx >= 2u) {{ tc{0}_proj.y += ubuf.line_tex_offset; }}\n    }}",
         k, 1u << k);
  } else if (primitive != kTriangles) {
    emit(s, "\n    if ((ubuf.line_texcoord_mask & {1}u) != 0u && (vidx & 1u) == 1u) {{ tc{0}_proj.y += ubuf.line_tex_offset; }}", k,
         1u << k);
  }
  if (t.type == 0) emit(s, "\n    out.tex{0}_uvw = tc{0}_proj.xyz;", k);
  else emit(s, "\n    out.tex{0}_uv = tc{0}_proj.xy;", k);
}

void emit_emboss_coord(Generator& g, uint32_t k, const TexGen& t) {
  std::string& s = g.p.vertex_late;
  if (!emboss_source_valid(g.c, k)) {
    g.fault(kFaultEmbossSource);
    emit(s, "\n    out.tex{}_uv = vec2f(0.0);", k);
    return;
  }
  // Emboss types start at 2, so type 5 uses light 3.
  emit(s, "\n    let bump_ldir{0} = normalize(ubuf.lights[{1}].pos - mv_pos);", k, t.type - 2);
  emit(s, "\n    let bump_tan{0} = vec4f(in_tangent, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];", k);
  emit(s, "\n    let bump_bin{0} = vec4f(in_binrm, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];", k);
  // The source coordinate's tc{n}_proj must already be declared, which relies on emit_tex_coords
  // going through the coordinates in ascending order. The shift is the light direction measured
  // along tangent and binormal; these are not normalized, so their length scales it.
  emit(s, "\n    out.tex{0}_uv = tc{1}_proj.xy + vec2f(dot(bump_ldir{0}, bump_tan{0}), dot(bump_ldir{0}, bump_bin{0}));", k,
       t.emboss_source);
}

}  // namespace

std::string attr_var_name(Generator& g, uint32_t a) {
  const bool present = g.present(a);
  if (a == kAttrPosNrmMtxIdx) return present ? "in_pnmtxidx" : "imm.current_pnmtx";
  // Attribute 1 is named in_texmtxidx0, which is how emit_matrix_coord refers to coordinate 0's
  // matrix index. Presence is not checked here, so the caller must do that.
  if (a < kAttrPosition) return fmt::format("in_texmtxidx{}", a - 1);
  if (a == kAttrPosition) return "in_pos";
  if (a == kAttrNormal) return present ? "in_nrm" : kDefaultNormal;
  if (a == kAttrColor0 || a == kAttrColor1) return present ? fmt::format("in_clr{}", a - kAttrColor0) : kZeroColor;
  return fmt::format("in_tex{}_uv", a - kAttrTex0);
}

// The order matters, because each step emits code that reads names declared by the one before:
// loads first, then the position, then the normal.
void emit_vertex_inputs(Generator& g) {
  emit_attribute_loads(g);
  emit_binormal_tangent(g);
  emit_position(g);
  if (g.normal_location >= 0 && g.present(kAttrNormal)) {
    // The flag has to be set before emit_normal runs, as that writes the output only when it is
    // set. Outputs take their numbers from the shared next_location counter.
    g.normal_output = true;
    emit(g.p.vertex_outputs, "\n    @location({}) mv_nrm: vec3f,", g.next_location++);
  }
  emit_normal(g);
}

void emit_color_channels(Generator& g) {
  for (uint32_t n = 0; n < 2; ++n) {
    if (!(g.info.color_channels_used & (1u << n))) continue;
    emit(g.p.vertex_outputs, "\n    @location({}) cc{}: vec4f,", g.next_location++, n);
    // The colour part assigns the whole vector and the alpha part then replaces only .a. In the
    // opposite order the alpha result would be lost.
    emit_channel_part(g, n, false);
    emit_channel_part(g, n, true);
    emit(g.p.fragment_early, "\n    var rast{0} = in.cc{0};", n);
  }
}

void emit_tex_coords(Generator& g) {
  for (uint32_t k = 0; k < kTexGenCount; ++k) {
    if (!g.uses_coord(k)) continue;
    const TexGen& t = g.c.tex_gens[k];
    const bool projective = t.type == 0;
    emit(g.p.vertex_outputs, fmt::runtime(projective ? "\n    @location({}) tex{}_uvw: vec3f," : "\n    @location({}) tex{}_uv: vec2f,"),
         g.next_location++, k);
    if (is_emboss(t)) emit_emboss_coord(g, k, t);
    else emit_matrix_coord(g, k, t);
    // The divide is done per fragment, after interpolation. Dividing at the vertices would bend a
    // projected texture across a triangle.
    if (projective) emit(g.p.fragment_early, "\n    var tex{0}_uv = in.tex{0}_uvw.xy / in.tex{0}_uvw.z;", k);
    else emit(g.p.fragment_early, "\n    var tex{0}_uv = in.tex{0}_uv.xy;", k);
  }
}

}  // namespace corvane::gfx::gx::detail
