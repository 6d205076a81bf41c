/*
 * Turns a requested backend and two software flags into a sequence of `Attempt` values, handed one
 * at a time to the caller's function until it accepts one. The sequence is built from a single
 * per-platform table, which `backends` and the C entry point expose as a pointer to static
 * storage. No state is kept between calls.
 */
#include "platform/gpu/fallback.h"

#include "platform/base/config.h"
#include "platform/base/log.h"

namespace corvane::gpu {
namespace {

constexpr log::Module kLog{"corvane"};
// The backends Dawn offers on this system, in order of preference; Null comes last everywhere.
#if defined(_WIN32)
constexpr uint32_t kOrder[] = {CorvaneBackend_D3D12, CorvaneBackend_Vulkan, CorvaneBackend_D3D11,
                               CorvaneBackend_Null};
#else
constexpr uint32_t kOrder[] = {CorvaneBackend_Vulkan, CorvaneBackend_Null};
#endif

}  // namespace

const uint32_t* backends(size_t* count) {
  if (count) *count = std::size(kOrder);
  return kOrder;
}

std::optional<Attempt> choose_backend(uint32_t requested, bool allow_software, bool software_fallback,
                                      const std::function<bool(const Attempt&)>& attempt) {
  // With `allow_software` the first pass already accepts CPU adapters, so a CPU pass would only
  // repeat it.
  const bool fallback = software_fallback && !allow_software;
  auto run = [&](Attempt a) -> std::optional<Attempt> {
    if (attempt(a)) return a;
    return std::nullopt;
  };
  if (requested != 0)
    if (auto ok = run({requested, allow_software, false})) return ok;
  for (uint32_t b : kOrder) {
    // Null is held back here because its success would end the search before the CPU adapters had
    // a turn.
    if (fallback && b == CorvaneBackend_Null) continue;
    if (auto ok = run({b, allow_software, false})) return ok;
  }
  if (!fallback) return std::nullopt;
  log::warn(kLog, "No usable hardware graphics adapter: trying CPU (software) adapters, rendering will be slow");
  std::vector<uint32_t> cpu_order;
  // The requested backend leads the CPU pass and the loop below leaves it out, so it is not tried
  // twice: a request for Vulkan on the two-entry table gives one entry.
  if (requested != 0 && requested != CorvaneBackend_Null) cpu_order.push_back(requested);
  for (uint32_t b : kOrder)
    if (b != CorvaneBackend_Null && b != requested) cpu_order.push_back(b);
  for (uint32_t b : cpu_order)
    if (auto ok = run({b, true, true})) return ok;
  return run({CorvaneBackend_Null, false, false});
}

}  // namespace corvane::gpu

extern "C" const uint32_t* corvane_get_backends(size_t* count) { return corvane::gpu::backends(count); }
