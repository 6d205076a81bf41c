/*
 * Checks which file search_library stops at, and with what problem, when two folders hold
 * different mixtures of files. Each case lays out its files in new folders "a" and "b", runs one
 * search over them in that order, and compares the path and the problem found. The helpers write
 * files that are sound, cut short, foreign or no ELF at all; a sound file and a cut one in the
 * same case show which of them the search reached.
 */
#include "platform/webgpu/library_search.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/webgpu/testing/library_image.h"
#include "portable/testing/temp_dir.h"

namespace {

using corvane::webgpu::search_library;
using corvane::webgpu::testing::LibraryImage;

constexpr const char* kName = "libwebgpu_test.so";

// The files that the cases put in two search folders "a" and "b", by path below the test's
// folder.
void sound(const std::string& path) { LibraryImage().write(path); }
// 0x2C0 is 704 bytes: enough for the headers, which end at 64 + 2 * 56 = 176, but short of the
// second segment's end at 0x200 + 0x100 = 768. The file so gets as far as the segment check.
void cut_short(const std::string& path) {
  LibraryImage image;
  image.size = 0x2C0;
  image.write(path);
}
void of_machine(const std::string& path, uint16_t machine) {
  LibraryImage image;
  image.eh.e_machine = machine;
  image.write(path);
}
void thirty_two_bit(const std::string& path) {
  LibraryImage image;
  image.eh.e_ident[EI_CLASS] = ELFCLASS32;
  image.write(path);
}
// 17 bytes, fewer than an ELF header, yet the text expected is the one for a missing ELF header
// and not "truncated": the magic is compared first.
void text(const std::string& path) { std::ofstream(path) << "INPUT(libc.so.6)\n"; }

TEST(LibrarySearchTest, TheFirstFileTheLoaderWouldStopAtIsTheOneChecked) {
  constexpr const char* kCut = "truncated: 704 bytes, its segments need 768";
  const struct {
    const char* what;
    std::function<void(const std::string& dir)> lay_out;
    std::string path;  // below the test's folder; empty: none found
    std::string problem;
  } cases[] = {
      {"a sound file first: taken, the later one is never reached",
       [](const std::string& d) {
         sound(d + "/a/" + kName);
         cut_short(d + "/b/" + kName);
       },
       "a", ""},
      {"a file cut short first: refused, though a later one is sound",
       [](const std::string& d) {
         cut_short(d + "/a/" + kName);
         sound(d + "/b/" + kName);
       },
       "a", kCut},
      {"a folder without the file is searched past", [](const std::string& d) { cut_short(d + "/b/" + kName); }, "b",
       kCut},
      {"a file of another machine is searched past",
       [](const std::string& d) {
         // The foreign machine is noticed before any size is looked at, and it marks the file as
         // searched past, so the search comes to the damaged file in "b".
         of_machine(d + "/a/" + kName, EM_AARCH64);
         cut_short(d + "/b/" + kName);
       },
       "b", kCut},
      {"a 32-bit file is searched past",
       [](const std::string& d) {
         thirty_two_bit(d + "/a/" + kName);
         sound(d + "/b/" + kName);
       },
       "b", ""},
      // The loader stops at what it cannot load for another reason, and fails there.
      {"a file that is no ELF file ends the search",
       [](const std::string& d) {
         text(d + "/a/" + kName);
         sound(d + "/b/" + kName);
       },
       "a", "not a shared library (no ELF header)"},
      {"a FIFO ends the search (the loader would wait on it)",
       [](const std::string& d) {
         // Mode 0600 lets the owner open it. A file refused for its permissions would be searched
         // past, and the case would then end at "b".
         mkfifo((d + "/a/" + kName).c_str(), 0600);
         sound(d + "/b/" + kName);
       },
       "a", "not a regular file (a FIFO)"},
      {"a file cut short in a processor-level subfolder: refused, before the folder's own",
       [](const std::string& d) {
         std::filesystem::create_directories(d + "/a/glibc-hwcaps/x86-64-v3");
         cut_short(d + "/a/glibc-hwcaps/x86-64-v3/" + kName);
         sound(d + "/a/" + kName);
       },
       "a/glibc-hwcaps/x86-64-v3", kCut},
      {"a sound file in a subfolder: the search goes on to the folder's own file",
       [](const std::string& d) {
         // The sound file here is remembered but does not end the search; the folder's own file,
         // looked at after the subfolders, is cut short and decides the result.
         std::filesystem::create_directories(d + "/a/glibc-hwcaps/x86-64-v2");
         sound(d + "/a/glibc-hwcaps/x86-64-v2/" + kName);
         cut_short(d + "/a/" + kName);
       },
       "a", kCut},
      {"a sound file in a subfolder only",
       [](const std::string& d) {
         // Nothing is in "a", and "b" has no file of its own, so the search runs to its end and
         // returns the subfolder's file that it remembered.
         std::filesystem::create_directories(d + "/b/x86_64");
         sound(d + "/b/x86_64/" + kName);
       },
       "b/x86_64", ""},
      {"none", [](const std::string&) {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New folders for each case: a file left by an earlier one would change where the search
    // stops.
    zarn::testing::TempDir dir("library-search");
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    c.lay_out(dir.path());
    // A folder as the loader lists it, and one with the slash that a search entry may end in.
    const auto found = search_library(kName, {dir / "a", dir / "b/"});
    // The expected path has one slash after "b" although the folder was passed as "b/": the search
    // adds a slash just where none is there.
    EXPECT_EQ(found.path, c.path.empty() ? "" : dir / c.path + "/" + kName);
    EXPECT_EQ(found.problem, c.problem);
  }
}

}  // namespace
