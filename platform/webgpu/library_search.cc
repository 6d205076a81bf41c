#include "platform/webgpu/library_search.h"

#include <dlfcn.h>

#include <cstddef>
#include <utility>

#include "platform/webgpu/library_file.h"

namespace corvane::webgpu {
namespace {

// The subfolders that the loader of this system may look in before a folder's own file: the
// processor levels, then the older hardware-capability names and their combinations (dropped
// by newer loaders; a folder that lacks them costs one failed open each).
#if defined(__x86_64__)
constexpr const char* kLevelSubfolders[] = {
    "glibc-hwcaps/x86-64-v4/",
    "glibc-hwcaps/x86-64-v3/",
    "glibc-hwcaps/x86-64-v2/",
    "tls/avx512_1/x86_64/",
    "tls/avx512_1/",
    "tls/x86_64/",
    "tls/",
    "avx512_1/x86_64/",
    "avx512_1/",
    "x86_64/",
};
#else
constexpr const char* kLevelSubfolders[] = {"tls/"};
#endif

}  // namespace

std::vector<std::string> loader_search_folders() {
  std::vector<std::string> folders;
  void* program = dlopen(nullptr, RTLD_LAZY);
  if (!program) return folders;
  Dl_serinfo size{};
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    // The list and its strings in one block, aligned as the record is.
    std::vector<std::max_align_t> block((size.dls_size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    auto* info = reinterpret_cast<Dl_serinfo*>(block.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (dlinfo(program, RTLD_DI_SERINFO, info) == 0)
      for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
  }
  dlclose(program);
  return folders;
}

LibrarySearch search_library(const std::string& name, const std::vector<std::string>& folders) {
  LibrarySearch found;
  for (const std::string& folder : folders) {
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const char* subfolder : kLevelSubfolders) {
      const std::string path = base + subfolder + name;
      LibraryFileCheck check = check_library_file(path);
      if (check.searched_past) continue;
      if (!check.problem.empty()) return {path, std::move(check.problem)};
      if (found.path.empty()) found.path = path;
    }
    const std::string path = base + name;
    LibraryFileCheck check = check_library_file(path);
    if (!check.searched_past) return {path, std::move(check.problem)};
  }
  return found;
}

}  // namespace corvane::webgpu
