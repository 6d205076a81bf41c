// Creation of the shared textures of the platform layer (`corvane::gfx::TextureRef`): static
// textures filled from GX data, palette textures, and the render targets of EFB copies and
// conversions; their upload level by level through the frame's texture-upload range; and the
// sampler a bound texture map asks for.
//
// Threads: any thread may create textures (the device serialises); the uploads need an active
// frame and the recording thread (pushes.h). Without a device (tests) the records are filled
// but hold no GPU objects, and uploads are dropped by the frame.
// Failure: sizes above kMaxTextureSide or an unsupported format give an empty TextureRef
// (logged); WebGPU creation errors reach the device's error callback.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/gfx/records.h"
#include "platform/webgpu/webgpu.h"

namespace corvane::gfx {

// The caller does not state the data's size; it is never compared with what the texture uses.
inline constexpr size_t kUnstatedSize = 0xFFFFFFFFu;

struct TextureData {
  const uint8_t* bytes = nullptr;
  size_t size = kUnstatedSize;
};

TextureRef make_static_texture(uint32_t width, uint32_t height, uint32_t mip_count, uint32_t gx_format,
                               std::string_view label);
TextureRef make_resolve_texture(uint32_t width, uint32_t height, uint32_t gx_format, std::string_view label);
TextureRef make_target_texture(uint32_t width, uint32_t height, uint32_t gx_format, std::string_view label);
// A sampled texture in a WebGPU format of its own (replacement images): no GX format, so
// `write_texture` uploads its bytes unconverted.
TextureRef make_image_texture(uint32_t width, uint32_t height, uint32_t mip_count, uint32_t webgpu_format,
                              std::string_view label);

// Creates and uploads all levels. With `is_tlut`, width is the entry count and `gx_format` the
// palette's layout (tlut_texture_format). Needs an active frame.
TextureRef new_static_texture_2d(uint32_t width, uint32_t height, uint32_t mip_count, uint32_t gx_format,
                                 TextureData data, bool is_tlut, std::string_view label);
// Converts (unless the texture's GX format is kNoTexFormat) and uploads all levels.
void write_texture(const TextureRef& texture, TextureData data);

// The sampling view of a texture made by `make_static_texture` and the others: all levels (an
// undefined count for render targets), one layer, and for the linear one- and two-channel
// formats (GX_TF_R8_PC, GX_TF_RG8_PC) on a device with component swizzle a swizzle chained on,
// so that they sample like their RGBA8 expansion (R8: every channel red; RG8: colour red, alpha
// green). Without the feature those formats are stored as RGBA8 and need none. The descriptor's
// chain points into the record: keep it in place while the view is created.
struct StaticViewDescription {
  WGPUTextureViewDescriptor view{};
  WGPUTextureComponentSwizzleDescriptor swizzle{};
  bool swizzled = false;
};
void describe_static_view(StaticViewDescription& out, uint32_t format, uint32_t gx_format, uint32_t mip_count,
                          bool render_target, bool device_swizzles);

// The sampler descriptor of a map from its two texture mode words. The label is static.
WGPUSamplerDescriptor make_sampler(const TextureRefData* texture, uint32_t mode0, uint32_t mode1);

// The filter number of the 3-bit minification field: 0 nearest, 1 linear (no mipmaps); 2, 3
// nearest, linear with nearest mipmaps; 4, 5 nearest, linear with linear mipmaps. Bit 2 of the
// field selects linear minification, bits 0-1 the mipmap filter (0 none, 1 nearest, 2 linear,
// 3 none).
uint32_t min_filter_number(uint32_t field);

}  // namespace corvane::gfx
