// ostrum on the test title's own disc image, as a user extracts a disc: the tree must equal
// what the disc-image writer put on the disc, and the U8 archive its source files.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "extractor/testing/test_image.h"
#include "portable/testing/caller_settings.h"
#include "portable/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrum::testing::read_file;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(OstrumTitleDisc, ExtractsWhatTheWriterPutOnTheDisc) {
  const fs::path iso = env("ZARN_TITLE_ISO"), written = fs::path(env("ZARN_TITLE_EXTRACTED")) / "disc";
  const fs::path sources = fs::path(env("ZARN_SOURCE_DIR")) / "testtitle/disc";
  ASSERT_TRUE(fs::exists(iso)) << iso;
  const zarn::testing::TempDir tmp("ostrum_title");
  const fs::path dir = tmp.path(), out = dir / "disc", manifest = dir / "manifest.json";

  const std::string command = "env " + zarn::testing::unset_caller_settings_words() + "'" + env("OSTRUM") + "' '" + iso.string() + "' '" + out.string() +
                              "' --u8 files/data/pack.arc --manifest '" + manifest.string() + "' > '" +
                              (dir / "log.txt").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(written)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = entry.path().lexically_relative(written);
    EXPECT_EQ(read_file(out / relative), read_file(entry.path())) << relative;
    ++compared;
  }
  EXPECT_GE(compared, 5u);
  for (const auto& entry : fs::recursive_directory_iterator(sources / "pack")) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = entry.path().lexically_relative(sources / "pack");
    EXPECT_EQ(read_file(out / "unpacked/pack.arc" / relative), read_file(entry.path())) << relative;
  }
  EXPECT_EQ(read_file(out / "files/data/message.txt"), read_file(sources / "files/data/message.txt"));
  // Names whose Shift-JIS forms hold 0x5C and 0x7C as second bytes, under their UTF-8 names.
  for (const char* name : {"ソフト/表示", "表示/ポーズ", "ポーズ/ソフト", "ソフト/pause_ポーズ-表示.txt"}) {
    const fs::path relative = fs::path("files/data") / name;
    ASSERT_TRUE(fs::exists(sources / relative)) << relative;
    EXPECT_EQ(read_file(out / relative), read_file(sources / relative)) << relative;
  }
  const auto text = read_file(manifest);
  EXPECT_NE(std::string(text.begin(), text.end()).find("\"image\": \"" + iso.string() + "\""), std::string::npos);
}

}  // namespace
