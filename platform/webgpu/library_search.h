// Where the dynamic loader finds a library named without a folder, found before it maps one:
// the folders that it searches for this program, in its order, and the file among them that it
// would come to. A bare name is no safer than a path: a copy cut short that the search finds
// faults inside dlopen all the same. Any thread.
#pragma once
#include <string>
#include <vector>

namespace corvane::webgpu {

// The loader's own list of the folders that a dlopen from this program searches, in its order:
// DT_RPATH, LD_LIBRARY_PATH, DT_RUNPATH (each as the loader reads it: $ORIGIN expanded, an
// empty entry as ".", repeats dropped) and the system's default folders; asked of the loader
// (dlinfo RTLD_DI_SERINFO on the program, the caller of the dlopen: this code is linked into
// it), which reads none of the files. Not in it: the cache of ldconfig (/etc/ld.so.cache),
// which the loader reads between the run path and the default folders; it holds the
// libraries that ldconfig found in the folders of /etc/ld.so.conf.
std::vector<std::string> loader_search_folders();

// What the loader would come upon searching `folders` for `name`. In each folder it looks first
// in the subfolders for processor levels (glibc-hwcaps/x86-64-v3 ...) and goes past a file that
// is not there, that it may not open or that is of another ELF class or machine; the first
// other file ends the search. A subfolder's file is taken only on a processor of its level,
// which is not asked here: a damaged one is refused whatever this processor is, and a sound one
// lets the search go on to the folder's own file.
struct LibrarySearch {
  std::string path;     // the file that ends the search or is refused; empty: none found
  std::string problem;  // why that file cannot be loaded (check_library_file); empty: it passes
};
LibrarySearch search_library(const std::string& name, const std::vector<std::string>& folders);

}  // namespace corvane::webgpu
