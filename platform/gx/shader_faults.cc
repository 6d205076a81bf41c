/*
 * Turns shader fault bits into warnings, one log line per kind for each ShaderWarnings object.
 * report merges the incoming bits into a shared atomic mask and passes only the newly set ones,
 * one at a time, to shader_fault_text.
 */
#include "platform/gx/shader_faults.h"

#include "platform/base/log.h"

namespace corvane::gfx::gx {
namespace {

constexpr log::Module kLog{"corvane::gfx::gx"};

}  // namespace

// Expects exactly one bit: zero or a combination such as 3 gets the default text. A new fault
// needs a case here and a higher kFaultKinds, or report never reaches its bit.
const char* shader_fault_text(uint32_t fault) {
  switch (fault) {
    case kFaultTexGenSource: return "unhandled texgen source: coordinate (0, 0) used";
    case kFaultMissingAttribute: return "a position or texture coordinate is read but absent from the vertex: zero used";
    case kFaultFogType: return "fog function 1 or 3: drawn without fog";
    case kFaultKonstColor: return "konst colour selection 8-11: zero used";
    case kFaultKonstAlpha: return "konst alpha selection 8-15: zero used";
    case kFaultIndirectScale: return "indirect scale 9-15: unscaled";
    case kFaultIndirectWrap: return "indirect wrap 7: not wrapped";
    case kFaultAlphaChannelCompare: return "alpha compare operation 8-13: the stage's colour inputs are compared";
    case kFaultEmbossSource: return "emboss source not below its coordinate: coordinate (0, 0) used";
    case kFaultPostMatrix: return "post-transform matrix 124, 126 or 127: identity used";
    case kFaultTexMatrix: return "texture matrix 61-63: identity used";
    case kFaultComponentType: return "vertex component type or colour format without a meaning: zero used";
    case kFaultBinormalTangent: return "binormal or tangent read without an NBT normal: zero used";
    case kFaultDiffuseFunction: return "diffuse function 3: clamped diffuse used";
    case kFaultInvalidConfig: return "pipeline configuration holds values no register produces: defaults used";
    default: return "unknown shader fault";
  }
}

void ShaderWarnings::report(uint32_t faults) {
  // fetch_or returns the mask from before the merge, so of two threads reporting the same bit only
  // one sees it as fresh. With 0b0011 already warned and 0b0110 reported, fresh is 0b0100.
  const uint32_t fresh = faults & ~warned_.fetch_or(faults, std::memory_order_relaxed);
  for (uint32_t bit = 0; bit < kFaultKinds; ++bit)
    if (fresh & (1u << bit)) log::warn(kLog, "GX shader: {}", shader_fault_text(1u << bit));
}

}  // namespace corvane::gfx::gx
