// Palette conversion on the GPU: a colour-indexed texture whose indices sit in an EFB copy
// texture is turned into colours by one covering triangle per request; each texel becomes the
// palette entry its index selects, and an index beyond the palette gives transparent black (as
// the CPU path does). Variants: 0 integer indices (R16Sint), 1 indices stored as k/255, 2 as
// k/15 (the 4-bit copies).
// initialize/shutdown: main thread while the render worker is idle; convert: render worker.
#pragma once
#include <cstdint>

#include "platform/gfx/records.h"

namespace corvane::gfx::tex_palette_conv {

enum Variant : uint8_t { kDirect = 0, kFromFloat8 = 1, kFromFloat4 = 2 };

void initialize();
void shutdown();
// An invalid variant is a programming error (fatal).
void convert(WGPUCommandEncoder encoder, const PaletteConversion& request);

}  // namespace corvane::gfx::tex_palette_conv
