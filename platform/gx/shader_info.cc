/*
 * Works out what a generated shader will read for a given ShaderConfig and how large its uniform
 * block must be. build_shader_info first walks the TEV stages that run and their indirect
 * commands, gathering bit masks of textures, coordinates, registers and constants in one
 * ShaderInfo. The emboss, lighting and post-matrix steps come after, because they look only at
 * coordinates and channels already marked. The size is summed last, since the members of the block
 * are chosen from the finished masks.
 */
#include "platform/gx/shader_info.h"

#include "platform/base/log.h"
#include "platform/gfx/pushes.h"

namespace corvane::gx {
namespace {

constexpr log::Module kLog{"corvane::gx"};
constexpr uint32_t kPostMatrixCount = 20;
constexpr uint32_t kChannelZero = 6, kChannelBump = 7, kChannelBumpNormalized = 8;

// The colour and alpha parts of each TEV register are tracked apart: a read of a part that no
// earlier stage wrote starts the register from the uniform block.
struct TevRegisters {
  // One bit per register. A stage's reads are noted before its writes to the same part, so a stage
  // that reads and overwrites a register still loads the old value.
  uint32_t color_written = 0, alpha_written = 0, loaded = 0;
  void read_color(uint32_t reg) {
    if (!(color_written & (1u << reg))) loaded |= 1u << reg;
  }
  void read_alpha(uint32_t reg) {
    if (!(alpha_written & (1u << reg))) loaded |= 1u << reg;
  }
};

bool has_lighting_channel(uint32_t channel) { return channel != kNone && channel < kChannelZero; }

// A stage reading its texture. A map without a coordinate comes only from a damaged record (the
// TEV order register sets both); it samples at the origin, and no bit outside the masks is set.
void note_texture(ShaderInfo& info, const TevStage& s) {
  if (s.tex_map >= kTextureMapCount) return;
  info.samplers_used |= 1u << s.tex_map;
  if (s.tex_coord < kTexGenCount) info.tex_coords_used |= 1u << s.tex_coord;
}

void note_color_input(ShaderInfo& info, TevRegisters& regs, const TevStage& s, uint32_t arg) {
  if (arg < 8) {
    // Even arguments name a register's colour, odd ones its alpha: CPREV APREV C0 A0 ...
    if (arg & 1) regs.read_alpha(arg / 2);
    else regs.read_color(arg / 2);
  } else if (arg == 8 || arg == 9) {
    note_texture(info, s);
  } else if (arg == 10 || arg == 11) {
    if (has_lighting_channel(s.channel)) info.color_channels_used |= 1u << (s.channel & 1);
  } else if (arg == 14) {
    // The selector modulo 4 is the constant's number: 13 and 17 both name constant 1. Selectors
    // below 12 use no constant colour.
    if (s.konst_color_sel >= 12 && s.konst_color_sel <= 31) info.konst_colors_used |= 1u << (s.konst_color_sel % 4);
  }
}

void note_alpha_input(ShaderInfo& info, TevRegisters& regs, const TevStage& s, uint32_t arg) {
  if (arg < 4) {
    // Alpha arguments number the registers directly, unlike the colour arguments, which take two
    // per register.
    regs.read_alpha(arg);
  } else if (arg == 4) {
    note_texture(info, s);
  } else if (arg == 5) {
    if (has_lighting_channel(s.channel)) info.color_channels_used |= 1u << (s.channel & 1);
  } else if (arg == 6) {
    if (s.konst_alpha_sel >= 16 && s.konst_alpha_sel <= 31) info.konst_colors_used |= 1u << (s.konst_alpha_sel % 4);
  }
}

void note_stages(ShaderInfo& info, const ShaderConfig& c) {
  TevRegisters regs;
  for (uint32_t i = 0; i < tev_stages_run(c); ++i) {
    const TevStage& s = c.tev_stages[i];
    for (uint32_t arg : {s.color_a, s.color_b, s.color_c, s.color_d}) note_color_input(info, regs, s, arg);
    regs.color_written |= 1u << (s.color_dest & 3);
    for (uint32_t arg : {s.alpha_a, s.alpha_b, s.alpha_c, s.alpha_d}) note_alpha_input(info, regs, s, arg);
    // An alpha-only write keeps the register's colour from the uniform block.
    const uint32_t alpha_bit = 1u << (s.alpha_dest & 3);
    // Relies on this stage's colour write being noted already: a stage that writes colour and
    // alpha to the same register does not load it.
    if (!(regs.color_written & alpha_bit)) regs.loaded |= alpha_bit;
    regs.alpha_written |= alpha_bit;
  }
  info.tev_regs_loaded = regs.loaded;
  info.tev_regs_written = regs.color_written | regs.alpha_written;
}

void note_indirect(ShaderInfo& info, const ShaderConfig& c) {
  for (uint32_t i = 0; i < tev_stages_run(c); ++i) {
    const TevStage& s = c.tev_stages[i];
    // The indirect command's coordinate is read even when its indirect stage does not exist (the
    // stage then samples at its own coordinate, converted to texels and back).
    const bool has_ind = s.ind_matrix != 0 || s.ind_wrap_s != 0 || s.ind_wrap_t != 0 || s.ind_add_prev == 1;
    if (has_ind) {
      if (s.tex_coord < kTexGenCount) info.tex_coords_used |= 1u << s.tex_coord;
      if (s.tex_map < kTextureMapCount && (s.ind_matrix != 0 || s.ind_add_prev == 1)) info.samplers_used |= 1u << s.tex_map;
    }
    if (s.ind_stage >= c.ind_stage_count) continue;
    if (s.ind_matrix != 0 || s.channel == kChannelBump || s.channel == kChannelBumpNormalized) {
      // The mask keeps the index inside the four stages even if ind_stage_count is larger than
      // that.
      const IndStage& ind = c.ind_stages[s.ind_stage & 3];
      info.ind_stages_used |= 1u << s.ind_stage;
      info.samplers_used |= 1u << ind.tex_map;
      info.ind_samplers_used |= 1u << ind.tex_map;
      info.tex_coords_used |= 1u << ind.tex_coord;
      const uint32_t m = s.ind_matrix;
      // Numbers 1 to 3, 5 to 7 and 9 to 11 share matrices 0 to 2, so 6 gives (6 - 1) % 4 = 1.
      // Numbers 4 and 8 name none.
      if (m >= 1 && m <= 11 && m % 4 != 0) info.ind_matrices_used |= 1u << ((m - 1) % 4);
    }
  }
}

}  // namespace

int32_t post_matrix_slot(uint32_t id) {
  if (id == kIdentityPostMatrix || post_matrix_fault(id)) return -1;
  return static_cast<int32_t>((id - kFirstPostMatrix) / 3);
}

bool post_matrix_fault(uint32_t id) {
  // The lower bound is tested first because the unsigned subtraction would wrap below it. Each
  // matrix spans three ids.
  return id != kIdentityPostMatrix && (id < kFirstPostMatrix || (id - kFirstPostMatrix) / 3 >= kPostMatrixCount);
}

bool is_emboss(const TexGen& gen) { return gen.type >= 2 && gen.type <= 9; }

bool emboss_source_valid(const ShaderConfig& config, uint32_t coord) {
  const uint32_t e = config.tex_gens[coord & 7].emboss_source;
  // The source must come earlier and not be emboss itself, so there are no chains or cycles, and
  // coordinate 0 can never be a valid emboss.
  return e < coord && !is_emboss(config.tex_gens[e]);
}

uint32_t uniform_member_size(UniformMember member) {
  switch (member) {
    case UniformMember::kProj: return 64;
    case UniformMember::kPostexMtx: return 960;
    case UniformMember::kNrmMtx: return 480;
    case UniformMember::kLights: return 640;
    case UniformMember::kPostMtx: return 960;
    case UniformMember::kFog: return 80;
    case UniformMember::kTexcoordScale: return 128;
    case UniformMember::kIndMtx: return 96;
    default: return 16;
  }
}

ShaderInfo build_shader_info(const ShaderConfig& c) {
  ShaderInfo info;
  info.flags = static_cast<uint8_t>(c.primitive() << 2);
  for (uint32_t a = 0; a < kAttributeCount; ++a) {
    const uint32_t type = c.attributes[a].type;
    // The first nine attributes are flagged for any type from 1 to 3, later ones only when indexed
    // (2 or 3).
    const bool flagged = a == 0 ? type >= 1 && type <= 3 : (a < 9 && type == 1) || type == 2 || type == 3;
    if (flagged) info.attribute_flags |= 1u << a;
  }
  note_stages(info, c);
  note_indirect(info, c);
  // One pass is enough, since a source added here is never an emboss generator that would need its
  // own source.
  for (uint32_t k = 0; k < kTexGenCount; ++k) {
    if (!(info.tex_coords_used & (1u << k)) || !is_emboss(c.tex_gens[k]) || !emboss_source_valid(c, k)) continue;
    info.tex_coords_used |= 1u << c.tex_gens[k].emboss_source;
    info.flags |= ShaderInfo::kUsesLights;
  }
  for (uint32_t n = 0; n < 2; ++n) {
    if (!(info.color_channels_used & (1u << n))) continue;
    const ColorChannel& color = c.channels[n];
    const ColorChannel& alpha = c.channels[n + 2];
    if (color.lighting || alpha.lighting) info.flags |= ShaderInfo::kUsesLights;
    // Four bits per channel, set where a colour comes from a register. Ambient matters only with
    // lighting on, material in either case. A lit colour with both from registers and an unlit
    // vertex alpha give 3.
    uint32_t bits = 0;
    if (color.lighting && color.ambient_source == 0) bits |= 1;
    if (color.material_source == 0) bits |= 2;
    if (alpha.lighting && alpha.ambient_source == 0) bits |= 4;
    if (alpha.material_source == 0) bits |= 8;
    info.channel_uniforms |= static_cast<uint8_t>(bits << (4 * n));
  }
  // Runs after the emboss pass so that the sources' post matrices are counted too.
  for (uint32_t k = 0; k < kTexGenCount; ++k) {
    if (!(info.tex_coords_used & (1u << k))) continue;
    const int32_t slot = post_matrix_slot(c.tex_gens[k].post_matrix);
    if (slot >= 0) info.post_matrices_used |= 1u << slot;
  }
  // Function 0 is no fog, with or without the orthographic flag (bit 3).
  if ((c.fog_type & 7) != 0) info.flags |= ShaderInfo::kUsesFog;

  uint32_t size = 0;
  for_each_uniform_member(info, [&](UniformMember m, uint32_t) { size += uniform_member_size(m); });
  info.uniform_size = static_cast<uint32_t>(gfx::align_uniform(size));
  if (info.uniform_size > kMaxUniformSize)
    log::fatal(kLog, "Uniform size exceeds maximum: {} > {}", info.uniform_size, kMaxUniformSize);
  return info;
}

}  // namespace corvane::gx
