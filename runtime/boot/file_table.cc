/*
 * Checks and lists the disc's file table by handing it to the shared node walk, with the image
 * size and the start-up limits on path lengths filled in.
 */
#include "runtime/boot/file_table.h"

namespace zarn::boot {

bool read_file_table(std::span<const uint8_t> table, uint64_t image_size, std::vector<FstFile>* files,
                     std::string* error) {
  portable::NodeWalk walk;
  walk.container_size = image_size;
  walk.max_path_bytes = kMaxFstPathBytes;
  walk.max_total_path_bytes = kMaxFstPathTotalBytes;
  walk.container = "the disc image";
  walk.escape_paths = true;
  return portable::walk_node_table(table, walk, files, error);
}

}  // namespace zarn::boot
