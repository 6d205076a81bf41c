// Every include points down: the portable layer stands below everything, the runtime and the
// platform layer stand on it (the runtime's graphics bridge feeds the platform's FIFO, never the
// other way), the translated game stands on the runtime, and the host stands above them all and
// joins them. ostrum (extractor/) shares nothing with tamblin but the portable layer: its only
// link to the game is the folder tree it writes. The build tools (tools/) may use the runtime to
// check what they make, but no shipped code uses a build tool; test code may, to write its
// fixtures. A header of a layer above reached from below would tie the lower layer to it again,
// one include at a time, whether it is written "..." or <...>. The sources are read from the tree
// the build was configured from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "portable/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Rule {
  const char* folder;
  std::vector<std::string> above;      // folders whose headers none of its files may include
  std::vector<std::string> test_only;  // folders whose headers only its test code may include
};

const Rule kRules[] = {
    {"portable", {"runtime/", "platform/", "host/", "guest/", "tools/", "extractor/", "testtitle/"}, {}},
    {"platform", {"runtime/", "host/", "guest/", "extractor/", "testtitle/"}, {"tools/"}},
    {"runtime", {"host/", "guest/", "testtitle/"}, {"tools/", "extractor/"}},
    {"guest", {"host/", "platform/", "extractor/", "testtitle/"}, {"tools/"}},
    {"host", {"guest/", "testtitle/"}, {"tools/", "extractor/"}},
    {"extractor", {"runtime/", "platform/", "host/", "guest/", "testtitle/"}, {"tools/"}},
    {"tools", {"host/", "platform/", "guest/", "extractor/"}, {}},
};

bool is_source(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".cc" || ext == ".c" || ext == ".inc";
}

// Test code: a test's own source, or anything in a folder of test support, benchmarks or fuzzers.
bool is_test_code(const fs::path& relative) {
  if (relative.filename().string().ends_with("_test.cc")) return true;
  for (const fs::path& part : relative.parent_path())
    if (part == "testing" || part == "bench" || part == "fuzz") return true;
  return false;
}

bool starts_with_any(const std::string& header, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders)
    if (header.rfind(folder, 0) == 0) return true;
  return false;
}

// "file:line: #include ..." for each include the rule forbids; `scanned` counts the files read.
std::vector<std::string> includes_from_above(const fs::path& top, const Rule& rule, int* scanned) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top / rule.folder)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    ++*scanned;
    const fs::path relative = fs::relative(entry.path(), top);
    const bool test_code = is_test_code(relative);
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, kInclude)) continue;
      const std::string header = m[1].str();
      if (starts_with_any(header, rule.above) || (!test_code && starts_with_any(header, rule.test_only)))
        found.push_back(relative.string() + ":" + std::to_string(number) + ": " + line);
    }
  }
  return found;
}

std::vector<std::string> all_includes_from_above(const fs::path& top, bool expect_every_folder) {
  std::vector<std::string> found;
  for (const Rule& rule : kRules) {
    if (!fs::is_directory(top / rule.folder)) {
      EXPECT_FALSE(expect_every_folder) << "no folder " << (top / rule.folder);
      continue;
    }
    int scanned = 0;
    for (std::string& f : includes_from_above(top, rule, &scanned)) found.push_back(std::move(f));
    if (expect_every_folder) EXPECT_GT(scanned, 0) << "no source read under " << (top / rule.folder);
  }
  return found;
}

TEST(LayerIncludes, NoLayerIncludesAHeaderOfALayerAboveIt) {
  const char* source = std::getenv("ZARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string listed;
  for (const std::string& f : all_includes_from_above(source, true)) listed += f + "\n";
  EXPECT_TRUE(listed.empty()) << listed;
}

// The rules themselves, on a small tree: what each layer may and may not reach, in either form.
TEST(LayerIncludes, TheRulesCatchEachFormOfAnUpwardInclude) {
  struct Case {
    const char* file;
    const char* line;
    bool caught;
  };
  const Case kCases[] = {
      {"portable/a.h", "#include <runtime/cpu/memory.h>", true},
      {"portable/b.cc", "  #  include \"host/host.h\"", true},
      {"portable/testing/c.h", "#include \"tools/elf/elf32.h\"", true},
      {"portable/d.cc", "#include <vector>", false},
      {"runtime/a.cc", "#include \"tools/elf/elf32.h\"", true},
      {"runtime/b.h", "#include <tools/quillet/image.h>", true},
      {"runtime/c_test.cc", "#include \"tools/elf/elf32.h\"", false},
      {"runtime/gx/testing/d.h", "#include \"tools/elf/elf32.h\"", false},
      {"runtime/e.cc", "#include \"platform/gx/fifo.h\"", false},
      {"runtime/f.cc", "#include <host/host.h>", true},
      {"platform/a.cc", "#include <runtime/log/log.h>", true},
      {"extractor/a.cc", "#include \"host/fatal_error.h\"", true},
      {"extractor/b.cc", "#include \"runtime/boot/disc_header.h\"", true},
      {"extractor/c.cc", "#include \"portable/files.h\"", false},
      {"extractor/d_test.cc", "#include \"tools/disc/disc.h\"", false},
      {"extractor/e.cc", "#include \"tools/disc/disc.h\"", true},
      {"host/a.cc", "#include \"tools/dol/dol.h\"", true},
      {"guest/a.cc", "#include \"platform/gx/fifo.h\"", true},
      {"tools/a.cc", "#include \"runtime/cpu/memory.h\"", false},
      {"tools/b.cc", "#include \"host/host.h\"", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line);
    zarn::testing::TempDir top;
    const fs::path file = fs::path(top.path()) / c.file;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "// fixture\n" << c.line << "\n";
    const std::vector<std::string> found = all_includes_from_above(top.path(), false);
    EXPECT_EQ(found.size(), c.caught ? 1u : 0u);
    if (c.caught && found.size() == 1) EXPECT_EQ(found[0], std::string(c.file) + ":2: " + c.line);
  }
}

}  // namespace
