// The path reader: a value is its bytes, and what the system cannot take is said with the limit.
#include "runtime/log/setting_path.h"

#include <gtest/gtest.h>

#include <string>

#include "portable/testing/temp_dir.h"

namespace {

using zarn::kLongestName;
using zarn::kLongestPath;

TEST(SettingPath, ValuesAreTheirBytesAndEmptyCountsAsUnset) {
  {
    // Neither 0xFF nor 0x80 is valid UTF-8 here, so any decoding or repair on the way would change
    // the value.
    zarn::testing::EnvGuard g("ZARN_TEST_SETTING", "/tmp/u\xFFser\x80");
    EXPECT_EQ(zarn::env_bytes("ZARN_TEST_SETTING"), std::string("/tmp/u\xFFser\x80"));
  }
  {
    zarn::testing::EnvGuard g("ZARN_TEST_SETTING", "");
    EXPECT_EQ(zarn::env_bytes("ZARN_TEST_SETTING"), std::nullopt);
  }
  zarn::testing::EnvGuard g("ZARN_TEST_SETTING", nullptr);
  EXPECT_EQ(zarn::env_bytes("ZARN_TEST_SETTING"), std::nullopt);
  // env_value tests for a null name before it calls getenv.
  EXPECT_EQ(zarn::env_bytes(nullptr), std::nullopt);
}

TEST(SettingPath, WhatTheSystemCannotTakeIsSaidWithTheLimit) {
  const std::string name(kLongestName, 'n');
  // A path of `bytes` bytes made of names the system takes.
  const auto path_of = [&](size_t bytes) {
    // Each turn adds a slash and at most 255 bytes, cut so that the total comes out exact. For 300
    // bytes the turns add 256 and then 1 + 43. The names thus stay within their limit, and only
    // the path's length is tested.
    std::string p;
    while (p.size() < bytes) p += "/" + name.substr(0, std::min(name.size(), bytes - p.size() - 1));
    return p;
  };
  struct Case {
    std::string path;
    size_t room;
    std::string problem;
  } cases[] = {
      {"", 0, ""},
      {"/tmp/\xFF", 0, ""},
      {path_of(kLongestPath), 0, ""},
      {path_of(kLongestPath + 1), 0, "is too long: 4096 bytes, where this system takes paths of at most 4095 bytes"},
      {path_of(4078), 17, ""},
      {path_of(4090), 17,
       "is too long: 4090 bytes, and the names the program forms from it need 17 more, where this system takes "
       "paths of at most 4095 bytes"},
      {"/tmp/" + name, 0, ""},
      {"/tmp/" + name + "x/a", 0,
       "is too long: it holds a name of 256 bytes, where this system takes names of at most 255 bytes"},
      {name + "x", 0, "is too long: it holds a name of 256 bytes, where this system takes names of at most 255 bytes"},
  };
  for (const Case& c : cases) {
    // Traces the size, as the paths are long and one holds a byte that is not text.
    SCOPED_TRACE(c.path.size());
    EXPECT_EQ(zarn::path_length_problem(c.path, c.room), c.problem);
  }
  // Both limits are exceeded here, 1025 bytes against 1023 and a name of 1024 against 255; the
  // name is reported, without the taker.
  EXPECT_EQ(zarn::path_length_problem(std::string(1024, 'a').insert(0, "/"), 0, 1023, "the disc reader"),
            "is too long: it holds a name of 1024 bytes, where this system takes names of at most 255 bytes");
  // With short names only the caller's own limit is exceeded, so the taker is named.
  EXPECT_EQ(zarn::path_length_problem(path_of(1024), 0, 1023, "the disc reader"),
            "is too long: 1024 bytes, where the disc reader takes paths of at most 1023 bytes");
}

}  // namespace
