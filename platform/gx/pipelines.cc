/*
 * Ties the GX bindings, pipeline factory, resolver and pipeline cache into one process-wide object
 * and connects them through callbacks. A pipeline use goes to the resolver with the current frame
 * number; the resolver reaches the factory to create pipelines and the cache to queue rows or
 * removals. At start-up, stored rows are checked and recorded as first uses before the queued work
 * is flushed. Start-up goes from bindings to factory to resolver and cache, and shutdown runs the
 * other way.
 */
#include "platform/gx/pipelines.h"

#include <cstring>

#include "platform/base/config.h"
#include "platform/base/fs.h"
#include "platform/base/log.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/gx/blob_cache.h"

namespace corvane {
namespace {

constexpr log::Module kLog{"corvane::gfx::pipeline_cache"};

struct PipelineSystem {
  gx::GxBindings bindings;
  gx::PipelineFactory factory;
  gfx::PipelineCache cache;
  // Declared last, so it is built after the factory and cache its callbacks reach, and destroyed
  // before them.
  gfx::PipelineResolver resolver{environment()};

  static gfx::PipelineEnvironment environment();
};

// Destroyed at exit after corvane_shutdown emptied it: the resolver and cache hold nothing then.
PipelineSystem& system() {
  static PipelineSystem s;
  return s;
}

// Runs while the static in system() is still being constructed. The lambdas therefore look
// system() up when they are called; calling it directly here would re-enter that initialization,
// which is undefined behaviour.
gfx::PipelineEnvironment PipelineSystem::environment() {
  gfx::PipelineEnvironment e;
  e.create_gx = [](const gx::PipelineConfig& c, const gfx::RenderTargetLayout& l, uint64_t id) {
    return system().factory.create_gx(c, l, id);
  };
  e.create_clear = [](const gfx::clear::PipelineConfig& c, const gfx::RenderTargetLayout& l) {
    return system().factory.create_clear(c, l);
  };
  e.persist = [](gfx::PipelineCacheRow row) { system().cache.enqueue(std::move(row)); };
  e.forget = [](gfx::ShaderType type, uint64_t hash) { system().cache.enqueue_removal(type, hash); };
  e.prune_blob_cache = [] { gpu::cache::prune(); };
  e.scene_layout = [] { return gfx::scene_target_layout(); };
  e.queued = &gfx::shared_resources().pipelines_queued;
  e.created = &gfx::shared_resources().pipelines_created;
  return e;
}

template <typename Config>
bool read_config(std::span<const uint8_t> bytes, Config* out) {
  // The size must match exactly before the copy: a shorter row would be read past its end, a
  // longer one cut off.
  if (bytes.size() != sizeof(Config)) return false;
  std::memcpy(static_cast<void*>(out), bytes.data(), sizeof(Config));
  return true;
}

// A stored row the renderer takes: a configuration it can make, whose bytes still hash to the key
// they were stored under (a changed byte is damage, not another configuration).
bool read_row(std::span<const uint8_t> bytes, uint64_t hash, gfx::clear::PipelineConfig* c) {
  // The order matters: validation and hashing look at *c only once read_config has filled it.
  return read_config(bytes, c) && gx::valid_clear_config(*c) && gfx::configuration_hash(*c) == hash;
}
bool read_row(std::span<const uint8_t> bytes, uint64_t hash, gx::PipelineConfig* c) {
  return read_config(bytes, c) && gx::valid_pipeline_config(*c) && gfx::configuration_hash(*c) == hash;
}

// The load's check of a row of the current version of `type`.
template <typename Config>
bool takes_row(uint32_t current, uint32_t version, std::span<const uint8_t> bytes, uint64_t hash) {
  Config c;
  // False needs all three: the current version, a shape the load accepts, and a failed read_row.
  // The earlier tests short-circuit, so passed-over rows are never parsed.
  return version != current || !gfx::PipelineCache::loads(bytes, version, sizeof(Config)) || read_row(bytes, hash, &c);
}

}  // namespace

namespace gfx {

bool renderer_takes_row(ShaderType type, uint32_t version, std::span<const uint8_t> config, uint64_t hash) {
  switch (type) {
    case ShaderType::kClear: return takes_row<clear::PipelineConfig>(clear::kPipelineConfigVersion, version, config, hash);
    case ShaderType::kGx:
      return takes_row<corvane::gx::PipelineConfig>(corvane::gx::kPipelineConfigVersion, version, config, hash);
  }
  return true;  // no type the load reads
}

WarmUpCounts load_cached_pipelines(PipelineCache& cache, PipelineResolver& resolver) {
  WarmUpCounts n;
  auto take = [&](auto config) {
    // `config` is captured by value and the lambda is mutable, so each load has its own scratch
    // copy that every row of matching size overwrites. The counts go through the reference to `n`.
    return [&, config](std::span<const uint8_t> bytes, uint32_t frame, uint64_t hash) mutable {
      // The comma expression counts the row and then returns false. With three rows, one of them
      // damaged, `loaded` ends at 2 and `dropped` at 1.
      if (!read_row(bytes, hash, &config)) return ++n.dropped, false;
      resolver.record_first_use(config, frame, false);
      ++n.loaded;
      return true;
    };
  };
  n.ok = cache.load(ShaderType::kClear, clear::kPipelineConfigVersion, sizeof(clear::PipelineConfig),
                    take(clear::PipelineConfig{}));
  // Skipped when the clear load failed or the cache is no longer enabled; `n.ok` then keeps the
  // clear load's result.
  if (n.ok && cache.enabled())
    n.ok = cache.load(ShaderType::kGx, corvane::gx::kPipelineConfigVersion, sizeof(corvane::gx::PipelineConfig),
                      take(corvane::gx::PipelineConfig{}));
  if (n.dropped) log::warn(kLog, "Dropped {} pipeline cache rows holding invalid configurations", n.dropped);
  return n;
}

void initialize_pipeline_cache() {
  PipelineSystem& p = system();
  // The browser's WebGPU has no threads to spare: there, pipelines are made within a frame budget.
  p.resolver.start(gpu::context().backend_type != WGPUBackendType_WebGPU);
  PipelineCache::Options options;
  options.cache_dir = fs::path_from_utf8(corvane::config().cache_dir);
  options.resource_dir = corvane::config().resource_dir;
  options.accepts = &renderer_takes_row;
  if (p.cache.open(options) && p.cache.prune_outdated()) {
    const WarmUpCounts n = load_cached_pipelines(p.cache, p.resolver);
    // Set before the flush queues the warm-up: the compile thread may finish it at once, and the
    // prune must follow the last of it.
    if (n.loaded > 0 && p.cache.enabled()) p.resolver.set_prune_pending();
  }
  // Runs even when the cache did not open, so start-up continues without stored rows.
  p.resolver.flush_queued();
  // Asked again here because the cache may have become disabled during the load.
  if (p.cache.enabled()) p.cache.start_writer();
}

void shutdown_pipeline_cache() {
  PipelineSystem& p = system();
  // The resolver stops first because its callbacks enqueue rows and removals into the cache.
  p.resolver.stop();
  p.cache.shutdown();
}

PipelineResolver& pipeline_resolver() { return system().resolver; }
PipelineCache& pipeline_cache() { return system().cache; }
corvane::gx::PipelineFactory& pipeline_factory() { return system().factory; }

uint64_t clear::use_pipeline(const PipelineConfig& config, const RenderTargetLayout& layout) {
  return system().resolver.use(config, layout, frame_counter());
}

}  // namespace gfx

namespace gx {

uint64_t use_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout) {
  return system().resolver.use(config, layout, gfx::frame_counter());
}

const GxBindings& bindings() { return system().bindings; }

void install_pipelines() {
  // Takes effect at once, while the services below only run when the core calls them.
  gpu::cache::install(fs::path_from_utf8(corvane::config().cache_dir));
  gfx::PipelineServices s;
  s.initialize = [] {
    PipelineSystem& p = system();
    // The factory needs the layout the bindings create, and the warm-up started last can already
    // call the factory.
    p.bindings.initialize();
    p.factory.initialize(p.bindings.pipeline_layout(), probe_device_flags());
    gfx::initialize_pipeline_cache();
  };
  s.shutdown = [] {
    PipelineSystem& p = system();
    gfx::shutdown_pipeline_cache();
    p.factory.release();
    p.bindings.shutdown();
  };
  s.get_compiled = [](uint64_t id, gfx::CompiledPipeline& out) { return system().resolver.get_compiled(id, out); };
  s.use_clear = &gfx::clear::use_pipeline;
  s.begin_frame = [] { system().resolver.begin_frame(); };
  s.compile_pending = [] { system().resolver.compile_pending(); };
  gfx::set_pipeline_services(s);
}

}  // namespace gx
}  // namespace corvane
