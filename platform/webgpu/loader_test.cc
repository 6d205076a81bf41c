#include "platform/webgpu/loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

#include "platform/webgpu/installed_paths.h"
#include "portable/testing/temp_dir.h"

namespace {

using corvane::webgpu::Api;
using corvane::webgpu::load_from;

TEST(WebGpuLoaderTest, MissingLibraryGivesOneLineNamingIt) {
  Api api;
  std::string error;
  EXPECT_FALSE(load_from("/nonexistent/libwebgpu_wrapper.so", api, &error));
  EXPECT_NE(error.find("WebGPU library not loaded"), std::string::npos) << error;
  EXPECT_NE(error.find("/nonexistent/libwebgpu_wrapper.so"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(api.CreateInstance, nullptr);

  EXPECT_FALSE(load_from("", api, &error));
  EXPECT_NE(error.find("ZARN_DAWN_LIBRARY"), std::string::npos) << error;
}

// A program started without any environment opens the library where the set-up put it; the
// variable, when set and not empty, names another.
TEST(WebGpuLoaderTest, TheDefaultLibraryIsTheVariablesElseTheInstalledOne) {
  const std::string kept = std::getenv("ZARN_DAWN_LIBRARY") ? std::getenv("ZARN_DAWN_LIBRARY") : "";
  const char* source = nullptr;
  setenv("ZARN_DAWN_LIBRARY", "/elsewhere/libwebgpu.so", 1);
  EXPECT_EQ(corvane::webgpu::default_library(&source), "/elsewhere/libwebgpu.so");
  EXPECT_STREQ(source, "ZARN_DAWN_LIBRARY");
  for (bool set_empty : {true, false}) {
    if (set_empty)
      setenv("ZARN_DAWN_LIBRARY", "", 1);
    else
      unsetenv("ZARN_DAWN_LIBRARY");
    EXPECT_EQ(corvane::webgpu::default_library(&source), corvane::webgpu::installed_dawn_library());
    EXPECT_STREQ(source, "installed by the set-up");
  }
  setenv("ZARN_DAWN_LIBRARY", kept.c_str(), 1);

  // The build recorded the library that this test's environment names too.
  EXPECT_STREQ(corvane::webgpu::installed_dawn_library(), kept.c_str());
  Api api;
  std::string error;
  EXPECT_TRUE(load_from(corvane::webgpu::installed_dawn_library(), api, &error)) << error;
}

// Dawn's library cut short would end this process by a bus error inside dlopen: it is refused
// before the loader maps it, and the line says by how much it falls short.
TEST(WebGpuLoaderTest, ATruncatedLibraryIsRefusedBeforeTheLoaderMapsIt) {
  const char* path = std::getenv("ZARN_DAWN_LIBRARY");  // set for this test by its CMake entry
  ASSERT_NE(path, nullptr);
  zarn::testing::TempDir dir("truncated-dawn");
  const std::string copy = dir / "libwebgpu_wrapper.so";
  {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(1 << 20);
    ASSERT_TRUE(in.read(head.data(), std::streamsize(head.size())));
    std::ofstream(copy, std::ios::binary).write(head.data(), std::streamsize(head.size()));
  }
  Api api;
  std::string error;
  EXPECT_FALSE(load_from(copy, api, &error));
  EXPECT_TRUE(std::regex_match(error, std::regex("WebGPU library not loaded: " + copy +
                                                 ": truncated: 1048576 bytes, its segments need [1-9][0-9]{6,}")))
      << error;
  EXPECT_EQ(api.CreateInstance, nullptr);
}

TEST(WebGpuLoaderTest, LibraryWithoutTheFunctionsNamesTheFirstMissingOne) {
  Api api;
  std::string error;
  EXPECT_FALSE(load_from("libc.so.6", api, &error));
  EXPECT_EQ(error, "WebGPU library libc.so.6 lacks function wgpuCreateInstance");
  EXPECT_EQ(api.CreateInstance, nullptr);
}

TEST(WebGpuLoaderTest, DawnResolvesEveryFunction) {
  const char* path = std::getenv("ZARN_DAWN_LIBRARY");  // set for this test by its CMake entry
  ASSERT_NE(path, nullptr);
  Api api;
  std::string error;
  ASSERT_TRUE(load_from(path, api, &error)) << error;
  EXPECT_NE(api.CreateInstance, nullptr);
  EXPECT_NE(api.SurfacePresent, nullptr);
  EXPECT_NE(api.RenderPassEncoderSetImmediateData, nullptr);
}

}  // namespace
