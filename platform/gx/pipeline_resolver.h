// Pipeline resolution: draws never wait for a pipeline. A configuration resolved against a
// render-target layout gives a 64-bit pipeline id at once; the pipeline itself is created on the
// compile thread (high-priority requests of draws first, then background ones prepared ahead of
// use), and the draw replay skips a draw whose id is not compiled yet. Every configuration used
// is remembered with the first frame that used it and, once the device has created it, handed
// to the pipeline cache writer; at the next start those are compiled ahead of time, oldest first.
// A pipeline the device refuses (a shader that does not compile, a descriptor it rejects, or a
// creation that threw inside the graphics library) stays "not ready" for the run, so its draws
// are skipped; the configuration is counted, logged once, never persisted, and its cache row is
// deleted so that the next start does not meet it again. The number of requests still queued is
// published for the runtime's pipeline wait.
//
// Threads: `use`/`resolve` on the FIFO processor thread (and the main thread through the frame
// hooks); `get_compiled` on the render worker; the compile loop on the compile thread, or,
// without one, inline within five compile units per frame. One mutex guards the maps and queues;
// creation, persistence and the blob-cache prune run outside it.
#pragma once
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/gfx/records.h"
#include "platform/gfx/services.h"
#include "platform/gx/pipeline_cache.h"
#include "platform/gx/pipeline_config.h"
#include "platform/gx/pipeline_creation.h"

namespace corvane::gfx {

// XXH3-64 of a configuration's bytes seeded with its ShaderType: keys first-use records and the
// pipeline cache; independent of the render targets.
uint64_t configuration_hash(const corvane::gx::PipelineConfig& config);
uint64_t configuration_hash(const clear::PipelineConfig& config);
// XXH3-64 of the layout's hash seeded with the configuration hash: one pipeline for one
// configuration on one render-target layout.
uint64_t pipeline_id(uint64_t configuration_hash, const RenderTargetLayout& layout);

// What the resolver reaches outside itself; each may be called from the compile thread.
struct PipelineEnvironment {
  std::function<corvane::gx::CreateResult(const corvane::gx::PipelineConfig&, const RenderTargetLayout&, uint64_t id)> create_gx;
  std::function<corvane::gx::CreateResult(const clear::PipelineConfig&, const RenderTargetLayout&)> create_clear;
  std::function<void(PipelineCacheRow)> persist;    // null: nothing is persisted
  std::function<void(ShaderType, uint64_t configuration_hash)> forget;  // deletes a refused row; may be null
  std::function<void()> prune_blob_cache;           // null: nothing to prune
  std::function<RenderTargetLayout()> scene_layout;  // with its hash computed
  std::atomic<uint32_t>* queued = nullptr;           // requests waiting in the queues
  std::atomic<uint32_t>* created = nullptr;          // pipeline objects created (alpha counts one more)
};

class PipelineResolver {
 public:
  static constexpr uint32_t kFrameUnits = 5;  // inline compile budget per frame without a thread

  explicit PipelineResolver(PipelineEnvironment environment);
  ~PipelineResolver() { stop(); }
  PipelineResolver(const PipelineResolver&) = delete;
  PipelineResolver& operator=(const PipelineResolver&) = delete;

  // `compile_thread` false: pipelines are created inline and at frame end, within the budget.
  void start(bool compile_thread);
  // Joins the compile thread (a creation under way finishes; queued requests are dropped), then
  // releases every pipeline and forgets everything; the counters read 0 again.
  void stop();

  // Records first use in `frame` (with persistence), then resolves with priority `now`.
  uint64_t use(const corvane::gx::PipelineConfig& config, const RenderTargetLayout& layout, uint32_t frame);
  uint64_t use(const clear::PipelineConfig& config, const RenderTargetLayout& layout, uint32_t frame);
  uint64_t resolve(const corvane::gx::PipelineConfig& config, const RenderTargetLayout& layout, PipelinePriority priority);
  uint64_t resolve(const clear::PipelineConfig& config, const RenderTargetLayout& layout,
                   PipelinePriority priority);
  // Keeps the earliest frame per configuration. `persist`: a row goes to the cache writer when
  // the record advanced, once the device has created the configuration (warm-up loads pass false).
  void record_first_use(const corvane::gx::PipelineConfig& config, uint32_t frame, bool persist);
  void record_first_use(const clear::PipelineConfig& config, uint32_t frame, bool persist);

  // Copies the compiled pipeline (adding references) when the id has a `main` pipeline.
  bool get_compiled(uint64_t id, CompiledPipeline& out);

  // Resolves every first-use record, oldest first, for the scene layout and its single-sampled
  // one-attachment form, with priority `background`.
  void flush_queued();
  // The compile loop: the compile thread's body, or one frame's budget without it.
  void compile_queued();
  void begin_frame();       // a changed scene layout resolves everything again
  void compile_pending();   // without a compile thread: the frame's remaining budget
  // The blob cache is pruned once, when the queue next runs empty.
  void set_prune_pending() { prune_pending_.store(true); }

  // Tests and diagnostics.
  bool has_compile_thread() const { return thread_.joinable(); }
  size_t first_use_count();
  std::optional<uint32_t> first_frame(uint64_t configuration_hash);
  size_t compiled_count();
  // Configurations the device refused in this run.
  uint64_t refused_count() const { return refused_.load(); }
  // The ids of waiting requests, high queue first.
  std::vector<uint64_t> queued_ids();

 private:
  enum class Created : uint8_t { kUnknown, kCreated, kRejected };
  struct FirstUse {
    ShaderType type = ShaderType::kGx;
    std::vector<uint8_t> bytes;
    uint32_t first_frame = 0;
    Created created = Created::kUnknown;
    bool persist_pending = false;
  };
  struct Request {
    uint64_t id = 0;
    uint64_t configuration_hash = 0;
    std::function<corvane::gx::CreateResult()> create;
  };

  void record(ShaderType type, const void* bytes, size_t size, uint64_t hash, uint32_t frame, bool persist);
  uint64_t resolve(const corvane::gx::PipelineConfig& config, uint64_t hash, const RenderTargetLayout& layout,
                   PipelinePriority priority);
  uint64_t resolve(const clear::PipelineConfig& config, uint64_t hash, const RenderTargetLayout& layout,
                   PipelinePriority priority);
  // True when the id needs no new request: compiled, or queued where `priority` wants it.
  bool settled(uint64_t id, PipelinePriority priority);
  uint64_t queue(Request request, PipelinePriority priority);
  // Stores a creation's result and settles its first-use record. `from_queue`: the request was
  // counted in the queued counter.
  void finish(const Request& request, corvane::gx::CreateResult result, bool from_queue);
  // Runs a request's creation; anything the graphics library throws is a refusal.
  static corvane::gx::CreateResult create(const Request& request);
  static PipelineCacheRow row_of(uint64_t hash, const FirstUse& use);

  PipelineEnvironment env_;
  std::mutex mutex_;
  std::condition_variable wake_;
  absl::flat_hash_map<uint64_t, FirstUse> first_use_;
  std::deque<Request> high_, normal_;
  absl::flat_hash_set<uint64_t> queued_;
  absl::flat_hash_map<uint64_t, CompiledPipeline> compiled_;
  absl::flat_hash_set<uint64_t> rejected_;  // configuration hashes already reported
  bool stop_ = false;
  bool inline_mode_ = false;
  std::atomic<uint32_t> frame_units_{0};
  std::atomic<bool> prune_pending_{false};
  std::atomic<uint64_t> refused_{0};
  uint64_t flushed_layout_ = 0;
  bool flushed_valid_ = false;
  std::thread thread_;
};

}  // namespace corvane::gfx
