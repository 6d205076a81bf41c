#include "extractor/report.h"

#include <cstdio>

#include "portable/printable_text.h"

namespace ostrum {
namespace {
std::vector<std::string>* g_capture = nullptr;

// A line's names and paths come from outside (the command line, a list file, the disc): a
// newline in one would split a step over two lines, a control byte would reach the terminal.
// Those are escaped; everything else (UTF-8 names, a Windows path's backslashes) stands.
std::string shown(std::string_view text) { return zarn::printable_text(text, zarn::Quoting::as_they_stand); }

}  // namespace

void fail(Exit code, const std::string& message) { throw Failure{code, message}; }

void report_failure(const Failure& failure) {
  print_line("ERROR " + std::to_string(int(failure.code)) + " " + failure.message);
  if (!g_capture) {
    std::fprintf(stderr, "ostrum: %s\n", shown(failure.message).c_str());
    std::fflush(stderr);
  }
}

void print_line(std::string_view text) {
  const std::string line = shown(text);
  if (g_capture) {
    g_capture->push_back(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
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
