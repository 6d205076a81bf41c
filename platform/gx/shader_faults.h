// Game register values that a GX shader cannot express as the configuration states them. The
// generator never stops on them: each falls back to a defined value (noted per fault below), the
// WGSL stays valid, and the fault is reported in the generated shader's fault bits. The owner of
// shader creation keeps one ShaderWarnings and passes every result's bits to it, which logs each
// kind of fault once per run.
#pragma once
#include <atomic>
#include <cstdint>

namespace corvane::gfx::gx {

enum ShaderFault : uint32_t {
  kFaultTexGenSource = 1u << 0,       // texgen source 12-18 or above 20: coordinate (0, 0, 1, 1)
  kFaultMissingAttribute = 1u << 1,   // position or a texture coordinate read but absent: zero
  kFaultFogType = 1u << 2,            // fog function 1 or 3: no fog
  kFaultKonstColor = 1u << 3,         // konst colour selection 8-11: zero
  kFaultKonstAlpha = 1u << 4,         // konst alpha selection 8-15: zero
  kFaultIndirectScale = 1u << 5,      // indirect scale 9-15: no scaling
  kFaultIndirectWrap = 1u << 6,       // indirect wrap 7: no wrap
  kFaultAlphaChannelCompare = 1u << 7,  // alpha compare op 8-13: compares the stage's colour inputs
  kFaultEmbossSource = 1u << 8,       // emboss source not below its coordinate: coordinate zero
  kFaultPostMatrix = 1u << 9,         // post-transform matrix id 124, 126 or 127: identity
  kFaultTexMatrix = 1u << 10,         // texture matrix id 61-63: identity
  kFaultComponentType = 1u << 11,     // vertex component type or colour format without a meaning: zero
  kFaultBinormalTangent = 1u << 12,   // binormal or tangent read without an NBT normal: zero
  kFaultDiffuseFunction = 1u << 13,   // diffuse function 3: clamped
  kFaultInvalidConfig = 1u << 14,     // a value no register write produces (damaged cache row): default
};
constexpr uint32_t kFaultKinds = 15;

// The log line of one fault kind (a single bit).
const char* shader_fault_text(uint32_t fault);

// Logs each fault kind the first time it is reported. Any thread.
class ShaderWarnings {
 public:
  void report(uint32_t faults);
  uint32_t reported() const { return warned_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> warned_{0};
};

}  // namespace corvane::gfx::gx
