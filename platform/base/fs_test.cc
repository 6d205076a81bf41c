/*
 * Checks the file helpers against real files in a temporary folder that each fixture test makes
 * and removes for itself. Most tests write a small file with write_file and read it back through
 * the stream, whole-file or prefix functions. The failure cases also look at SDL's error text,
 * since that is where the helpers leave the reason.
 */
#include "platform/base/fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "portable/testing/failing_read.h"

namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = stdfs::temp_directory_path() / ("corvane_fs_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by a run that was cut short may still be here.
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_;
};

TEST_F(FsTest, WriteCreatesParentsAndReadsBack) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 250};
  stdfs::path target = dir_ / "a" / "b" / "c.bin";
  ASSERT_TRUE(corvane::fs::write_file(target, bytes)) << corvane::sdl::error();
  // An optional is compared with a vector, so a failed read is unequal too and fails the test.
  EXPECT_EQ(corvane::fs::read_file(target), bytes);
}

TEST_F(FsTest, EmptyFileIsPresentMissingFileIsNot) {
  ASSERT_TRUE(corvane::fs::write_file(dir_ / "empty", {}));
  auto empty = corvane::fs::read_file(dir_ / "empty");
  ASSERT_TRUE(empty);
  // An empty file gives a vector of length 0, while a missing file gives no vector.
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(corvane::fs::read_file(dir_ / "missing"));
}

TEST_F(FsTest, PrefixReadStopsAtItsLimitOrTheEnd) {
  const std::vector<uint8_t> bytes(5000, 7);
  ASSERT_TRUE(corvane::fs::write_file(dir_ / "big", bytes));
  EXPECT_EQ(corvane::fs::read_file_prefix(dir_ / "big", 100), std::vector<uint8_t>(100, 7));
  // The limit of 9000 is beyond the 5000 bytes in the file, so the whole file comes back and the
  // read still succeeds.
  EXPECT_EQ(corvane::fs::read_file_prefix(dir_ / "big", 9000), bytes);
  // A limit of 0 is a successful read of nothing and not a null result.
  EXPECT_EQ(corvane::fs::read_file_prefix(dir_ / "big", 0), std::vector<uint8_t>{});
  EXPECT_FALSE(corvane::fs::read_file_prefix(dir_ / "missing", 10));
}

// A read that fails is reported as the portable layer's reader reports it, never taken for the
// end of a shorter file.
TEST_F(FsTest, PrefixReadReportsAFailedRead) {
  const stdfs::path path = zarn::testing::kFailingReadFile;
  if (!stdfs::exists(path)) GTEST_SKIP() << path << " is not here";
  // SDL keeps its last error text until it is replaced, so without this the check below could
  // match an old one.
  SDL_ClearError();
  EXPECT_EQ(corvane::fs::read_file_prefix(path, 100), std::nullopt);
  EXPECT_EQ(corvane::sdl::error(), "cannot read " + path.string() + ": Invalid argument");
}

TEST_F(FsTest, ReadAtAndReadExactEdges) {
  const std::vector<uint8_t> bytes = {10, 11, 12, 13, 14};
  ASSERT_TRUE(corvane::fs::write_file(dir_ / "f", bytes));
  corvane::sdl::IOStream* s = corvane::fs::open(dir_ / "f", "rb");
  ASSERT_NE(s, nullptr);
  uint8_t got[2] = {};
  // Offset 3 plus 2 bytes ends exactly at the end of the 5-byte file.
  EXPECT_TRUE(corvane::fs::read_at(s, 3, got, 2));
  EXPECT_EQ(got[0], 13);
  EXPECT_EQ(got[1], 14);
  // One byte is left at offset 4, so the loop in read_exact gets 1 byte, then 0, and gives up.
  EXPECT_FALSE(corvane::fs::read_at(s, 4, got, 2)) << "short read past the end";

  SDL_ClearError();
  // 2^63 is the first offset that does not fit the signed seek.
  EXPECT_FALSE(corvane::fs::read_at(s, uint64_t{1} << 63, got, 1));
  EXPECT_EQ(corvane::sdl::error(), "Read offset is too large");

  EXPECT_TRUE(corvane::fs::read_exact(s, nullptr, 0)) << "zero bytes into null succeed";
  EXPECT_FALSE(corvane::fs::read_exact(s, nullptr, 1));
  EXPECT_EQ(corvane::sdl::error(), "Parameter 'dst' is invalid");
  EXPECT_FALSE(corvane::fs::read_exact(nullptr, got, 1));
  EXPECT_EQ(corvane::sdl::error(), "Parameter 'stream' is invalid");
  EXPECT_TRUE(corvane::fs::close(s));
}

TEST_F(FsTest, CreateDirectoryAndFailures) {
  // The empty path stands for the parent of a bare file name and counts as already there.
  EXPECT_TRUE(corvane::fs::create_directory({}));
  EXPECT_TRUE(corvane::fs::create_directory(dir_ / "x" / "y"));
  EXPECT_TRUE(stdfs::is_directory(dir_ / "x" / "y"));
  // A file in the way of the folder: a clean failure with SDL's error text.
  ASSERT_TRUE(corvane::fs::write_file(dir_ / "file", std::vector<uint8_t>{1}));
  EXPECT_FALSE(corvane::fs::write_file(dir_ / "file" / "inner", std::vector<uint8_t>{1}));
  EXPECT_FALSE(corvane::sdl::error().empty());
}

TEST_F(FsTest, Utf8PathsRoundTrip) {
  // The name has 7 characters in 9 bytes, because each accented letter takes two bytes in UTF-8.
  const std::string name = "\xc3\xa9t\xc3\xa9.bin";  // "été.bin"
  stdfs::path p = corvane::fs::path_from_utf8(name);
  EXPECT_EQ(corvane::fs::path_to_utf8(p), name);
  ASSERT_TRUE(corvane::fs::write_file(dir_ / p, std::vector<uint8_t>{7}));
  EXPECT_EQ(corvane::fs::read_file(dir_ / p), std::vector<uint8_t>{7});
}

}  // namespace
