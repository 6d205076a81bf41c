// Every include points down: the portable layer stands below everything, the runtime and the
// platform layer stand on it side by side (the runtime's graphics bridge feeds the platform's
// FIFO), and the host stands above both and joins them. A header of a layer above reached from
// below would tie the lower layer to it again, one include at a time. The sources are read from
// the tree the build was configured from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rule {
  const char* folder;
  std::vector<std::string> above;  // folders whose headers it must not include
};

const Rule kRules[] = {
    {"portable", {"runtime/", "platform/", "host/"}},
    {"platform", {"runtime/", "host/"}},
    {"runtime", {"host/"}},
};

bool is_source(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".cc" || ext == ".c" || ext == ".inc";
}

// "file:line: #include ..." for each include of a folder above; `scanned` counts the files read.
std::vector<std::string> includes_from_above(const fs::path& top, const Rule& rule, int* scanned) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top / rule.folder)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    ++*scanned;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, kInclude)) continue;
      for (const std::string& above : rule.above) {
        if (m[1].str().rfind(above, 0) == 0)
          found.push_back(fs::relative(entry.path(), top).string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  return found;
}

TEST(LayerIncludes, NoLayerIncludesAHeaderOfALayerAboveIt) {
  const char* source = std::getenv("ZARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (const Rule& rule : kRules) {
    SCOPED_TRACE(rule.folder);
    int scanned = 0;
    const std::vector<std::string> found = includes_from_above(source, rule, &scanned);
    EXPECT_GT(scanned, 0) << "no source read under " << source << "/" << rule.folder;
    std::string listed;
    for (const std::string& f : found) listed += f + "\n";
    EXPECT_TRUE(found.empty()) << listed;
  }
}

}  // namespace
