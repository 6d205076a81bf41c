// A corpus of GX states that together reach every branch of shader generation: every vertex
// format (attribute, component type, count, direct and indexed), every primitive, the lighting
// modes, every texgen type and source, 1 and 16 TEV stages with every input, operation, bias,
// scale, konst selection and swap, every alpha-compare function and logic operation, every fog
// type, indirect stages with every format, bias, matrix, wrap and scale, and each register value
// the generator falls back on. Each entry is a state change on a small base state and a draw
// opcode; `corpus_configs` turns them into pipeline configurations through the real population.
// Single-threaded test support.
#pragma once
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gx/pipeline_config.h"
#include "platform/gx/stream_format.h"

namespace corvane::gx::testing {

// Input selectors of the TEV colour and alpha combiners. The two have separate numberings, so the
// rasterised input is 10 for colour but 5 for alpha, and zero is 15 or 7; a selector of one kind
// must not be used for the other.
constexpr uint32_t kRasc = 10, kRasa = 5, kTexc = 8, kTexa = 4, kCprev = 0, kZeroColor = 15, kZeroAlpha = 7;
constexpr uint32_t kColor0A0 = 4;

// Position xyz f32 and colour 0 RGBA8, direct; one stage passing the rasterised colour; one
// unlit channel from the vertex colour.
inline std::unique_ptr<GxState> base_state() {
  auto s = std::make_unique<GxState>();
  s->vcd[kAttrPosition] = 1;
  // The first two values are the count selector and the component type: 1 is xyz and 4 is f32
  // here. For a colour, as two lines down, the same positions are read with the colour numbering,
  // where 5 is RGBA8.
  s->vat[0][kAttrPosition] = {1, 4, 0};
  s->vcd[kAttrColor0] = 1;
  s->vat[0][kAttrColor0] = {1, 5, 0};
  s->num_tev_stages = 1;
  s->num_chans = 1;
  TevStage& t = s->tev_stages[0];
  t.color_d = kRasc;
  t.alpha_d = kRasa;
  t.channel = kColor0A0;
  // Entries 0 and 1 are the colour halves of the two channels, 2 and 3 the alpha halves. Setting 0
  // and 2 therefore completes the single channel that num_chans announces.
  s->channels[0].material_source = 1;
  s->channels[2].material_source = 1;
  return s;
}

// The name carries the parameters of the case, so an entry can be told apart without reading its
// configuration.
struct CorpusEntry {
  std::string name;
  PipelineConfig config;
};

// A texture stage on `map` at `coord` from texgen `coord` (2x4 matrix of the texture coordinate
// attribute 0, which it adds when absent).
inline void add_texture_stage(GxState& s, uint32_t stage, uint32_t coord, uint32_t map) {
  // An attribute that is already enabled keeps its format. The texture coordinate cases depend on
  // this: they set their own type and format before calling here.
  if (!s.vcd[kAttrTex0]) {
    s.vcd[kAttrTex0] = 1;
    s.vat[0][kAttrTex0] = {1, 4, 0};
  }
  // Raises the count and never lowers it: coordinate 3 makes it at least 4, and the texgens below
  // keep what the state holds. num_tev_stages is not touched, so a caller that adds a stage above
  // 0 has to set it.
  s.num_tex_gens = static_cast<uint8_t>(std::max<uint32_t>(s.num_tex_gens, coord + 1));
  // Type and source are overwritten on each call, so a caller's own choice for this coordinate has
  // to come after the last call that names it.
  s.tex_gens[coord].type = 1;
  s.tex_gens[coord].source = 4;
  TevStage& t = s.tev_stages[stage];
  t.tex_coord = coord;
  t.tex_map = map;
  // With a and d zero, the combiner's d + (1 - c) * a + c * b comes down to b * c, texture times
  // rasterised colour. The next line does the same for alpha.
  t.color_a = kZeroColor, t.color_b = kTexc, t.color_c = kRasc, t.color_d = kZeroColor;
  t.alpha_a = kZeroAlpha, t.alpha_b = kTexa, t.alpha_c = kRasa, t.alpha_d = kZeroAlpha;
  t.channel = kColor0A0;
}

inline std::vector<CorpusEntry> corpus_configs() {
  std::vector<CorpusEntry> out;
  // Each case starts from a fresh base state, so changes do not leak from one entry to the next.
  // The formats that cases set all go into vat[0]. Entries keep the order of these calls, which
  // `gpu_corpus_configs` relies on when it picks by position.
  auto add = [&](std::string name, const std::function<void(GxState&)>& change, uint32_t opcode = stream::kDrawTriangles) {
    auto s = base_state();
    change(*s);
    CorpusEntry e{std::move(name), {}};
    populate_pipeline_config(e.config, *s, opcode, 0);
    out.push_back(std::move(e));
  };

  // ---- Vertex formats ----
  static const char* kTypeName[3] = {"direct", "index8", "index16"};
  // Attribute types 1 to 3 are direct, 8-bit index and 16-bit index. Crossed with 5 component
  // types and 2 counts they give 30 position and 30 texture coordinate entries, and with 3 counts
  // 45 normal entries.
  for (uint32_t type = 1; type <= 3; ++type) {
    for (uint32_t comp = 0; comp <= 4; ++comp) {
      for (uint32_t count = 0; count <= 1; ++count) {
        add(fmt::format("position {} type {} count {}", kTypeName[type - 1], comp, count), [=](GxState& s) {
          s.vcd[kAttrPosition] = type;
          s.vat[0][kAttrPosition] = {count, comp, 3};
          s.arrays[kAttrPosition].stride = 12;
          // Ties the array's byte order to the index width, so both orders occur without doubling
          // the entries: 16-bit indices read little-endian arrays, the other types leave the flag
          // off.
          s.arrays[kAttrPosition].little_endian = type == 3;
        });
        add(fmt::format("texcoord {} type {} count {}", kTypeName[type - 1], comp, count), [=](GxState& s) {
          for (uint32_t k = 0; k < 8; ++k) {
            s.vcd[kAttrTex0 + k] = type;
            s.vat[0][kAttrTex0 + k] = {count, comp, 7};
          }
          add_texture_stage(s, 0, 0, 0);
          s.num_tex_gens = 8;
          for (uint32_t k = 0; k < 8; ++k) s.tex_gens[k].source = 4 + k, s.tex_gens[k].type = k & 1;
          s.num_tev_stages = 8;
          for (uint32_t k = 1; k < 8; ++k) add_texture_stage(s, k, k, k);
        });
      }
      for (uint32_t count = 0; count <= 2; ++count) {
        add(fmt::format("normal {} type {} count {}", kTypeName[type - 1], comp, count), [=](GxState& s) {
          s.vcd[kAttrNormal] = type;
          s.vat[0][kAttrNormal] = {count, comp, 6};
          s.arrays[kAttrNormal].stride = 18;
          // Emboss and binormal/tangent sources read the other two vectors.
          add_texture_stage(s, 0, 1, 0);
          s.num_tex_gens = 4;
          s.tex_gens[0].source = 2;
          // The last value is the emboss source. It names texgen 0, which lies below this one; the
          // fallback case further down breaks that rule.
          s.tex_gens[1] = {2, 4, 60, 125, 0, 0};
          s.tex_gens[2].source = 3;
          s.tex_gens[3].source = 1;
          s.num_tev_stages = 3;
          add_texture_stage(s, 1, 2, 1);
          add_texture_stage(s, 2, 3, 2);
          s.tev_stages[0].tex_coord = 1;
        });
      }
    }
    for (uint32_t format = 0; format <= 5; ++format) {
      add(fmt::format("colours {} format {}", kTypeName[type - 1], format), [=](GxState& s) {
        // Both colour attributes share one format per entry. The stage selects channel 5 and
        // channels[1] takes its material from the vertex, since the base state sets up only
        // channel 0.
        for (uint32_t a : {kAttrColor0, kAttrColor1}) {
          s.vcd[a] = type;
          s.vat[0][a] = {1, format, 0};
          s.arrays[a].stride = 4;
        }
        s.num_chans = 2;
        s.tev_stages[0].channel = 5;
        s.channels[1].material_source = 1;
      });
    }
  }
  add("matrix indices", [](GxState& s) {
    // Attributes 0 to 8 are the per-vertex matrix indices, one for position and one for each of
    // eight texture coordinates. They come before the position attribute.
    for (uint32_t a = 0; a <= 8; ++a) s.vcd[a] = 1;
    add_texture_stage(s, 0, 0, 0);
    s.tex_gens[0].type = 0;
  });

  // ---- Primitives ----
  for (uint32_t op : {stream::kDrawQuads, stream::kDrawTriangleStrip, stream::kDrawTriangleFan, stream::kDrawLines,
                      stream::kDrawLineStrip, stream::kDrawPoints}) {
    // Passes its own opcode; the remaining cases use the default, triangles, which is why that
    // primitive is not in this list.
    add(fmt::format("primitive {:#x}", op), [](GxState& s) { add_texture_stage(s, 0, 0, 0); }, op);
    add(fmt::format("primitive {:#x} with matrix index", op), [](GxState& s) {
      s.vcd[kAttrPosNrmMtxIdx] = 1;
      add_texture_stage(s, 0, 0, 0);
      s.tex_gens[0].type = 0;
    }, op);
  }

  // ---- Lighting ----
  for (uint32_t mat = 0; mat <= 1; ++mat)
    for (uint32_t amb = 0; amb <= 1; ++amb)
      for (uint32_t diffuse = 0; diffuse <= 2; ++diffuse)
        for (uint32_t atten = 0; atten <= 2; ++atten)
          add(fmt::format("lighting mat {} amb {} diffuse {} attenuation {}", mat, amb, diffuse, atten), [=](GxState& s) {
            // The base state has no normal, so the lit cases add one. Colour and alpha of channel
            // 0 get the same setup; 2 x 2 x 3 x 3 choices make 36 entries. Diffuse value 3 is left
            // to a fallback case.
            s.vcd[kAttrNormal] = 1;
            s.vat[0][kAttrNormal] = {0, 4, 0};
            for (uint32_t ch : {0u, 2u}) s.channels[ch] = {mat, amb, diffuse, atten, 1};
          });
  add("lighting alpha only, channel 1, no normal", [](GxState& s) {
    s.num_chans = 2;
    s.tev_stages[0].channel = 5;
    // Lights only the alpha half of channel 1, in a state whose vertices have no normal.
    s.channels[3] = {0, 0, 2, 1, 1};
  });
  add("colour without its attribute", [](GxState& s) {
    s.vcd[kAttrColor0] = 0;
    // Material and ambient both ask for the vertex colour that the line above has just removed.
    s.channels[0] = {1, 1, 1, 0, 1};
  });

  // ---- Texture coordinate generation ----
  for (uint32_t type = 0; type <= 10; ++type) {
    add(fmt::format("texgen type {}", type), [=](GxState& s) {
      s.vcd[kAttrNormal] = 1;
      s.vat[0][kAttrNormal] = {1, 4, 0};  // NBT
      // Uses coordinate 1 so that texgen 0 exists below it as the emboss source. The type under
      // test is assigned after the call, which would otherwise reset it to 1.
      add_texture_stage(s, 0, 1, 0);
      s.num_tex_gens = 2;
      s.tex_gens[1].type = type;
      s.tex_gens[1].emboss_source = 0;
    });
  }
  for (uint32_t source : {0u, 1u, 4u, 5u, 11u, 19u, 20u}) {
    add(fmt::format("texgen source {}", source), [=](GxState& s) {
      // Source 4 + k reads texture coordinate k, so sources 5 and 11 need attributes 1 and 7,
      // enabled here.
      s.vcd[kAttrTex0 + 1] = 1;
      s.vat[0][kAttrTex0 + 1] = {1, 4, 0};
      s.vcd[kAttrTex0 + 7] = 1;
      add_texture_stage(s, 0, 0, 0);
      // Replaces the helper's setup whole. The post matrix works out at 64 + 57 = 121, below the
      // 124, 126 and 127 that the fallback case uses.
      s.tex_gens[0] = {0, source, 30, 64 + 3 * 19, 1, 0};
    });
  }
  add("per-vertex texture matrix and post matrices", [](GxState& s) {
    // The index attribute has to belong to the same coordinate as the texgen, 3 in both places.
    s.vcd[kAttrTex0MtxIdx + 3] = 1;
    add_texture_stage(s, 0, 3, 0);
    s.tex_gens[3].post_matrix = 64;
    s.tex_gens[3].normalize = 1;
  });

  // ---- TEV ----
  add("16 stages, every input, operation and konst selection", [](GxState& s) {
    s.num_tev_stages = 16;
    s.num_chans = 2;
    s.vcd[kAttrColor1] = 1;
    s.vat[0][kAttrColor1] = {1, 5, 0};
    for (uint32_t i = 0; i < 16; ++i) {
      // The offset of 3 keeps map and coordinate different in each stage: stage 6 samples map 1 at
      // coordinate 6.
      add_texture_stage(s, i, i % 8, (i + 3) % 8);
      TevStage& t = s.tev_stages[i];
      // Over the 16 stages each of a, b, c and d runs through all 16 colour selectors, and the
      // offsets keep the four different within a stage: stage 3 has 3, 8, 12 and 0. Alpha has 8
      // selectors, so each input meets them twice.
      t.color_a = i, t.color_b = (i + 5) % 16, t.color_c = (i + 9) % 16, t.color_d = (i + 13) % 16;
      t.alpha_a = i % 8, t.alpha_b = (i + 3) % 8, t.alpha_c = (i + 5) % 8, t.alpha_d = (i + 6) % 8;
      static const uint32_t kOps[16] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 14, 15, 0, 1};
      t.color_op = kOps[i];
      // Alpha reads the table eight stages ahead, with 8 to 13 replaced by 14: stage 10 looks up 8
      // and gets 14. Alpha operations 8 to 13 occur in the compare cases below, where colour has
      // the same operation.
      t.alpha_op = kOps[(i + 8) % 16] >= 8 && kOps[(i + 8) % 16] <= 13 ? 14 : kOps[(i + 8) % 16];
      // Bias and scale vary only with operations 0 and 1, add and subtract; under a compare
      // operation they keep their defaults.
      if (t.color_op < 2) t.color_bias = i % 3, t.color_scale = i % 4;
      if (t.alpha_op < 2) t.alpha_bias = (i + 1) % 3, t.alpha_scale = (i + 2) % 4;
      // Colour clamp changes with each stage and alpha clamp with every second one, so four stages
      // in a row cover all four combinations.
      t.color_clamp = i % 2, t.alpha_clamp = (i / 2) % 2;
      t.color_dest = static_cast<int32_t>(i % 4), t.alpha_dest = static_cast<int32_t>((i + 1) % 4);
      // Colour selections 8 to 11 and alpha selections 8 to 15 are left out of these tables; they
      // have a fallback case of their own.
      static const uint32_t kKc[16] = {0, 1, 7, 12, 13, 14, 15, 16, 19, 20, 23, 24, 27, 28, 31, 3};
      static const uint32_t kKa[16] = {0, 1, 4, 7, 16, 17, 18, 19, 20, 23, 24, 27, 28, 29, 30, 31};
      t.konst_color_sel = kKc[i], t.konst_alpha_sel = kKa[i];
      t.channel = i % 3 == 0 ? 5 : i % 3 == 1 ? 4 : 6;
      t.ras_swap = i % 4, t.tex_swap = (i + 1) % 4;
    }
    // A reversed component order, which stage 0 reads as its texture swap and stage 1 as its
    // raster swap.
    s.swap_table[1] = {3, 2, 1, 0};
  });
  for (uint32_t arg = 0; arg < 16; ++arg)
    add(fmt::format("colour input {} unclamped", arg), [=](GxState& s) {
      add_texture_stage(s, 0, 0, 0);
      s.num_tev_stages = 2;
      // Stage 0 writes unclamped to destination 1 so that stage 1 can meet values outside the
      // clamped range. Stage 1 then takes the same selector for all four inputs.
      s.tev_stages[0].color_clamp = 0;
      s.tev_stages[0].color_dest = 1;
      TevStage& t = s.tev_stages[1];
      t.color_a = arg, t.color_b = arg, t.color_c = arg, t.color_d = arg;
      t.alpha_a = arg % 8, t.alpha_b = arg % 8, t.alpha_c = arg % 8, t.alpha_d = arg % 8;
      t.tex_map = 0, t.tex_coord = 0, t.channel = arg % 2 ? 7 : 8;
      t.konst_color_sel = 14, t.konst_alpha_sel = 30;
      t.color_clamp = 0, t.alpha_clamp = arg % 2;
    });
  for (uint32_t op = 8; op <= 15; ++op)
    add(fmt::format("alpha compare operation {}", op), [=](GxState& s) { s.tev_stages[0].alpha_op = op, s.tev_stages[0].color_op = op; });

  // ---- Alpha test ----
  for (uint32_t comp = 0; comp <= 7; ++comp)
    for (uint32_t op = 0; op <= 3; ++op)
      for (uint32_t ref : {0u, 128u, 255u})
        add(fmt::format("alpha test {} op {} ref {}", comp, op, ref), [=](GxState& s) {
          // Derives the second comparison from the first, so the two differ without more loops:
          // comparison 6 with reference 0 is paired with comparison 1 and reference 255.
          s.alpha_compare = {comp, ref, op, (comp + 3) % 8, 255 - ref};
        });

  // ---- Fog ----
  for (uint32_t type = 0; type < 16; ++type)
    for (uint8_t range = 0; range <= 1; ++range)
      add(fmt::format("fog type {} range {}", type, range), [=](GxState& s) { s.fog_type = type, s.fog_range_enable = range; });

  // ---- Indirect texturing ----
  for (uint32_t format = 0; format <= 3; ++format)
    for (uint32_t matrix = 0; matrix <= 15; ++matrix)
      add(fmt::format("indirect format {} matrix {}", format, matrix), [=](GxState& s) {
        add_texture_stage(s, 0, 0, 0);
        add_texture_stage(s, 1, 1, 1);
        s.num_tev_stages = 3;
        add_texture_stage(s, 2, 1, 2);
        s.num_ind_stages = 2;
        // The remainder by 9 keeps both scales within 0 to 8: matrix 12 gives 3 and 7. Scales 9 to
        // 15 are in a fallback case.
        s.ind_stages[0] = {2, 3, matrix % 9, (matrix + 4) % 9};
        s.ind_stages[1] = {3, 4, 1, 2};
        TevStage& t = s.tev_stages[1];
        // One counter drives all these fields, so only format and matrix are fully crossed. Matrix
        // 10 gives indirect stage 0, bias 2, wraps 2 and 5, and alpha selection 2.
        t.ind_stage = matrix % 2, t.ind_format = format, t.ind_bias = matrix % 8, t.ind_matrix = matrix;
        t.ind_wrap_s = matrix % 8, t.ind_wrap_t = (matrix + 3) % 8, t.ind_alpha_sel = matrix % 4;
        t.channel = 7 + matrix % 2;
        // Needs the stage before it to have an indirect offset, which stage 1 was given above.
        s.tev_stages[2].ind_add_prev = 1;
        s.tev_stages[2].ind_matrix = (matrix + 1) % 16;
        s.tev_stages[2].ind_stage = 3;  // beyond the count: no offset
      });
  add("indirect wrap without matrix", [](GxState& s) {
    add_texture_stage(s, 0, 0, 0);
    s.num_ind_stages = 1;
    s.tev_stages[0].ind_wrap_s = 3;
    s.tev_stages[0].channel = 7;
    s.tev_stages[0].ind_alpha_sel = 2;
  });
  add("indirect add without a map", [](GxState& s) {
    s.num_ind_stages = 1;
    s.tev_stages[0].ind_add_prev = 1;
    s.tev_stages[0].ind_matrix = 2;
    s.tev_stages[0].tex_coord = 2;
  });

  // ---- Register values the generator falls back on ----
  add("fallback: texgen source none", [](GxState& s) {
    add_texture_stage(s, 0, 0, 0);
    s.tex_gens[0].source = 21;
  });
  add("fallback: konst 8-11 and 8-15", [](GxState& s) {
    // Inputs 14 and 6 are the konst inputs of colour and alpha. Without them the selections 9 and
    // 13 would not enter the result.
    s.tev_stages[0].color_a = 14, s.tev_stages[0].konst_color_sel = 9;
    s.tev_stages[0].alpha_a = 6, s.tev_stages[0].konst_alpha_sel = 13;
  });
  add("fallback: indirect scale 9-15 and wrap 7", [](GxState& s) {
    add_texture_stage(s, 0, 0, 0);
    s.num_ind_stages = 1;
    s.ind_stages[0] = {1, 1, 12, 15};
    s.tev_stages[0].ind_matrix = 1, s.tev_stages[0].ind_wrap_s = 7, s.tev_stages[0].ind_wrap_t = 7;
  });
  add("fallback: emboss source not below", [](GxState& s) {
    add_texture_stage(s, 0, 2, 0);
    // Texgen 2 names itself as emboss source, where a lower one is expected.
    s.tex_gens[2] = {3, 4, 60, 125, 0, 2};
  });
  add("fallback: post matrices 124, 126, 127 and texture matrix 63", [](GxState& s) {
    add_texture_stage(s, 0, 0, 0);
    add_texture_stage(s, 1, 1, 1);
    add_texture_stage(s, 2, 2, 2);
    s.num_tev_stages = 3;
    // One value per texgen, hence three stages. 125 is missing from the run because ordinary cases
    // already use it.
    s.tex_gens[0].post_matrix = 124, s.tex_gens[1].post_matrix = 126, s.tex_gens[2].post_matrix = 127;
    s.tex_gens[1].matrix = 63;
  });
  add("fallback: positions and texture coordinates absent", [](GxState& s) {
    s.vcd[kAttrPosition] = 0;
    add_texture_stage(s, 0, 0, 0);
    // Has to follow the helper, which enables the attribute whenever it is absent.
    s.vcd[kAttrTex0] = 0;
  });
  add("fallback: unknown component types", [](GxState& s) {
    // 6 and 7 lie past the types covered above, 0 to 4 for positions and 0 to 5 for colours.
    s.vat[0][kAttrPosition].comp_type = 6;
    s.vat[0][kAttrColor0].comp_type = 7;
  });
  add("fallback: diffuse function 3", [](GxState& s) {
    s.channels[0] = {0, 0, 3, 2, 1};
  });
  return out;
}

// The corpus that GPU tests create on the device: every entry, or every n-th with
// ZARN_TEST_CORPUS_STRIDE=n, the sanitizer trees' smaller workload (creating the whole corpus on
// lavapipe takes minutes there).
inline std::vector<CorpusEntry> gpu_corpus_configs() {
  std::vector<CorpusEntry> all = corpus_configs();
  const char* text = std::getenv("ZARN_TEST_CORPUS_STRIDE");
  // `atoi` gives 0 for text that is not a number, so such a setting, like 0 or a negative one,
  // falls into the next line and returns the whole corpus.
  const int stride = text ? std::atoi(text) : 1;
  if (stride <= 1) return all;
  std::vector<CorpusEntry> out;
  // Starts at entry 0: a stride of 10 over 25 entries would keep 0, 10 and 20. The choice goes by
  // position, so a case inserted in the middle changes which later ones are kept. Moving is fine
  // as `all` is dropped afterwards.
  for (size_t i = 0; i < all.size(); i += size_t(stride)) out.push_back(std::move(all[i]));
  return out;
}

}  // namespace corvane::gx::testing
