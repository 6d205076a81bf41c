// Pipelines on Dawn over lavapipe with validation on: every configuration of the shader corpus,
// with the destination-alpha variants and on several render-target layouts, and every clear
// pipeline, is created without a single validation error. Then the process's pipeline system on
// its real start-up path: pipelines used in one run are persisted, the blob cache fills, and the
// next start compiles them ahead of time from both caches and prunes the blob cache once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/base/config.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/shared.h"
#include "platform/gfx/testing/renderer.h"
#include "platform/gpu/context.h"
#include "platform/gx/blob_cache.h"
#include "platform/gx/gx_bindings.h"
#include "platform/gx/pipeline_creation.h"
#include "platform/gx/pipelines.h"
#include "platform/gx/stream_format.h"
#include "platform/gx/testing/corpus.h"
#include "portable/testing/temp_dir.h"

namespace corvane::gx {
namespace {

using gfx::RenderTargetLayout;

RenderTargetLayout target_layout(bool normals, uint32_t depth, uint32_t samples) {
  RenderTargetLayout l;
  l.color_count = normals ? 2 : 1;
  l.attachments[0] = {gfx::kMainColor, WGPUTextureFormat_RGBA8Unorm, 64, 64};
  if (normals) l.attachments[1] = {gfx::kNormals, WGPUTextureFormat_RGB10A2Unorm, 64, 64};
  l.depth_format = depth;
  l.sample_count = samples;
  gfx::hash_target_layout(l);
  return l;
}

int64_t count_rows(const std::string& db, const char* table) {
  sqlite3* c = nullptr;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(c);
    return -1;
  }
  sqlite3_stmt* s = nullptr;
  const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
  sqlite3_prepare_v2(c, sql.c_str(), -1, &s, nullptr);
  const int64_t n = s && sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(c);
  return n;
}

bool wait_for_queue() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (gfx::queued_pipeline_count()->load() != 0)
    if (std::chrono::steady_clock::now() > deadline) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

// ---- Creation of the corpus and the clear pipelines ------------------------------------------------

class PipelineGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    started_ = gfx::testing::start_renderer(64, 64);
    if (!started_) return;
    ok_ = bindings_.initialize();
    factory_.initialize(bindings_.pipeline_layout(), probe_device_flags());
  }
  static void TearDownTestSuite() {
    factory_.release();
    bindings_.shutdown();
    gfx::testing::stop_renderer(started_);
  }
  void SetUp() override { ASSERT_TRUE(ok_) << gpu::test_support::kStartFailed; }
  static inline bool started_ = false, ok_ = false;
  static inline GxBindings bindings_;
  static inline PipelineFactory factory_;
};

TEST_F(PipelineGpuTest, TheCorpusCreatesWithoutErrorOnEveryLayoutAndVariant) {
  const RenderTargetLayout layouts[] = {target_layout(false, WGPUTextureFormat_Depth32Float, 1),
                                        target_layout(true, WGPUTextureFormat_Depth32Float, 1),
                                        target_layout(false, 0, 4)};
  const std::vector<testing::CorpusEntry> corpus = testing::gpu_corpus_configs();
  int failures = 0, created = 0, alpha_passes = 0;
  uint64_t id = 1;
  for (size_t i = 0; i < corpus.size(); ++i) {
    for (uint32_t variant = 0; variant < 3; ++variant) {
      if (variant > 0 && i % 8 != 0) continue;  // the variants on a spread of the corpus
      PipelineConfig c;
      std::memcpy(static_cast<void*>(&c), &corpus[i].config, sizeof c);
      if (variant == 1) {  // the constant alpha through the shader's alpha 1
        c.alpha_update = 1, c.dst_alpha = 128, c.blend_mode = 0;
      } else if (variant == 2) {  // blending that reads source alpha: an alpha pass
        c.alpha_update = 1, c.dst_alpha = 77, c.blend_mode = 1, c.blend_src_factor = 4, c.blend_dst_factor = 5;
        c.depth_bias_constant = 1.5f, c.depth_bias_slope = 0.25f, c.depth_bias_clamp = 0.01f;
      }
      // Every entry on the scene layout; a spread of them on the others.
      for (size_t l = 0; l < std::size(layouts); ++l) {
        if (l > 0 && (i / 8 + variant) % 3 != 0) continue;
        const CreateResult r = factory_.create_gx(c, layouts[l], id++);
        if (r.pipeline.main) ++created;
        if (r.pipeline.alpha) ++alpha_passes;
        if ((!r.error.empty() || !r.pipeline.main) && ++failures <= 3)
          ADD_FAILURE() << corpus[i].name << " variant " << variant << " layout " << l << ": " << r.error;
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(alpha_passes, 0);
  EXPECT_GT(created, static_cast<int>(corpus.size()));
}

TEST_F(PipelineGpuTest, EveryClearPipelineCreatesWithoutError) {
  const RenderTargetLayout layouts[] = {target_layout(false, WGPUTextureFormat_Depth32Float, 1),
                                        target_layout(true, WGPUTextureFormat_Depth32Float, 1),
                                        target_layout(false, 0, 1), target_layout(false, WGPUTextureFormat_Depth32Float, 4)};
  for (uint32_t flags = 0; flags < 8; ++flags) {
    gfx::clear::PipelineConfig c;
    c.clear_color = flags & 1, c.clear_alpha = (flags >> 1) & 1, c.clear_depth = (flags >> 2) & 1;
    for (const RenderTargetLayout& l : layouts) {
      const CreateResult r = factory_.create_clear(c, l);
      EXPECT_TRUE(r.error.empty() && r.pipeline.main) << "flags " << flags << ": " << r.error;
      EXPECT_FALSE(r.pipeline.alpha);
    }
  }
}

TEST_F(PipelineGpuTest, AConfigurationTheDeviceRejectsComesBackEmptyWithItsReason) {
  // A layout whose colour format cannot be blended makes the device refuse the pipeline; the
  // error scopes keep the refusal from the fatal error callback.
  RenderTargetLayout l = target_layout(false, WGPUTextureFormat_Depth32Float, 1);
  l.attachments[0].format = WGPUTextureFormat_R32Float;
  gfx::hash_target_layout(l);
  PipelineConfig c;
  std::memcpy(static_cast<void*>(&c), &testing::corpus_configs().front().config, sizeof c);
  c.blend_mode = 1, c.blend_src_factor = 4, c.blend_dst_factor = 5;
  const CreateResult r = factory_.create_gx(c, l, 42);
  EXPECT_FALSE(r.pipeline.main);
  EXPECT_FALSE(r.error.empty());
  c.cull_mode = 3;
  EXPECT_FALSE(factory_.create_gx(c, target_layout(false, 0, 1), 43).pipeline.main) << "cull-all makes nothing";
}

// ---- The process's pipeline system on its start-up path ------------------------------------------

// Log lines from every thread (the compile thread prunes and reports).
struct Lines {
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void capture(uint32_t, const char*, const char* text, uint32_t) {
    std::lock_guard lock(mutex());
    lines().push_back(text);
  }
  static bool logged(const std::string& part) {
    std::lock_guard lock(mutex());
    for (const std::string& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(PipelineSystem, UsedPipelinesPersistAndTheNextStartWarmsUpFromBothCaches) {
  log::configure(&Lines::capture, 0);
  zarn::testing::TempDir dir("pipeline-system");
  CorvaneConfig cfg;
  cfg.app_name = "pipeline test";
  const std::string cache_dir = dir / "cache";  // created when missing
  const std::string resources = dir / "resources";
  cfg.cache_dir = cache_dir.c_str();
  cfg.resource_dir = resources.c_str();
  set_config(cfg);
  const std::vector<testing::CorpusEntry> corpus = testing::corpus_configs();
  constexpr size_t kUsed = 12;
  std::vector<uint64_t> hashes;

  auto start = [] { return gfx::testing::start_renderer(64, 64, &install_pipelines); };
  auto stop = [] { gfx::testing::stop_renderer(true); };

  ASSERT_TRUE(start());
  const RenderTargetLayout scene = gfx::scene_target_layout();
  for (size_t i = 0; i < kUsed; ++i) {
    use_pipeline(corpus[i * 7 % corpus.size()].config, scene);
    hashes.push_back(gfx::configuration_hash(corpus[i * 7 % corpus.size()].config));
  }
  gfx::clear::PipelineConfig clear;
  clear.clear_color = clear.clear_alpha = 1;
  gfx::clear::use_pipeline(clear, scene);
  ASSERT_TRUE(wait_for_queue());
  for (uint64_t h : hashes) {
    gfx::CompiledPipeline p;
    EXPECT_TRUE(gfx::get_compiled_pipeline(gfx::pipeline_id(h, scene), p));
  }
  stop();
  const int64_t rows = count_rows(cache_dir + "/pipeline_cache.db", "pipeline_cache");
  EXPECT_EQ(rows, static_cast<int64_t>(kUsed + 1)) << "every used configuration, and the clear one";
  const int64_t blobs = count_rows(cache_dir + "/dawn_cache.db", "cache");
  EXPECT_GT(blobs, 0) << "Dawn stored its compiled shaders";

  ASSERT_TRUE(start());
  // No draw asks for anything: the warm-up alone compiles every stored configuration.
  ASSERT_TRUE(wait_for_queue());
  const RenderTargetLayout scene2 = gfx::scene_target_layout();
  for (uint64_t h : hashes) {
    gfx::CompiledPipeline p;
    EXPECT_TRUE(gfx::get_compiled_pipeline(gfx::pipeline_id(h, scene2), p));
  }
  stop();  // joins the compile thread, which prunes right after the last warm-up pipeline
  EXPECT_TRUE(Lines::logged("Dawn cache prune completed") || Lines::logged("Pruned"))
      << "the prune ran once the warm-up drained";
  EXPECT_EQ(count_rows(cache_dir + "/pipeline_cache.db", "pipeline_cache"), rows) << "the warm-up writes nothing";
  log::configure(nullptr, 0);
}

// A configuration of one texture stage reading `map`; without its coordinate the fields pass one
// by one but not together.
PipelineConfig config_of(uint32_t map, bool coordinate) {
  auto st = testing::base_state();
  testing::add_texture_stage(*st, 0, 0, map);
  PipelineConfig c;
  populate_pipeline_config(c, *st, stream::kDrawTriangles, 0);
  if (!coordinate) c.shader.tev_stages[0].tex_coord = kNone;
  return c;
}

gfx::PipelineCacheRow row_of(const PipelineConfig& c, uint32_t frame) {
  gfx::PipelineCacheRow row{1, gfx::configuration_hash(c), kPipelineConfigVersion, {}, frame, 0};
  row.config.resize(sizeof c);
  std::memcpy(row.config.data(), &c, sizeof c);
  return row;
}

// Rows planted in the cache as a damaged or older file would hold them: one configuration whose
// shader does not compile on this device, one whose fields pass one by one but not together (a
// stage's map without a coordinate), and a sound one. Two starts: the warm-up compiles the
// sound one, refuses the first (its draws are skipped, nothing aborts), never loads the second,
// and the first start deletes both bad rows, so the second meets neither.
TEST(PipelineSystem, ACachedConfigurationTheDeviceRefusesIsSkippedAndItsRowDeleted) {
  log::configure(&Lines::capture, 0);
  zarn::testing::TempDir dir("pipeline-refusal");
  CorvaneConfig cfg;
  cfg.app_name = "pipeline test";
  const std::string cache_dir = dir / "cache";
  cfg.cache_dir = cache_dir.c_str();
  set_config(cfg);
  const PipelineConfig refused = config_of(1, true), uncombined = config_of(2, false), sound = config_of(3, true);
  ASSERT_TRUE(valid_pipeline_config(refused) && valid_pipeline_config(sound));
  ASSERT_FALSE(valid_pipeline_config(uncombined));
  {
    gfx::PipelineCache cache;
    gfx::PipelineCache::Options o;
    o.cache_dir = cache_dir;
    ASSERT_TRUE(cache.open(o));
    uint32_t frame = 1;
    for (const PipelineConfig* c : {&refused, &uncombined, &sound}) ASSERT_TRUE(cache.upsert(row_of(*c, frame++)));
  }
  const std::string db = cache_dir + "/pipeline_cache.db";
  ASSERT_EQ(count_rows(db, "pipeline_cache"), 3);
  gfx::pipeline_factory().break_shaders_of(gfx::configuration_hash(refused));

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(gfx::testing::start_renderer(64, 64, &install_pipelines));
    ASSERT_TRUE(wait_for_queue());
    const RenderTargetLayout scene = gfx::scene_target_layout();
    gfx::CompiledPipeline p;
    EXPECT_TRUE(gfx::get_compiled_pipeline(gfx::pipeline_id(gfx::configuration_hash(sound), scene), p));
    // A draw that wants the refused configuration asks, and is skipped: its id is never ready.
    const uint64_t id = use_pipeline(refused, scene);
    ASSERT_TRUE(wait_for_queue());
    EXPECT_FALSE(gfx::get_compiled_pipeline(id, p));
    EXPECT_EQ(gfx::pipeline_resolver().refused_count(), 1u) << "the first start's warm-up, the second start's draw";
    gfx::testing::stop_renderer(true);
    EXPECT_EQ(count_rows(db, "pipeline_cache"), 1) << "only the sound configuration is left";
  }
  EXPECT_TRUE(Lines::logged("was rejected by the device; its draws are skipped: the shader module did not compile"));
  EXPECT_TRUE(Lines::logged("Dropped 1 pipeline cache rows holding invalid configurations"));
  gfx::pipeline_factory().break_shaders_of(0);
  log::configure(nullptr, 0);
}

// A seed, as a build ships it, holding rows the warm-up would not take: a configuration whose
// fields pass one by one but not together (the load would drop it and delete its row) and a row
// whose first word is another version (the load passes it over). Two starts: the first skips the
// refused row when it seeds and keeps the other, the second finds the same rows; neither drops or
// deletes anything, and both warm the sound configuration up.
TEST(PipelineSystem, SeedRowsTheWarmUpWouldNotTakeAreNeitherDroppedNorMergedBackAtEveryStart) {
  log::configure(&Lines::capture, 0);
  {
    std::lock_guard lock(Lines::mutex());
    Lines::lines().clear();  // the earlier tests' lines
  }
  zarn::testing::TempDir dir("pipeline-seed");
  CorvaneConfig cfg;
  cfg.app_name = "pipeline test";
  const std::string cache_dir = dir / "cache", resources = dir / "resources";
  cfg.cache_dir = cache_dir.c_str();
  cfg.resource_dir = resources.c_str();
  set_config(cfg);
  const PipelineConfig sound = config_of(3, true), uncombined = config_of(2, false);
  {
    gfx::PipelineCache seed;
    gfx::PipelineCache::Options o;
    o.cache_dir = resources;
    ASSERT_TRUE(seed.open(o));
    gfx::PipelineCacheRow other_word = row_of(config_of(4, true), 3);
    other_word.config[0] ^= 1;
    for (const gfx::PipelineCacheRow& row : {row_of(sound, 1), row_of(uncombined, 2), other_word})
      ASSERT_TRUE(seed.upsert(row));
    seed.shutdown();
    std::filesystem::rename(std::filesystem::path(resources) / gfx::kPipelineCacheFile,
                            std::filesystem::path(resources) / gfx::kPipelineCacheSeedFile);
  }
  const std::string db = cache_dir + "/pipeline_cache.db";
  const uint64_t removed_before = gfx::pipeline_cache().rows_removed();
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(gfx::testing::start_renderer(64, 64, &install_pipelines));
    ASSERT_TRUE(wait_for_queue());
    EXPECT_EQ(gfx::pipeline_cache().seed_counts().merged, 2u);
    EXPECT_EQ(gfx::pipeline_cache().seed_counts().skipped, 1u);
    gfx::CompiledPipeline p;
    EXPECT_TRUE(gfx::get_compiled_pipeline(gfx::pipeline_id(gfx::configuration_hash(sound), gfx::scene_target_layout()), p));
    gfx::testing::stop_renderer(true);
    EXPECT_EQ(gfx::pipeline_cache().rows_removed(), removed_before) << "no row deleted";
    EXPECT_EQ(count_rows(db, "pipeline_cache"), 2) << "the sound row and the one of another version word";
  }
  EXPECT_FALSE(Lines::logged("Dropped"));
  log::configure(nullptr, 0);
}

}  // namespace
}  // namespace corvane::gx
