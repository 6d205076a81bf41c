/*
 * Turns a configuration plus a render-target layout into an id at once and builds the pipeline
 * behind it later. A draw's request passes from use through record, resolve and settled to queue,
 * which puts it in high_ or normal_; compile_queued takes it out, create runs it and finish stores
 * the result for get_compiled. An id stays in queued_ from acceptance until finish erases it, so
 * that set also covers a request being created, while the two deques hold just the waiting ones.
 * The env_ callbacks run with mutex_ released. flushed_layout_ and flushed_valid_ are not under
 * mutex_, so flush_queued, begin_frame, start and stop must not overlap.
 */
#include "platform/gx/pipeline_resolver.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/base/log.h"
#include "platform/base/thread.h"

namespace corvane::gfx {
namespace {

constexpr log::Module kLog{"corvane::gfx"};

template <typename Config>
Config config_from(const std::vector<uint8_t>& bytes) {
  // There is no size check: bytes must hold at least sizeof(Config), which record ensures by
  // storing the whole struct. The raw copy brings the padding back too, and the hash reads it.
  Config c;
  std::memcpy(static_cast<void*>(&c), bytes.data(), sizeof c);
  return c;
}

}  // namespace

uint64_t configuration_hash(const corvane::gx::PipelineConfig& config) { return corvane::gx::hash_pipeline_config(config); }

uint64_t configuration_hash(const clear::PipelineConfig& config) {
  // The seed separates the key spaces of the shader types, so identical bytes under two types do
  // not share a key.
  return XXH3_64bits_withSeed(&config, sizeof config, static_cast<uint64_t>(ShaderType::kClear));
}

uint64_t pipeline_id(uint64_t configuration_hash, const RenderTargetLayout& layout) {
  // Only layout.hash is read, so hash_target_layout must have run after the last change to the
  // layout; a stale hash would give the id of a different target.
  return XXH3_64bits_withSeed(&layout.hash, sizeof layout.hash, configuration_hash);
}

PipelineResolver::PipelineResolver(PipelineEnvironment environment) : env_(std::move(environment)) {}

// ---- Lifecycle -------------------------------------------------------------------------------

void PipelineResolver::start(bool compile_thread) {
  // Assigning to a thread that is still joinable would terminate the process, so an earlier run is
  // joined and cleared first. A prune request set before start is dropped by the next line;
  // set_prune_pending has to follow start.
  stop();
  prune_pending_.store(false);
  // stop leaves this count alone, so the refusals of a run can still be read after it ended.
  refused_.store(0);
  frame_units_.store(0);
  // A plain bool suffices because it is written before the thread exists and not changed while the
  // thread runs.
  inline_mode_ = !compile_thread;
  if (compile_thread)
    thread_ = std::thread([this] {
      configure_current_thread({"Corvane pipeline compiler", 1, false});
      compile_queued();
    });
}

void PipelineResolver::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that the compile thread cannot test its wait condition, miss the
      // flag and then sleep through the notification.
      stop_ = true;
    }
    wake_.notify_all();
    // The join comes before the maps are emptied, since a creation under way still ends in finish
    // and writes to them.
    thread_.join();
  }
  absl::flat_hash_map<uint64_t, CompiledPipeline> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(compiled_);
    first_use_.clear();
    high_.clear();
    normal_.clear();
    queued_.clear();
    rejected_.clear();
    stop_ = false;
  }
  released.clear();  // outside the lock: releasing calls into WebGPU
  // Makes the next begin_frame flush again even when the scene layout is the one flushed before.
  flushed_valid_ = false;
  frame_units_.store(0);
  // Dropped requests do not reach finish, so nobody would subtract them; the counter is
  // overwritten instead.
  if (env_.queued) env_.queued->store(0);
  if (env_.created) env_.created->store(0);
}

// ---- First use -------------------------------------------------------------------------------

PipelineCacheRow PipelineResolver::row_of(uint64_t hash, const FirstUse& use) {
  PipelineCacheRow row;
  row.type = static_cast<uint8_t>(use.type);
  row.hash = hash;
  // The version is taken from the leading bytes, so a configuration type has to begin with it and
  // use.bytes must be at least that long.
  std::memcpy(&row.config_version, use.bytes.data(), sizeof row.config_version);
  row.config = use.bytes;
  row.first_frame = use.first_frame;
  return row;
}

void PipelineResolver::record(ShaderType type, const void* bytes, size_t size, uint64_t hash, uint32_t frame,
                              bool persist) {
  std::optional<PipelineCacheRow> row;
  {
    std::lock_guard lock(mutex_);
    // The reference into the map holds only while the lock does, as a later insertion may move the
    // entries. That is why the row is built as a copy inside this block.
    auto [it, inserted] = first_use_.try_emplace(hash);
    FirstUse& use = it->second;
    bool advanced = inserted;
    if (inserted) {
      use.type = type;
      use.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
      use.first_frame = frame;
    } else if (frame < use.first_frame) {
      use.first_frame = frame;
      advanced = true;
    }
    // Repeated draws write nothing: with frame 100 stored, a use in frame 150 does not advance the
    // record, while one in frame 90 does. A rejected configuration matches neither case below and
    // gets no row.
    if (persist && advanced) {
      // Only what the device accepted is worth compiling at the next start.
      if (use.created == Created::kCreated) row = row_of(hash, use);
      else if (use.created == Created::kUnknown) use.persist_pending = true;
    }
  }
  if (row && env_.persist) env_.persist(std::move(*row));
}

void PipelineResolver::record_first_use(const corvane::gx::PipelineConfig& config, uint32_t frame, bool persist) {
  record(ShaderType::kGx, &config, sizeof config, configuration_hash(config), frame, persist);
}

void PipelineResolver::record_first_use(const clear::PipelineConfig& config, uint32_t frame, bool persist) {
  record(ShaderType::kClear, &config, sizeof config, configuration_hash(config), frame, persist);
}

uint64_t PipelineResolver::use(const corvane::gx::PipelineConfig& config, const RenderTargetLayout& layout, uint32_t frame) {
  const uint64_t hash = configuration_hash(config);
  // The record must exist before resolve, because the creation may finish before resolve returns,
  // at once in inline mode. finish looks the record up to mark it created and to hand over its
  // row.
  record(ShaderType::kGx, &config, sizeof config, hash, frame, true);
  return resolve(config, hash, layout, PipelinePriority::kNow);
}

uint64_t PipelineResolver::use(const clear::PipelineConfig& config, const RenderTargetLayout& layout, uint32_t frame) {
  const uint64_t hash = configuration_hash(config);
  record(ShaderType::kClear, &config, sizeof config, hash, frame, true);
  return resolve(config, hash, layout, PipelinePriority::kNow);
}

// ---- Resolution ------------------------------------------------------------------------------

uint64_t PipelineResolver::resolve(const corvane::gx::PipelineConfig& config, const RenderTargetLayout& layout,
                                   PipelinePriority priority) {
  return resolve(config, configuration_hash(config), layout, priority);
}

uint64_t PipelineResolver::resolve(const clear::PipelineConfig& config, const RenderTargetLayout& layout,
                                   PipelinePriority priority) {
  return resolve(config, configuration_hash(config), layout, priority);
}

uint64_t PipelineResolver::resolve(const corvane::gx::PipelineConfig& config, uint64_t hash,
                                   const RenderTargetLayout& layout, PipelinePriority priority) {
  const uint64_t id = pipeline_id(hash, layout);
  if (settled(id, priority)) return id;
  // Byte copies: the hash covers the padding, which a member-wise copy need not keep. The
  // creation owns copies of the configuration and the whole layout: it runs later, elsewhere.
  auto bytes = std::make_shared<corvane::gx::PipelineConfig>();
  std::memcpy(static_cast<void*>(bytes.get()), &config, sizeof config);
  std::shared_ptr<const corvane::gx::PipelineConfig> copy = std::move(bytes);
  // The std::function may be copied, and the shared pointer lets those copies share one
  // configuration. The captured this is valid because stop, called by the destructor, joins the
  // thread and empties the deques.
  Request r{id, hash, [this, copy, layout, id] { return env_.create_gx(*copy, layout, id); }};
  return queue(std::move(r), priority);
}

uint64_t PipelineResolver::resolve(const clear::PipelineConfig& config, uint64_t hash, const RenderTargetLayout& layout,
                                   PipelinePriority priority) {
  const uint64_t id = pipeline_id(hash, layout);
  if (settled(id, priority)) return id;
  Request r{id, hash, [this, config, layout] { return env_.create_clear(config, layout); }};
  return queue(std::move(r), priority);
}

bool PipelineResolver::settled(uint64_t id, PipelinePriority priority) {
  // The common case of a draw: compiled, or waiting already where it should. Nothing is built.
  std::lock_guard lock(mutex_);
  if (compiled_.contains(id)) return true;
  if (!queued_.contains(id)) return false;
  if (priority == PipelinePriority::kBackground) return true;
  // False for a request still in normal_, which sends a draw on to queue to be promoted. An id in
  // queued_ but not in normal_ is in high_ or being created, so nothing is left to do.
  return std::none_of(normal_.begin(), normal_.end(), [id](const Request& r) { return r.id == id; });
}

uint64_t PipelineResolver::queue(Request request, PipelinePriority priority) {
  const uint64_t id = request.id;
  std::unique_lock lock(mutex_);
  // settled released the lock before this one was taken, and the compile thread may have finished
  // the id in between, so both checks are repeated.
  if (compiled_.contains(id)) return id;
  if (queued_.contains(id)) {
    if (priority == PipelinePriority::kBackground) return id;
    auto it = std::find_if(normal_.begin(), normal_.end(), [id](const Request& r) { return r.id == id; });
    if (it == normal_.end()) return id;  // in the high queue already, or being created
    // Promotion goes to the back of high_, behind draws already waiting. The request merely
    // changes deques, so queued_ and the queued counter stay as they are.
    high_.push_back(std::move(*it));
    normal_.erase(it);
    lock.unlock();
    wake_.notify_one();
    return id;
  }
  // Priority plays no part here: background requests are also created on the spot while the budget
  // lasts. They skip the queued counter, hence from_queue is false.
  if (inline_mode_ && frame_units_.load() < kFrameUnits) {
    queued_.insert(id);  // a second caller meanwhile finds it under way
    lock.unlock();
    finish(request, create(request), /*from_queue=*/false);
    return id;
  }
  (priority == PipelinePriority::kNow ? high_ : normal_).push_back(std::move(request));
  queued_.insert(id);
  // Counted before the lock is released; otherwise the compile thread could finish first and
  // subtract from 0, wrapping the unsigned counter.
  if (env_.queued) env_.queued->fetch_add(1);
  lock.unlock();
  wake_.notify_one();
  return id;
}

corvane::gx::CreateResult PipelineResolver::create(const Request& request) {
  // The compile thread's boundary: an exception out of the library must not end the process.
  try {
    return request.create();
  } catch (const std::exception& e) {
    // With just the error set, main stays empty, which is how finish recognises a refusal, so
    // thrown and returned failures take one path.
    corvane::gx::CreateResult r;
    r.error = fmt::format("the graphics library threw: {}", e.what());
    return r;
  } catch (...) {
    corvane::gx::CreateResult r;
    r.error = "the graphics library threw an unknown exception";
    return r;
  }
}

void PipelineResolver::finish(const Request& request, corvane::gx::CreateResult result, bool from_queue) {
  // Both values are read before the pipeline is moved into the map.
  const bool ok = static_cast<bool>(result.pipeline.main);
  const uint32_t objects = result.objects();
  std::optional<PipelineCacheRow> row;
  bool report = false, forget = false;
  ShaderType type = ShaderType::kGx;
  CompiledPipeline duplicate;
  {
    std::lock_guard lock(mutex_);
    // A refusal is stored as well, with an empty main. That entry makes settled report the id as
    // done, so it is not created again in this run.
    auto [it, inserted] = compiled_.try_emplace(request.id, std::move(result.pipeline));
    if (!inserted) duplicate = std::move(result.pipeline);  // released below, outside the lock
    // Erased under the same lock as the insertion, so no other caller can find the id in neither
    // set and request it twice.
    queued_.erase(request.id);
    auto use = first_use_.find(request.configuration_hash);
    if (ok) {
      if (use != first_use_.end()) {
        use->second.created = Created::kCreated;
        if (use->second.persist_pending) row = row_of(request.configuration_hash, use->second);
        use->second.persist_pending = false;
      }
    } else {
      // True for the first refusal of a configuration only: refused on two layouts, it is counted
      // and logged once.
      report = rejected_.insert(request.configuration_hash).second;
      if (use != first_use_.end()) {
        // A configuration another layout made is still worth its row.
        forget = report && use->second.created != Created::kCreated;
        type = use->second.type;
        if (use->second.created != Created::kCreated) use->second.created = Created::kRejected;
        use->second.persist_pending = false;
      }
    }
  }
  duplicate = {};
  if (report) {
    refused_.fetch_add(1);
    log::warn(kLog, "Pipeline {:x} of configuration {:016x} was rejected by the device; its draws are skipped: {}",
              request.id, request.configuration_hash, result.error);
  }
  if (forget && env_.forget) env_.forget(type, request.configuration_hash);
  if (row && env_.persist) env_.persist(std::move(*row));
  if (inline_mode_) frame_units_.fetch_add(objects > 1 ? 2 : 1);
  if (env_.created) env_.created->fetch_add(objects);
  // fetch_sub returns the old value, so 1 means this request emptied the queue; the flag is not
  // consumed before that. The decrement follows persist and forget, so whoever waits for 0 finds
  // both already called.
  if (from_queue && env_.queued && env_.queued->fetch_sub(1) == 1 && prune_pending_.exchange(false) &&
      env_.prune_blob_cache)
    env_.prune_blob_cache();
}

void PipelineResolver::compile_queued() {
  for (;;) {
    // Checked before each creation and not against its cost, so a frame can overrun: at 4 units a
    // creation with an alpha pipeline still runs and leaves 6.
    if (inline_mode_ && frame_units_.load() >= kFrameUnits) return;
    Request request;
    {
      std::unique_lock lock(mutex_);
      if (!inline_mode_) wake_.wait(lock, [this] { return stop_ || !high_.empty() || !normal_.empty(); });
      // After stop the loop ends even with requests waiting; in inline mode, which does not wait,
      // empty queues end it.
      if (stop_ || (high_.empty() && normal_.empty())) return;
      std::deque<Request>& from = high_.empty() ? normal_ : high_;
      request = std::move(from.front());
      from.pop_front();
    }
    finish(request, create(request), /*from_queue=*/true);
  }
}

bool PipelineResolver::get_compiled(uint64_t id, CompiledPipeline& out) {
  std::lock_guard lock(mutex_);
  auto it = compiled_.find(id);
  if (it == compiled_.end() || !it->second.main) return false;
  out = it->second;
  return true;
}

// ---- Flush and frame hooks -------------------------------------------------------------------

void PipelineResolver::flush_queued() {
  const RenderTargetLayout scene = env_.scene_layout ? env_.scene_layout() : RenderTargetLayout{};
  RenderTargetLayout single = scene;
  single.color_count = 1;
  for (uint32_t i = 1; i < single.attachments.size(); ++i) single.attachments[i] = {};
  single.sample_count = 1;
  // The copy still carries the scene's hash, so it has to be computed again before ids are derived
  // from it.
  hash_target_layout(single);
  flushed_layout_ = scene.hash;
  flushed_valid_ = true;

  struct Entry {
    uint64_t hash;
    FirstUse use;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    // Copied out because resolve locks mutex_, which is not recursive; calling it inside this
    // block would deadlock.
    entries.reserve(first_use_.size());
    for (const auto& [hash, use] : first_use_) entries.push_back({hash, use});
  }
  // Oldest first; equal frames keep a fixed order so the warm-up is the same every run.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.use.first_frame != b.use.first_frame ? a.use.first_frame < b.use.first_frame : a.hash < b.hash;
  });
  for (const Entry& e : entries) {
    const RenderTargetLayout* layouts[2] = {&scene, &single};
    for (const RenderTargetLayout* layout : layouts) {
      // A scene that already has one attachment and one sample equals its reduced form, so the
      // second pass would only repeat the same ids.
      if (layout == &single && single.hash == scene.hash) break;
      if (e.use.type == ShaderType::kGx)
        resolve(config_from<corvane::gx::PipelineConfig>(e.use.bytes), *layout, PipelinePriority::kBackground);
      else
        resolve(config_from<clear::PipelineConfig>(e.use.bytes), *layout, PipelinePriority::kBackground);
    }
  }
}

void PipelineResolver::begin_frame() {
  // The reset precedes the flush, so warm-up pipelines created inline are charged to the new
  // frame.
  if (inline_mode_) frame_units_.store(0);
  const RenderTargetLayout scene = env_.scene_layout ? env_.scene_layout() : RenderTargetLayout{};
  if (flushed_valid_ && flushed_layout_ == scene.hash) return;
  flush_queued();
}

void PipelineResolver::compile_pending() {
  if (inline_mode_) compile_queued();
}

// ---- Diagnostics -----------------------------------------------------------------------------

size_t PipelineResolver::first_use_count() {
  std::lock_guard lock(mutex_);
  return first_use_.size();
}

std::optional<uint32_t> PipelineResolver::first_frame(uint64_t hash) {
  std::lock_guard lock(mutex_);
  auto it = first_use_.find(hash);
  if (it == first_use_.end()) return std::nullopt;
  return it->second.first_frame;
}

size_t PipelineResolver::compiled_count() {
  std::lock_guard lock(mutex_);
  // Includes refused ids, which are stored with an empty pipeline.
  return compiled_.size();
}

std::vector<uint64_t> PipelineResolver::queued_ids() {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> ids;
  for (const Request& r : high_) ids.push_back(r.id);
  for (const Request& r : normal_) ids.push_back(r.id);
  return ids;
}

}  // namespace corvane::gfx
