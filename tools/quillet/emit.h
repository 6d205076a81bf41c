// C++ emission of planned chunks and loop kernels. The emitted code includes
// "runtime/cpu/translated_code.h" (the inline memory paths and the state accessor) and calls the
// runtime's support functions by name. Pure functions: text in, text out.
#pragma once
#include <string>

#include "tools/quillet/analyze.h"

namespace quillet {

// The translation of one chunk and its kernels, as one self-contained C++ source.
std::string emit_chunk_source(const ChunkPlan& plan);

}  // namespace quillet
