/*
 * Fills one table of extra Dawn entry points by symbol name, taken from the library that already
 * supplied the base table. Callers go through wx(), which triggers the lookup; wx_ready() does the
 * same and then reports its outcome.
 */
#include "platform/gfx/wgpu_extra.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/base/log.h"
#include "portable/printable_text.h"

namespace corvane::gfx {
namespace {

constexpr log::Module kLog{"corvane::gfx"};
ExtraApi g_api;
bool g_ok = false;
std::once_flag g_once;

void resolve() {
  const auto& base = webgpu::api();
  if (!base.CreateInstance) return;
  // The library platform/webgpu opened: ask the loader which file holds one of its functions.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(base.CreateInstance), &info) || !info.dli_fname) {
    log::error(kLog, "WebGPU library file not found for the renderer's functions");
    return;
  }
  // RTLD_NOLOAD yields a handle only when the library is already in memory, so no second Dawn with
  // separate state gets loaded.
  void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!library) {
    log::error(kLog, "WebGPU library {} not reopened", zarn::printable_text(info.dli_fname));
    return;
  }
  ExtraApi api;
  const char* missing = nullptr;
#define CORVANE_WGPU_EXTRA_RESOLVE(ret, name, params)                              \
  if (!missing) {                                                                \
    api.name = reinterpret_cast<ret(*) params>(dlsym(library, "wgpu" #name));    \
    if (!api.name) missing = "wgpu" #name;                                       \
  }
  CORVANE_WGPU_EXTRA_FUNCTIONS(CORVANE_WGPU_EXTRA_RESOLVE)
#undef CORVANE_WGPU_EXTRA_RESOLVE
  if (missing) {
    log::error(kLog, "WebGPU library {} lacks function {}", zarn::printable_text(info.dli_fname), missing);
    return;
  }
  // Published only after every name resolved; on failure callers see all null pointers, not a
  // half-filled table.
  g_api = api;
  g_ok = true;
}

}  // namespace

const ExtraApi& wx() {
  // Resolve only once the base table exists; before that, keep answering empty.
  if (webgpu::api().CreateInstance) std::call_once(g_once, resolve);
  return g_api;
}

bool wx_ready() {
  wx();
  return g_ok;
}

}  // namespace corvane::gfx
