#include "platform/webgpu/loader.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
