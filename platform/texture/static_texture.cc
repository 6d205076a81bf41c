/*
 * Creates WebGPU textures with their sampling views, fills them level by level, and turns texture
 * mode words into sampler descriptors. The four public creation functions only choose format,
 * level count and usage, then share one helper that checks the size and builds the record. Filling
 * converts GX data first and uploads the result, either straight after creation or later on an
 * existing record. Conversion also leaves a custom-mips flag on the record, which the sampler code
 * reads back to decide on anisotropy.
 */
#include "platform/texture/static_texture.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "platform/gfx/pushes.h"
#include "platform/gpu/context.h"
#include "platform/texture/decode.h"
#include "platform/base/game_data_log.h"

namespace corvane::gfx {
namespace {

const log::Module kLog{"corvane::gfx"};
log::GameDataLog g_bad_wrap{"invalid wrap mode {}: sampled as clamp to edge"};
log::GameDataLog g_bad_size{"{}: texture size {}x{} is not accepted; nothing is created"};

constexpr uint32_t kMirrorRepeat = 3;
// Leaves the mipmap filter unset in the descriptor when the minification filter uses no mipmaps.
constexpr uint32_t kMipmapUndefined = 0;

// Returns null only for a rejected size. Without a device, or when texture creation fails, the
// caller still gets a record with its sizes and formats but null GPU handles.
TextureRef make(uint32_t width, uint32_t height, uint32_t mip_count, uint32_t format, uint32_t gx_format,
                WGPUFlags usage, bool render_target, std::string_view label) {
  // A side equal to kMaxTextureSide still passes; zero does not.
  if (width == 0 || height == 0 || width > gx::kMaxTextureSide || height > gx::kMaxTextureSide) {
    g_bad_size.report(kLog, label, width, height);
    return nullptr;
  }
  auto t = std::make_shared<TextureRefData>();
  t->width = width;
  t->height = height;
  t->depth = 1;
  t->format = format;
  t->mip_levels = mip_count;
  t->gx_format = gx_format;
  const gpu::Context& c = gpu::context();
  if (!c.device) return t;
  // The descriptor stores only a pointer and a length, so this string must live until the create
  // call returns.
  const std::string name(label);
  WGPUTextureDescriptor td{};
  td.label = {name.data(), name.size()};
  td.usage = usage;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {width, height, 1};
  td.format = format;
  td.mipLevelCount = mip_count;
  td.sampleCount = 1;
  t->texture = Ref<WGPUTexture>::adopt(webgpu::api().DeviceCreateTexture(c.device, &td));
  if (!t->texture) return t;
  const std::string view_label = fmt::format("{} view", label);
  StaticViewDescription vd;
  // This resets the whole record, so the label has to be set after it, not before.
  describe_static_view(vd, format, gx_format, mip_count, render_target, c.component_swizzle);
  vd.view.label = {view_label.data(), view_label.size()};
  t->view = Ref<WGPUTextureView>::adopt(webgpu::api().TextureCreateView(t->texture.get(), &vd.view));
  // Both members refer to the same view; no second one is created for render targets.
  if (render_target) t->second_view = t->view;
  return t;
}

// Uploads every level of `t` from `data`; returns the bytes used.
uint64_t upload_levels(const TextureRefData& t, const TextureRef& ref, const uint8_t* data, size_t size) {
  // A format without block information uploads nothing and counts as 0 bytes used.
  const BlockInfo b = format_block_info(t.format);
  if (b.bytes == 0 || !data) return 0;
  uint64_t offset = 0;
  for (uint32_t level = 0; level < t.mip_levels; ++level) {
    // A side never drops below one texel: 8x2 at level 2 would be 2x0 and becomes 2x1.
    const uint32_t w = std::max(1u, t.width >> level), h = std::max(1u, t.height >> level);
    // Partial blocks count as whole ones. A 2x2 level with 4x4 blocks gives (2 + 3) / 4 = 1 block
    // each way.
    const uint32_t across = (w + b.width - 1) / b.width, down = (h + b.height - 1) / b.height;
    const uint32_t row_bytes = across * b.bytes;
    // Widened before multiplying, so rows times row bytes cannot wrap at 32 bits.
    const uint64_t level_bytes = uint64_t{row_bytes} * down * t.depth;
    // A source shorter than the chain uploads the levels it holds completely.
    if (size != kUnstatedSize && offset + level_bytes > size) break;
    UploadDestination dst{ref, level, {0, 0, 0}, WGPUTextureAspect_All};
    // The extent is given in whole blocks, so a 2x2 BC1 level is sent as 4x4; WebGPU wants copies
    // of compressed formats aligned to blocks.
    push_texture_upload(data + offset, row_bytes, down, dst, {across * b.width, down * b.height, t.depth});
    offset += level_bytes;
  }
  return offset;
}

}  // namespace

void describe_static_view(StaticViewDescription& out, uint32_t format, uint32_t gx_format, uint32_t mip_count,
                          bool render_target, bool device_swizzles) {
  // Clears any swizzle chain and label left from an earlier use; the early return below relies on
  // this for a null chain and swizzled = false.
  out = StaticViewDescription{};
  WGPUTextureViewDescriptor& vd = out.view;
  vd.format = format;
  vd.dimension = WGPUTextureViewDimension_2D;
  vd.baseMipLevel = 0;
  // The undefined count means all levels from the base level on.
  vd.mipLevelCount = render_target ? WGPU_LIMIT_U32_UNDEFINED : mip_count;
  vd.baseArrayLayer = 0;
  vd.arrayLayerCount = WGPU_LIMIT_U32_UNDEFINED;
  vd.aspect = WGPUTextureAspect_All;
  if (render_target || !device_swizzles || (gx_format != gx::GX_TF_R8_PC && gx_format != gx::GX_TF_RG8_PC)) return;
  constexpr uint32_t kR = WGPUComponentSwizzle_R, kG = WGPUComponentSwizzle_G;
  out.swizzle.chain.sType = WGPUSType_TextureComponentSwizzleDescriptor;
  // Red 0x80 and green 0xFF sample as 80,80,80,80 for R8 and as 80,80,80,FF for RG8.
  out.swizzle.swizzle = gx_format == gx::GX_TF_R8_PC ? WGPUTextureComponentSwizzle{kR, kR, kR, kR}
                                                      : WGPUTextureComponentSwizzle{kR, kR, kR, kG};
  out.swizzled = true;
  vd.nextInChain = &out.swizzle.chain;
}

TextureRef make_static_texture(uint32_t width, uint32_t height, uint32_t mip_count, uint32_t gx_format,
                               std::string_view label) {
  return make(width, height, gx::clamp_mip_levels(mip_count, width, height), webgpu_format_for(gx_format), gx_format,
              WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding, false, label);
}

// The pixel format is the surface's view format; gx_format is only recorded and does not choose
// the storage.
TextureRef make_resolve_texture(uint32_t width, uint32_t height, uint32_t gx_format, std::string_view label) {
  return make(width, height, 1, gpu::context().surface_setup.view_format, gx_format,
              WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment, true,
              label);
}

// Here gx_format does choose the storage. There is no CopyDst usage, so WebGPU rejects copies into
// this texture and its content has to be rendered.
TextureRef make_target_texture(uint32_t width, uint32_t height, uint32_t gx_format, std::string_view label) {
  return make(width, height, 1, webgpu_format_for(gx_format), gx_format,
              WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment, true, label);
}

TextureRef make_image_texture(uint32_t width, uint32_t height, uint32_t mip_count, uint32_t webgpu_format,
                              std::string_view label) {
  return make(width, height, gx::clamp_mip_levels(mip_count, width, height), webgpu_format, gx::kNoTexFormat,
              WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding, false, label);
}

TextureRef new_static_texture_2d(uint32_t width, uint32_t height, uint32_t mip_count, uint32_t gx_format,
                                 TextureData data, bool is_tlut, std::string_view label) {
  // Must precede creation, so that the record describes one row of entries: a request for 16x5
  // with 3 levels becomes 16x1 with one.
  if (is_tlut) height = mip_count = 1;
  TextureRef ref = make_static_texture(width, height, mip_count, gx_format, label);
  if (!ref) return ref;
  // Declared at function scope because data may point into it until the upload below has read it.
  ConvertedTexture converted;
  if (ref->gx_format != gx::kNoTexFormat) {
    // An unstated size is trusted for as much as the format needs.
    const size_t have = data.size != kUnstatedSize ? data.size
                        : is_tlut ? size_t{width} * 2
                                  : gx::texture_byte_size(gx_format, width, height, ref->mip_levels);
    // Null bytes become an empty span, whatever size was stated.
    const std::span<const uint8_t> in(data.bytes, data.bytes ? have : 0);
    converted = is_tlut ? convert_tlut(gx_format, width, in) : convert_texture(gx_format, width, height, ref->mip_levels, in);
    // An empty result leaves data as the caller passed it, so the source bytes are uploaded as
    // they are.
    if (!converted.data.empty()) {
      data = {converted.data.data(), converted.data.size()};
      ref->custom_mips = converted.custom_mips;
    }
  }
  // After a conversion, data.size is the converted size, so the check below compares output bytes
  // rather than the caller's input.
  const uint64_t used = upload_levels(*ref, ref, data.bytes, data.size);
  if (data.size != kUnstatedSize && used < data.size)
    log::warn(kLog, "new_static_texture_2d[{}]: texture used {} bytes, but given {} bytes", label, used, data.size);
  return ref;
}

// Size, level count and format come from the record, so the data must be laid out for the texture
// as it was created. A null reference is ignored.
void write_texture(const TextureRef& ref, TextureData data) {
  if (!ref) return;
  ConvertedTexture converted;
  if (ref->gx_format != gx::kNoTexFormat) {
    const size_t have = data.size != kUnstatedSize
                            ? data.size
                            : gx::texture_byte_size(ref->gx_format, ref->width, ref->height, ref->mip_levels);
    converted = convert_texture(ref->gx_format, ref->width, ref->height, ref->mip_levels,
                                std::span<const uint8_t>(data.bytes, data.bytes ? have : 0));
    // Set even when the conversion yields nothing, so a flag from earlier content does not survive
    // the rewrite.
    ref->custom_mips = converted.custom_mips;
    if (!converted.data.empty()) data = {converted.data.data(), converted.data.size()};
  }
  const uint64_t used = upload_levels(*ref, ref, data.bytes, data.size);
  if (data.size != kUnstatedSize && used < data.size)
    log::warn(kLog, "write_texture: texture used {} bytes, but given {} bytes", used, data.size);
}

// In the result, bit 0 is linear minification and values from 2 up use mipmaps, from 4 up
// linearly; make_sampler tests exactly these. Field 6 gives 5. The mask keeps larger inputs inside
// the table.
uint32_t min_filter_number(uint32_t field) {
  // Rows 2 and 5 follow the pattern of the others: bit 2 linear, bits 0-1 the mipmap filter.
  static constexpr uint32_t kFilter[8] = {0, 2, 4, 0, 1, 3, 5, 0};
  return kFilter[field & 7];
}

// The texture may be null; then only the mode words count.
WGPUSamplerDescriptor make_sampler(const TextureRefData* texture, uint32_t mode0, uint32_t mode1) {
  auto wrap = [](uint32_t v) -> uint32_t {
    if (v == 3) {
      g_bad_wrap.report(kLog, v);
      return WGPUAddressMode_ClampToEdge;
    }
    // WebGPU numbers its address modes from 1, with 0 as undefined, hence the shift by one.
    return v + 1;  // clamp, repeat, mirror
  };
  WGPUSamplerDescriptor d{};
  d.label = {"Generated Filtering Sampler", WGPU_STRLEN};
  d.addressModeU = wrap(mode0 & 3);
  d.addressModeV = wrap((mode0 >> 2) & 3);
  d.addressModeW = WGPUAddressMode_Repeat;
  d.magFilter = mode0 & 0x10 ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
  const uint32_t filter = min_filter_number((mode0 >> 5) & 7);
  d.minFilter = filter & 1 ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
  const bool mipmaps = filter >= 2;
  d.mipmapFilter = !mipmaps ? kMipmapUndefined : filter >= 4 ? WGPUMipmapFilterMode_Linear : WGPUMipmapFilterMode_Nearest;
  // With 16 configured, field 1 gives 8 and field 2 gives 16; 0 and 3 stay at 1. The lower bound
  // matters when 1 is configured, since 1 / 2 is 0 and WebGPU requires at least 1.
  const uint32_t configured = gpu::context().surface_setup.max_anisotropy;
  uint32_t aniso = 1;
  switch ((mode0 >> 19) & 3) {
    case 1: aniso = std::max(1u, configured / 2); break;
    case 2: aniso = std::max(1u, configured); break;
    default: break;
  }
  // Both LOD fields count sixteenths of a level: 0x20 is 2.0.
  d.lodMinClamp = static_cast<float>(mode1 & 0xFF) / 16.0f;
  // WebGPU rejects a maximum below the minimum. For mode1 = 0x0230 the minimum is 3.0 and the
  // maximum 0.125, which is raised to 3.0.
  d.lodMaxClamp = std::max(d.lodMinClamp, static_cast<float>((mode1 >> 8) & 0xFF) / 16.0f);
  const bool replacement = texture && texture->replacement;
  if (!mipmaps) {
    aniso = 1;
    // A replacement ignores the LOD fields and may use its whole chain, even where the mode word
    // asks for no mipmaps; 1000 lies beyond any chain's length.
    if (replacement) {
      d.mipmapFilter = WGPUMipmapFilterMode_Nearest;
      d.lodMinClamp = 0;
      d.lodMaxClamp = 1000;
    } else {
      d.lodMinClamp = d.lodMaxClamp = 0;
    }
  } else {
    if (replacement) {
      d.lodMinClamp = 0;
      d.lodMaxClamp = 1000;
    }
    // Keeping anisotropy at 1 leaves the filters as the mode word chose them, instead of forcing
    // them linear.
    if (texture && texture->custom_mips) {
      aniso = 1;
    } else if (aniso >= 2) {
      // WebGPU accepts anisotropy above 1 only if all three filters are linear, so this overrides
      // a nearest choice.
      d.magFilter = d.minFilter = WGPUFilterMode_Linear;
      d.mipmapFilter = WGPUMipmapFilterMode_Linear;
    } else {
      aniso = 1;
    }
  }
  d.compare = WGPUCompareFunction_Undefined;
  d.maxAnisotropy = static_cast<uint16_t>(aniso);
  return d;
}

}  // namespace corvane::gfx
