// The platform layer's own files in the real program's data folder and beside the program, when
// the system refuses them: imgui.ini that is too large, closed by its permissions, a FIFO, a
// folder or a link loop; the pipeline cache's bundled seed as a link loop, closed or a folder;
// a write-ahead log or shared-memory index, or the cache file itself, that this user cannot
// open for reading and writing. Each is said once at the start with the system's reason and
// names the file refused, the run ends well, and the user's file is left as it was. Permissions
// bind root only without its capabilities that override them: as root the program runs so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::count_of;
using zarn::testing::Outcome;
using zarn::testing::quote;
using zarn::testing::required_env;

using zarn::testing::kTitleRunLimitSeconds;
// What a file is before the run, to compare after it: its type, its permissions and, for a
// regular file, its bytes.
struct FileState {
  fs::file_type type;
  fs::perms perms;
  std::vector<uint8_t> bytes;
  bool operator==(const FileState&) const = default;
};
FileState state_of(const fs::path& path) {
  const fs::file_status s = fs::symlink_status(path);
  FileState state{s.type(), s.permissions(), {}};
  if (s.type() == fs::file_type::regular) {
    chmod(path.c_str(), 0600);  // this test, as a user, needs the bit to read it
    state.bytes = zarn::testing::bytes_of(path);
    chmod(path.c_str(), static_cast<mode_t>(s.permissions()));
  }
  return state;
}

class PlatformFiles : public ::testing::Test {
 protected:
  // A copy of the program in a folder of its own: the bundled seed is looked for beside it.
  static void SetUpTestSuite() {
    top_ = new zarn::testing::TempFolder;
    chmod(top_->path().c_str(), 0755);
    const fs::path install = fs::path(top_->path()) / "install";
    fs::create_directory(install);
    fs::copy_file(required_env("TAMBLIN"), install / "tamblin");
    fs::permissions(install / "tamblin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
  }
  static void TearDownTestSuite() {
    delete top_;
    top_ = nullptr;
  }
  static fs::path install() { return fs::path(top_->path()) / "install"; }

  // A case's folder: data/ (the platform's files), user/, and the run's scratch files.
  static fs::path case_folder(const std::string& name) {
    const fs::path folder = fs::path(top_->path()) / name;
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "user");
    return folder;
  }

  // The title from the program's copy, as the bound user, headless on `backend`.
  static Outcome run(const fs::path& folder, const std::string& backend = "null") {
    return zarn::testing::run_clean(
        "ZARN_USER_DIR=" + quote((folder / "user").string()) + " ZARN_DATA_DIR=" + quote((folder / "data").string()) +
            " ZARN_BACKEND=" + backend,
        "timeout " + std::to_string(kTitleRunLimitSeconds) + " " + zarn::testing::bound_by_permissions() +
            quote((install() / "tamblin").string()) + " --disc " + quote(required_env("TITLE_DISC")) + " --clock cycles",
        folder.string());
  }

  static inline zarn::testing::TempFolder* top_ = nullptr;
};

// imgui.ini (the menus' window layout) that cannot be read is said at the start, and it is the
// user's file: never replaced at exit by a layout that did not start from it.
TEST_F(PlatformFiles, AWindowLayoutFileThatCannotBeReadIsSaidAndKeptAsItIs) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& ini)> make;
    const char* problem;
  } cases[] = {
      {"larger than 1 MiB", [](const fs::path& ini) { std::ofstream(ini) << std::string((1 << 20) + 1, 'a'); },
       "larger than 1048576 bytes"},
      {"of mode 000",
       [](const fs::path& ini) {
         std::ofstream(ini) << "[Window][Debug##Default]\nPos=60,60\n";
         chmod(ini.c_str(), 0);
       },
       "not readable (Permission denied)"},
      {"a FIFO", [](const fs::path& ini) { ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0); }, "not a regular file (a FIFO)"},
      {"a folder", [](const fs::path& ini) { fs::create_directory(ini); }, "not a regular file (a folder)"},
      {"a link loop", [](const fs::path& ini) { fs::create_symlink(ini.filename(), ini); },
       "a link loop (Too many levels of symbolic links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = case_folder(std::string("ini ") + c.name), ini = folder / "data" / "imgui.ini";
    c.make(ini);
    const FileState before = state_of(ini);
    const Outcome r = run(folder);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "Corvane warning (corvane::imgui): Window layout file '" + ini.string() + "' is " +
                                  c.problem +
                                  ": the menus start from their default layout, and the file is left as it is (the "
                                  "layout is not saved at exit)\n"),
              1)
        << r.err;
    EXPECT_EQ(count_of(r.err, "imgui.ini"), 1) << "nothing more is said of it, at exit neither:\n" << r.err;
    EXPECT_TRUE(state_of(ini) == before) << "the file changed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "data" / "imgui.ini.tmp")));
  }
}

// The pipeline cache's seed beside the program and the companions SQLite keeps beside a cache
// file: a refused one is named with the system's reason, never taken for an absent seed or said
// as the cache file's own failure, and no line of a later step comes before or after it.
TEST_F(PlatformFiles, ACacheFileOrSeedTheSystemRefusesIsNamedWithTheReason) {
  const std::string seed = (install() / "initial_pipeline_cache.db").string();
  const fs::path filled_run = case_folder("cache filled"), filled = filled_run / "data" / "pipeline_cache.db";
  ASSERT_EQ(run(filled_run).code, 0);
  ASSERT_TRUE(fs::is_regular_file(filled));
  // A cache file with a companion (another user's, say) that this user cannot open as SQLite must.
  const auto closed_companion = [](const char* database, const char* suffix, mode_t mode) {
    return [database, suffix, mode](const fs::path& data) {
      const fs::path companion = data / (std::string(database) + suffix);
      std::ofstream(data / database);
      std::ofstream{companion};
      chmod(companion.c_str(), mode);
    };
  };
  const std::string pipelines = "Corvane warning (corvane::gfx::pipeline_cache): Pipeline cache 'DATA/pipeline_cache.db' "
                                "cannot be used (";
  const std::string pipelines_off =
      "): the run goes on without it, and its pipelines are compiled when first drawn, at every start while this lasts\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> make;  // the data folder; the seed beside the program
    std::string line;                                // said once; DATA stands for the data folder
    std::string backend = "null";                    // a GPU backend for the Dawn cache
  } cases[] = {
      {"the seed a link loop", [&](const fs::path&) { fs::create_symlink("initial_pipeline_cache.db", seed); },
       "Corvane warning (corvane::gfx::pipeline_cache): Bundled initial pipeline cache '" + seed +
           "' is a link loop (Too many levels of symbolic links): it is not used\n"},
      {"the seed of mode 000",
       [&](const fs::path&) {
         std::ofstream{seed};
         chmod(seed.c_str(), 0);
       },
       "Corvane warning (corvane::gfx::pipeline_cache): Bundled initial pipeline cache '" + seed +
           "' is not readable (Permission denied): it is not used\n"},
      {"the seed a folder", [&](const fs::path&) { fs::create_directory(seed); },
       "Corvane warning (corvane::gfx::pipeline_cache): Bundled initial pipeline cache '" + seed +
           "' is a folder, not a file: it is left alone\n"},
      {"a write-ahead log of mode 000", closed_companion("pipeline_cache.db", "-wal", 0),
       pipelines + "'DATA/pipeline_cache.db-wal' beside it is not readable (Permission denied)" + pipelines_off},
      {"a write-ahead log of mode 444", closed_companion("pipeline_cache.db", "-wal", 0444),
       pipelines + "'DATA/pipeline_cache.db-wal' beside it is not writable (Permission denied)" + pipelines_off},
      {"a shared-memory index of mode 000", closed_companion("pipeline_cache.db", "-shm", 0),
       pipelines + "'DATA/pipeline_cache.db-shm' beside it is not readable (Permission denied)" + pipelines_off},
      {"a shared-memory index of mode 444", closed_companion("pipeline_cache.db", "-shm", 0444),
       pipelines + "'DATA/pipeline_cache.db-shm' beside it is not writable (Permission denied)" + pipelines_off},
      // Filled by an earlier run: its schema is read without a write, so that only a later step
      // would meet the refusal.
      {"the cache file of mode 444",
       [&](const fs::path& data) {
         fs::copy_file(filled, data / "pipeline_cache.db");
         chmod((data / "pipeline_cache.db").c_str(), 0444);
       },
       pipelines + "Permission denied" + pipelines_off},
      {"a write-ahead log of the Dawn cache of mode 000", closed_companion("dawn_cache.db", "-wal", 0),
       "Corvane warning (corvane::gpu::cache): Dawn cache 'DATA/dawn_cache.db' cannot be used ('DATA/dawn_cache.db-wal' "
       "beside it is not readable (Permission denied)): the run goes on without it, and shaders and pipelines are "
       "compiled afresh, at every start while this lasts\n",
       "vulkan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = case_folder(std::string("cache ") + c.name), data = folder / "data";
    c.make(data);
    const Outcome r = run(folder, c.backend);
    std::error_code ignored;
    fs::remove_all(seed, ignored);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string line = c.line;
    for (size_t at; (at = line.find("DATA")) != std::string::npos;) line.replace(at, 4, data.string());
    EXPECT_EQ(count_of(r.err, line), 1) << line << "\n" << r.err;
    for (const char* word : {"Failed to", "readonly database", "No bundled", "unable to open"})
      EXPECT_EQ(count_of(r.err, word), 0) << word << "\n" << r.err;
  }
}

}  // namespace
