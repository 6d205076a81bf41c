// Internal to the WGSL generator: the twelve pieces of the shader template and the state one
// generation carries through the vertex, texture and fragment parts. One Generator per call.
#pragma once
#include <fmt/format.h>

#include <iterator>
#include <string>

#include "platform/gx/shader_gen.h"
#include "platform/gx/shader_info.h"

namespace corvane::gfx::gx::detail {

using corvane::gx::AttributeEntry;
using corvane::gx::ShaderConfig;
using corvane::gx::ShaderInfo;
using corvane::gx::TevStage;

struct Pieces {
  std::string uniforms;        // {0} optional members of Uniform
  std::string bindings;        // {1} texture bindings
  std::string vertex_outputs;  // {2}
  std::string vertex_params;   // {3}
  std::string vertex_late;     // {4} lighting, texture coordinates
  std::string fragment_late;   // {5} TEV, fog, final wrap, alpha test, alpha override
  std::string fragment_early;  // {6} registers, rasterised colours, coordinates, sampling
  std::string vertex_early;    // {7} vertex index, attributes, position, normal
  std::string structs;         // {8}
  std::string output_struct;   // {9}
  std::string output_type;     // {10}
  std::string fragment_return;  // {11}
};

struct Generator {
  Generator(const ShaderConfig& config, uint8_t option, int32_t normal_location, PerDrawBlock block)
      : c(config), info(corvane::gx::build_shader_info(config)), option(option), normal_location(normal_location),
        block(block) {}

  const ShaderConfig& c;
  ShaderInfo info;
  uint8_t option;
  int32_t normal_location;
  PerDrawBlock block;
  Pieces p;
  uint32_t faults = 0;
  uint32_t next_location = 0;
  bool normal_output = false;

  const AttributeEntry& attr(uint32_t a) const { return c.attributes[a]; }
  bool present(uint32_t a) const { return c.attributes[a].type != 0; }
  bool uses_coord(uint32_t k) const { return info.tex_coords_used & (1u << k); }
  // The vertex index that attributes other than position and matrix index are read at.
  const char* vertex_index() const { return info.primitive() == corvane::gx::kTriangles ? "vidx" : "in_vidx"; }
  void fault(uint32_t f) { faults |= f; }
};

template <typename... Args>
void emit(std::string& to, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(to), format, std::forward<Args>(args)...);
}

// wgsl_vertex.cc
void emit_vertex_inputs(Generator& g);   // {7}: index set-up, attributes, binormal/tangent, position, normal
void emit_color_channels(Generator& g);  // {2} {4} {6}
void emit_tex_coords(Generator& g);      // {2} {4} {6}
std::string attr_var_name(Generator& g, uint32_t a);
// wgsl_texture.cc
void emit_texture_sampling(Generator& g);  // {6}: indirect stages, per-stage samples
std::string bump_alpha(Generator& g, uint32_t stage);
// wgsl_fragment.cc
void emit_tev_stages(Generator& g);       // {5}: stages and the copy into prev
void emit_tev_registers(Generator& g);    // {6}: prev and the registers
void emit_fog(Generator& g);              // {5}
void emit_fragment_tail(Generator& g);    // {5} final wrap, alpha test, alpha override; {9} {10} {11}
// wgsl_library.cc
std::string uniform_member_declaration(corvane::gx::UniformMember member, uint32_t index);
std::string assemble(const Generator& g);

}  // namespace corvane::gfx::gx::detail
