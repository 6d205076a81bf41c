/*
 * Checks the caches' keys and ageing without a GPU device. Descriptions are hashed and stored by
 * make_bind_group, but none is turned into a WebGPU object, so null handles are enough. Ageing is
 * driven by setting the frame counter by hand before each call.
 */
#include "platform/gfx/bind_cache.h"

#include <gtest/gtest.h>

#include "platform/gfx/shared.h"

namespace corvane::gfx {
namespace {

// A "GX Texture Bind Group"-shaped descriptor: views at even bindings, samplers at odd ones,
// every entry zero-filled first. Handles stay null here (no device); offsets tell groups apart.
struct Desc {
  // d.entries points into this array, so a copied Desc would still refer to the original's
  // entries.
  wg::BindGroupEntry entries[16];
  wg::BindGroupDescriptor d{};
  explicit Desc(uint64_t tag, const char* label = "GX Texture Bind Group") {
    for (uint32_t i = 0; i < 16; ++i) {
      // Clears padding too, since the key hashes raw bytes.
      std::memset(&entries[i], 0, sizeof entries[i]);
      entries[i].binding = i;
      entries[i].offset = tag;
    }
    d.label = {label, WGPU_STRLEN};
    d.entryCount = 16;
    d.entries = entries;
  }
};

class BindCacheTest : public ::testing::Test {
 protected:
  // Caches and frame counter are globals that outlive a test; leftovers would upset the counts and
  // ages.
  void SetUp() override {
    clear_binding_caches();
    set_frame_counter(0);
  }
};

TEST_F(BindCacheTest, EqualDescriptorsShareOneKeyAndEntry) {
  Desc a(1), b(1, "another label"), c(2);
  const uint64_t ka = make_bind_group(a.d);
  EXPECT_EQ(make_bind_group(b.d), ka);  // the label is not part of the key
  EXPECT_NE(make_bind_group(c.d), ka);
  EXPECT_EQ(bind_group_count(), 2u);
  // One entry fewer changes both the seed and the number of bytes hashed.
  a.d.entryCount = 15;
  EXPECT_NE(bind_group_key(a.d), ka);
}

TEST_F(BindCacheTest, SamplerKeyCoversTheSettingsButNotTheLabel) {
  WGPUSamplerDescriptor a{};
  a.label = {"one", WGPU_STRLEN};
  a.addressModeU = a.addressModeV = a.addressModeW = WGPUAddressMode_Repeat;
  a.magFilter = a.minFilter = WGPUFilterMode_Linear;
  a.lodMaxClamp = 32;
  a.maxAnisotropy = 16;
  WGPUSamplerDescriptor b = a;
  b.label = {"two", WGPU_STRLEN};
  EXPECT_EQ(sampler_key(a), sampler_key(b));
  // The last field in the hashed range, so this fails if the range ends too early.
  b.maxAnisotropy = 1;
  EXPECT_NE(sampler_key(a), sampler_key(b));
  b = a;
  b.addressModeW = WGPUAddressMode_ClampToEdge;
  EXPECT_NE(sampler_key(a), sampler_key(b));
}

TEST_F(BindCacheTest, PruneKeepsThirtyTwoIdleFrames) {
  Desc at100(100), at96(96);
  set_frame_counter(96);
  const uint64_t k96 = make_bind_group(at96.d);
  set_frame_counter(100);
  const uint64_t k100 = make_bind_group(at100.d);
  // Pruning acts on multiples of 16: here 112, 128 and 144. At 128 the ages are 28 and 32, both
  // under the limit of 33; at 144 they are 44 and 48.
  struct Step {
    uint32_t frame;
    bool keeps100, keeps96;
  } steps[] = {{112, true, true}, {120, true, true}, {127, true, true}, {128, true, true},
               {136, true, true},  // idle 36 and 40 frames, but 136 is no prune frame
               {143, true, true}, {144, false, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frame);
    set_frame_counter(s.frame);
    prune_bind_groups();
    EXPECT_EQ(bind_group_cached(k100), s.keeps100);
    EXPECT_EQ(bind_group_cached(k96), s.keeps96);
  }
}

TEST_F(BindCacheTest, UseRefreshesAndClearingForgets) {
  Desc d(5);
  set_frame_counter(0);
  const uint64_t k = make_bind_group(d.d);
  set_frame_counter(40);
  make_bind_group(d.d);  // recorded again: last used 40
  set_frame_counter(64);
  // The age is 24 here. Had the second call not refreshed the entry, it would be 64 and the group
  // would be gone.
  prune_bind_groups();
  EXPECT_TRUE(bind_group_cached(k));
  clear_bind_groups();
  EXPECT_FALSE(bind_group_cached(k));
  // The key depends on the description alone, so clearing does not change it.
  EXPECT_EQ(make_bind_group(d.d), k);
  EXPECT_TRUE(bind_group_cached(k));
}

}  // namespace
}  // namespace corvane::gfx
