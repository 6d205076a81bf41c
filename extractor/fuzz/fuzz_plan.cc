// Fuzz entry: the input is a disc image held in memory. The format checks, the plan (with
// the file tree and one U8 archive) and the destination guard must either succeed or fail
// through ostrum::fail, never crash, and every planned path must stay in the output folder.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "extractor/image_reader.h"
#include "extractor/node_table.h"
#include "extractor/plan.h"
#include "extractor/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ostrum::ImageReader image(std::span<const uint8_t>(data, size));
  try {
    ostrum::check_image(image);
    const auto plan = ostrum::build_plan(image, false, {"files/a.arc"});
    const std::filesystem::path root("/out");
    for (const ostrum::FileEntry& file : plan) {
      if (file.offset > image.size() || image.size() - file.offset < file.size) std::abort();
      const auto d = ostrum::destination_path(root, file.path);
      if (d.lexically_relative(root).empty() || *d.lexically_relative(root).begin() == "..") std::abort();
    }
  } catch (const ostrum::Failure&) {
  }
  return 0;
}
