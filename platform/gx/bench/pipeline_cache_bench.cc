// The shader corpus compiled cold and then warm, in one run, through the process's pipeline
// system on its real start-up path (Dawn on lavapipe, headless):
//   cold: empty cache folder; start the renderer, every corpus configuration is used once (as a
//         draw would), and the time runs until the last pipeline is compiled;
//   warm: the renderer is shut down and started again on the same folder; `pipeline_cache.db`
//         warms every configuration up ahead of use and Dawn answers from `dawn_cache.db`; the
//         time runs from the same start until the warm-up has compiled the last one.
// Mesa's own on-disk shader cache is switched off (MESA_SHADER_CACHE_DISABLE) so that only our two
// caches are measured; `--mesa-cache` leaves it on. Each line also splits the compile thread's
// time into shader module creation (WGSL parsing and validation, which Dawn never caches) and
// render pipeline creation (the backend compile Dawn's blob cache can answer, then the driver's
// own compile). Run with .deps/env.sh sourced.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/gx/pipelines.h"
#include "platform/gx/testing/corpus.h"
#include "portable/testing/temp_dir.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

int64_t rows_in(const std::string& db, const char* table) {
  sqlite3* c = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    if (sqlite3_prepare_v2(c, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(c);
  return n;
}

bool start_renderer() {
  gx::install_pipelines();
  gpu::set_init_options({true, 64, 64, false});
  if (!gpu::initialize(4, true, false) || !gfx::wx_ready()) return false;
  return true;
}

void wait_for_compiles() {
  while (gfx::queued_pipeline_count()->load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void stop_renderer() {
  gfx::shutdown_shared_buffers();
  gpu::shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  const bool mesa_cache = argc > 1 && std::strcmp(argv[1], "--mesa-cache") == 0;
  if (!mesa_cache) setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  log::configure(nullptr, static_cast<int32_t>(log::Level::Error));
  zarn::testing::TempDir dir("pipeline-cache-bench");
  const std::string cache_dir = dir / "cache";
  CorvaneConfig cfg;
  cfg.app_name = "pipeline cache bench";
  cfg.cache_dir = cache_dir.c_str();
  cfg.resource_dir = dir.path().c_str();
  set_config(cfg);
  const std::vector<gx::testing::CorpusEntry> corpus = gx::testing::corpus_configs();

  if (!start_renderer()) {
    std::fprintf(stderr, "GPU start-up failed\n");
    return 1;
  }
  const Clock::time_point cold_start = Clock::now();
  gfx::init_shared_buffers();
  const gfx::RenderTargetLayout scene = gfx::scene_target_layout();
  for (const gx::testing::CorpusEntry& e : corpus) gx::use_pipeline(e.config, scene);
  wait_for_compiles();
  const double cold_ms = std::chrono::duration<double, std::milli>(Clock::now() - cold_start).count();
  const uint32_t cold_created = gfx::shared_resources().pipelines_created.load();
  const double cold_module = gfx::pipeline_factory().timings().module_ns.load() / 1e6;
  const double cold_pipeline = gfx::pipeline_factory().timings().pipeline_ns.load() / 1e6;
  stop_renderer();
  const int64_t rows = rows_in(cache_dir + "/pipeline_cache.db", "pipeline_cache");
  const int64_t blobs = rows_in(cache_dir + "/dawn_cache.db", "cache");

  if (!start_renderer()) return 1;
  const Clock::time_point warm_start = Clock::now();
  gfx::init_shared_buffers();  // the warm-up starts here, before any draw
  wait_for_compiles();
  const double warm_ms = std::chrono::duration<double, std::milli>(Clock::now() - warm_start).count();
  const uint32_t warm_created = gfx::shared_resources().pipelines_created.load();
  const double warm_module = gfx::pipeline_factory().timings().module_ns.load() / 1e6 - cold_module;
  const double warm_pipeline = gfx::pipeline_factory().timings().pipeline_ns.load() / 1e6 - cold_pipeline;
  stop_renderer();

  std::printf("corpus: %zu configurations, %lld cache rows, %lld blob cache entries (Mesa shader cache %s)\n",
              corpus.size(), static_cast<long long>(rows), static_cast<long long>(blobs), mesa_cache ? "on" : "off");
  std::printf("cold: %8.1f ms  (%u pipeline objects; shader modules %.1f ms, pipeline creation %.1f ms)\n", cold_ms,
              cold_created, cold_module, cold_pipeline);
  std::printf("warm: %8.1f ms  (%u pipeline objects; shader modules %.1f ms, pipeline creation %.1f ms)\n", warm_ms,
              warm_created, warm_module, warm_pipeline);
  std::printf("warm is %.1fx faster than cold (target: 5x)\n", cold_ms / warm_ms);
  return 0;
}
