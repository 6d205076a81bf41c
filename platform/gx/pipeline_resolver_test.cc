// Pipeline resolution with fake creators: creation calls are counted and ordered, can be held
// at a gate, and return either one real pipeline shared by all (made once on Dawn over lavapipe,
// so the compiled map holds handles the render core could bind) or a rejection. Checked: one
// request per id, promotion of a waiting background request, the warm-up order and the re-flush
// for a new scene layout, persistence only after creation, rejections, the prune that runs once,
// the queued counter, and the per-frame budget without a compile thread.
#include "platform/gx/pipeline_resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/gfx/test_support.h"
#include "platform/gfx/wgpu_extra.h"
#include "platform/gpu/context.h"
#include "platform/gpu/testing/headless.h"

namespace corvane::gfx {
namespace {

using corvane::gx::CreateResult;
using corvane::gx::PipelineConfig;

RenderTargetLayout layout_with(uint32_t samples) {
  RenderTargetLayout l;
  l.color_count = 1;
  l.attachments[0] = {kMainColor, WGPUTextureFormat_RGBA8Unorm, 16, 16};
  l.sample_count = samples;
  // Hashed last, once each field is set, because pipeline ids are derived from this hash alone.
  hash_target_layout(l);
  return l;
}

PipelineConfig config_with(uint32_t tag) {
  PipelineConfig c;
  c.dst_alpha = tag;  // any field tells configurations apart; the fake creator ignores them
  return c;
}

// The fake creators and what they saw. Thread-safe: the compile thread calls them.
struct Fakes {
  // Guards the plain members that the creators share with the test thread; the two counters are
  // atomics because the resolver updates them without this mutex.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint64_t> created;  // ids in creation order
  std::vector<PipelineCacheRow> rows;
  int prunes = 0;
  bool gate_open = true;
  bool reject = false;
  bool throws = false;  // the creation throws, as the graphics library may
  std::vector<uint64_t> forgotten;  // configuration hashes whose cache row was deleted
  uint32_t objects = 1;
  CompiledPipeline pipeline;  // shared by every successful creation
  std::atomic<uint32_t> queued{0}, made{0};
  RenderTargetLayout scene = layout_with(1);

  CreateResult create(uint64_t id) {
    std::unique_lock lock(mutex);
    // Waiting releases the mutex, so the test can still open the gate or read the lists while a
    // creation is held here.
    changed.wait(lock, [&] { return gate_open; });
    // Noted before the outcome is decided, so throwing and rejected attempts count as creations
    // too.
    created.push_back(id);
    changed.notify_all();
    CreateResult r;
    if (throws) throw std::out_of_range("no entry point");
    if (reject) {
      r.error = "rejected by the fake";
      return r;
    }
    r.pipeline.main = pipeline.main;
    // Filling alpha as well makes the result report two objects, which drives both the created
    // counter and the two-unit cost.
    if (objects == 2) r.pipeline.alpha = pipeline.main;
    return r;
  }
  // The callbacks keep a pointer to this object, so it must outlive the resolver. The tests ensure
  // that by declaring the resolver later or by keeping the fakes in the fixture.
  PipelineEnvironment environment() {
    PipelineEnvironment e;
    e.create_gx = [this](const PipelineConfig&, const RenderTargetLayout&, uint64_t id) { return create(id); };
    e.create_clear = [this](const clear::PipelineConfig& c, const RenderTargetLayout& l) {
      // The clear creator is not given an id, so the same one is derived again from its arguments.
      return create(pipeline_id(configuration_hash(c), l));
    };
    e.persist = [this](PipelineCacheRow row) {
      std::lock_guard lock(mutex);
      rows.push_back(std::move(row));
    };
    e.forget = [this](ShaderType, uint64_t hash) {
      std::lock_guard lock(mutex);
      forgotten.push_back(hash);
    };
    e.prune_blob_cache = [this] {
      std::lock_guard lock(mutex);
      ++prunes;
    };
    e.scene_layout = [this] {
      std::lock_guard lock(mutex);
      return scene;
    };
    e.queued = &queued;
    e.created = &made;
    return e;
  }
  void set_gate(bool open) {
    std::lock_guard lock(mutex);
    gate_open = open;
    changed.notify_all();
  }
  void wait_created(size_t n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return created.size() >= n; }));
  }
  std::vector<uint64_t> created_ids() {
    std::lock_guard lock(mutex);
    return created;
  }
};

// The resolver lowers the counter after it has stored the result and handed over any row, so both
// can be checked once this returns. The prune is the exception: it runs after the counter reaches
// 0.
void wait_until_idle(std::atomic<uint32_t>& queued) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (queued.load() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(queued.load(), 0u);
}

class PipelineResolverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ok_ = gpu::test_support::start_headless(16, 16) && wx_ready();
    // An early return leaves shared_ empty, and SetUp then fails each test with the start message
    // instead of running it without a device.
    if (!ok_) return;
    factory_.initialize(nullptr, {});
    clear::PipelineConfig c;
    c.clear_color = c.clear_alpha = 1;
    shared_ = factory_.create_clear(c, layout_with(1)).pipeline;
  }
  static void TearDownTestSuite() {
    // The handle goes before the factory and the device it was made with.
    shared_ = {};
    factory_.release();
    gpu::shutdown();
  }
  void SetUp() override {
    ASSERT_TRUE(ok_ && shared_.main) << gpu::test_support::kStartFailed;
    log::configure(&testing::capture, 0);
    // Lines of an earlier test would otherwise be counted by those that search the log.
    testing::log_lines().clear();
    fakes.pipeline = shared_;
  }
  static inline bool ok_ = false;
  static inline corvane::gx::PipelineFactory factory_;
  static inline CompiledPipeline shared_;
  Fakes fakes;
};

TEST_F(PipelineResolverTest, OneRequestPerIdAndAnotherLayoutGivesAnotherId) {
  PipelineResolver r(fakes.environment());
  // Shut before start, so no creation can complete until the checks on the waiting state are done.
  fakes.set_gate(false);
  r.start(true);
  const PipelineConfig a = config_with(1);
  const uint64_t first = r.resolve(a, layout_with(1), PipelinePriority::kNow);
  EXPECT_EQ(r.resolve(a, layout_with(1), PipelinePriority::kNow), first);
  EXPECT_EQ(r.resolve(a, layout_with(1), PipelinePriority::kBackground), first);
  const uint64_t other = r.resolve(a, layout_with(4), PipelinePriority::kNow);
  EXPECT_NE(other, first);
  // The counter still includes a request held at the gate, and created is empty until the gate
  // opens, so the sum is 2 whether or not the thread has already taken one.
  EXPECT_EQ(fakes.queued.load() + fakes.created_ids().size(), 2u);
  CompiledPipeline out;
  EXPECT_FALSE(r.get_compiled(first, out)) << "not compiled yet: the draw is skipped";
  fakes.set_gate(true);
  wait_until_idle(fakes.queued);
  EXPECT_EQ(fakes.created_ids().size(), 2u);
  ASSERT_TRUE(r.get_compiled(first, out));
  EXPECT_EQ(out.main.get(), shared_.main.get());
  EXPECT_EQ(r.resolve(a, layout_with(1), PipelinePriority::kNow), first);
  EXPECT_EQ(fakes.created_ids().size(), 2u) << "a compiled id is never queued again";
}

TEST_F(PipelineResolverTest, ADrawPromotesAWaitingBackgroundRequestOnce) {
  PipelineResolver r(fakes.environment());
  fakes.set_gate(false);
  r.start(true);
  // This keeps the single compile thread occupied. Once taken, the request is gone from queued_ids
  // though still under way, which is what the loop below waits for.
  const uint64_t busy = r.resolve(config_with(100), fakes.scene, PipelinePriority::kNow);
  // The compile thread takes `busy` and waits at the gate; the rest stays queued.
  while (!r.queued_ids().empty()) std::this_thread::yield();
  uint64_t b[3];
  for (uint32_t i = 0; i < 3; ++i) b[i] = r.resolve(config_with(i + 1), fakes.scene, PipelinePriority::kBackground);
  EXPECT_EQ(r.queued_ids(), (std::vector<uint64_t>{b[0], b[1], b[2]}));
  // The first call moves b[2] from the normal to the high queue; the second finds it there and
  // changes nothing.
  r.resolve(config_with(3), fakes.scene, PipelinePriority::kNow);
  r.resolve(config_with(3), fakes.scene, PipelinePriority::kNow);
  EXPECT_EQ(r.queued_ids(), (std::vector<uint64_t>{b[2], b[0], b[1]}));
  fakes.set_gate(true);
  wait_until_idle(fakes.queued);
  EXPECT_EQ(fakes.created_ids(), (std::vector<uint64_t>{busy, b[2], b[0], b[1]}));
}

TEST_F(PipelineResolverTest, WarmUpCompilesOldestFirstAndANewSceneLayoutCompilesEverythingAgain) {
  PipelineResolver r(fakes.environment());
  fakes.set_gate(false);
  r.start(true);
  // Tags 0, 1 and 2 get frames 40, 10 and 25, so the expected order is 1, 2, 0, unlike the order
  // of recording.
  const uint32_t frames[] = {40, 10, 25};
  for (uint32_t i = 0; i < 3; ++i) r.record_first_use(config_with(i), frames[i], false);
  r.flush_queued();
  auto id = [](uint32_t tag, const RenderTargetLayout& l) { return pipeline_id(configuration_hash(config_with(tag)), l); };
  fakes.set_gate(true);
  wait_until_idle(fakes.queued);
  const RenderTargetLayout one = fakes.scene;
  // The scene has one attachment and one sample, so its reduced form has the same hash and each
  // configuration is created once.
  EXPECT_EQ(fakes.created_ids(), (std::vector<uint64_t>{id(1, one), id(2, one), id(0, one)}));

  r.begin_frame();  // the same scene: nothing happens
  EXPECT_EQ(fakes.created_ids().size(), 3u);
  {
    // The scene_layout callback reads scene under this mutex, so the change takes it as well.
    std::lock_guard lock(fakes.mutex);
    fakes.scene = layout_with(4);
    fakes.created.clear();
  }
  r.begin_frame();
  wait_until_idle(fakes.queued);
  // Multisampled scene: also the single-sampled one-attachment layout of offscreen passes.
  const RenderTargetLayout four = layout_with(4);
  // The reduced form of this scene is the layout of the first flush, whose three pipelines are
  // already compiled, so just the four-sample ones are new. Together they make the 6 checked next.
  EXPECT_EQ(fakes.created_ids(), (std::vector<uint64_t>{id(1, four), id(2, four), id(0, four)}));
  EXPECT_EQ(r.compiled_count(), 6u);
}

TEST_F(PipelineResolverTest, RowsArePersistedOnceTheDeviceCreatedTheConfiguration) {
  PipelineResolver r(fakes.environment());
  r.start(true);
  r.record_first_use(config_with(1), 40, false);  // loaded from the cache
  // Frame 200 is later than the stored 40, so the record does not advance and no row is written
  // for a configuration that came from the cache.
  r.use(config_with(1), fakes.scene, 200);
  r.use(config_with(2), fakes.scene, 100);  // first used in this run
  wait_until_idle(fakes.queued);
  // 150 is later than the stored 100, so this adds no row.
  r.use(config_with(2), fakes.scene, 150);
  r.record_first_use(config_with(2), 90, true);  // an earlier frame than stored: advanced
  // Holding this mutex while asking for first_frame cannot deadlock, since that call takes the
  // resolver's own mutex and invokes no callback.
  std::lock_guard lock(fakes.mutex);
  ASSERT_EQ(fakes.rows.size(), 2u);
  EXPECT_EQ(fakes.rows[0].hash, configuration_hash(config_with(2)));
  EXPECT_EQ(fakes.rows[0].first_frame, 100u);
  EXPECT_EQ(fakes.rows[0].config_version, corvane::gx::kPipelineConfigVersion);
  EXPECT_EQ(fakes.rows[0].config.size(), sizeof(PipelineConfig));
  EXPECT_EQ(fakes.rows[1].first_frame, 90u) << "already created: the row goes at once";
  EXPECT_EQ(r.first_frame(configuration_hash(config_with(1))), 40u);
}

TEST_F(PipelineResolverTest, ARejectedPipelineIsNeverReadyNeverPersistedAndLoggedOnce) {
  PipelineResolver r(fakes.environment());
  fakes.reject = true;
  r.start(true);
  const uint64_t a = r.use(config_with(7), fakes.scene, 3);
  // A second layout gives a second id and so a second creation, but the configuration hash is the
  // same, which is what the single count, row deletion and log line depend on.
  const uint64_t b = r.use(config_with(7), layout_with(4), 3);
  wait_until_idle(fakes.queued);
  CompiledPipeline out;
  EXPECT_FALSE(r.get_compiled(a, out));
  EXPECT_FALSE(r.get_compiled(b, out));
  // The stored refusal settles this id, so nothing is queued and there is nothing to wait for.
  r.use(config_with(7), fakes.scene, 5);
  EXPECT_EQ(fakes.created_ids().size(), 2u) << "a rejection is stored, not retried";
  EXPECT_EQ(r.refused_count(), 1u) << "counted once per configuration";
  std::lock_guard lock(fakes.mutex);
  EXPECT_TRUE(fakes.rows.empty());
  EXPECT_EQ(fakes.forgotten, std::vector<uint64_t>{configuration_hash(config_with(7))}) << "its cache row goes, once";
  int reports = 0;
  for (const std::string& line : testing::log_lines())
    if (line.find(fmt::format("configuration {:016x} was rejected", configuration_hash(config_with(7)))) != std::string::npos)
      ++reports;
  EXPECT_EQ(reports, 1);
}

TEST_F(PipelineResolverTest, ACreationThatThrowsIsARefusalOnEveryThread) {
  for (const bool thread : {true, false}) {
    Fakes f;
    f.pipeline = shared_;
    f.throws = true;
    PipelineResolver r(f.environment());
    r.start(thread);
    const uint64_t id = r.use(config_with(9), f.scene, 1);
    // Without a thread, use has already run the creation before it returned, as one unit fits the
    // fresh budget.
    if (thread) wait_until_idle(f.queued);
    CompiledPipeline out;
    EXPECT_FALSE(r.get_compiled(id, out)) << thread;
    EXPECT_EQ(r.refused_count(), 1u) << thread;
    EXPECT_TRUE(testing::logged("the graphics library threw: no entry point")) << thread;
    r.stop();
  }
}

TEST_F(PipelineResolverTest, TheBlobCacheIsPrunedOnceWhenTheWarmUpDrains) {
  PipelineResolver r(fakes.environment());
  // With the gate shut the counter cannot fall to 0 between two requests, so the queue first runs
  // empty after all four.
  fakes.set_gate(false);
  r.start(true);
  for (uint32_t i = 0; i < 4; ++i) r.record_first_use(config_with(i), i, false);
  // Has to come after start, which clears the flag.
  r.set_prune_pending();
  r.flush_queued();
  fakes.set_gate(true);
  wait_until_idle(fakes.queued);
  // One thread does both jobs, so the prune of the first drain is over before this request is
  // taken. When the queue empties again the flag is already used up.
  r.use(config_with(9), fakes.scene, 10);
  wait_until_idle(fakes.queued);
  std::lock_guard lock(fakes.mutex);
  EXPECT_EQ(fakes.prunes, 1);
}

TEST_F(PipelineResolverTest, CountersFollowTheQueueAndCountAlphaPipelinesToo) {
  PipelineResolver r(fakes.environment());
  fakes.set_gate(false);
  fakes.objects = 2;
  r.start(true);
  for (uint32_t i = 0; i < 3; ++i) r.resolve(config_with(i), fakes.scene, PipelinePriority::kBackground);
  // The request held at the gate has not reached finish, so it is still counted.
  EXPECT_GE(fakes.queued.load(), 2u);
  fakes.set_gate(true);
  wait_until_idle(fakes.queued);
  // Three requests with a main and an alpha pipeline each make 6 objects.
  EXPECT_EQ(fakes.made.load(), 6u);
  r.stop();
  EXPECT_EQ(fakes.made.load(), 0u);
  EXPECT_EQ(r.compiled_count(), 0u);
}

TEST_F(PipelineResolverTest, WithoutACompileThreadFiveUnitsAreSpentPerFrame) {
  PipelineResolver r(fakes.environment());
  r.start(false);
  EXPECT_FALSE(r.has_compile_thread());
  // The first five cost one unit each and are created within the call; the last three find the
  // budget spent and wait in the queue.
  for (uint32_t i = 0; i < 8; ++i) r.use(config_with(i), fakes.scene, 0);
  EXPECT_EQ(fakes.created_ids().size(), 5u) << "created inline while the budget lasts";
  EXPECT_EQ(fakes.queued.load(), 3u);
  r.compile_pending();
  EXPECT_EQ(fakes.created_ids().size(), 5u) << "the frame's budget is spent";
  // This first begin_frame also flushes all eight records, but five are compiled and three already
  // queued, so it adds no request. The fresh budget then covers the three.
  r.begin_frame();
  r.compile_pending();
  EXPECT_EQ(fakes.created_ids().size(), 8u);
  EXPECT_EQ(fakes.queued.load(), 0u);

  fakes.objects = 2;  // an alpha pipeline costs two units
  r.begin_frame();
  for (uint32_t i = 10; i < 14; ++i) r.use(config_with(i), fakes.scene, 1);
  // From 0 units, three creations run at 0, 2 and 4 and leave 6, so the fourth is queued: 8 + 3 =
  // 11.
  EXPECT_EQ(fakes.created_ids().size(), 11u);
}

}  // namespace
}  // namespace corvane::gfx
