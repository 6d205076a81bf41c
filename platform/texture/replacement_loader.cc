/*
 * Decodes replacement images on worker threads and turns the results into GPU textures at the
 * frame end. A request enters `loads`, a worker takes it, decodes it without a lock and puts the
 * result in `completed`; `process_completed` moves it to `pending`, checks it against the registry
 * and uploads it or keeps it for the next frame. An id stays in `sequence` for that whole path,
 * which prevents a second job for the same source and gives the upload order. Preloads differ: the
 * worker stores their small image in the registry itself, and the frame end only refreshes the
 * cache.
 */
#include "platform/texture/replacement_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/base/fs.h"
#include "platform/base/log.h"
#include "platform/base/thread.h"
#include "platform/texture/dds.h"
#include "platform/texture/formats.h"
#include "platform/texture/png_reader.h"
#include "platform/texture/texture_cache.h"
#include "platform/texture/texture_invalidation.h"
#include "portable/ascii_case.h"
#include "portable/printable_text.h"

namespace corvane::texture {
namespace {

const log::Module kLog{"corvane::texture"};
constexpr uint32_t kMaxWorkers = 4, kFewThreads = 10;
constexpr uint64_t kUploadRowAlignment = 256;

enum JobKind : int { kPreloadJob = 0, kLoadJob = 1 };

struct Job {
  int kind = kLoadJob;
  LoadRequest request;
};

// What a worker publishes. For a load, an empty `image` means failure; for a preload `image` stays
// empty and `stored` tells whether the registry took the result.
struct CompletedLoad {
  int kind = kLoadJob;
  LoadRequest request;
  std::optional<gfx::LoadedImage> image;
  bool stored = false;
};

// `workers` is the last member, so it is destroyed first and its threads are joined while the
// mutex and the queues still exist.
struct LoaderState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> loads, preloads;
  std::deque<CompletedLoad> completed;
  std::vector<CompletedLoad> pending;  // results waiting for their texture; the frame end only
  // Source id to the number of its latest request. An entry lasts from the first request until
  // `forget`, so it covers queued, running and waiting loads.
  absl::flat_hash_map<uint64_t, uint64_t> sequence;
  absl::flat_hash_set<uint64_t> preload_ids;
  uint64_t counter = 0;
  uint32_t running = 0;  // jobs taken by a worker whose result is not published yet
  std::vector<std::jthread> workers;
};

LoaderState& loader() {
  static LoaderState state;
  return state;
}

bool is_png_ending(std::string_view ext) { return zarn::sys::equals_ignoring_ascii_case(ext, ".png"); }

std::string extension_text(const std::filesystem::path& p) { return fs::path_text(p.extension()); }

gfx::LoadedImage load_image_file(const std::filesystem::path& path) {
  return is_png_ending(extension_text(path)) ? gfx::png::load_file(path) : gfx::load_dds_file(path);
}

// The part from the last "." decides; a name without one is read as DDS.
gfx::LoadedImage decode_image_bytes(std::string_view name, std::span<const uint8_t> bytes) {
  const size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return is_png_ending(ext) ? gfx::png::decode(bytes) : gfx::load_dds_bytes(bytes);
}

// Runs the callback with the gate marked busy but its mutex free, so another thread can set
// `cancelled` during a long read. False covers a request without a callback, a cancelled gate, a
// throw and the callback's own refusal.
bool call_virtual_read(const LoadRequest& r, const std::string& name, std::vector<uint8_t>* out) {
  if (!r.read_state || !r.read_fn) return false;
  VirtualReadState& gate = *r.read_state;
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.cancelled || gate.busy == 0; });
    if (gate.cancelled) return false;
    gate.busy = 1;
  }
  bool result = false;
  try {
    result = r.read_fn(r.read_user, name.c_str(), out);
  } catch (...) {
    log::warn(kLog, "texture_replacement: virtual read callback threw for {}", zarn::printable_text(name));
    result = false;
  }
  // Read again because the registry may have been cleared while the callback ran; its bytes are
  // then discarded.
  bool cancelled;
  {
    std::lock_guard lock(gate.mutex);
    cancelled = gate.cancelled;
    gate.busy = 0;
  }
  // Both other readers and a thread clearing the registry may wait on this condition, so waking
  // just one could pick the wrong waiter.
  gate.changed.notify_all();
  return result && !cancelled;
}

// The checks every loaded image passes: a format the device samples, whole texel blocks.
bool usable(const gfx::LoadedImage& image, const std::string& what) {
  if (!sampleable(image.format)) {
    log::warn(kLog, "texture_replacement: failed to load texture {} due to unsupported format: {}", zarn::printable_text(what),
              image.format);
    return false;
  }
  return whole_blocks_or_logged(what, image.width, image.height, image.format);
}

// Levels 1, 2, ... stored beside the image, appended while each has the expected size.
// `read_level(n, &level, &label)` gives false when the search ends without a message.
template <typename ReadLevel>
std::optional<gfx::LoadedImage> with_extra_levels(gfx::LoadedImage image, ReadLevel read_level) {
  // A file that brings its own chain is complete as it is; separate level files are looked for
  // only beside a single-level image.
  if (image.mip_count >= 2) return image;
  std::vector<gfx::LoadedImage> extra;
  for (uint32_t l = 1; l < gx::max_mip_levels(image.width, image.height); ++l) {
    gfx::LoadedImage level;
    std::string label;
    if (!read_level(l, &level, &label)) break;
    if (!level.valid()) {
      log::warn(kLog, "texture_replacement: could not load mip {}", zarn::printable_text(label));
      break;
    }
    // Sides halve and stop at 1: for 64x32, level 1 must be 32x16, and level 6 would be 1x1
    // because 32 >> 6 is 0. The first level that is absent or does not fit ends the search, so the
    // chain has no gaps.
    const uint32_t ew = std::max(image.width >> l, 1u), eh = std::max(image.height >> l, 1u);
    if (level.format != image.format || level.width != ew || level.height != eh) {
      log::warn(kLog, "texture_replacement: expected {}x{} for mip {}, got {}x{}", ew, eh, zarn::printable_text(label), level.width,
                level.height);
      break;
    }
    const uint64_t first = gfx::mip_chain_size(level.format, level.width, level.height, 1);
    if (level.data.size() < first) {
      log::warn(kLog, "texture_replacement: could not slice first mip {}", zarn::printable_text(label));
      break;
    }
    level.data.resize(first);  // a chain of its own contributes its first level only
    extra.push_back(std::move(level));
  }
  if (extra.empty()) return image;
  const uint32_t levels = 1 + static_cast<uint32_t>(extra.size());
  const uint64_t total = gfx::mip_chain_size(image.format, image.width, image.height, levels);
  std::vector<uint8_t> all = std::move(image.data);
  for (const gfx::LoadedImage& l : extra) all.insert(all.end(), l.data.begin(), l.data.end());
  // Levels are found by their offsets in one buffer. If the base image held more bytes than its
  // level 0, the appended levels would sit at wrong offsets, so the whole load fails instead.
  if (all.size() != total) return std::nullopt;
  image.data = std::move(all);
  image.mip_count = levels;
  return image;
}

void worker_main(std::stop_token stop) {
  LoaderState& s = loader();
  // The stop flag is set outside the mutex. Taking the mutex before notifying keeps the wake-up
  // from falling between a worker's test of the condition and its sleep, where it would be lost.
  std::stop_callback wake_on_stop(stop, [&s] {
    std::lock_guard lock(s.mutex);
    s.wake.notify_all();
  });
  for (;;) {
    Job job;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return stop.stop_requested() || !s.loads.empty() || !s.preloads.empty(); });
      // A stop wins over queued jobs; they are left in the queues.
      if (stop.stop_requested()) return;
      // Full loads go first; a preload is taken only when no load waits.
      std::deque<Job>& from = s.loads.empty() ? s.preloads : s.loads;
      job = std::move(from.front());
      from.pop_front();
      // Counted under the same lock as the removal, so `wait_until_idle` cannot see empty queues
      // while a job is in nobody's count.
      ++s.running;
    }
    CompletedLoad done{job.kind, job.request, std::nullopt, false};
    const LoadRequest& r = job.request;
    if (job.kind == kLoadJob) {
      if (r.kind == kImageFile) done.image = load_from_file(r);
      else if (r.kind == kVirtualImage) done.image = load_from_virtual(r);
    } else {
      gfx::LoadedImage image;
      const std::string ext = r.kind == kImageFile ? extension_text(r.path) : extension_text(r.virtual_name);
      // Only DDS sources are preloaded; for another ending `image` stays invalid and the job
      // finishes with `stored` false.
      if (zarn::sys::equals_ignoring_ascii_case(ext, ".dds")) {
        std::vector<uint8_t> bytes;
        if (r.kind == kImageFile) image = gfx::load_dds_file_limited(r.path, kPreloadSide);
        else if (r.kind == kVirtualImage && call_virtual_read(r, r.virtual_name, &bytes))
          image = gfx::load_dds_bytes_limited(bytes, kPreloadSide);
      }
      // `sampleable` comes first so that an unsupported format ends a preload silently; `usable`
      // alone would log a warning for it.
      if (image.valid() && sampleable(image.format) && usable(image, r.name)) {
        // The loader's mutex is not held here, which keeps the lock order. The source is searched
        // again by key and id because it may have been removed during decoding; the image is then
        // dropped.
        RegistryState& reg = registry_state();
        std::lock_guard lock(reg.mutex);
        if (auto e = reg.registry.find(r.key); e != reg.registry.end())
          for (ReplacementSource& src : e->second)
            if (src.id == r.id) {
              src.preloaded_complete = image.starts_at_level0;
              src.preloaded = std::move(image);
              done.stored = true;
              break;
            }
      }
    }
    {
      std::lock_guard lock(s.mutex);
      --s.running;
      // After a stop the result is discarded, but `running` still goes down, so the count returns
      // to 0 when the workers have left.
      if (!stop.stop_requested()) {
        if (job.kind == kPreloadJob) s.preload_ids.erase(r.id);
        s.completed.push_back(std::move(done));
      }
    }
    // `wait_until_idle` sleeps on the same condition as the workers.
    s.wake.notify_all();
  }
}

void start_workers(LoaderState& s) {
  std::lock_guard lock(s.mutex);
  // A pool that exists is kept. `stop_loading` empties the vector, so the next load starts a new
  // one.
  if (!s.workers.empty()) return;
  const uint32_t count = worker_count(std::thread::hardware_concurrency());
  for (uint32_t i = 0; i < count; ++i)
    s.workers.push_back(start_thread({fmt::format("Corvane texture worker {}", i), 0, false}, &worker_main));
}

// Request numbers start at 1, so an id without an entry gives 0 and sorts last.
uint64_t sequence_of(const LoaderState& s, uint64_t id) {
  auto it = s.sequence.find(id);
  return it == s.sequence.end() ? 0 : it->second;
}

// Ends the tracking of a load; until then `enqueue_load` only renumbers the id and queues nothing.
// May be called with the registry lock held, but not with the loader's mutex held.
void forget(LoaderState& s, uint64_t id) {
  std::lock_guard lock(s.mutex);
  s.sequence.erase(id);
}

// Whether the result's source is still the best of its entry (registry lock held).
const ReplacementSource* current_source(RegistryState& r, const CompletedLoad& c) {
  auto e = r.registry.find(c.request.key);
  if (e == r.registry.end()) return nullptr;
  const ReplacementSource* best = best_source(e->second);
  // The pointer is valid only while the registry lock is held. Null also when a better source has
  // taken over the key.
  return best && best->id == c.request.id ? best : nullptr;
}

}  // namespace

// Gives 1 for 0 (an unknown thread count), 3 for 6, and 4 from 8 threads up.
uint32_t worker_count(uint32_t n) { return n < kFewThreads ? std::max(1u, n / 2) : kMaxWorkers; }

// Each row of blocks is padded. With 4x4 blocks of 8 bytes, a 64x32 level has rows of 16 * 8 = 128
// bytes, padded to 256, and 8 such rows: 2048 bytes. An unknown format or an overflow gives
// UINT64_MAX, which exceeds every budget.
uint64_t upload_size(const gfx::LoadedImage& image) {
  const gfx::BlockInfo b = gfx::format_block_info(image.format);
  if (b.bytes == 0) return UINT64_MAX;
  uint64_t total = 0;
  for (uint32_t l = 0; l < image.mip_count; ++l) {
    // The shift is capped at 31, since shifting a 32-bit value by 32 or more is undefined.
    const uint64_t w = std::max(1u, image.width >> std::min(l, 31u)), h = std::max(1u, image.height >> std::min(l, 31u));
    const uint64_t row = ((w + b.width - 1) / b.width * b.bytes + kUploadRowAlignment - 1) / kUploadRowAlignment *
                         kUploadRowAlignment;
    const uint64_t level = (h + b.height - 1) / b.height * row;
    if (total > UINT64_MAX - level) return UINT64_MAX;
    total += level;
  }
  return total;
}

void enqueue_load(const LoadRequest& request) {
  LoaderState& s = loader();
  // Called before the lock below, because it takes the same non-recursive mutex.
  start_workers(s);
  {
    std::lock_guard lock(s.mutex);
    const uint64_t seq = ++s.counter;
    auto [it, fresh] = s.sequence.try_emplace(request.id, seq);
    if (!fresh) {
      it->second = seq;  // the queued job keeps its place; its result sorts as the newest
      return;
    }
    s.loads.push_back({kLoadJob, request});
  }
  s.wake.notify_one();
}

// Published results still wait in `completed`; textures appear only after `process_completed`.
void wait_until_idle() {
  LoaderState& s = loader();
  std::unique_lock lock(s.mutex);
  s.wake.wait(lock, [&] { return s.loads.empty() && s.preloads.empty() && s.running == 0; });
}

void drop_queued(uint64_t id) {
  LoaderState& s = loader();
  std::lock_guard lock(s.mutex);
  const auto of = [id](const Job& j) { return j.request.id == id; };
  // The entry goes only if a queued job was removed. A load already running keeps its entry, and
  // `process_completed` clears it with the result.
  if (std::erase_if(s.loads, of) != 0) s.sequence.erase(id);
  if (std::erase_if(s.preloads, of) != 0) s.preload_ids.erase(id);
}

bool whole_blocks_or_logged(const std::string& name, uint32_t width, uint32_t height, uint32_t format) {
  if (gfx::is_block_aligned(format, width, height)) return true;
  const gfx::BlockInfo b = gfx::format_block_info(format);
  log::warn(kLog, "texture_replacement: failed to load texture {} because {}x{} is not aligned to {}x{} texel blocks for format {}",
            zarn::printable_text(name), width, height, b.width, b.height, format);
  return false;
}

std::optional<gfx::LoadedImage> load_from_file(const LoadRequest& r) {
  const std::string what = fs::path_text(r.path);
  // A replacement folder is read only below itself: a name that became a link or a folder is
  // not followed.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(r.path, ec))) {
    log::warn(kLog, "texture_replacement: failed to load texture {}", zarn::printable_text(what));
    return std::nullopt;
  }
  gfx::LoadedImage image = load_image_file(r.path);
  if (!image.valid()) {
    log::warn(kLog, "texture_replacement: failed to load texture {}", zarn::printable_text(what));
    return std::nullopt;
  }
  if (!usable(image, what)) return std::nullopt;
  const std::filesystem::path folder = r.path.parent_path();
  const std::string stem = fs::path_text(r.path.stem()), ext = extension_text(r.path);
  // The base file "a.dds" leads to "a_mip1.dds", "a_mip2.dds" and so on in the same folder. A
  // missing file or a link ends the search quietly; a file that exists but does not decode returns
  // true, so that the caller logs it.
  return with_extra_levels(std::move(image), [&](uint32_t l, gfx::LoadedImage* level, std::string* label) {
    const std::filesystem::path file = folder / fs::path_from_utf8(fmt::format("{}_mip{}{}", stem, l, ext));
    std::error_code e;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, e))) return false;
    *label = fs::path_text(file);
    *level = load_image_file(file);
    return true;
  });
}

std::optional<gfx::LoadedImage> load_from_virtual(const LoadRequest& r) {
  std::vector<uint8_t> bytes;
  gfx::LoadedImage image;
  // A failed read leaves `image` invalid and so shares the warning of a failed decode.
  if (call_virtual_read(r, r.virtual_name, &bytes)) image = decode_image_bytes(r.virtual_name, bytes);
  if (!image.valid()) {
    log::warn(kLog, "texture_replacement: failed to load texture {}", zarn::printable_text(r.virtual_name));
    return std::nullopt;
  }
  if (!usable(image, r.virtual_name)) return std::nullopt;
  // Stem and extension split at the last "." after the last "/".
  const size_t slash = r.virtual_name.rfind('/');
  size_t dot = r.virtual_name.rfind('.');
  // In "a.b/c" the dot belongs to a folder, so the stem is the whole name and level 1 is asked for
  // as "a.b/c_mip1".
  if (dot != std::string::npos && slash != std::string::npos && dot < slash) dot = std::string::npos;
  const std::string stem = r.virtual_name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : r.virtual_name.substr(dot);
  return with_extra_levels(std::move(image), [&](uint32_t l, gfx::LoadedImage* level, std::string* label) {
    *label = fmt::format("{}_mip{}{}", stem, l, ext);
    std::vector<uint8_t> level_bytes;
    // Every level is a gated read of its own; a refusal means that there are no more levels.
    if (!call_virtual_read(r, *label, &level_bytes)) return false;
    *level = decode_image_bytes(*label, level_bytes);
    return true;
  });
}

// Call it on the thread that ends frames, with neither lock held. Both locks are taken only for
// short steps, and textures are made and the cache is called for refreshes outside them.
CompletedStats process_completed(gx::TextureCache& cache) {
  LoaderState& s = loader();
  RegistryState& reg = registry_state();
  std::vector<CompletedLoad> preloads;
  {
    std::lock_guard lock(s.mutex);
    while (!s.completed.empty()) {
      CompletedLoad c = std::move(s.completed.front());
      s.completed.pop_front();
      (c.kind == kLoadJob ? s.pending : preloads).push_back(std::move(c));
    }
  }
  for (const CompletedLoad& c : preloads) {
    if (!c.stored) continue;
    bool show;
    {
      std::lock_guard lock(reg.mutex);
      auto loaded = reg.loaded.find(c.request.key);
      // A preload matters only while its source is the best for the key and that source's full
      // texture is not loaded yet; otherwise a refresh would change nothing.
      show = current_source(reg, c) && (loaded == reg.loaded.end() || loaded->second.source_id != c.request.id);
    }
    if (show) {
      gx::invalidate_replacement_source(cache, c.request.id);
      gx::request_texture_refresh(cache);
    }
  }
  std::vector<CompletedLoad> work;
  {
    std::lock_guard lock(s.mutex);
    work = std::move(s.pending);
    s.pending.clear();
    // Newest request first, so what was asked for last is uploaded before older work when the
    // budget is short.
    std::stable_sort(work.begin(), work.end(), [&](const CompletedLoad& a, const CompletedLoad& b) {
      return sequence_of(s, a.request.id) > sequence_of(s, b.request.id);
    });
  }
  CompletedStats stats;
  std::vector<CompletedLoad> kept;
  for (CompletedLoad& c : work) {
    {
      std::lock_guard lock(reg.mutex);
      // The source was removed or outranked since the request; its image is dropped without
      // counting as a failure.
      if (!current_source(reg, c)) {
        forget(s, c.request.id);
        continue;
      }
      if (!c.image) {
        reg.failed.insert(c.request.id);
        forget(s, c.request.id);
        continue;
      }
    }
    const uint64_t size = upload_size(*c.image);
    // The first texture goes through at any size, so a huge image cannot wait forever. After it,
    // with 5, 5, 3 and 2 MiB, the 3 is kept (13 > 12) while the 2 still fits. Testing `size` alone
    // first keeps UINT64_MAX from wrapping the sum.
    if (stats.created != 0 && (size > kFrameUploadBudget || stats.created_bytes + size > kFrameUploadBudget)) {
      kept.push_back(std::move(c));  // the next frame; its sequence entry stays
      continue;
    }
    gfx::TextureRef texture = create_replacement_texture(c.request.name, c.request.id, *c.image);
    bool stored = false;
    {
      std::lock_guard lock(reg.mutex);
      // Checked again because the registry was unlocked while the texture was made; a result that
      // lost its place is released, not stored.
      if (texture && current_source(reg, c)) {
        store_loaded(cache, reg, c.request.key, c.request.id, texture, true);
        reg.failed.erase(c.request.id);
        stored = true;
      }
    }
    forget(s, c.request.id);
    if (stored) {
      // Only after the store, so that a lookup caused by the refresh finds the new texture.
      gx::invalidate_replacement_source(cache, c.request.id);
      gx::request_texture_refresh(cache);
      stats.created += 1;
      stats.created_bytes += size;
    }
  }
  std::lock_guard lock(s.mutex);
  // Results that finished while this ran were taken into `pending` only by a later call.
  for (CompletedLoad& c : kept) s.pending.push_back(std::move(c));
  // Counts queued, running and kept loads alike, but not preloads.
  stats.outstanding = s.sequence.size();
  return stats;
}

void stop_loading(gx::TextureCache& cache) {
  // Comes first: it cancels callback reads and waits for a running one, so the joins below do not
  // wait on further callbacks.
  clear_all(cache);
  LoaderState& s = loader();
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(s.mutex);
    s.loads.clear();
    s.preloads.clear();
    // Moved out so that the joins run without the mutex, which the workers need in order to
    // finish.
    workers = std::move(s.workers);
    s.workers.clear();
  }
  // Outside the lock: each worker's stop callback takes it to wake the worker.
  for (std::jthread& w : workers) w.request_stop();
  s.wake.notify_all();
  for (std::jthread& w : workers) {
    // A thread cannot join itself, so a call from a worker, for example out of a read callback, is
    // fatal.
    if (w.get_id() == std::this_thread::get_id()) log::fatal(kLog, "texture_replacement: shutdown from a texture worker");
    w.join();
  }
  // Cleared only after the joins, since a worker could still publish a result until it saw the
  // stop.
  std::lock_guard lock(s.mutex);
  s.completed.clear();
  s.pending.clear();
  s.sequence.clear();
  s.preload_ids.clear();
  s.counter = 0;
}

}  // namespace corvane::texture
