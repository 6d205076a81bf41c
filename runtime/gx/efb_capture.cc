/*
 * Carries each capture through three stages that share one Capture record: request lists it and
 * pushes its id as the task payload, the encoder task records a texture-to-buffer copy, and the
 * map callback turns the mapped rows into tightly packed RGBA. The atomic state is the hand-over:
 * while it is pending the record belongs to those stages, and once it is read or failed
 * write_finished may take it off the list. Readback buffers travel the same circle, from the pool
 * to a capture and back when that capture is collected.
 */
#include "runtime/gx/efb_capture.h"

#include <cstring>

#include "platform/gfx/frame.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/shared.h"
#include "platform/window/efb.h"
#include "portable/clock.h"
#include "portable/printable_text.h"
#include "runtime/gx/png_writer.h"
#include "runtime/log/log.h"

namespace zarn::gx {
namespace {

namespace gfx = corvane::gfx;
using gfx::Ref;

const corvane::webgpu::Api& w() { return corvane::webgpu::api(); }

constexpr const char* kTaskName = "zarn EFB capture";
constexpr uint64_t kTotalsLogEvery = 256;
constexpr uint64_t kExitPollNs = 1'000'000;

bool is_bgra(uint32_t format) {
  return format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}
// Every accepted format has four 8-bit channels. The row size and the conversion in mapped() rely
// on 4 bytes per texel, so a wider format needs changes there too.
bool capturable(uint32_t format) {
  return is_bgra(format) || format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb;
}
bool vi_trace() { return zarn_trace_on(LogKind::vi); }

}  // namespace

EfbCapture::~EfbCapture() = default;

// The four counters are loaded one after another while other threads may raise them, so the result
// need not describe a single instant.
EfbCapture::Totals EfbCapture::totals() const {
  return {requested_.load(), buffers_created_.load(), read_.load(), failed_.load()};
}

bool EfbCapture::request(const std::string& path) {
  // Registered on the first request and kept afterwards. Type 0 means not registered, so a
  // registration that returned 0 is tried again on the next request.
  if (task_type_ == 0)
    task_type_ = gfx::register_encoder_task_type({kTaskName, &EfbCapture::task, this, &EfbCapture::after_submit});
  gfx::PassSnapshot snapshot;
  if (!gfx::resolve_pass({true, false, false}, &snapshot) || !snapshot.color_texture) {
    if (vi_trace()) zarn_log(LogKind::vi, "EFB capture impossible: no active pass");
    return false;
  }
  if (!capturable(snapshot.color_format)) {
    if (vi_trace()) zarn_log(LogKind::vi, "EFB capture: unsupported color format %u", snapshot.color_format);
    return false;
  }
  auto c = std::make_shared<Capture>();
  c->path = path;
  c->source = snapshot.color_texture;
  c->format = snapshot.color_format;
  std::tie(c->width, c->height) = gfx::scale_to_efb(snapshot.width, snapshot.height);
  // A width of 600 gives 2400 bytes of texels and a row of 2560, while 640 gives exactly 2560 and
  // no padding.
  c->bytes_per_row = capture_bytes_per_row(c->width);
  {
    // The capture must be listed before the task is pushed, because the worker may run at once and
    // finds it only through its id.
    std::lock_guard lock(mutex_);
    c->id = next_id_++;
    captures_.push_back(c);
  }
  if (task_type_ == 0 || !gfx::push_encoder_task(task_type_, &c->id, sizeof c->id)) {
    std::lock_guard lock(mutex_);
    // Without a task nothing would ever move this capture out of pending, and finish_all would
    // wait its full limit for it.
    std::erase(captures_, c);
    return false;
  }
  const uint64_t n = ++requested_;
  if (vi_trace()) {
    zarn_log(LogKind::vi, "EFB capture requested: %ux%u -> %s", c->width, c->height,
             zarn::printable_text(path).c_str());
    if (n % kTotalsLogEvery == 0) {
      const Totals t = totals();
      zarn_log(LogKind::vi, "EFB captures: %llu requested, %llu buffers created, %llu read, %llu failed",
               static_cast<unsigned long long>(t.requested), static_cast<unsigned long long>(t.buffers_created),
               static_cast<unsigned long long>(t.read), static_cast<unsigned long long>(t.failed));
    }
  }
  return true;
}

// Looks the capture up by value, so a payload whose capture has left the list gives null instead
// of a dangling pointer. The returned shared_ptr keeps the record alive after the lock is
// released.
std::shared_ptr<Capture> EfbCapture::find(const void* payload, uint32_t size) {
  if (size != sizeof(uint64_t)) return nullptr;
  uint64_t id;
  // Copied bytewise because the payload pointer carries no promise of alignment.
  std::memcpy(&id, payload, sizeof id);
  std::lock_guard lock(mutex_);
  for (const auto& c : captures_)
    if (c->id == id) return c;
  return nullptr;
}

void EfbCapture::task(const gfx::EncoderTaskContext* context, WGPUCommandEncoder encoder, const void* payload,
                      uint32_t size, void* user) {
  auto* self = static_cast<EfbCapture*>(user);
  std::shared_ptr<Capture> c = self->find(payload, size);
  if (!c) return;
  Ref<WGPUTexture> source = std::move(c->source);
  const uint64_t bytes = uint64_t{c->bytes_per_row} * c->height;
  Ref<WGPUBuffer> buffer;
  std::vector<Ref<WGPUBuffer>> other_sizes;  // released outside the lock
  {
    std::lock_guard lock(self->mutex_);
    // Takes the first buffer of the exact size, keeps further ones of that size and removes the
    // rest, so a change of resolution empties out the old sizes. With sizes A, B, A and A wanted,
    // the first A is used, B is released and the last A stays. The index advances only past a kept
    // entry, since an erase moves the next one into place.
    for (size_t i = 0; i < self->pool_.size();) {
      if (self->pool_sizes_[i] == bytes && !buffer) {
        buffer = std::move(self->pool_[i]);
      } else if (self->pool_sizes_[i] != bytes) {
        other_sizes.push_back(std::move(self->pool_[i]));
      } else {
        ++i;
        continue;
      }
      self->pool_.erase(self->pool_.begin() + static_cast<std::ptrdiff_t>(i));
      // The two vectors are parallel, so every erase or push has to be done on both.
      self->pool_sizes_.erase(self->pool_sizes_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  other_sizes.clear();
  if (!buffer) {
    WGPUBufferDescriptor d{};
    d.label = {"zarn EFB capture readback", WGPU_STRLEN};
    d.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    d.size = bytes;
    buffer = Ref<WGPUBuffer>::adopt(w().DeviceCreateBuffer(context->device, &d));
    const uint64_t created = ++self->buffers_created_;
    if (vi_trace())
      zarn_log(LogKind::vi, "EFB capture: readback buffer created on the render worker (%llu bytes, %llu so far)",
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(created));
  }
  // Stored before the failure check, so that a buffer obtained without a source texture still
  // returns to the pool through write_finished.
  c->readback = buffer;
  if (!source || !buffer) {
    c->state.store(Capture::failed, std::memory_order_release);
    ++self->failed_;
    return;
  }
  const WGPUTexelCopyTextureInfo from{source.get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
  const WGPUTexelCopyBufferInfo to{{0, c->bytes_per_row, c->height}, buffer.get()};
  const WGPUExtent3D extent{c->width, c->height, 1};
  w().CommandEncoderCopyTextureToBuffer(encoder, &from, &to, &extent);
}

// Mapping waits for the submission because WebGPU rejects a submit that uses a mapped buffer or
// one with a map pending. A capture that the task already marked failed is skipped.
void EfbCapture::after_submit(const gfx::CompletionContext*, const void* payload, uint32_t size, void* user) {
  auto* self = static_cast<EfbCapture*>(user);
  std::shared_ptr<Capture> c = self->find(payload, size);
  if (!c || !c->readback || c->state.load(std::memory_order_acquire) != Capture::pending) return;
  WGPUCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback = reinterpret_cast<void*>(&EfbCapture::mapped);
  // A heap-allocated reference owned by the callback: it keeps the capture alive until mapped()
  // runs, which takes it over and deletes it.
  info.userdata1 = new std::shared_ptr<Capture>(c);
  info.userdata2 = self;
  w().BufferMapAsync(c->readback.get(), WGPUMapMode_Read, 0, size_t{c->height} * c->bytes_per_row, info);
}

void EfbCapture::mapped(uint32_t status, WGPUStringView, void* capture, void* user) {
  std::unique_ptr<std::shared_ptr<Capture>> held(static_cast<std::shared_ptr<Capture>*>(capture));
  auto* self = static_cast<EfbCapture*>(user);
  Capture& c = **held;
  if (status != WGPUMapAsyncStatus_Success) {
    c.state.store(Capture::failed, std::memory_order_release);
    ++self->failed_;
    return;
  }
  const size_t bytes = size_t{c.height} * c.bytes_per_row;
  const auto* src = static_cast<const uint8_t*>(w().BufferGetConstMappedRange(c.readback.get(), 0, bytes));
  if (!src) {
    w().BufferUnmap(c.readback.get());
    c.state.store(Capture::failed, std::memory_order_release);
    ++self->failed_;
    return;
  }
  const bool bgra = is_bgra(c.format);
  c.pixels.resize(size_t{c.width} * c.height * 4);
  for (uint32_t y = 0; y < c.height; ++y) {
    // The source advances by the padded row and the output by width x 4. At width 600 that is 2560
    // against 2400, so 160 padding bytes are skipped per row.
    const uint8_t* row = src + size_t{y} * c.bytes_per_row;
    uint8_t* out = c.pixels.data() + size_t{y} * c.width * 4;
    for (uint32_t x = 0; x < c.width; ++x, row += 4, out += 4) {
      // BGRA texels have red and blue exchanged: bytes 10 20 30 come out as 30 20 10.
      out[0] = bgra ? row[2] : row[0];
      out[1] = row[1];
      out[2] = bgra ? row[0] : row[2];
      // The copied alpha is replaced, so the image is opaque whatever the game left in that
      // channel.
      out[3] = 255;
    }
  }
  // Unmapping has to precede the state change. Once the state is read, the game thread may pool
  // this buffer and a later task may use it as a copy target, which a mapped buffer cannot be. The
  // release store also makes the finished pixels visible to the thread that loads the state with
  // acquire.
  w().BufferUnmap(c.readback.get());
  c.state.store(Capture::read, std::memory_order_release);
  ++self->read_;
}

size_t EfbCapture::write_finished() {
  // Finished captures are moved out under the lock and written after it, so slow PNG output does
  // not hold up the render worker's lookups.
  std::vector<std::shared_ptr<Capture>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = captures_.begin(); it != captures_.end();) {
      if ((*it)->state.load(std::memory_order_acquire) == Capture::pending) {
        ++it;
        continue;
      }
      if ((*it)->readback) {
        pool_.push_back(std::move((*it)->readback));
        // Must be the same product that task() computes, or the buffer would never match a request
        // and would be released as another size.
        pool_sizes_.push_back(uint64_t{(*it)->bytes_per_row} * (*it)->height);
      }
      done.push_back(std::move(*it));
      it = captures_.erase(it);
    }
  }
  size_t written = 0;
  for (const auto& c : done) {
    if (c->state.load(std::memory_order_acquire) == Capture::read) {
      std::string error;
      if (write_png(c->path.c_str(), c->pixels.data(), c->width, c->height, c->width * 4, &error)) ++written;
      else zarn_log(LogKind::vi, "EFB capture: cannot write %s (%s)", zarn::printable_text(c->path).c_str(), error.c_str());
    } else {
      zarn_log(LogKind::vi, "EFB capture: GPU readback failed (%s)", zarn::printable_text(c->path).c_str());
    }
  }
  return written;
}

size_t EfbCapture::count() {
  std::lock_guard lock(mutex_);
  return captures_.size();
}

// Captures that are already finished are written before the clock is looked at, so a limit of 0
// still saves them and only skips the waiting. The limit is tested between steps, so a wait or a
// file write in progress can run past it.
size_t EfbCapture::finish_all(double limit_seconds, bool* all_finished) {
  const int64_t start = sys::monotonic_ns();
  size_t written = write_finished();
  while (count() > 0) {
    if (double(sys::monotonic_ns() - start) / 1e9 >= limit_seconds) {
      zarn_log(LogKind::vi, "EFB capture: %zu capture(s) still pending after %.1f s at exit, not written", count(),
               limit_seconds);
      if (all_finished) *all_finished = false;
      return written;
    }
    gfx::wait_step(kExitPollNs);
    written += write_finished();
  }
  if (all_finished) *all_finished = true;
  return written;
}

}  // namespace zarn::gx
