// `Ref<T>`: one owned reference to a WebGPU object. Copying adds a reference, destruction and
// reassignment release it; a null handle costs nothing and touches no WebGPU function, so
// recording code runs unchanged in tests without a device. Thread-safe as the handles are.
#pragma once
#include <utility>

#include "platform/gfx/wgpu_extra.h"

namespace corvane::gfx {

template <typename T>
struct RefOps;
#define CORVANE_REF_OPS(T, Add, Rel)                                                   \
  template <>                                                                          \
  struct RefOps<T> {                                                                   \
    static void add(T h) { wx().Add(h); }                                              \
    static void release(T h) { webgpu::api().Rel(h); }                                 \
  };
CORVANE_REF_OPS(WGPUBuffer, BufferAddRef, BufferRelease)
CORVANE_REF_OPS(WGPUTexture, TextureAddRef, TextureRelease)
CORVANE_REF_OPS(WGPUTextureView, TextureViewAddRef, TextureViewRelease)
CORVANE_REF_OPS(WGPUSampler, SamplerAddRef, SamplerRelease)
CORVANE_REF_OPS(WGPUCommandEncoder, CommandEncoderAddRef, CommandEncoderRelease)
CORVANE_REF_OPS(WGPURenderPipeline, RenderPipelineAddRef, RenderPipelineRelease)
CORVANE_REF_OPS(WGPUShaderModule, ShaderModuleAddRef, ShaderModuleRelease)
CORVANE_REF_OPS(WGPUPipelineLayout, PipelineLayoutAddRef, PipelineLayoutRelease)
#undef CORVANE_REF_OPS
template <>
struct RefOps<WGPUBindGroup> {
  static void add(WGPUBindGroup h) { wx().BindGroupAddRef(h); }
  static void release(WGPUBindGroup h) { webgpu::api().BindGroupRelease(h); }
};
template <>
struct RefOps<WGPUBindGroupLayout> {
  static void add(WGPUBindGroupLayout h) { wx().BindGroupLayoutAddRef(h); }
  static void release(WGPUBindGroupLayout h) { webgpu::api().BindGroupLayoutRelease(h); }
};

template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (a handle a WebGPU create call returned).
  static Ref adopt(T handle) {
    Ref r;
    r.h_ = handle;
    return r;
  }
  // Adds a reference of its own to a handle someone else owns.
  static Ref share(T handle) {
    if (handle) RefOps<T>::add(handle);
    return adopt(handle);
  }
  Ref(const Ref& o) : h_(o.h_) {
    if (h_) RefOps<T>::add(h_);
  }
  Ref(Ref&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (h_) RefOps<T>::release(std::exchange(h_, nullptr));
  }
  T get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Gives up the reference to the caller.
  T release() { return std::exchange(h_, nullptr); }

 private:
  T h_ = nullptr;
};

}  // namespace corvane::gfx
