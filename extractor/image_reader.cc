/*
 * Gives bounds-checked access to a disc image in a file or in memory, and decides from the header
 * whether it is an uncompressed GameCube disc. fd_ tells the two sources apart: it stays -1 for
 * memory, and reading, copying and closing depend on it. Size, device and inode are noted once at
 * opening, and later requests are checked against that size. copy_to is the kernel's shortcut;
 * when it returns false the caller has to go through read.
 */
#include "extractor/image_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "extractor/options.h"
#include "extractor/report.h"
#include "portable/byte_order.h"
#include "portable/disc_header.h"
#include "portable/files.h"
#include "portable/read_at.h"

namespace ostrum {

using namespace zarn::portable::disc_layout;

namespace {

// A read of the open image that failed, with the system's reason; no error but no bytes at
// `end` means that the file has shrunk since it was opened.
[[noreturn]] void read_failed(uint64_t offset, uint64_t length, int error, uint64_t end) {
  fail(Exit::read_error, "read error in the image at " + hex_text(offset) + " (" + std::to_string(length) +
                             " bytes): " + zarn::sys::short_read_reason(error, end));
}

}  // namespace

ImageReader::ImageReader(const std::filesystem::path& path) : path_(path) {
  // Only a regular file is an image, opened as every input file is: a FIFO never makes the run
  // wait for a writer and a device is never opened. What refuses it is said with the system's
  // reason ("not readable (Permission denied)", "a link loop (...)", "not found (...)").
  int code = 0;
  fd_ = zarn::sys::open_for_reading(path, nullptr, &code);
  if (fd_ < 0) {
    fail(Exit::read_error, "cannot open the image: " + path_to_utf8(path) + ": " +
                               zarn::sys::file_problem(path, code, zarn::sys::FileUse::read));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // Saved first because close may overwrite errno. The descriptor is closed by hand since a
    // destructor does not run for an object whose constructor is left by an exception.
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    fail(Exit::read_error, "cannot read the size of the image: " + path_to_utf8(path) + ": " + std::strerror(error));
  }
  size_ = static_cast<uint64_t>(st.st_size);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

ImageReader::ImageReader(std::span<const uint8_t> bytes) : memory_(bytes), size_(bytes.size()) {}

ImageReader::~ImageReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Device and inode together identify a file, so a symbolic or hard link to the image counts as the
// image. A path that cannot be examined gives false.
bool ImageReader::is_same_file(const std::filesystem::path& path) const {
  struct stat st {};
  return fd_ >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

void ImageReader::read(uint64_t offset, void* buffer, uint64_t length) const {
  // Compares by subtraction because offset + length could wrap around. With 100 bytes, offset 91
  // and length 10, 100 - 91 = 9 is less than 10 and is refused; offset 100 with length 0 passes.
  if (size_ < offset || size_ - offset < length) {
    fail(Exit::read_error, "read past the end of the image at " + hex_text(offset) + " (" + std::to_string(length) +
                               " bytes; image of " + std::to_string(size_) + " bytes: truncated?)");
  }
  // Leaves before the buffer or the memory pointer is used, as either may be null for an empty
  // read.
  if (length == 0) return;
  if (fd_ < 0) {
    std::memcpy(buffer, memory_.data() + offset, length);
    return;
  }
  int error = 0;
  const size_t got = zarn::sys::read_at(fd_, offset, buffer, size_t(length), &error);
  if (got < length) read_failed(offset, length, error, offset + got);
}

bool ImageReader::copy_to(int out_fd, uint64_t offset, uint64_t length, bool* write_failed) const {
  *write_failed = false;
  // A refusal by the kernel is remembered for the life of the reader, so later files skip the
  // failing call.
  if (fd_ < 0 || kernel_copy_refused_) return false;
  if (size_ < offset || size_ - offset < length) {
    // The null buffer is never written to: the same bounds test in read fails first.
    read(offset, nullptr, length);  // fails with the read-past-the-end message
  }
  uint64_t done = 0;
  while (done < length) {
    // Passing its own input offset leaves the position of fd_ alone, while the null output offset
    // makes the kernel write at out_fd's position and advance it.
    loff_t in = static_cast<loff_t>(offset + done);
    const ssize_t got = ::copy_file_range(fd_, &in, out_fd, nullptr, length - done, 0);
    if (got < 0 && errno == EINTR) continue;
    // Only while nothing is copied: false promises the caller an untouched output. The same error
    // after a partial copy is reported as a read error instead.
    if (got < 0 && done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      kernel_copy_refused_ = true;
      return false;
    }
    // True here means only that no fallback is wanted; the caller must look at write_failed, and
    // part of the data may already be in the output.
    if (got < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
      *write_failed = true;
      return true;
    }
    // Zero bytes means the file ends before the size noted at opening, so error 0 is passed on to
    // get the message about shrinking.
    if (got <= 0) read_failed(offset, length, got < 0 ? errno : 0, offset + done);
    done += static_cast<uint64_t>(got);
  }
  return true;
}

std::string check_image(const ImageReader& image) {
  const uint64_t size = image.size();
  uint8_t header[kDiscHeaderSize] = {};
  const uint64_t n = std::min<uint64_t>(size, kDiscHeaderSize);
  image.read(0, header, n);

  // The length test keeps the zero padding behind a short file from counting as part of a
  // signature.
  const auto starts = [&](std::initializer_list<uint8_t> sig) {
    return n >= sig.size() && std::equal(sig.begin(), sig.end(), header);
  };
  const std::string too_small = "the file is too small to be a GameCube disc image.";
  const std::string archive = "this is an archive (ZIP, 7z or RAR): extract the .iso it contains and pick that file.";
  const std::string hint =
      " Only uncompressed GameCube images (.iso, .gcm) are supported: convert it to a plain ISO first.";

  if (size == 0) fail(Exit::not_gamecube, "the file is empty: not a disc image.");
  // The order of checks picks the message. Four bytes are enough for the shortest signatures, so a
  // tiny compressed file is still named for what it is; 32 are needed before the fields are read,
  // as the magic at 0x1C ends there.
  if (n < 4) fail(Exit::not_gamecube, too_small);
  if (starts({0x50, 0x4B, 0x03, 0x04}) || starts({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}) ||
      starts({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07})) {
    fail(Exit::not_gamecube, archive);
  }
  if (starts({0x52, 0x56, 0x5A, 0x01})) fail(Exit::not_gamecube, "this is a compressed RVZ image." + hint);
  if (starts({0x57, 0x49, 0x41, 0x01})) fail(Exit::not_gamecube, "this is a compressed WIA image." + hint);
  if (starts({0x01, 0xC0, 0x0B, 0xB1})) fail(Exit::not_gamecube, "this is a compressed GCZ image." + hint);
  if (starts({0x43, 0x49, 0x53, 0x4F})) fail(Exit::not_gamecube, "this is a compressed CISO image." + hint);
  if (n < 32) fail(Exit::not_gamecube, too_small);
  const DiscHeaderFields fields = read_disc_header_fields(std::span(header, n));
  if (fields.is_wii()) fail(Exit::not_gamecube, "this is a Wii disc image, not a GameCube one.");
  if (size < kMinImageSize) fail(Exit::not_gamecube, too_small);
  if (!fields.has_magic()) fail(Exit::not_gamecube, "not a GameCube disc image (no disc magic at 0x1C).");
  // Printable ASCII only, space included; the bytes are unsigned, so 0x80 and above fail the upper
  // limit.
  for (uint32_t i = 0; i < kGameIdSize; ++i) {
    if (header[i] < 0x20 || header[i] > 0x7E) fail(Exit::not_gamecube, "not a GameCube disc image (invalid game ID).");
  }
  return std::string(reinterpret_cast<const char*>(header), kGameIdSize);
}

}  // namespace ostrum
