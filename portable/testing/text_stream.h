// Test support, header only: what a function writes to a FILE*, as text (a memory stream that
// grows as needed). For tests only; one thread.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zarn::testing {

class TextStream {
 public:
  TextStream() : file_(open_memstream(&data_, &size_)) {}
  ~TextStream() {
    close();
    std::free(data_);
  }
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  FILE* file() const { return file_; }
  // Closes the stream (nothing more can be written) and returns all that was written.
  std::string text() {
    close();
    return data_ ? std::string(data_, size_) : std::string();
  }

 private:
  void close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_ = nullptr;
};

// What `write(FILE*)` writes.
template <typename Write>
std::string written_by(Write&& write) {
  TextStream s;
  write(s.file());
  return s.text();
}

}  // namespace zarn::testing
