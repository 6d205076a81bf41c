// The texture cache without a device: content hits and misses, the 128 MiB budget with LRU
// eviction, texture ids, palette entries, index ranges for replacement keys, the generation
// counter, and the invalidations, ageing, reset and clear that remove entries.
#include "platform/texture/texture_cache.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <tuple>

#include "platform/texture/formats.h"
#include "platform/texture/texture_invalidation.h"

namespace corvane::gx {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs width - 1 into the low ten bits of image0, height - 1 into the next ten and the format
// from bit 20, so a 16x8 map holds 15 | 7 << 10. Ten bits reach 1024 at most; a larger width would
// spill into the height. The map keeps only the address of the texels, so the vector must outlive
// each lookup made with it.
TextureMap map_of(const Bytes& texels, uint32_t format, uint32_t w, uint32_t h) {
  TextureMap m;
  m.image0 = (w - 1) | (h - 1) << 10 | format << 20;
  m.data_handle = reinterpret_cast<uint64_t>(texels.data());
  return m;
}
// A palette entry is two bytes, so 32 bytes give 16 entries. As with map_of, only the address is
// kept and the caller's vector must stay alive.
TlutSlot slot_of(const Bytes& entries, uint32_t format, uint32_t id, uint32_t version = 1) {
  TlutSlot s;
  s.data_handle = reinterpret_cast<uint64_t>(entries.data());
  s.entry_count = static_cast<uint16_t>(entries.size() / 2);
  s.format = format;
  s.tlut_id = id;
  s.tlut_version = version;
  return s;
}
// Builds a texture record with a format and a size but nothing on a device. That is enough for the
// cache's byte count: 4x4 in RGBA8 counts as 64 bytes.
gfx::TextureRef record(uint32_t format, uint32_t w, uint32_t h) {
  auto t = std::make_shared<gfx::TextureRefData>();
  t->format = format;
  t->width = w;
  t->height = h;
  return t;
}
// Keys for different n differ only in the data hash; every other field keeps its default.
TextureKey key_n(uint32_t n) {
  TextureKey k;
  k.data_hash = {n, n};
  return k;
}

TEST(TextureCache, SameTexelsConvertOnceAndEveryKeyFieldSeparates) {
  TextureCache cache;
  Bytes texels(2048, 0);
  // Stepping by 13 varies the bytes, so the ranges read for different sizes do not all look alike.
  // 2048 bytes are more than the largest map here reads, the 16x16 mip chain.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 13);
  const Bytes copy = texels;
  const gfx::TextureRef a = get_texture(cache, map_of(texels, GX_TF_RGB565, 16, 16));
  ASSERT_TRUE(a);
  EXPECT_EQ(get_texture(cache, map_of(copy, GX_TF_RGB565, 16, 16)), a) << "same bytes elsewhere: a content hit";
  EXPECT_TRUE(cache.texture_ids.empty()) << "id 0 never touches the id table";
  EXPECT_NE(get_texture(cache, map_of(texels, GX_TF_RGB565, 16, 8)), a);
  EXPECT_NE(get_texture(cache, map_of(texels, GX_TF_RGB5A3, 16, 16)), a);
  TextureMap mip = map_of(texels, GX_TF_RGB565, 16, 16);
  mip.flags = kMapMipmapped;
  mip.mode1 = 0xFF << 8;  // max LOD 15.9: 16 levels asked, 5 in the chain
  // The chain ends at 1x1: 16, 8, 4, 2, 1.
  EXPECT_EQ(map_levels(mip), 5u);
  EXPECT_NE(get_texture(cache, mip), a);
  // The base texture, the half-height one, the RGB5A3 one and the mipmapped one; the lookup
  // through the copied bytes added nothing.
  EXPECT_EQ(cache.content.size(), 4u);

  const Bytes ci(32 * 8, 1);
  // Big-endian RGB565: 0xF800 is pure red and 0x07E0 pure green. Both entries of a palette are
  // equal, and the texels use index 1.
  const Bytes tlut1 = {0xF8, 0, 0xF8, 0}, tlut2 = {0x07, 0xE0, 0x07, 0xE0};
  const gfx::TextureRef p1 = get_palette_texture(cache, map_of(ci, GX_TF_CI8, 8, 4), slot_of(tlut1, GX_TL_RGB565, 1));
  // The TLUT id and version are the same as for p1, so only the palette bytes can tell the two
  // apart.
  const gfx::TextureRef p2 = get_palette_texture(cache, map_of(ci, GX_TF_CI8, 8, 4), slot_of(tlut2, GX_TL_RGB565, 1));
  ASSERT_TRUE(p1 && p2);
  EXPECT_NE(p1, p2) << "other palette contents, other entry";
  EXPECT_EQ(p1->gx_format, GX_TF_RGBA8_PC);
}

TEST(TextureCache, MapsThatCannotBeConvertedBindNothing) {
  TextureCache cache;
  const Bytes texels(4096, 0);
  // There are far more bytes than an 8x8 map needs, so the format alone is the reason for the
  // refusal.
  for (uint32_t f : {7u, 11u, 12u, 13u, 15u}) EXPECT_FALSE(get_texture(cache, map_of(texels, f, 8, 8))) << f;
  TextureMap huge = map_of(texels, GX_TF_I8, 8, 8);
  // image0 still says 8x8; the width field takes its place. A width this large cannot come from
  // image0, whose ten bits end at 1024.
  huge.width = 100000;  // an override from the stream, past any texture the device makes
  EXPECT_FALSE(get_texture(cache, huge));
  const Bytes tlut(32, 0);
  EXPECT_FALSE(get_palette_texture(cache, map_of(texels, GX_TF_CI4, 8, 8), slot_of(tlut, 3, 1)));
  // Has an address but neither a size nor a format.
  TextureMap unset;
  unset.data_handle = reinterpret_cast<uint64_t>(texels.data());
  EXPECT_FALSE(get_texture(cache, unset));
  // A refused map must leave no entry behind, not even an empty one.
  EXPECT_TRUE(cache.content.empty());
}

TEST(TextureCache, BudgetEdgeAndLeastRecentlyUsedEviction) {
  TextureCache cache;
  // Exactly 128 MiB is cached; one byte more is not.
  content_cache_insert(cache, key_n(1), record(gfx::kRGBA8Unorm, 4096, 8192));
  // 4096 * 8192 texels of 4 bytes are 134,217,728 bytes, the whole budget.
  EXPECT_TRUE(content_cache_find(cache, key_n(1)));
  EXPECT_EQ(cache.content_bytes, kContentBudget);
  // R8 takes one byte per texel, so a single row of budget + 1 texels is exactly one byte too
  // many. No device texture is made, so the odd width does no harm.
  content_cache_insert(cache, key_n(2), record(gfx::kR8Unorm, static_cast<uint32_t>(kContentBudget + 1), 1));
  EXPECT_FALSE(content_cache_find(cache, key_n(2)));
  EXPECT_TRUE(content_cache_find(cache, key_n(1))) << "a texture too large for the budget evicts nothing";

  // The entry that fills the whole budget has to go before the small-budget part starts counting.
  clear_texture_cache(cache);
  cache.content_budget = 3 * 64;  // three 4x4 RGBA8 textures
  for (uint32_t i = 1; i <= 3; ++i) content_cache_insert(cache, key_n(i), record(gfx::kRGBA8Unorm, 4, 4));
  const gfx::TextureRef newer = record(gfx::kRGBA8Unorm, 4, 4);
  const gfx::TextureRef older = content_cache_find(cache, key_n(1))->texture;
  content_cache_insert(cache, key_n(1), newer);  // already cached: keeps the older, moves to front
  EXPECT_EQ(content_cache_find(cache, key_n(1))->texture, older);
  // From most to least recent the order is now 1, 3, 2. A fourth texture would make 256 bytes
  // against a budget of 192, so one entry has to leave from the back.
  content_cache_insert(cache, key_n(4), record(gfx::kRGBA8Unorm, 4, 4));
  EXPECT_FALSE(content_cache_find(cache, key_n(2))) << "least recently used goes first";
  EXPECT_TRUE(content_cache_find(cache, key_n(1)));
  EXPECT_TRUE(content_cache_find(cache, key_n(3)));
  // The evicted entry's 64 bytes were subtracted, and inserting key 1 twice was counted once.
  EXPECT_EQ(cache.content_bytes, 3u * 64);
  EXPECT_EQ(cache.content_lru.size(), 3u);
}

TEST(TextureCache, GenerationCountsRequestsAndWrapsPastZero) {
  TextureCache cache;
  EXPECT_EQ(texture_state(cache), 1u);
  request_texture_refresh(cache);
  request_texture_refresh(cache);
  EXPECT_EQ(texture_state(cache), 3u);
  // Reading the state does not advance it.
  EXPECT_EQ(texture_state(cache), 3u);
  // One more than the largest value would be 0. The counter skips it, because a binding that has
  // not been made yet carries generation 0.
  cache.texture_generation = ~uint64_t{0};
  request_texture_refresh(cache);
  EXPECT_EQ(texture_state(cache), 1u);

  // A clear request drops the ids and the TLUT entries' id sets, not the TLUT entries.
  TextureMap m;
  m.texture_id = 5;
  // Remembering the id with TLUT 9 also creates that TLUT's entry and links id 5 to it.
  remember_texture_id(cache, m, record(gfx::kRGBA8Unorm, 4, 4), 9, 1, 0);
  ASSERT_TRUE(find_tlut_entry(cache, 9));
  request_texture_cache_clear(cache);
  apply_texture_invalidations(cache);
  EXPECT_TRUE(cache.texture_ids.empty());
  ASSERT_TRUE(find_tlut_entry(cache, 9));
  EXPECT_TRUE(find_tlut_entry(cache, 9)->texture_ids.empty());
}

TEST(TextureCache, TextureIdsHitWhileTheVersionHolds) {
  TextureCache cache;
  const Bytes texels(32, 7);
  TextureMap m = map_of(texels, GX_TF_I8, 8, 4);
  m.texture_id = 3;
  m.texture_version = 1;
  const gfx::TextureRef t = get_texture(cache, m);
  ASSERT_TRUE(cache.texture_ids.contains(3));
  const Bytes other(32, 8);
  TextureMap same_id = map_of(other, GX_TF_I8, 8, 4);
  same_id.texture_id = 3;
  same_id.texture_version = 1;
  EXPECT_EQ(get_texture(cache, same_id), t) << "an id hit does not look at the bytes";
  // With a new version the remembered id no longer counts, so the bytes are looked at and lead to
  // another texture.
  same_id.texture_version = 2;
  EXPECT_NE(get_texture(cache, same_id), t);
  // A stale map is resolved but not remembered.
  TextureMap stale = map_of(texels, GX_TF_I8, 8, 4);
  // Id 4 has not been used before, so only this lookup could have put it in the table.
  stale.texture_id = 4;
  stale.flags = kStale;
  EXPECT_TRUE(get_texture(cache, stale));
  EXPECT_FALSE(cache.texture_ids.contains(4));
}

using ReplacementKeyFields = std::tuple<uint32_t, uint32_t, uint32_t>;
// Gathers the three fields into a tuple so that one comparison checks them together.
ReplacementKeyFields fields(const texture::ReplacementKey& k) { return {k.width, k.height, k.format}; }

TEST(TextureCache, IndexRangesGiveReplacementPaletteHashes) {
  TextureCache cache;
  Bytes ci(32, 3);  // CI8 8x4: indices 3 to 9
  ci[5] = 9;
  Bytes tlut(32);
  // Each byte equals its offset, so a hash taken from a wrong start or length would not match.
  for (size_t i = 0; i < tlut.size(); ++i) tlut[i] = static_cast<uint8_t>(i);
  const TlutSlot s16 = slot_of(tlut, GX_TL_RGB5A3, 1);
  TextureKey k = make_texture_key(cache, map_of(ci, GX_TF_CI8, 8, 4), &s16, true);
  EXPECT_EQ(k.replacement_valid, 1);
  EXPECT_TRUE(k.replacement.has_tlut);
  EXPECT_EQ(k.replacement.texture_hash, XXH64(ci.data(), 32, 0));
  // Only the entries in use are hashed: indices 3 to 9 are 7 entries of 2 bytes, so 14 bytes from
  // offset 6.
  EXPECT_EQ(k.replacement.tlut_hash, XXH64(tlut.data() + 6, 14, 0));
  // Eight entries, 0 to 7, while the texels reach index 9. The range does not fit the palette, and
  // the palette hash is 0.
  const Bytes tlut8(tlut.begin(), tlut.begin() + 16);
  const TlutSlot s8 = slot_of(tlut8, GX_TL_RGB5A3, 1);
  EXPECT_EQ(make_texture_key(cache, map_of(ci, GX_TF_CI8, 8, 4), &s8, true).replacement.tlut_hash, 0u);
  // A direct-colour texture has no range, so no palette hash even with a TLUT.
  const Bytes rgb(32 * 4, 3);
  k = make_texture_key(cache, map_of(rgb, GX_TF_RGB565, 8, 8), &s16, true);
  // A smallest index of 0xFFFFFFFF marks contents without indices.
  EXPECT_EQ(cache.index_ranges.find({k.data_hash, 8, 8, GX_TF_RGB565})->second.smallest, 0xFFFFFFFFu);
  EXPECT_EQ(k.replacement.tlut_hash, 0u);
  // The same bytes as another size or format have a replacement key of that size and format.
  const Bytes square(32, 0x21);
  struct Shape {
    uint32_t format, width, height;
  };
  // All three shapes take the same 32 bytes: 8 * 4 at one byte per texel twice, then 8 * 8 at half
  // a byte. Size and format therefore have to be part of the range table's key.
  for (const Shape& shape : {Shape{GX_TF_I8, 8, 4}, Shape{GX_TF_IA4, 8, 4}, Shape{GX_TF_I4, 8, 8}}) {
    const TextureMap m = map_of(square, shape.format, shape.width, shape.height);
    EXPECT_EQ(fields(make_texture_key(cache, m, nullptr, true).replacement),
              ReplacementKeyFields(shape.width, shape.height, shape.format))
        << shape.format;
  }
  // The table empties itself once it holds 16,384 contents.
  for (uint32_t i = 0; cache.index_ranges.size() < kIndexRangeLimit; ++i) cache.index_ranges[{{i, 77}, 1, 1, 0}] = {};
  // Bytes not used before, so their range has to be added to a table that is already full;
  // afterwards it is the only one left.
  Bytes fresh(32, 0x42);
  make_texture_key(cache, map_of(fresh, GX_TF_I8, 8, 4), nullptr, true);
  EXPECT_EQ(cache.index_ranges.size(), 1u);
}

TEST(TextureAgeing, IdsPalettesAndTlutEntriesAgeAfter600Frames) {
  TextureCache cache;
  cache.cache_frame = 1;
  TextureMap m;
  m.texture_id = 8;
  remember_texture_id(cache, m, record(gfx::kRGBA8Unorm, 4, 4), 0, 0, 0);
  tlut_entry(cache, 2).tlut_texture = record(gfx::kRGBA8Unorm, 16, 1);
  // Set by hand so that the palette's age counts from frame 1, as the texture id's does.
  tlut_entry(cache, 2).last_frame = 1;
  unlink_texture_id(cache, 99, 2, 0);
  EXPECT_TRUE(find_tlut_entry(cache, 2)) << "a TLUT entry with its texture survives an unlink";
  while (cache.cache_frame < 601) texture_cache_end_frame(cache);
  // At frame 601 the last use is exactly 600 frames back, which is still kept; entries go once the
  // age exceeds 600.
  EXPECT_TRUE(cache.texture_ids.contains(8));
  EXPECT_TRUE(find_tlut_entry(cache, 2));
  texture_cache_end_frame(cache);  // frame 602: 601 frames since the last use
  EXPECT_FALSE(cache.texture_ids.contains(8));
  EXPECT_FALSE(find_tlut_entry(cache, 2));
}

TEST(TextureInvalidation, DropsByIdTlutAndCopyHandle) {
  TextureCache cache;
  TextureMap maps[kTextureMapCount];
  maps[2].texture_id = 11;
  maps[5].texture_id = 11;
  invalidate_texture_by_id(cache, 11, maps);  // not cached: the maps are still marked
  EXPECT_EQ(maps[2].flags & kStale, kStale);
  EXPECT_EQ(maps[5].flags & kStale, kStale);
  EXPECT_EQ(maps[0].flags & kStale, 0);

  TextureMap m;
  m.texture_id = 12;
  remember_texture_id(cache, m, record(gfx::kRGBA8Unorm, 4, 4), 3, 1, 0);
  TlutSlot slots[kTlutSlotCount];
  // Slots are matched by the TLUT id they hold, not by their position: slot 7 holds TLUT 3.
  slots[7].tlut_id = 3;
  const uint64_t generation = cache.texture_generation;
  invalidate_tlut_by_id(cache, 3, slots);
  EXPECT_FALSE(cache.texture_ids.contains(12)) << "ids linked to the TLUT go with it";
  EXPECT_FALSE(find_tlut_entry(cache, 3));
  EXPECT_EQ(slots[7].flags & kStale, kStale);
  // The generation has to rise so that bindings made under the earlier value can be recognised as
  // out of date.
  EXPECT_GT(texture_state(cache), generation);

  // A copy destination drops its copy textures in every size and the palettes made from them.
  CopyTables copies;
  const gfx::TextureRef small = record(gfx::kRGBA8Unorm, 4, 4), big = record(gfx::kRGBA8Unorm, 8, 8);
  const gfx::TextureRef elsewhere = record(gfx::kRGBA8Unorm, 8, 8);
  copies.targets[{0x8000, 4, 4, 1}] = {small, 1};
  copies.targets[{0x8000, 8, 8, 1}] = {big, 1};
  copies.targets[{0x9000, 8, 8, 1}] = {elsewhere, 1};
  // This table holds one texture per handle, here the big one. The small copy is reachable only
  // through targets, so its palette goes only if every target of the handle is visited.
  copies.textures[0x8000] = {0x8000, big, 1};
  // The reference is used again after the invalidation, which removes palettes from this entry but
  // not the entry itself.
  TlutEntry& e = tlut_entry(cache, 1);
  e.palettes[{texture_identity(small), 4, 4, GX_TF_CI8}] = {};
  e.palettes[{texture_identity(elsewhere), 8, 8, GX_TF_CI8}] = {};
  invalidate_texture_by_handle(cache, copies, 0x8000);
  EXPECT_EQ(copies.targets.size(), 1u);
  EXPECT_TRUE(copies.textures.empty());
  ASSERT_EQ(e.palettes.size(), 1u);
  EXPECT_EQ(e.palettes.begin()->first.copy_identity, texture_identity(elsewhere));
}

TEST(TextureInvalidation, ResetKeepsGameTexturesAndClearStartsOver) {
  TextureCache cache;
  const Bytes texels(32, 5);
  const gfx::TextureRef t = get_texture(cache, map_of(texels, GX_TF_I8, 8, 4));
  CopyTables copies;
  copies.targets[{0x8000, 4, 4, 1}] = {record(gfx::kRGBA8Unorm, 4, 4), 1};
  // The copy identity 1 belongs to no copy in the tables: a reset drops every palette made from a
  // copy without matching it to a target.
  tlut_entry(cache, 1).palettes[{1, 4, 4, GX_TF_CI8}] = {};
  tlut_entry(cache, 1).tlut_texture = record(gfx::kRGBA8Unorm, 16, 1);
  reset_texture_cache(cache, copies);
  EXPECT_TRUE(copies.targets.empty());
  EXPECT_TRUE(find_tlut_entry(cache, 1)->palettes.empty());
  EXPECT_TRUE(find_tlut_entry(cache, 1)->tlut_texture);
  EXPECT_EQ(get_texture(cache, map_of(texels, GX_TF_I8, 8, 4)), t) << "no re-conversion after a reset";
  // Moves the generation and the frame away from their starting values, so the checks after the
  // clear show that both were set back.
  request_texture_refresh(cache);
  cache.cache_frame = 40;
  clear_texture_cache(cache);
  EXPECT_TRUE(cache.content.empty());
  EXPECT_TRUE(cache.tlut_entries.empty());
  EXPECT_EQ(cache.content_bytes, 0u);
  EXPECT_EQ(cache.cache_frame, 0u);
  EXPECT_EQ(texture_state(cache), 1u);
}

}  // namespace
}  // namespace corvane::gx
