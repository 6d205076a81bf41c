// The extraction plan: the five system files, the disc's file tree and the contents of the
// requested U8 archives, checked as a whole (inside the image, well-formed tables, no two
// paths equal ignoring ASCII case, no file where another needs a folder) before anything is
// written.
#pragma once
#include <string>
#include <unordered_set>
#include <vector>

#include "extractor/image_reader.h"
#include "extractor/node_table.h"

namespace ostrum {

// Largest file system table or U8 node table read into memory (real ones are far smaller).
inline constexpr uint64_t kMaxTableBytes = 32 << 20;

std::vector<FileEntry> build_plan(const ImageReader& image, bool system_only,
                                  const std::vector<std::string>& u8_archives);

// What a plan puts in the output folder, each path with its ASCII letters lower-cased: the
// files, and every folder above one.
struct PlannedNames {
  std::unordered_set<std::string> files, folders;
};
PlannedNames planned_names(const std::vector<FileEntry>& plan);

}  // namespace ostrum
