/*
 * Keeps bind groups in two stages. make_bind_group hashes a description into a key and stores the
 * description with counted references. get_bind_group later builds the WebGPU object from it and
 * then drops the description. Samplers skip the first stage and are created on lookup. Recording
 * an entry again with make_bind_group refreshes its frame stamp, which prune_bind_groups compares
 * with the frame counter; fetching the group does not.
 */
#include "platform/gfx/bind_cache.h"

#include <absl/container/flat_hash_map.h>
#include <xxhash.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/webgpu/string_view.h"

namespace corvane::gfx {
namespace {

// Owning copy of one entry. The references keep the handles hashed into the key alive while the
// group is still waiting to be created.
struct StoredEntry {
  uint32_t binding = 0;
  Ref<WGPUBuffer> buffer;
  uint64_t offset = 0, size = 0;
  Ref<WGPUSampler> sampler;
  Ref<WGPUTextureView> view;
};

// Holds either the description (label, layout, entries) or the finished group; get_bind_group
// swaps the first for the second.
struct BindGroupCacheEntry {
  uint64_t key = 0;
  Ref<WGPUBindGroup> group;
  uint32_t last_used = 0;
  std::string label;
  Ref<WGPUBindGroupLayout> layout;
  std::vector<StoredEntry> entries;
};

std::mutex g_group_mutex;
absl::flat_hash_map<uint64_t, BindGroupCacheEntry> g_groups;
std::mutex g_sampler_mutex;
absl::flat_hash_map<uint64_t, Ref<WGPUSampler>> g_samplers;

}  // namespace

uint64_t bind_group_key(const wg::BindGroupDescriptor& d) {
  struct {
    WGPUBindGroupLayout layout;
    uint64_t count;
  } head{d.layout, d.entryCount};
  // Two 8-byte fields leave no padding, so no indeterminate bytes reach the hash.
  static_assert(sizeof head == 16);
  const uint64_t seed = XXH3_64bits(&head, sizeof head);
  if (!d.entries || d.entryCount == 0) return XXH3_64bits_withSeed(nullptr, 0, seed);
  return XXH3_64bits_withSeed(d.entries, d.entryCount * sizeof(wg::BindGroupEntry), seed);
}

// Hashes one contiguous run of settings, from addressModeU to the end of maxAnisotropy. The chain
// pointer and label lie before it and the struct's tail padding after it, so neither affects the
// key.
uint64_t sampler_key(const WGPUSamplerDescriptor& d) {
  const auto* from = reinterpret_cast<const uint8_t*>(&d.addressModeU);
  const size_t bytes = offsetof(WGPUSamplerDescriptor, maxAnisotropy) + sizeof d.maxAnisotropy -
                       offsetof(WGPUSamplerDescriptor, addressModeU);
  // Three address modes, two filters, the mipmap filter, two LOD clamps and the compare function
  // take 36 bytes, and maxAnisotropy 2 more. A changed header layout stops the build here.
  static_assert(offsetof(WGPUSamplerDescriptor, maxAnisotropy) + 2 - offsetof(WGPUSamplerDescriptor, addressModeU) == 38);
  return XXH3_64bits(from, bytes);
}

uint64_t make_bind_group(const wg::BindGroupDescriptor& d) {
  const uint64_t key = bind_group_key(d);
  std::lock_guard lock(g_group_mutex);
  auto it = g_groups.find(key);
  if (it != g_groups.end()) {
    // Without this refresh a group recorded every frame would still age out.
    it->second.last_used = frame_counter();
    return key;
  }
  bool chained = d.nextInChain != nullptr;
  for (size_t i = 0; i < d.entryCount && !chained; ++i) chained = d.entries[i].nextInChain != nullptr;
  BindGroupCacheEntry e;
  e.key = key;
  e.last_used = frame_counter();
  if (!chained) {
    e.label = std::string(webgpu::text_of(d.label));
    e.layout = Ref<WGPUBindGroupLayout>::share(d.layout);
    for (size_t i = 0; i < d.entryCount; ++i) {
      const wg::BindGroupEntry& s = d.entries[i];
      e.entries.push_back({s.binding, Ref<WGPUBuffer>::share(s.buffer), s.offset, s.size,
                           Ref<WGPUSampler>::share(s.sampler), Ref<WGPUTextureView>::share(s.textureView)});
    }
  } else {
    // Extension structures cannot be kept by value: create the group now.
    e.group = Ref<WGPUBindGroup>::adopt(webgpu::api().DeviceCreateBindGroup(gpu::context().device, &d));
  }
  g_groups.emplace(key, std::move(e));
  return key;
}

Ref<WGPUBindGroup> get_bind_group(uint64_t key) {
  std::lock_guard lock(g_group_mutex);
  auto it = g_groups.find(key);
  if (it == g_groups.end()) return {};
  BindGroupCacheEntry& e = it->second;
  if (e.group) return e.group;
  if (!gpu::context().device) return {};
  // These entries borrow the stored handles just for the create call; the references stay in
  // e.entries until it has succeeded.
  std::vector<wg::BindGroupEntry> raw(e.entries.size());
  for (size_t i = 0; i < e.entries.size(); ++i) {
    wg::BindGroupEntry& r = raw[i];
    r = wg::BindGroupEntry{};
    r.binding = e.entries[i].binding;
    r.buffer = e.entries[i].buffer.get();
    r.offset = e.entries[i].offset;
    r.size = e.entries[i].size;
    r.sampler = e.entries[i].sampler.get();
    r.textureView = e.entries[i].view.get();
  }
  wg::BindGroupDescriptor d{};
  d.label = {e.label.c_str(), e.label.size()};
  d.layout = e.layout.get();
  d.entryCount = raw.size();
  d.entries = raw.data();
  e.group = Ref<WGPUBindGroup>::adopt(webgpu::api().DeviceCreateBindGroup(gpu::context().device, &d));
  // Returning before the description is cleared is what lets a later call try again.
  if (!e.group) return {};
  e.entries.clear();
  e.layout.reset();
  e.label.clear();
  return e.group;
}

Ref<WGPUSampler> find_or_create_sampler(const WGPUSamplerDescriptor& d) {
  const uint64_t key = sampler_key(d);
  std::lock_guard lock(g_sampler_mutex);
  auto it = g_samplers.find(key);
  if (it != g_samplers.end()) return it->second;
  if (!gpu::context().device) return {};
  auto sampler = Ref<WGPUSampler>::adopt(webgpu::api().DeviceCreateSampler(gpu::context().device, &d));
  // A failed creation is not cached, so the next request with these settings tries again.
  if (!sampler) return {};
  g_samplers.emplace(key, sampler);
  return sampler;
}

void prune_bind_groups() {
  std::lock_guard lock(g_group_mutex);
  const uint32_t f = frame_counter();
  if (f % 16 != 0 || g_groups.empty()) return;
  // Unsigned subtraction keeps the age right when the counter wraps. A group last used in frame
  // 100 has age 28 in frame 128 and stays; in frame 144 its age is 44 and it goes.
  absl::erase_if(g_groups, [f](const auto& kv) { return f - kv.second.last_used >= 33u; });
}

void clear_bind_groups() {
  std::lock_guard lock(g_group_mutex);
  g_groups.clear();
}

void clear_binding_caches() {
  // Takes and releases the group mutex before the sampler mutex is locked, so the two are not held
  // together here.
  clear_bind_groups();
  std::lock_guard lock(g_sampler_mutex);
  g_samplers.clear();
}

size_t bind_group_count() {
  std::lock_guard lock(g_group_mutex);
  return g_groups.size();
}
bool bind_group_cached(uint64_t key) {
  std::lock_guard lock(g_group_mutex);
  return g_groups.contains(key);
}
size_t sampler_count() {
  std::lock_guard lock(g_sampler_mutex);
  return g_samplers.size();
}

}  // namespace corvane::gfx
