/*
 * Carries a frame's depth from the GPU to the CPU across several asynchronous steps. A request
 * sets a flag, record_pass consumes it and encodes a compute pass plus a buffer copy into a free
 * slot, map_readback starts the mapping, and on_mapped stores the values that last_result hands
 * out. All of it shares one State object, and each slot's state field passes the slot from step to
 * step. Until initialize has built the pipeline, request, record_pass and map_readback return at
 * once.
 */
#include "platform/texture/depth_peek.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/log.h"
#include "platform/gfx/handle.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/gx/fifo_process.h"
#include "platform/texture/conversion_pass.h"
#include "platform/webgpu/string_view.h"
#include "platform/window/efb.h"
#include "platform/worker/render_worker.h"

namespace corvane::gfx::depth_peek {
namespace {

const log::Module kLog{"corvane::gfx::depth_peek"};
constexpr uint32_t kSlotCount = 3;
constexpr uint32_t kWorkgroupSide = 8;
// Four vec2 members of 8 bytes each; the static_assert below ties the C++ struct to this size.
constexpr uint64_t kParamsSize = 32;
constexpr uint64_t kMaxBufferSize = uint64_t{1} << 32;  // a peek this large makes no buffers
constexpr uint32_t kUnscaled = 2, kStretch = 1;

// The depth aspect is bound as an unfilterable float texture: Dawn lets compatibility-validated
// devices load from that, not from depth texture types (as the EFB depth copies do).
constexpr const char* kShader = R"(
struct Params {
  dstSize : vec2u,
  srcSize : vec2u,
  offset : vec2f,
  scale : vec2f,
};
@group(0) @binding(0) var src : texture_2d<f32>;
@group(0) @binding(1) var<storage, read_write> out_z : array<u32>;
@group(0) @binding(2) var<uniform> params : Params;

fn load_depth(p : vec2i) -> f32 { return textureLoad(src, p, 0).r; }

// The renderer's depth runs from 1 (near) to 0 (far); GX depth the other way, in 24 bits.
fn gx_z24(depth : f32) -> u32 {
  return min(u32(clamp(1.0 - depth, 0.0, 1.0) * 16777215.0 + 0.5), 0x00FFFFFFu);
}

@compute @workgroup_size(8, 8, 1)
fn cs_main(@builtin(global_invocation_id) id : vec3u) {
  if (id.x >= params.dstSize.x || id.y >= params.dstSize.y) { return; }
  let pos = params.offset + (vec2f(id.xy) + vec2f(0.5)) * params.scale;
  let p = clamp(vec2i(floor(pos)), vec2i(0), vec2i(params.srcSize) - vec2i(1));
  out_z[id.y * params.dstSize.x + id.x] = gx_z24(load_depth(p));
}
)";

// A slot goes from free to recorded in record_pass, to mapping in map_readback, and back to free
// in on_mapped. Only a free slot may have its buffers replaced or be encoded into again.
enum SlotState : uint8_t { kFree = 0, kRecorded = 1, kMapping = 2 };

// The buffers of one peek in flight. They stay with the slot after it is freed, so a later peek of
// the same size reuses them. The width and height also tell on_mapped how to shape the result.
struct Slot {
  Ref<WGPUBuffer> storage, readback, params;
  uint32_t width = 0, height = 0;
  uint64_t bytes = 0;
  uint8_t state = kFree;
};

// Byte for byte the uniform struct of the shader, so member order and types must change in both
// places together.
struct Params {
  uint32_t dst_size[2], src_size[2];
  float offset[2], scale[2];
};
static_assert(sizeof(Params) == kParamsSize);

struct State {
  bool initialized = false;  // written only by initialize and shutdown, with no frame running
  Ref<WGPUBindGroupLayout> layout;
  WGPUComputePipeline pipeline = nullptr;
  std::mutex mutex;
  // A flag and not a count: several requests before the next recorded frame give a single peek.
  bool requested = false;
  // Steady-clock time in nanoseconds before which a request stays pending. Zero lets the first one
  // through.
  int64_t next_allowed = 0;
  // Index of the slot where the next search for a free one begins.
  uint64_t ring = 0;
  Slot slots[kSlotCount];
  Result result;
};

State& state() {
  static State s;
  return s;
}

// The steady clock is used because it never runs backwards, so a change of the system time cannot
// stretch or shorten the interval between peeks.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Everything but the binding and visibility stays zero, so the caller must fill in either the
// texture or the buffer part to give the entry a type.
WGPUBindGroupLayoutEntry compute_entry(uint32_t binding) {
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = WGPUShaderStage_Compute;
  return e;
}

// Completes one mapping: copies the values out on success, and frees the slot whatever the status,
// since a slot left in the mapping state would never be picked again. Cancelled and aborted
// mappings pass without a warning.
void on_mapped(uint32_t status, WGPUStringView message, void* userdata, void*) {
  State& s = state();
  const uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(userdata));
  std::lock_guard lock(s.mutex);
  Slot& slot = s.slots[index];
  if (status == WGPUMapAsyncStatus_Success) {
    const auto* p = static_cast<const uint32_t*>(webgpu::api().BufferGetConstMappedRange(slot.readback.get(), 0, slot.bytes));
    // Without a mapped range the previous result stays in place.
    if (p) {
      s.result.width = slot.width;
      s.result.height = slot.height;
      // The values are copied before the unmap because unmapping ends the validity of the pointer.
      // Rows are tightly packed, so width times height values cover the whole buffer.
      s.result.depth.assign(p, p + size_t{slot.width} * slot.height);
    }
    webgpu::api().BufferUnmap(slot.readback.get());
  } else if (status != wg::kMapAsyncStatus_CallbackCancelled && status != wg::kMapAsyncStatus_Aborted) {
    log::warn(kLog, "Depth Peek readback mapping failed {}: {}", status == wg::kMapAsyncStatus_Error ? "Error" : "",
              webgpu::text_of(message));
  }
  slot.state = kFree;
}

}  // namespace

Mapping mapping(uint32_t mode, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  Mapping m;
  // The default mapping, offset 0 and scale 1, reads source pixels one to one from the top left
  // corner. Returning it for an empty destination also avoids the divisions by zero below.
  if (mode == kUnscaled || dw == 0 || dh == 0) return m;
  const float sx = static_cast<float>(sw) / static_cast<float>(dw), sy = static_cast<float>(sh) / static_cast<float>(dh);
  if (mode == kStretch) {
    m.scale[0] = sx;
    m.scale[1] = sy;
    return m;
  }
  // The smaller ratio keeps the sampled area inside the source on both axes, and the offsets
  // centre it. For a 1920x1080 source and a 640x480 destination the ratios are 3 and 2.25, so k is
  // 2.25. The sampled area is 1440x1080, with offsets (1920 - 1440) / 2 = 240 and 0.
  const float k = std::min(sx, sy);
  m.scale[0] = m.scale[1] = k;
  m.offset[0] = (static_cast<float>(sw) - static_cast<float>(dw) * k) * 0.5f;
  m.offset[1] = (static_cast<float>(sh) - static_cast<float>(dh) * k) * 0.5f;
  return m;
}

// Builds the bind group layout and the compute pipeline. A second call after success does nothing,
// while a call that found no device or got no pipeline leaves initialized false, so it can be
// repeated.
void initialize() {
  State& s = state();
  const gpu::Context& c = gpu::context();
  if (s.initialized || !c.device || !c.core_features) return;
  WGPUBindGroupLayoutEntry entries[3] = {compute_entry(0), compute_entry(1), compute_entry(2)};
  // The sample type has to agree with the texture_2d<f32> the shader declares at binding 0, just
  // as the two buffer types below match its storage and uniform bindings.
  entries[0].texture.sampleType = conversion::kUnfilterableFloat;
  entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[1].buffer.type = wg::kBufferBindingType_Storage;
  entries[2].buffer.type = wg::kBufferBindingType_Uniform;
  const WGPUBindGroupLayoutDescriptor ld{nullptr, {"Depth Peek Bind Group Layout", WGPU_STRLEN}, 3, entries};
  s.layout = Ref<WGPUBindGroupLayout>::adopt(webgpu::api().DeviceCreateBindGroupLayout(c.device, &ld));
  WGPUShaderSourceWGSL source{{nullptr, WGPUSType_ShaderSourceWGSL}, {kShader, WGPU_STRLEN}};
  WGPUShaderModuleDescriptor md{&source.chain, {"Depth Peek Pipeline", WGPU_STRLEN}};
  WGPUShaderModule module = webgpu::api().DeviceCreateShaderModule(c.device, &md);
  WGPUBindGroupLayout group = s.layout.get();
  const WGPUPipelineLayoutDescriptor pd{nullptr, {"Depth Peek Pipeline", WGPU_STRLEN}, 1, &group, 0};
  WGPUPipelineLayout pipeline_layout = webgpu::api().DeviceCreatePipelineLayout(c.device, &pd);
  WGPUComputePipelineDescriptor cd{};
  cd.label = {"Depth Peek Pipeline", WGPU_STRLEN};
  cd.layout = pipeline_layout;
  cd.compute.module = module;
  cd.compute.entryPoint = {"cs_main", WGPU_STRLEN};
  s.pipeline = wx().DeviceCreateComputePipeline(c.device, &cd);
  // The pipeline keeps what it needs from the layout and the module, so the local references can
  // go right after creation, whether or not it succeeded.
  webgpu::api().PipelineLayoutRelease(pipeline_layout);
  webgpu::api().ShaderModuleRelease(module);
  s.initialized = s.pipeline != nullptr;
}

void shutdown() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.requested = false;
    // Clearing the time along with the flag lets a peek after a new initialize start without
    // waiting out the old interval.
    s.next_allowed = 0;
    s.ring = 0;
    s.result = {};
    for (Slot& slot : s.slots) slot.state = kFree;
  }
  if (s.pipeline) wx().ComputePipelineRelease(s.pipeline);
  s.pipeline = nullptr;
  s.layout = {};
  for (Slot& slot : s.slots) slot = Slot{};
  s.initialized = false;
}

void request() {
  State& s = state();
  if (!s.initialized) return;
  std::lock_guard lock(s.mutex);
  s.requested = true;
}

// Encodes a peek into the caller's encoder when one is requested and due. The work is split into
// two locked sections: the first consumes the request, the second claims a slot. Encoding then
// runs unlocked on references held locally.
void record_pass(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t sw, uint32_t sh, uint32_t samples) {
  State& s = state();
  if (!s.initialized) return;
  const int64_t now = now_ns();
  {
    std::lock_guard lock(s.mutex);
    // A request that comes too early is left set, so a later frame picks it up once the interval
    // has passed.
    if (!s.requested || now < s.next_allowed) return;
    // Taken now, even when the peek is then skipped; later requests wait for a later frame.
    s.requested = false;
    s.next_allowed = now + kMinInterval;
  }
  const auto [dw, dh] = get_render_size();
  if (!depth || dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
  // The shader binds a single-sampled texture, which a multisampled view cannot satisfy.
  if (samples >= 2) log::fatal(kLog, "Depth Peek from multisampled EFB targets is not supported");
  const Mapping m = mapping(gx::context().state.scale_mode.load(std::memory_order_relaxed), sw, sh, dw, dh);
  const Params params{{dw, dh}, {sw, sh}, {m.offset[0], m.offset[1]}, {m.scale[0], m.scale[1]}};
  // Four bytes per value. Widening before the multiplication keeps a large size from wrapping in
  // 32 bits and slipping past the kMaxBufferSize check.
  const uint64_t bytes = uint64_t{dw} * dh * 4;
  Ref<WGPUBuffer> storage, readback, uniform;
  {
    std::lock_guard lock(s.mutex);
    Slot* taken = nullptr;
    // Searches round-robin from ring. With ring at 2 and slot 2 still mapping, k is 2 and then 0;
    // slot 0 is taken and ring becomes 1.
    for (uint32_t i = 0; i < kSlotCount && !taken; ++i) {
      const uint32_t k = static_cast<uint32_t>((s.ring + i) % kSlotCount);
      Slot& slot = s.slots[k];
      if (slot.state != kFree) continue;
      // Buffers are kept while the size is unchanged. A new render size, or a buffer missing from
      // an earlier attempt, starts the slot afresh.
      if (slot.width != dw || slot.height != dh || slot.bytes != bytes || !slot.storage || !slot.readback || !slot.params) {
        slot = Slot{};
        slot.width = dw;
        slot.height = dh;
        slot.bytes = bytes;
        if (bytes < kMaxBufferSize) {
          slot.storage = make_buffer("Depth Peek Storage Buffer", bytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
          slot.readback = make_buffer("Depth Peek Readback Buffer", bytes, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
          slot.params = make_buffer("Depth Peek Params Buffer", kParamsSize, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
        }
      }
      // A slot without its three buffers stays free, so a later peek tries to create them again.
      if (!slot.storage || !slot.readback || !slot.params) continue;
      s.ring = (k + 1) % kSlotCount;
      slot.state = kRecorded;
      taken = &slot;
    }
    if (!taken) return;  // every slot busy (or no buffers): the request is dropped
    storage = taken->storage;
    readback = taken->readback;
    uniform = taken->params;
  }
  if (!render_worker::is_worker_thread()) log::fatal(kLog, "Depth peek queue write must run on the render worker");
  const webgpu::Api& w = webgpu::api();
  // The write is queued ahead of the later submission of this encoder, so the dispatch sees these
  // parameters. Each slot has its own uniform buffer, which keeps peeks in flight apart.
  w.QueueWriteBuffer(gpu::context().queue, uniform.get(), 0, &params, sizeof params);
  wg::BindGroupEntry e[3]{};
  e[0].binding = 0;
  e[0].textureView = depth;
  e[1].binding = 1;
  e[1].buffer = storage.get();
  e[1].size = bytes;
  e[2].binding = 2;
  e[2].buffer = uniform.get();
  e[2].size = kParamsSize;
  const wg::BindGroupDescriptor gd{nullptr, {"Depth Peek Bind Group", WGPU_STRLEN}, s.layout.get(), 3, e};
  WGPUBindGroup group = w.DeviceCreateBindGroup(gpu::context().device, &gd);
  WGPUComputePassDescriptor pd{};
  pd.label = {"Depth Peek Compute Pass", WGPU_STRLEN};
  WGPUComputePassEncoder pass = wx().CommandEncoderBeginComputePass(encoder, &pd);
  wx().ComputePassEncoderSetPipeline(pass, s.pipeline);
  wx().ComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // Rounds up to whole workgroups: a width of 641 gives 648 / 8 = 81 groups. The invocations
  // beyond the edge return early in the shader, so they do not write into the next row.
  wx().ComputePassEncoderDispatchWorkgroups(pass, (dw + kWorkgroupSide - 1) / kWorkgroupSide,
                                           (dh + kWorkgroupSide - 1) / kWorkgroupSide, 1);
  wx().ComputePassEncoderEnd(pass);
  wx().ComputePassEncoderRelease(pass);
  // Must follow the end of the pass, as copies cannot be encoded inside one. The second buffer is
  // needed because WebGPU lets a MapRead buffer combine only with CopyDst, not with Storage.
  wx().CommandEncoderCopyBufferToBuffer(encoder, storage.get(), 0, readback.get(), 0, bytes);
  w.BindGroupRelease(group);
}

// Must run after the submission, because WebGPU rejects a submit that uses a buffer with a mapping
// pending.
void map_readback() {
  State& s = state();
  if (!s.initialized) return;
  struct Pending {
    uint32_t index;
    Ref<WGPUBuffer> buffer;
    uint64_t bytes;
  };
  std::vector<Pending> pending;
  {
    std::lock_guard lock(s.mutex);
    for (uint32_t i = 0; i < kSlotCount; ++i)
      if (s.slots[i].state == kRecorded) {
        // Marked under the lock before the mapping starts, so the next call cannot map the same
        // slot twice.
        s.slots[i].state = kMapping;
        pending.push_back({i, s.slots[i].readback, s.slots[i].bytes});
      }
  }
  // Started with the mutex released: a spontaneous callback may run inside BufferMapAsync itself,
  // and on_mapped locks the same non-recursive mutex.
  for (const Pending& p : pending) {
    WGPUCallbackInfo info{};
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    info.callback = reinterpret_cast<void*>(&on_mapped);
    // Passes the slot's index, which on_mapped turns back into a slot.
    info.userdata1 = reinterpret_cast<void*>(uintptr_t{p.index});
    webgpu::api().BufferMapAsync(p.buffer.get(), WGPUMapMode_Read, 0, p.bytes, info);
  }
}

// Copies the whole array under the lock, so the caller's values stay intact when a newer peek
// completes. Before the first completion the size is 0x0 and the array empty.
Result last_result() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.result;
}

}  // namespace corvane::gfx::depth_peek
