// What plain reads of a shared library's headers tell before the dynamic loader maps it. The
// loader trusts those headers: a file cut short faults inside dlopen (a bus error on a mapping
// past the file's end), and one of another machine is refused only after mapping. Checked here:
// a regular file, an ELF header of this machine's class, data encoding and machine, a shared
// object (ET_DYN), and a size that holds the program header table and the file range of every
// loadable segment. A file that passes may still be damaged inside. Any thread.
#pragma once
#include <string>

namespace corvane::webgpu {

// Empty when `path` passes; else the words that follow the file's name in a refusal, with the
// system's reason where a call failed ("truncated: N bytes, its segments need M", "not a
// regular file (a FIFO)", "not found (No such file or directory)").
std::string library_file_problem(const std::string& path);

// The same check, with what the loader makes of the file when it comes upon it while it
// searches its folders for a bare name: it goes on to the next place for a file that is not
// there, that it may not open, or that is of another ELF class or machine (`searched_past`);
// any other file ends the search, loaded, refused with an error, or faulting while mapped.
struct LibraryFileCheck {
  std::string problem;  // empty: the file passes
  bool searched_past = false;
};
LibraryFileCheck check_library_file(const std::string& path);

}  // namespace corvane::webgpu
