/*
 * Makes the WebGPU objects that GX draws bind and turns a draw's bound textures into a cached bind
 * group. initialize creates the texture layout, the pipeline layout and a fallback texture and
 * sampler, which texture_bind_group then puts wherever a draw has nothing usable to sample. It
 * therefore has to succeed before any group is requested. shutdown releases the same objects,
 * after which initialize can build them again.
 */
#include "platform/gx/gx_bindings.h"

#include "platform/base/log.h"
#include "platform/gfx/bind_cache.h"
#include "platform/gfx/services.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/gpu/texture_with_view.h"
#include "platform/texture/static_texture.h"
#include "platform/webgpu/loader.h"

namespace corvane::gx {
namespace {

constexpr log::Module kLog{"corvane::gx"};
// Each texture map takes two neighbouring bindings, the texture at 2n and its sampler at 2n + 1,
// so map 3 uses 6 and 7. The layout and both kinds of group rely on this numbering.
constexpr uint32_t kTextureEntries = 2 * kTextureMapCount;

const webgpu::Api& wgpu() { return webgpu::api(); }

WGPUSamplerDescriptor default_sampler_descriptor() {
  return gpu::clamped_sampler_descriptor({"GX Default Sampler", WGPU_STRLEN}, WGPUFilterMode_Nearest,
                                         WGPUMipmapFilterMode_Nearest, 32.0f);
}

}  // namespace

// Creation does not stop at the first failure: handles may stay null along the way, and the check
// at the end decides the result.
bool GxBindings::initialize() {
  const WGPUDevice device = gpu::context().device;
  gfx::wg::BindGroupLayoutEntry entries[kTextureEntries]{};
  for (uint32_t n = 0; n < kTextureMapCount; ++n) {
    gfx::wg::BindGroupLayoutEntry& t = entries[2 * n];
    t.binding = 2 * n;
    t.visibility = WGPUShaderStage_Fragment;
    t.texture.sampleType = gfx::wg::kTextureSampleType_Float;
    t.texture.viewDimension = WGPUTextureViewDimension_2D;
    gfx::wg::BindGroupLayoutEntry& s = entries[2 * n + 1];
    s.binding = 2 * n + 1;
    s.visibility = WGPUShaderStage_Fragment;
    s.sampler.type = gfx::wg::kSamplerBindingType_Filtering;
  }
  gfx::wg::BindGroupLayoutDescriptor ld{nullptr, {"GX Texture Bind Group Layout", WGPU_STRLEN}, kTextureEntries, entries};
  texture_layout_ = gfx::Ref<WGPUBindGroupLayout>::adopt(wgpu().DeviceCreateBindGroupLayout(device, &ld));

  default_sampler_ = gfx::find_or_create_sampler(default_sampler_descriptor());

  // No texels are uploaded, because WebGPU reads a texture that was never written as zero.
  WGPUTextureDescriptor td{};
  td.label = {"Empty texture", WGPU_STRLEN};
  td.usage = WGPUTextureUsage_TextureBinding;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {1, 1, 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  empty_texture_ = gfx::Ref<WGPUTexture>::adopt(wgpu().DeviceCreateTexture(device, &td));
  empty_view_ = gfx::Ref<WGPUTextureView>::adopt(empty_texture_ ? wgpu().TextureCreateView(empty_texture_.get(), nullptr)
                                                                : nullptr);

  gfx::wg::BindGroupEntry group_entries[kTextureEntries]{};
  for (uint32_t n = 0; n < kTextureMapCount; ++n) {
    group_entries[2 * n].binding = 2 * n;
    group_entries[2 * n].textureView = empty_view_.get();
    group_entries[2 * n + 1].binding = 2 * n + 1;
    group_entries[2 * n + 1].sampler = default_sampler_.get();
  }
  gfx::wg::BindGroupDescriptor gd{nullptr, {"GX Empty Texture Bind Group", WGPU_STRLEN}, texture_layout_.get(),
                                  kTextureEntries, group_entries};
  empty_group_ = gfx::Ref<WGPUBindGroup>::adopt(texture_layout_ && empty_view_ && default_sampler_
                                                    ? wgpu().DeviceCreateBindGroup(device, &gd)
                                                    : nullptr);

  const gfx::SharedResources& shared = gfx::shared_resources();
  // The position in this array is the group index the shaders use: textures are group 2, draw
  // constants group 3.
  WGPUBindGroupLayout layouts[4] = {shared.static_layout.get(), shared.uniform_layout.get(), texture_layout_.get(),
                                    shared.draw_constants.bind_group_layout()};
  WGPUPipelineLayoutDescriptor pd{};
  pd.label = {"GX Pipeline Layout", WGPU_STRLEN};
  // When draw constants travel as immediate data, the count of 3 leaves the last array element out
  // and immediateSize reserves their space instead.
  pd.bindGroupLayoutCount = shared.draw_constants.uses_immediate() ? 3 : 4;
  pd.bindGroupLayouts = layouts;
  pd.immediateSize = shared.draw_constants.immediate_size();
  pipeline_layout_ = gfx::Ref<WGPUPipelineLayout>::adopt(wgpu().DeviceCreatePipelineLayout(device, &pd));

  gfx::set_empty_texture_bind_group(empty_group_.get());
  // The empty texture and view need no test of their own, since empty_group_ is only made when the
  // view exists. A layout for draw constants is required only when they are not immediates.
  const bool ok = texture_layout_ && default_sampler_ && empty_group_ && pipeline_layout_ &&
                  (shared.draw_constants.uses_immediate() || shared.draw_constants.bind_group_layout());
  if (!ok) log::error(kLog, "GX bind groups or pipeline layout could not be created: GX draws are skipped");
  return ok;
}

void GxBindings::shutdown() {
  // Unregistered first, while empty_group_ still holds its reference.
  gfx::set_empty_texture_bind_group(nullptr);
  // Everything goes with the device (initialize makes it all again).
  pipeline_layout_.reset();
  empty_group_.reset();
  empty_view_.reset();
  empty_texture_.reset();
  default_sampler_.reset();
  texture_layout_.reset();
}

uint64_t GxBindings::texture_bind_group(const ShaderInfo& info,
                                        std::span<const BoundTexture, kTextureMapCount> bound) const {
  // Maps sampled directly and maps sampled by indirect lookups share the same bindings, so one
  // mask covers both.
  const uint32_t used = info.samplers_used | info.ind_samplers_used;
  // A draw that samples nothing gets 0 and no group is built.
  if (used == 0) return 0;
  gfx::wg::BindGroupEntry entries[kTextureEntries]{};  // zero-filled: the cache keys on the bytes
  // The entries carry plain handles, so these references keep the samplers alive until the group
  // has been requested.
  gfx::Ref<WGPUSampler> samplers[kTextureMapCount];
  for (uint32_t n = 0; n < kTextureMapCount; ++n) {
    entries[2 * n].binding = 2 * n;
    entries[2 * n + 1].binding = 2 * n + 1;
    const BoundTexture& b = bound[n];
    // The layout declares every map, so each one needs an entry. With used = 0b101, maps 0 and 2
    // take their own textures and the rest the empty pair; a texture left bound to an unused map
    // thus does not change the cache key.
    if ((used & (1u << n)) && b.texture && b.texture->view) {
      samplers[n] = gfx::find_or_create_sampler(gfx::make_sampler(b.texture.get(), b.mode0, b.mode1));
      entries[2 * n].textureView = b.texture->view.get();
      entries[2 * n + 1].sampler = samplers[n] ? samplers[n].get() : default_sampler_.get();
    } else {
      entries[2 * n].textureView = empty_view_.get();
      entries[2 * n + 1].sampler = default_sampler_.get();
    }
  }
  gfx::wg::BindGroupDescriptor d{nullptr, {"GX Texture Bind Group", WGPU_STRLEN}, texture_layout_.get(),
                                 kTextureEntries, entries};
  return gfx::make_bind_group(d);
}

}  // namespace corvane::gx
