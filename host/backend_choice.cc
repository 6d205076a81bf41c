/*
 * Turns backend names into the platform layer's numbers and decides which of them can be used.
 * Parsing looks only at the tables here, while availability also consults the platform layer's
 * list, so a name may parse and still be unavailable. The launch's option and the backend in use
 * share one state object without a lock; only the test flag is read under a once guard.
 */
#include "host/backend_choice.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/entry/corvane.h"
#include "portable/ascii_case.h"

namespace zarn::platform {
namespace {

// A row's position must equal its number: names are looked up by position, but parsing returns the
// number.
constexpr BackendInfo kBackends[kBackendCount] = {
    {0, "auto", "Auto"},     {1, "d3d11", "Direct3D 11"}, {2, "d3d12", "Direct3D 12"},
    {3, "metal", "Metal"},   {4, "vulkan", "Vulkan"},     {5, "opengl", "OpenGL"},
    {6, "opengles", "OpenGL ES"}, {7, "webgpu", "WebGPU"}, {8, "null", "null (no picture)"},
};
// What a player may ask for: auto and the hardware backends a player build offers.
constexpr uint32_t kOfferedBackends[] = {0, 2, 4};

struct BackendState {
  std::string option;
  bool option_given = false;
  uint32_t in_use = kBackendAuto;
};

BackendState& state() {
  static BackendState s;
  return s;
}

// A null list counts as empty, whatever count was reported.
std::span<const uint32_t> build_list() {
  size_t count = 0;
  const uint32_t* list = corvane_get_backends(&count);
  return {list, list ? count : 0};
}

}  // namespace

const char* backend_name(uint32_t index) { return index < kBackendCount ? kBackends[index].short_name : "?"; }
const char* backend_label(uint32_t index) { return index < kBackendCount ? kBackends[index].label : "?"; }

bool test_all_backends() {
  static std::once_flag once;
  static bool on = false;
  std::call_once(once, [] {
    const char* v = std::getenv("ZARN_TEST_ALL_BACKENDS");
    on = v && v[0] == '1';
  });
  return on;
}

int parse_offered_backend_name(const char* text) {
  if (!text || !*text) return -1;
  for (uint32_t index : kOfferedBackends)
    if (sys::equals_ignoring_ascii_case(text, kBackends[index].short_name)) return int(index);
  return -1;
}

int parse_backend_name(const char* text, bool test_all) {
  const int offered = parse_offered_backend_name(text);
  // The null check comes before the full table, whose comparison needs a text.
  if (offered >= 0 || !text || !test_all) return offered;
  for (const BackendInfo& b : kBackends)
    if (sys::equals_ignoring_ascii_case(text, b.short_name)) return int(b.number);
  return -1;
}

int parse_backend_name(const char* text) { return parse_backend_name(text, test_all_backends()); }

bool backend_available(uint32_t index, bool test_all, std::span<const uint32_t> list) {
  if (index == kBackendAuto) return true;
  if (index >= kBackendCount) return false;
  // These are the hardware entries of kOfferedBackends, so the two must change together.
  const bool offered = index == 2 || index == 4;
  if (!offered && !test_all) return false;
  for (uint32_t b : list)
    if (b == index) return true;
  return false;
}

bool backend_available(uint32_t index) { return backend_available(index, test_all_backends(), build_list()); }

std::string offered_backend_names(const char* separator) {
  std::string names;
  for (uint32_t index : kOfferedBackends) {
    // Passing false keeps test-only names out of messages even when the test flag is set.
    if (!backend_available(index, false, build_list())) continue;
    if (!names.empty()) names += separator;
    names += kBackends[index].short_name;
  }
  return names;
}

std::vector<uint32_t> offered_hardware_backends() {
  std::vector<uint32_t> out;
  // The name check still drops backends that the test flag makes available, such as null.
  for (uint32_t index : build_list())
    if (index != kBackendAuto && parse_offered_backend_name(backend_name(index)) >= 0 && backend_available(index))
      out.push_back(index);
  return out;
}

void set_backend_option(const char* text) {
  state().option = text ? text : "";
  // Kept apart from the text so that an empty option still counts as given.
  state().option_given = text != nullptr;
}

const char* backend_option() { return state().option_given ? state().option.c_str() : nullptr; }

void set_backend_in_use(uint32_t index) { state().in_use = index; }
uint32_t backend_in_use() { return state().in_use; }

}  // namespace zarn::platform
