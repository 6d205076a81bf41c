// The open disc image: every read is bounds-checked against the size seen at open time and
// fails the run (code 3) rather than returning less. Tests and the fuzz target read from
// memory instead of a file. Owned by one run; not thread-safe.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ostrum {

class ImageReader {
 public:
  // Opens the file (code 3 when it cannot be opened or sized, or is not a regular file).
  explicit ImageReader(const std::filesystem::path& path);
  // An image held in memory (tests, fuzzing); `bytes` must outlive the reader.
  explicit ImageReader(std::span<const uint8_t> bytes);
  ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  uint64_t size() const { return size_; }
  // Whether `path`, links followed, names the open image file (never for an image in memory).
  bool is_same_file(const std::filesystem::path& path) const;
  void read(uint64_t offset, void* buffer, uint64_t length) const;
  // Copies [offset, offset + length) to the end of `out_fd` inside the kernel when both are
  // files that allow it; false (nothing copied) when the caller must read and write instead.
  // Bounds and read failures fail the run as `read` does; `write_failed` reports the output side.
  bool copy_to(int out_fd, uint64_t offset, uint64_t length, bool* write_failed) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::span<const uint8_t> memory_;
  uint64_t size_ = 0;
  uint64_t device_ = 0, inode_ = 0;
  mutable bool kernel_copy_refused_ = false;
};

// Reads the disc header, refuses what is not an uncompressed GameCube image (code 4) and
// returns the 6-character game ID. Prints nothing.
std::string check_image(const ImageReader& image);

}  // namespace ostrum
