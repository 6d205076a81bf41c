// Texture replacement without a device (textures are records; uploads go into a recorded test
// frame): key text and wildcards, the best source, raw-data sources, the missing-key log and
// dumps, folder registration that stays inside its folder, loading with separately stored
// levels, the worker pool size, the 12 MiB per-frame creation budget, and shutdown while a
// callback is still reading (run under ThreadSanitizer too).
#include "platform/texture/replacement.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/base/config.h"
#include "platform/gfx/test_support.h"
#include "platform/texture/dds.h"
#include "platform/texture/formats.h"
#include "platform/texture/replacement_folder.h"
#include "platform/texture/replacement_loader.h"
#include "platform/texture/testing/image_fixtures.h"
#include "platform/texture/texture_cache.h"
#include "portable/testing/temp_dir.h"
#include "tools/texenc/texenc.h"

namespace corvane::texture {
namespace {

namespace sfs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Log lines from any thread (workers log their failures).
struct Lines {
  // One shared instance is needed because the log callback is a plain function without a user
  // pointer; it has no other way to reach the stored lines.
  static Lines& get() {
    static Lines l;
    return l;
  }
  static void capture(uint32_t, const char*, const char* text, uint32_t) {
    std::lock_guard lock(get().mutex);
    get().lines.push_back(text);
  }
  // Returns copies, so a test can inspect them while a worker appends more.
  std::vector<std::string> matching(const std::string& part) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex);
    lines.clear();
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

void write(const sfs::path& path, const Bytes& bytes) {
  sfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An uncompressed RGBA8 DDS of one level whose texels are all `value`.
Bytes rgba_dds(uint32_t w, uint32_t h, uint8_t value = 0x55) {
  gfx::testing::DdsHeader d;
  d.width = w;
  d.height = h;
  d.pixel_flags = 0x40;
  d.rgb_bits = 32;
  // Red is the lowest byte of the little-endian texel, which puts the bytes in the file in the
  // order R, G, B, A.
  d.masks[0] = 0xFF, d.masks[1] = 0xFF00, d.masks[2] = 0xFF0000, d.masks[3] = 0xFF000000;
  return gfx::testing::dds_file(d, Bytes(size_t{w} * h * 4, value));
}
Bytes rgba_png(uint32_t w, uint32_t h) {
  gfx::testing::PngSpec s;
  s.width = w;
  s.height = h;
  s.pixels = Bytes(size_t{w} * h * 4, 0x33);
  return gfx::testing::png_file(s);
}

ReplacementSource callback_source(uint64_t id, const std::string& name, VirtualReadFn read, void* user) {
  ReplacementSource s;
  s.id = id;
  s.kind = kVirtualImage;
  s.virtual_name = name;
  s.read_fn = read;
  s.read_user = user;
  // clear_all cancels and awaits reads through this state; a source without one is passed over
  // there.
  s.read_state = std::make_shared<VirtualReadState>();
  return s;
}

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::testing::fake_scene();
    frame_ = std::make_unique<gfx::testing::Frame>();
    log::configure(&Lines::capture, 0);
    // The line store outlives each test, so what an earlier one logged has to go before counts
    // mean anything.
    Lines::get().clear();
    configure(false);
  }
  void TearDown() override {
    // The registry is shared by the whole process. Stopping the loader first ends its work and
    // empties the registry before the frame goes away and the next test starts.
    stop_loading(cache_);
    frame_.reset();
    configure(false);
    log::configure(nullptr, 2);
  }
  void configure(bool diagnostics) {
    CorvaneConfig c;
    // Missing-key dumps are written below the cache directory, so they land in the test's
    // temporary folder.
    c.cache_dir = dir_.path().c_str();
    c.log_missing_replacements = diagnostics;
    set_config(c);
  }
  // A direct-colour map over `texels` and its key, as the cache computes them.
  gx::TextureMap map_of(const Bytes& texels, uint32_t format, uint32_t w, uint32_t h) {
    gx::TextureMap m;
    // Packs width - 1 into the low ten bits, height - 1 into the next ten and the format above
    // them. For 32x16 in format 1 that is 31 | 15 << 10 | 1 << 20 = 1063967.
    m.image0 = (w - 1) | (h - 1) << 10 | format << 20;
    // Only the address is stored, so the texels must outlive the map; the tests keep them in named
    // locals.
    m.data_handle = reinterpret_cast<uint64_t>(texels.data());
    return m;
  }
  ReplacementKey key_of(const Bytes& texels, uint32_t format, uint32_t w, uint32_t h) {
    // Goes through the texture cache's own key function, so the hash is the one a real lookup
    // would carry.
    return gx::make_texture_key(cache_, map_of(texels, format, w, h), nullptr, true).replacement;
  }
  ReplacementSource file_source(uint64_t id, const sfs::path& path) {
    ReplacementSource s;
    s.id = id;
    s.kind = kImageFile;
    s.path = path;
    s.name = path.filename().string();
    return s;
  }
  // Looks `key` up, waits for the workers and creates what they finished.
  LookupResult lookup_and_load(const ReplacementKey& key, const gx::TextureMap& map) {
    find_by_key(cache_, map, nullptr, key);
    wait_until_idle();
    process_completed(cache_);
    // The first lookup merely queued the load and had no texture to give; this one picks up what
    // process_completed stored.
    return find_by_key(cache_, map, nullptr, key);
  }

  zarn::testing::TempDir dir_{"replacement"};
  gx::TextureCache cache_;
  std::unique_ptr<gfx::testing::Frame> frame_;
};

TEST_F(Replacement, KeysReadAsTextAndWildcardsMatchInOrder) {
  // The fields are texture hash, palette hash, width, height, format and palette use. With the
  // last one false, the palette hash is left out of the text.
  EXPECT_EQ(format_key({kAnyTexture, 0, 64, 32, 14, false}), "64x32 tex=$ fmt=14");
  EXPECT_EQ(format_key({0x1234, kAnyPalette, 8, 4, 9, true}), "8x4 tex=0000000000001234 tlut=$ fmt=9");

  const Bytes texels(32 * 4, 7);
  const gx::TextureMap map = map_of(texels, gx::GX_TF_CI8, 8, 4);
  ReplacementKey key{0xAB, 0xCD, 8, 4, gx::GX_TF_CI8, true};
  // Only the id is set, since a lookup reports the source it chose whether or not an image can be
  // made from it.
  ReplacementSource any_palette;
  any_palette.id = 11;
  register_source(ReplacementKey{0xAB, kAnyPalette, 8, 4, gx::GX_TF_CI8, true}, any_palette);
  EXPECT_FALSE(is_active()) << "registration alone switches nothing on";
  EXPECT_FALSE(find_by_key(cache_, map, nullptr, key).found) << "no lookups while inactive";
  set_replacement_enabled(true);
  EXPECT_TRUE(is_active());
  EXPECT_EQ(find_by_key(cache_, map, nullptr, key).source_id, 11u) << "any palette";
  ReplacementSource exact;
  exact.id = 12;
  register_source(key, exact);
  // The any-palette entry is still registered, so this shows the order of the search and not just
  // a single match.
  EXPECT_EQ(find_by_key(cache_, map, nullptr, key).source_id, 12u) << "the exact key first";
  ReplacementSource any_texture;
  any_texture.id = 13;
  register_source(ReplacementKey{kAnyTexture, 0, 16, 16, gx::GX_TF_I8, false}, any_texture);
  EXPECT_EQ(find_by_key(cache_, map, nullptr, {0x99, 0, 16, 16, gx::GX_TF_I8, false}).source_id, 13u);
  // The wildcard replaces the hash alone; 16x8 does not match an entry for 16x16.
  EXPECT_FALSE(find_by_key(cache_, map, nullptr, {0x99, 0, 16, 8, gx::GX_TF_I8, false}).found) << "other size";
  // A key without palette never tries the any-palette form.
  ReplacementSource no_palette;
  no_palette.id = 14;
  register_source(ReplacementKey{0x42, kAnyPalette, 4, 4, gx::GX_TF_I8, false}, no_palette);
  // The entry carries the palette wildcard but says it has no palette. The lookup skips the
  // palette step for such keys and so never builds this one.
  EXPECT_FALSE(find_by_key(cache_, map, nullptr, {0x42, 0, 4, 4, gx::GX_TF_I8, false}).found);
  EXPECT_TRUE(Lines::get().matching("missing").empty()) << "no diagnostics without the flag";
}

TEST_F(Replacement, RawDataOfTheBestSourceBecomesATextureAtOnce) {
  set_replacement_enabled(true);
  const Bytes texels(8 * 8, 0x80), other(8 * 8, 0x10);
  const gx::TextureMap map = map_of(texels, gx::GX_TF_I8, 8, 8);
  const ReplacementKey key = key_of(texels, gx::GX_TF_I8, 8, 8);
  // The source keeps a pointer to the data, not a copy, so the vectors passed in must live as long
  // as the lookups.
  auto raw = [&](uint64_t id, int32_t priority, uint64_t order, const Bytes& data) {
    ReplacementSource s;
    s.id = id;
    s.priority = priority;
    s.order = order;
    s.kind = kRawData;
    s.data = data.data();
    s.data_size = data.size();
    s.width = s.height = 8;
    s.mip_count = 1;
    s.gx_format = gx::GX_TF_I8;
    return s;
  };
  register_source(key, raw(1, 5, 1, texels));
  register_source(key, raw(2, 5, 2, other));
  register_source(key, raw(3, 5, 2, other));
  const LookupResult first = find_by_key(cache_, map, nullptr, key);
  ASSERT_TRUE(first.texture);
  // Source 1 loses on order, and 2 and 3 tie on both values; best_source replaces its choice only
  // for a strictly better one, so 2 stays.
  EXPECT_EQ(first.source_id, 2u) << "priority 5 with the larger order; the first of equals";
  EXPECT_TRUE(first.texture->replacement);
  EXPECT_EQ(find_by_key(cache_, map, nullptr, key).texture, first.texture) << "kept in the loaded cache";
  register_source(key, raw(4, 6, 0, texels));
  const LookupResult better = find_by_key(cache_, map, nullptr, key);
  // Priority is compared before order, so 6 with order 0 beats 5 with order 2.
  EXPECT_EQ(better.source_id, 4u);
  EXPECT_NE(better.texture, first.texture) << "a new best source drops the old texture";
  // resolve erased the texture of source 2 before storing the new one, so the key still has a
  // single loaded entry.
  EXPECT_EQ(registry_counts().loaded, 1u);

  // A raw BC1 source of a size that is not whole blocks fails once and is not tried again.
  Bytes blocks(3 * 3 * 8);
  // Ten texels need three 4-texel blocks a side, and 3 * 3 blocks of 8 bytes match the vector
  // above. The data is long enough, so the size in texels is what gets refused.
  ReplacementSource odd = raw(5, 0, 0, blocks);
  odd.width = odd.height = 10;
  odd.gx_format = gx::GX_TF_BC1_PC;
  const ReplacementKey odd_key{1, 0, 10, 10, gx::GX_TF_BC1_PC, false};
  register_source(odd_key, odd);
  gpu::context().bc_compression = true;
  EXPECT_TRUE(find_by_key(cache_, map, nullptr, odd_key).found);
  EXPECT_FALSE(find_by_key(cache_, map, nullptr, odd_key).texture);
  // The device context is global, so the feature must not stay on for later tests.
  gpu::context().bc_compression = false;
  // Two lookups give one line: the first puts the id in the failed set, and the second returns
  // before the check.
  EXPECT_EQ(Lines::get().matching("is not aligned to 4x4 texel blocks").size(), 1u);
  EXPECT_EQ(registry_counts().failed, 1u);
}

TEST_F(Replacement, MissingKeysAreLoggedAndDumpedOnceWithTheirCandidates) {
  configure(true);
  EXPECT_TRUE(is_active()) << "the diagnostics flag alone makes lookups run";
  // 32x16 I8 whose texel (x, y) is 8x + y.
  Bytes rgba(32 * 16 * 4, 255);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) rgba[(y * 32 + x) * 4] = static_cast<uint8_t>(8 * x + y);
  // The pattern wraps at 256, so texel (31, 8) holds 8 * 31 + 8 = 256, stored as 0. Neighbouring
  // texels differ, which makes a wrong tile order show up in the dump.
  const Bytes texels = zarn::texenc::encode(gx::GX_TF_I8, 32, 16, 1, rgba);
  const gx::TextureMap map = map_of(texels, gx::GX_TF_I8, 32, 16);
  const ReplacementKey key = key_of(texels, gx::GX_TF_I8, 32, 16);
  // Pins the hash to XXH64 with seed 0 over the whole encoded level, here 32 * 16 = 512 bytes.
  // Replacement names depend on this value.
  EXPECT_EQ(key.texture_hash, XXH64(texels.data(), texels.size(), 0));
  // Candidates: same format, no palette. Ten of another height and texture, one of another
  // width and texture (not listed), one of another format (not considered).
  for (uint32_t i = 0; i < 10; ++i) {
    ReplacementSource s;
    s.id = 100 + i;
    // At 32x8 these share the width of the 32x16 key but neither its height nor its hash, which
    // earns the label "same width/format".
    register_source(ReplacementKey{0x500 + i, 0, 32, 8, gx::GX_TF_I8, false}, s);
  }
  // Neither the width nor the hash matches, so it gets no label and is not counted among the
  // omitted ones either.
  register_source(ReplacementKey{0x600, 0, 64, 16, gx::GX_TF_I8, false}, ReplacementSource{});
  register_source(ReplacementKey{0x700, 0, 32, 16, gx::GX_TF_IA8, false}, ReplacementSource{});

  EXPECT_FALSE(find_by_key(cache_, map, nullptr, key).found);
  // The repeat is deliberate: the log counts below must hold after two misses of the same key.
  EXPECT_FALSE(find_by_key(cache_, map, nullptr, key).found);
  const std::string text = format_key(key);
  EXPECT_EQ(Lines::get().matching("missing runtime key " + text).size(), 1u) << "once";
  // Of the ten labelled candidates, eight are printed and the other two appear in the omitted
  // line.
  EXPECT_EQ(Lines::get().matching("texture_replacement: candidate (same width/format)").size(), 8u);
  EXPECT_EQ(Lines::get().matching("omitted 2 additional candidate(s) for missing key " + text).size(), 1u);
  const sfs::path dump = sfs::path(dir_.path()) / "texture_dumps" /
                         fmt::format("tex1_32x16_{:016x}_1.dds", key.texture_hash);
  const gfx::LoadedImage back = gfx::load_dds_file(dump);
  ASSERT_TRUE(back.valid()) << dump;
  Bytes grey;
  // The expected image repeats the red value of the source pattern four times, because an
  // intensity texel decodes to the same value in colour and alpha.
  for (size_t i = 0; i < rgba.size(); i += 4) grey.insert(grey.end(), {rgba[i], rgba[i], rgba[i], rgba[i]});
  EXPECT_EQ(back.data, grey) << "I8 dumps as intensity in all four channels";

  sfs::remove(dump);
  // Clearing also empties the set of reported keys, and with the old dump removed, the file found
  // below must be a new one.
  clear_all(cache_);
  configure(true);
  find_by_key(cache_, map, nullptr, key);
  // The captured lines were not cleared in between, so two means one report before and one after.
  EXPECT_EQ(Lines::get().matching("missing runtime key " + text).size(), 2u) << "again after clearing";
  EXPECT_TRUE(sfs::exists(dump));
}

TEST_F(Replacement, FolderNamesBecomeKeysAndNothingOutsideTheFolderIsRead) {
  struct Case {
    const char* name;
    std::optional<ReplacementKey> key;
  };
  // The accepted names cover a plain key, a palette wildcard with an upper-case extension, and a
  // texture wildcard. The refused ones include a zero width, a hash shorter than 16 digits, an
  // unknown extension, a wrong prefix and a digit that is not hexadecimal.
  const Case cases[] = {
      {"tex1_32x16_0000000000001234_1.dds", ReplacementKey{0x1234, 0, 32, 16, 1, false}},
      {"tex1_8x4_00000000000000ab_$_9.PNG", ReplacementKey{0xAB, kAnyPalette, 8, 4, 9, true}},
      {"tex1_64x32_$_14.dds", ReplacementKey{kAnyTexture, 0, 64, 32, 14, false}},
      {"tex1_8x4_00000000000000ab_9.dds", std::nullopt},  // paletted format without palette hash
      {"tex1_8x4_00000000000000ab_0000000000000001_1.dds", std::nullopt},  // palette on I8
      {"tex1_0x4_0000000000001234_1.dds", std::nullopt},
      {"tex1_32x16_1234_1.dds", std::nullopt},
      {"tex1_32x16_0000000000001234_1.txt", std::nullopt},
      {"tex2_32x16_0000000000001234_1.dds", std::nullopt},
      {"tex1_32x16_000000000000123g_1.dds", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ReplacementKey> key = parse_replacement_name(c.name);
    // Must stop the test on a mismatch, because the comparison below dereferences both optionals.
    ASSERT_EQ(key.has_value(), c.key.has_value());
    if (key) {
      EXPECT_EQ(*key, *c.key);
    }
  }

  const sfs::path root = sfs::path(dir_.path()) / "replacements", outside = sfs::path(dir_.path()) / "outside";
  write(root / "tex1_4x4_0000000000000001_6.dds", rgba_dds(4, 4));
  write(root / "sub" / "tex1_4x4_0000000000000002_6.dds", rgba_dds(4, 4));
  write(outside / "tex1_4x4_0000000000000003_6.dds", rgba_dds(4, 4));
  // Two ways out of the folder are tried: a linked directory, and on the next line a linked file
  // whose own name is valid.
  sfs::create_directory_symlink(outside, root / "link");
  sfs::create_symlink(outside / "tex1_4x4_0000000000000003_6.dds", root / "tex1_4x4_0000000000000004_6.dds");
  EXPECT_EQ(register_replacement_folder(root, 1), 2u) << "the file and the one in a subfolder, no link";
  EXPECT_TRUE(is_active());

  // A registered file that becomes a link to a file outside is not read either.
  const Bytes texels(4 * 4 * 4 * 2, 0);
  const gx::TextureMap map = map_of(texels, gx::GX_TF_RGBA8, 4, 4);
  // Hash 2 comes from the file name, not from the texels; find_by_key searches for the key it is
  // given.
  const ReplacementKey replaced{2, 0, 4, 4, gx::GX_TF_RGBA8, false};
  // The swap happens after registration, so the check made while scanning the folder cannot catch
  // it; the load itself has to refuse the link.
  sfs::remove(root / "sub" / "tex1_4x4_0000000000000002_6.dds");
  sfs::create_symlink(outside / "tex1_4x4_0000000000000003_6.dds", root / "sub" / "tex1_4x4_0000000000000002_6.dds");
  EXPECT_FALSE(lookup_and_load(replaced, map).texture);
  // The helper looks the key up twice, yet the failure is logged once.
  EXPECT_EQ(Lines::get().matching("failed to load texture").size(), 1u);
  // The file next to the refused one still loads, so a failed source does not hold up others.
  const LookupResult loaded = lookup_and_load({1, 0, 4, 4, gx::GX_TF_RGBA8, false}, map);
  ASSERT_TRUE(loaded.texture);
  EXPECT_EQ(loaded.texture->format, gfx::kRGBA8Unorm);
}

TEST_F(Replacement, SeparateLevelFilesJoinTheChainWhileTheyFit) {
  set_replacement_enabled(true);
  const sfs::path dir = sfs::path(dir_.path()) / "levels";
  // The full chain of an 8x4 image starts 8x4, 4x2, 2x1, and these three files supply exactly
  // those sizes.
  write(dir / "a.png", rgba_png(8, 4));
  write(dir / "a_mip1.png", rgba_png(4, 2));
  write(dir / "a_mip2.png", rgba_png(2, 1));
  write(dir / "b.png", rgba_png(8, 4));
  write(dir / "b_mip1.png", rgba_png(4, 2));
  // The wrong height ends the chain here but does not spoil it: b keeps its first two levels.
  write(dir / "b_mip2.png", rgba_png(2, 2));  // expected 2x1
  write(dir / "c.dds", rgba_dds(8, 4));
  // A level file with a chain of its own gives its first level.
  gfx::testing::DdsHeader chain;
  chain.width = 4, chain.height = 2, chain.mip_count = 3, chain.pixel_flags = 0x40, chain.rgb_bits = 32;
  chain.masks[0] = 0xFF, chain.masks[1] = 0xFF00, chain.masks[2] = 0xFF0000, chain.masks[3] = 0xFF000000;
  // The file holds levels of 4x2, 2x1 and 1x1, that is 8 + 2 + 1 texels of 4 bytes. The image c
  // still ends up with two levels, not four.
  write(dir / "c_mip1.dds", gfx::testing::dds_file(chain, Bytes(4 * (8 + 2 + 1), 9)));
  struct Case {
    const char* file;
    uint32_t levels;
  };
  for (const Case& c : {Case{"a.png", 3}, Case{"b.png", 2}, Case{"c.dds", 2}}) {
    SCOPED_TRACE(c.file);
    // Calls the loader directly on the test's thread; the number in the request is just a lookup
    // key, as nothing is registered.
    const auto image = load_from_file(load_request(uint64_t{1}, file_source(1, dir / c.file)));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->mip_count, c.levels);
    // Three levels have 32 + 8 + 2 = 42 texels, or 168 bytes; two have 160. A level that was
    // counted but not appended would show here.
    EXPECT_EQ(image->data.size(), gfx::mip_chain_size(gfx::kRGBA8Unorm, 8, 4, c.levels));
  }
  EXPECT_EQ(Lines::get().matching("expected 2x1 for mip").size(), 1u);

  // Callback names: the extension is what follows the last "." after the last "/".
  std::vector<std::string> asked;
  struct Reader {
    std::vector<std::string>* asked;
    Bytes image;
  } reader{&asked, rgba_dds(4, 4)};
  const ReplacementSource v = callback_source(
      2, "dir.x/tex",
      [](void* user, const char* name, std::vector<uint8_t>* out) {
        auto* r = static_cast<Reader*>(user);
        r->asked->push_back(name);
        // The name has already been recorded, so the size is 1 on the first call and the image is
        // served. The call for the next level fails, which ends the chain at one level.
        if (r->asked->size() > 1) return false;
        *out = r->image;
        return true;
      },
      &reader);
  const auto image = load_from_virtual(load_request(uint64_t{2}, v));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mip_count, 1u);
  // The dot in "dir.x" belongs to the directory, so the name has no extension and "_mip1" goes at
  // its very end.
  EXPECT_EQ(asked, (std::vector<std::string>{"dir.x/tex", "dir.x/tex_mip1"}));
}

// A source's file or name from outside, with a newline and a terminal command in it, is named
// escaped in every line that refuses it.
TEST_F(Replacement, ASourceThatCannotBeUsedIsNamedEscaped) {
  // The second string is the first as the log should show it: the newline and the escape byte
  // become visible \x0a and \x1b, and the rest is unchanged.
  const std::string forged = "\n[platform] forged\x1b[2J", shown = "\\x0a[platform] forged\\x1b[2J";
  // The forged text is part of a directory name, so it reaches the log through every path built
  // below it.
  const sfs::path dir = sfs::path(dir_.path()) / ("d" + forged);
  const std::string d = dir_.path() + "/d" + shown;
  write(dir / "broken.png", Bytes(16, 7));
  write(dir / "b.png", rgba_png(8, 4));
  write(dir / "b_mip1.png", rgba_png(4, 4));  // expected 4x2
  const auto unreadable = [](void*, const char*, std::vector<uint8_t>*) { return false; };
  // Each case pairs an action that provokes a refusal with the full line expected from it, escaped
  // name included.
  struct Case {
    const char* what;
    std::function<void()> load;
    std::string line;
  } cases[] = {
      {"a file that is no image",
       [&] { load_from_file(load_request(uint64_t{1}, file_source(1, dir / "broken.png"))); },
       "texture_replacement: failed to load texture " + d + "/broken.png"},
      {"a level file of the wrong size", [&] { load_from_file(load_request(uint64_t{2}, file_source(2, dir / "b.png"))); },
       "texture_replacement: expected 4x2 for mip " + d + "/b_mip1.png, got 4x4"},
      {"a name the callback cannot read",
       [&] { load_from_virtual(load_request(uint64_t{3}, callback_source(3, "v" + forged + ".dds", unreadable, nullptr))); },
       "texture_replacement: failed to load texture v" + shown + ".dds"},
      {"a candidate for a missing key",
       [&] {
         // Candidates are listed only with diagnostics on, which SetUp leaves off.
         configure(true);
         // An 8x2 entry against the missing 8x4 key shares only width and format, so it becomes a
         // candidate and its path is printed.
         register_source(ReplacementKey{0x500, 0, 8, 2, gx::GX_TF_I8, false}, file_source(4, dir / "b.png"));
         const Bytes texels(8 * 4, 9);  // one I8 tile
         find_by_key(cache_, map_of(texels, gx::GX_TF_I8, 8, 4), nullptr, key_of(texels, gx::GX_TF_I8, 8, 4));
       },
       "texture_replacement: candidate (same width/format) " + format_key({0x500, 0, 8, 2, gx::GX_TF_I8, false}) +
           " path=" + d + "/b.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the count of one below belongs to this action alone.
    Lines::get().clear();
    c.load();
    EXPECT_EQ(Lines::get().matching(c.line).size(), 1u) << ::testing::PrintToString(Lines::get().lines);
    // Looks for the raw newline form, which would put the forged text at the start of a log line
    // of its own.
    EXPECT_TRUE(Lines::get().matching("\n[platform] forged").empty());
  }
}

// An image that is not whole texel blocks is refused in the one line, whether the registry
// meets it as a source's raw data or the loader as a file.
TEST_F(Replacement, AnImageOfPartBlocksIsRefusedInTheOneLine) {
  set_replacement_enabled(true);
  gpu::context().bc_compression = true;
  // The expected message names the converted format by its number, so it is worked out here
  // instead of written into the text.
  const uint32_t format = gfx::webgpu_format_for(gx::GX_TF_BC1_PC);
  const sfs::path dir = sfs::path(dir_.path()) / "odd";
  gfx::testing::DdsHeader h;
  h.width = h.height = 10;
  // A 10x10 image takes 3 x 3 blocks of 8 bytes, so the file has all its data and is refused for
  // its dimensions.
  write(dir / "odd.dds", gfx::testing::dds_file(h, Bytes(3 * 3 * 8)));
  const Bytes blocks(3 * 3 * 8);
  struct Case {
    const char* what;
    std::function<void()> load;
    // What the line calls the source: a nameless raw source goes by its id, a file by its path.
    std::string name;
  } cases[] = {
      {"raw data",
       [&] {
         ReplacementSource odd;
         odd.id = 7;
         odd.kind = kRawData;
         odd.data = blocks.data();
         odd.data_size = blocks.size();
         odd.width = odd.height = 10;
         odd.mip_count = 1;
         odd.gx_format = gx::GX_TF_BC1_PC;
         const ReplacementKey key{1, 0, 10, 10, gx::GX_TF_BC1_PC, false};
         register_source(key, odd);
         const gx::TextureMap map = map_of(blocks, gx::GX_TF_BC1_PC, 10, 10);
         EXPECT_FALSE(find_by_key(cache_, map, nullptr, key).texture);
       },
       "7"},
      {"a file", [&] { EXPECT_FALSE(load_from_file(load_request(uint64_t{8}, file_source(8, dir / "odd.dds")))); },
       (dir / "odd.dds").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines::get().clear();
    c.load();
    // One expected text serves both cases, so the two paths cannot drift apart in wording.
    EXPECT_EQ(Lines::get().matching("texture_replacement: failed to load texture " + c.name + " because 10x10 is not "
                                    "aligned to 4x4 texel blocks for format " + std::to_string(format))
                  .size(),
              1u)
        << ::testing::PrintToString(Lines::get().lines);
  }
  gpu::context().bc_compression = false;
}

TEST_F(Replacement, PoolSizeFollowsTheMachine) {
  // The result is held between one and four. Zero threads, which the standard library may report
  // when it cannot tell, still gives one worker.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {7, 3}, {9, 4}, {16, 4}, {64, 4}};
  for (auto [threads, workers] : cases) EXPECT_EQ(worker_count(threads), workers) << threads;
}

// Callback sources of in-memory images, counting reads.
struct MemoryImages {
  std::map<std::string, Bytes> files;
  // Atomic because worker threads increment it while the test's thread reads it.
  std::atomic<int> reads{0};
  static bool read(void* user, const char* name, std::vector<uint8_t>* out) {
    auto* m = static_cast<MemoryImages*>(user);
    auto it = m->files.find(name);
    if (it == m->files.end()) return false;  // level names: no separate levels
    // Counts successful reads only; the requests for separate level names returned above, so each
    // image read adds one.
    m->reads++;
    *out = it->second;
    return true;
  }
  // The source stores this object's address as its user pointer, so the object must stay alive and
  // in place while loads can run.
  ReplacementSource source(uint64_t id, const std::string& name) { return callback_source(id, name, &read, this); }
};

TEST_F(Replacement, EachFrameCreatesAtMostTwelveMegabytesButAlwaysOneTexture) {
  set_replacement_enabled(true);
  MemoryImages images;
  // Upload sizes: RGBA8 rows of 1024 and 512 texels are already multiples of 256 bytes.
  images.files["a.dds"] = rgba_dds(1024, 2048);  // 8 MiB
  images.files["b.dds"] = rgba_dds(1024, 2048);  // 8 MiB
  images.files["c.dds"] = rgba_dds(512, 512);    // 1 MiB
  images.files["big.dds"] = rgba_dds(2048, 2560);  // 20 MiB
  const Bytes texels(16, 0);
  const gx::TextureMap map = map_of(texels, gx::GX_TF_I8, 4, 4);
  auto key = [](uint64_t n) { return ReplacementKey{n, 0, 4, 4, gx::GX_TF_I8, false}; };
  register_source(key(1), images.source(1, "a.dds"));
  register_source(key(2), images.source(2, "b.dds"));
  register_source(key(3), images.source(3, "c.dds"));
  // Requested c, a, b, b again: the newest first gives b, a, c.
  for (uint64_t n : {3, 1, 2, 2}) {
    // Found is true at once although no texture exists yet; the lookup has matched a source and
    // queued its load.
    EXPECT_TRUE(find_by_key(cache_, map, nullptr, key(n)).found);
  }
  wait_until_idle();
  // Four lookups were made, but the second request for b joined the first instead of reading
  // again.
  EXPECT_EQ(images.reads.load(), 3) << "one job per source";
  CompletedStats first = process_completed(cache_);
  // b takes 8 of the 12 MiB. Adding a would make 16, so it is passed over, and c still fits at 9.
  // One image that is too large does not block smaller ones behind it.
  EXPECT_EQ(first.created, 2u);
  EXPECT_EQ(first.created_bytes, 9ull << 20) << "b (8 MiB) and c (1 MiB); a waits";
  EXPECT_EQ(first.outstanding, 1u);
  EXPECT_TRUE(find_by_key(cache_, map, nullptr, key(2)).texture);
  EXPECT_TRUE(find_by_key(cache_, map, nullptr, key(3)).texture);
  EXPECT_FALSE(find_by_key(cache_, map, nullptr, key(1)).texture);
  wait_until_idle();  // the lookup of a asked again; its job merges with the waiting result
  // The budget starts afresh with each call, so the 8 MiB of a fit now.
  CompletedStats second = process_completed(cache_);
  EXPECT_EQ(second.created, 1u);
  EXPECT_EQ(second.outstanding, 0u);
  EXPECT_TRUE(find_by_key(cache_, map, nullptr, key(1)).texture);

  register_source(key(4), images.source(4, "big.dds"));
  find_by_key(cache_, map, nullptr, key(4));
  wait_until_idle();
  CompletedStats alone = process_completed(cache_);
  // At 20 MiB it could not fit into any frame's budget; without the exception for the first
  // texture it would wait forever.
  EXPECT_EQ(alone.created, 1u) << "larger than the budget, but the first of its frame";
  EXPECT_EQ(alone.created_bytes, 20ull << 20);
  // The total of 37 MiB covers all four textures and is far below the loaded-texture budget, so
  // none was evicted.
  EXPECT_EQ(registry_counts().loaded_bytes, (8ull + 8 + 1 + 20) << 20);
}

TEST_F(Replacement, ArrivingTexturesDropTheConversionsThatStoodInForThem) {
  set_replacement_enabled(true);
  MemoryImages images;
  images.files["r.dds"] = rgba_dds(8, 8);
  // The game texture is filled with 200 and the replacement with 0x55, so the two are different
  // images under one key.
  Bytes rgba(8 * 8 * 4, 200);
  const Bytes texels = zarn::texenc::encode(gx::GX_TF_RGBA8, 8, 8, 1, rgba);
  gx::TextureMap map = map_of(texels, gx::GX_TF_RGBA8, 8, 8);
  // Gives the cache an id to file the texture under, which is the entry the test later expects to
  // vanish.
  map.texture_id = 5;
  const ReplacementKey key = key_of(texels, gx::GX_TF_RGBA8, 8, 8);
  register_source(key, images.source(9, "r.dds"));
  // However fast the worker is, this is still the converted game texture: replacements are created
  // in process_completed, which runs on this thread further down.
  const gfx::TextureRef stand_in = gx::get_texture(cache_, map);
  ASSERT_TRUE(stand_in);
  EXPECT_FALSE(stand_in->replacement) << "the game's own texture while the replacement loads";
  EXPECT_TRUE(cache_.texture_ids.contains(5));
  EXPECT_TRUE(cache_.replacement_sources.contains(9));
  const uint64_t generation = gx::texture_state(cache_);
  wait_until_idle();
  EXPECT_EQ(process_completed(cache_).created, 1u);
  EXPECT_FALSE(cache_.texture_ids.contains(5)) << "the id that carried the stand-in goes";
  // The state value must grow, so that whoever kept the earlier one can see that its textures are
  // out of date.
  EXPECT_GT(gx::texture_state(cache_), generation);
  // The same unchanged map is asked for again; dropping the old id is what makes the cache search
  // anew and meet the replacement.
  const gfx::TextureRef replaced = gx::get_texture(cache_, map);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->replacement);
}

TEST_F(Replacement, ShutdownWaitsForACallbackThatIsStillReading) {
  set_replacement_enabled(true);
  // The flags are atomic because three threads use them: the worker in the callback, the releaser
  // and the test itself.
  struct Slow {
    std::atomic<bool> entered{false}, release{false}, returned{false};
  } slow;
  const ReplacementSource s = callback_source(
      1, "slow.dds",
      [](void* user, const char*, std::vector<uint8_t>*) {
        auto* w = static_cast<Slow*>(user);
        w->entered = true;
        while (!w->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Keeps the callback running for a while after its release. A shutdown that did not wait
        // for it would probably return before the next flag is set, and the test would notice.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w->returned = true;
        return false;
      },
      &slow);
  const ReplacementKey key{1, 0, 4, 4, gx::GX_TF_I8, false};
  register_source(key, s);
  const Bytes texels(16, 0);
  // This lookup queues the read; the loop after it holds the test until the callback has really
  // begun, so the shutdown meets a running one.
  EXPECT_TRUE(find_by_key(cache_, map_of(texels, gx::GX_TF_I8, 4, 4), nullptr, key).found);
  while (!slow.entered) std::this_thread::yield();
  // A separate thread has to do the release, as stop_loading blocks this one. The delay gives the
  // shutdown time to be waiting already.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    slow.release = true;
  });
  stop_loading(cache_);
  EXPECT_TRUE(slow.returned) << "shutdown returned while the callback still ran";
  // The thread uses a local by reference, and a std::thread must be joined before it is destroyed.
  releaser.join();
  // Stopping the loader also clears the registry, so the source whose callback just ended is gone.
  EXPECT_EQ(registry_counts().entries, 0u);
  // The result of the interrupted read must not be left over for a later frame.
  EXPECT_EQ(process_completed(cache_).outstanding, 0u);
}

}  // namespace
}  // namespace corvane::texture
