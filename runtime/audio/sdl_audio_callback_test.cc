// The pull path on SDL's audio thread (the device callback of the SDL adapter with the output's
// stream callback, the frame queue, the resampler and the capture inside) neither allocates nor
// takes a lock beyond the stream lock that SDL holds around it. This program replaces the
// allocator and the mutex entry points, and counts every call made on a thread while it is
// inside the adapter's callback probe. Built in the main tree only: the sanitizers own those
// entry points themselves.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "runtime/audio/audio_output_testing.h"
#include "runtime/audio/sdl_audio_output.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

thread_local bool t_inside [[gnu::tls_model("initial-exec")]] = false;
std::atomic<uint64_t> g_allocations{0}, g_locks{0}, g_entries{0};
std::atomic<int*> g_escape{nullptr};  // keeps the self-check's allocation from being elided

inline void note_allocation() {
  if (t_inside) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
inline void note_lock() {
  if (t_inside) g_locks.fetch_add(1, std::memory_order_relaxed);
}

template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  note_allocation();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  note_allocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  note_allocation();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p) note_allocation();
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
  note_allocation();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  note_allocation();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  note_allocation();
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
  using Fn = int (*)(pthread_mutex_t*);
  static const Fn next = real<Fn>("pthread_mutex_lock");
  note_lock();
  return next(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  using Fn = int (*)(pthread_mutex_t*);
  static const Fn next = real<Fn>("pthread_mutex_trylock");
  note_lock();
  return next(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  using Fn = int (*)(pthread_rwlock_t*);
  static const Fn next = real<Fn>("pthread_rwlock_rdlock");
  note_lock();
  return next(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  using Fn = int (*)(pthread_rwlock_t*);
  static const Fn next = real<Fn>("pthread_rwlock_wrlock");
  note_lock();
  return next(l);
}
}

namespace zarn::audio {
namespace {

const corvane::sdl::AudioCallbackProbe kProbe{
    [](void*) {
      t_inside = true;
      g_entries.fetch_add(1, std::memory_order_relaxed);
    },
    [](void*) { t_inside = false; },
    nullptr,
};

TEST(SdlAudioCallback, TheCountersSeeWhatThePullPathMustNotDo) {
  g_allocations = g_locks = 0;
  kProbe.enter(nullptr);
  g_escape = new int(1);
  delete g_escape.load();
  std::mutex m;
  m.lock();
  m.unlock();
  kProbe.leave(nullptr);
  EXPECT_EQ(g_allocations.load(), 2u);
  EXPECT_EQ(g_locks.load(), 1u);
}

TEST(SdlAudioCallback, ThePullPathNeitherAllocatesNorLocksWithTheCaptureRecording) {
  testing::DiskDriver disk;
  AudioOutputConfig config;
  config.capture_prefix = disk.dir / "cap";
  SdlAudioOutput out;
  ASSERT_TRUE(out.open(config, 32028));
  g_allocations = g_locks = g_entries = 0;
  corvane::sdl::set_audio_callback_probe(out.stream(), &kProbe);
  // Priming, playback, the drift control moving the ratio, and a rate change under the lock.
  testing::play_tone_in_real_time(out, 0.6);
  testing::play_tone_in_real_time(out, 0.4, 48042);
  corvane::sdl::set_audio_callback_probe(out.stream(), nullptr);
  const uint64_t entries = g_entries.load(), allocations = g_allocations.load(), locks = g_locks.load();
  out.close();
  EXPECT_GT(entries, 50u);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
}

}  // namespace
}  // namespace zarn::audio
