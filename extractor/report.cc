#include "extractor/report.h"

#include <cstdio>

namespace ostrum {
namespace {
std::vector<std::string>* g_capture = nullptr;
}

void fail(Exit code, const std::string& message) { throw Failure{code, message}; }

void report_failure(const Failure& failure) {
  print_line("ERROR " + std::to_string(int(failure.code)) + " " + failure.message);
  if (!g_capture) {
    std::fprintf(stderr, "ostrum: %s\n", failure.message.c_str());
    std::fflush(stderr);
  }
}

void print_line(std::string_view text) {
  if (g_capture) {
    g_capture->emplace_back(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void capture_lines(std::vector<std::string>* lines) { g_capture = lines; }

void Progress::advance(uint64_t bytes) {
  done_ += bytes;
  const int32_t percent =
      total_ == 0 ? 100 : static_cast<int32_t>(static_cast<unsigned __int128>(done_) * 100 / total_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  print_line("PROGRESS " + label_ + " " + std::to_string(done_) + " " + std::to_string(total_));
}

}  // namespace ostrum
