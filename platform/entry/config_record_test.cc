// The record a C host fills for corvane_initialize is the record the platform keeps: every field
// a C compiler laid out arrives in the copy, the strings are the copy's own, and a C++ record
// starts as zeroed as a C host's `= {0}`.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/base/config.h"
#include "platform/entry/corvane.h"

extern "C" {
extern const uint8_t c_host_icon[4];
void c_host_log(uint32_t level, const char* module, const char* text, uint32_t length);
void c_host_window_created(const corvane::WindowSize* size);
CorvaneConfig c_host_filled_config(void);
CorvaneConfig c_host_zeroed_config(void);
}

namespace corvane {
namespace {

// A field added to the record must be added to `expect_same_fields` too; this size says when.
static_assert(sizeof(CorvaneConfig) == 112, "CorvaneConfig changed: compare the new field below");

std::string text(const char* s) { return s ? s : "(null)"; }

// Field for field; strings by their text.
void expect_same_fields(const CorvaneConfig& got, const CorvaneConfig& want) {
  EXPECT_EQ(text(got.app_name), text(want.app_name));
  EXPECT_EQ(text(got.config_dir), text(want.config_dir));
  EXPECT_EQ(text(got.cache_dir), text(want.cache_dir));
  EXPECT_EQ(text(got.resource_dir), text(want.resource_dir));
  EXPECT_EQ(got.backend, want.backend);
  EXPECT_EQ(got.msaa_samples, want.msaa_samples);
  EXPECT_EQ(got.max_anisotropy, want.max_anisotropy);
  EXPECT_EQ(got.vsync, want.vsync);
  EXPECT_EQ(got.start_fullscreen, want.start_fullscreen);
  EXPECT_EQ(got.background_input, want.background_input);
  EXPECT_EQ(got.pause_when_unfocused, want.pause_when_unfocused);
  EXPECT_EQ(got.log_missing_replacements, want.log_missing_replacements);
  EXPECT_EQ(got.allow_software_adapter, want.allow_software_adapter);
  EXPECT_EQ(got.window_x, want.window_x);
  EXPECT_EQ(got.window_y, want.window_y);
  EXPECT_EQ(got.window_width, want.window_width);
  EXPECT_EQ(got.window_height, want.window_height);
  EXPECT_EQ(got.icon_pixels, want.icon_pixels);
  EXPECT_EQ(got.icon_width, want.icon_width);
  EXPECT_EQ(got.icon_height, want.icon_height);
  EXPECT_EQ(got.log_callback, want.log_callback);
  EXPECT_EQ(got.log_level, want.log_level);
  EXPECT_EQ(got.on_window_created, want.on_window_created);
  EXPECT_EQ(got.software_fallback, want.software_fallback);
}

TEST(ConfigRecord, EveryFieldACHostSetsArrivesInThePlatformsCopy) {
  const CorvaneConfig host = c_host_filled_config();
  // The C side's values, read here as C++ reads the record: the two languages agree on the layout.
  EXPECT_EQ(text(host.app_name), "C host");
  EXPECT_EQ(host.window_x, -7);
  EXPECT_EQ(host.icon_pixels, static_cast<const void*>(c_host_icon));
  EXPECT_EQ(host.log_callback, &c_host_log);
  EXPECT_EQ(host.on_window_created, &c_host_window_created);
  EXPECT_TRUE(host.software_fallback);

  set_config(host);
  expect_same_fields(config().record, host);
  // The copy owns its strings: the host's may go once the call returns.
  EXPECT_NE(config().record.app_name, host.app_name);
  EXPECT_NE(config().record.config_dir, host.config_dir);
  EXPECT_NE(config().record.cache_dir, host.cache_dir);
  EXPECT_NE(config().record.resource_dir, host.resource_dir);
  EXPECT_EQ(config().app_name, "C host");
  EXPECT_EQ(config().resource_dir, "/c-host/resources");
}

TEST(ConfigRecord, AZeroedRecordGetsTheStartUpDefaults) {
  set_config(c_host_filled_config());
  set_config(c_host_zeroed_config());
  CorvaneConfig want = c_host_zeroed_config();
  want.app_name = "Corvane";
  want.config_dir = want.cache_dir = want.resource_dir = "";
  want.msaa_samples = 1;
  want.max_anisotropy = 16;
  expect_same_fields(config().record, want);
}

TEST(ConfigRecord, ACppRecordStartsAsZeroedAsACHostsRecord) {
  // Built over bytes that are not zero, so a field left without its initializer shows.
  alignas(CorvaneConfig) unsigned char bytes[sizeof(CorvaneConfig)];
  std::memset(bytes, 0xA5, sizeof bytes);
  const CorvaneConfig* cpp = new (bytes) CorvaneConfig;
  expect_same_fields(*cpp, c_host_zeroed_config());
  EXPECT_EQ(cpp->app_name, nullptr);
  EXPECT_EQ(cpp->icon_pixels, nullptr);
}

}  // namespace
}  // namespace corvane
