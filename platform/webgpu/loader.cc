#include "platform/webgpu/loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "platform/webgpu/installed_paths.h"
#include "platform/webgpu/library_file.h"
#include "platform/webgpu/library_search.h"

namespace corvane::webgpu {
namespace {

Api g_api;
std::once_flag g_once;
bool g_loaded = false;
std::string g_error;

}  // namespace

bool load_from(const std::string& path, Api& out, std::string* error) {
  out = Api{};
  if (path.empty()) {
    if (error) *error = "WebGPU library not loaded: no path given and none installed (set ZARN_DAWN_LIBRARY)";
    return false;
  }
  // A named file is read as every input file is: dlopen would wait on a FIFO for ever (no
  // signal ends that wait) and take a device or a folder for a library to search; and its
  // headers are checked, since a file cut short ends the process inside dlopen. A bare name is
  // the loader's to search for, and the file that its search comes to is checked the same way;
  // one that it finds nowhere in its folders (in its cache, or not at all) is left to it.
  if (path.find('/') != std::string::npos) {
    const std::string problem = library_file_problem(path);
    if (!problem.empty()) {
      if (error) *error = "WebGPU library not loaded: " + path + ": " + problem;
      return false;
    }
  } else {
    const LibrarySearch found = search_library(path, loader_search_folders());
    if (!found.problem.empty()) {
      if (error) *error = "WebGPU library not loaded: " + path + ", found at " + found.path + ": " + found.problem;
      return false;
    }
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    if (error) *error = "WebGPU library not loaded: " + std::string(why ? why : path.c_str());
    return false;
  }
  Api api;
  std::string missing;
#define CORVANE_WGPU_RESOLVE(ret, name, params)                                   \
  if (missing.empty()) {                                                          \
    api.name = reinterpret_cast<ret(*) params>(dlsym(library, "wgpu" #name));     \
    if (!api.name) missing = "wgpu" #name;                                        \
  }
  CORVANE_WGPU_FUNCTIONS(CORVANE_WGPU_RESOLVE)
#undef CORVANE_WGPU_RESOLVE
  if (!missing.empty()) {
    if (error) *error = "WebGPU library " + path + " lacks function " + missing;
    dlclose(library);
    return false;
  }
  // The library stays loaded for the rest of the process: Dawn keeps threads and exit handlers.
  out = api;
  return true;
}

std::string default_library(const char** source) {
  const char* env = std::getenv("ZARN_DAWN_LIBRARY");
  if (env && *env) {
    if (source) *source = "ZARN_DAWN_LIBRARY";
    return env;
  }
  if (source) *source = "installed by the set-up";
  return installed_dawn_library();
}

bool load(const std::string& path, std::string* error) {
  std::call_once(g_once, [&] { g_loaded = load_from(path.empty() ? default_library() : path, g_api, &g_error); });
  if (!g_loaded && error) *error = g_error;
  return g_loaded;
}

const Api& api() { return g_api; }

}  // namespace corvane::webgpu
