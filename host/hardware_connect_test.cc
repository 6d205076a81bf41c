// The settings the hardware connect reads, each piece on its own: what the host keeps of the
// capture, stop and crash-test variables; the window settings with the setup-menu rule;
// the pacing from the clock and ZARN_PACING; and where the platform layer's data folder goes.
#include "host/hardware_connect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "host/field_step.h"
#include "host/gx_connect.h"
#include "host/native_state.h"
#include "portable/testing/temp_dir.h"
#include "runtime/audio/audio_report.h"
#include "runtime/audio/dsp_binding.h"
#include "runtime/cpu/test_support.h"
#include "runtime/hle/watch.h"
#include "runtime/log/log_capture.h"
#include "runtime/os/os.h"
#include "runtime/user/testing/user_state.h"
#include "runtime/user/user.h"
#include "runtime/vi/vi.h"

namespace {

using namespace zarn::platform;
using zarn::testing::EnvGuard;

constexpr uint32_t kAxHash = 0x3389A79E;  // an AX microcode's IRAM hash

// Reads the host's settings with `variable` set to `value`; `check` gets the host and the log.
template <typename Check>
void read_with(const char* variable, const char* value, Check check) {
  SCOPED_TRACE(std::string(variable) + "=" + value);
  EnvGuard v(variable, value);
  zarn::testing::LogCapture log;
  Host host(nullptr);
  read_host_settings(&host);
  check(host, log);
}

TEST(HostSettings, ListsStopsAndTheCrashTest) {
  EnvGuard capture("ZARN_CAPTURE", "12,3.5");
  EnvGuard frames("ZARN_CAPTURE_FRAMES", ";;0x10 3,,");
  EnvGuard fields("ZARN_CAPTURE_FIELDS", "010");  // a leading 0 is octal
  EnvGuard folder("ZARN_CAPTURE_DIR", "");
  EnvGuard pipelines("ZARN_PIPELINES", "async");
  EnvGuard filter("ZARN_COPY_FILTER", "full");
  EnvGuard efb("ZARN_EFB_HEIGHT", "display");
  EnvGuard crash("ZARN_CRASH_TEST", "write::0x20");  // empty pieces are dropped
  EnvGuard report("ZARN_REPORT", "2.5");
  zarn::testing::LogCapture log;
  Host host(nullptr);
  read_host_settings(&host);
  EXPECT_EQ(host.capture_times, (std::vector<double>{3.5, 12}));
  EXPECT_EQ(host.capture_frames, (std::vector<uint64_t>{3, 16}));
  EXPECT_EQ(host.capture_fields, (std::vector<uint64_t>{8}));
  EXPECT_EQ(host.capture_folder, std::filesystem::current_path().string());  // "." made absolute
  EXPECT_EQ(host.pipelines_mode, uint32_t{kPipelinesAsync});
  EXPECT_TRUE(host.xfb_filter);
  EXPECT_FALSE(host.fold_filter_taps);
  EXPECT_EQ(host.efb_lines, 0u);
  EXPECT_EQ(host.crash_test_kind, "write");
  EXPECT_EQ(host.crash_test_frame, 32u);
  EXPECT_DOUBLE_EQ(host.report_period, 2.5);
  EXPECT_DOUBLE_EQ(host.next_report, 2.5);
  EXPECT_EQ(log.count("ZARN_CRASH_TEST: deliberate write fault at frame 32"), 1);
  EXPECT_EQ(log.count("is not a number"), 0);
}

// The image and field numbers are read as C reads them: "0x" hexadecimal, a leading 0 octal.
TEST(HostSettings, ImageNumbersTakeTheirBaseFromTheirPrefix) {
  struct Case {
    const char* variable;
    const char* value;
    std::vector<uint64_t> numbers;  // what the setting holds
    const char* refusal;            // the one line said, or null
  } cases[] = {
      {"ZARN_CAPTURE_FRAMES", "010,0x10,10,0", {0, 8, 10, 16}, nullptr},
      {"ZARN_CAPTURE_FIELDS", "017 00", {0, 15}, nullptr},
      {"ZARN_CAPTURE_FRAMES", "08,3", {3}, "setting ZARN_CAPTURE_FRAMES: \"08\" is not a number: that entry is skipped"},
      {"ZARN_STOP_FRAME", "010", {8}, nullptr},
      {"ZARN_STOP_FRAME", "0x10", {16}, nullptr},
      {"ZARN_STOP_FRAME", "09", {0}, "setting ZARN_STOP_FRAME: \"09\" is not a number: no stop frame"},
      {"ZARN_CRASH_TEST", "write:010", {8}, nullptr},
      {"ZARN_CRASH_TEST", "write:0x10", {16}, nullptr},
  };
  for (const Case& c : cases) {
    read_with(c.variable, c.value, [&](const Host& host, zarn::testing::LogCapture& log) {
      const std::string name = c.variable;
      const std::vector<uint64_t> held = name == "ZARN_CAPTURE_FRAMES"   ? host.capture_frames
                                         : name == "ZARN_CAPTURE_FIELDS" ? host.capture_fields
                                         : name == "ZARN_STOP_FRAME"     ? std::vector<uint64_t>{host.stop_image}
                                                                         : std::vector<uint64_t>{host.crash_test_frame};
      EXPECT_EQ(held, c.numbers);
      EXPECT_EQ(log.count("setting "), c.refusal ? 1 : 0) << log.text();
      if (c.refusal) {
        EXPECT_EQ(log.count(c.refusal), 1) << log.text();
      }
    });
  }
}

TEST(HostSettings, OnlyACrashTestNamedExactlyIsSet) {
  const struct {
    const char* value;
    int refusals;  // a kind that is not this system's is said, and so is a value without its frame
  } cases[] = {{"fault:32", 1}, {"Write:32", 1}, {"invalid:32", 1}, {"write:5:6", 1},
               {"write", 1},    {"write:", 1},   {"abort", 1},      {":", 1}};
  for (const auto& c : cases) {
    EnvGuard crash("ZARN_CRASH_TEST", c.value);
    zarn::testing::LogCapture log;
    Host host(nullptr);
    read_host_settings(&host);
    EXPECT_EQ(host.crash_test_frame, 0u) << c.value;
    EXPECT_EQ(log.count("deliberate"), 0) << c.value;
    EXPECT_EQ(log.count("no crash test"), c.refusals) << c.value;
  }
}

TEST(HostSettings, DefaultsAndTyposThatWouldSwitchSomethingOff) {
  EnvGuard crash("ZARN_CRASH_TEST", "fault");  // one piece: no crash test, and said
  EnvGuard stop("ZARN_STOP_FRAME", "last");
  EnvGuard at("ZARN_STOP_AT", "");
  EnvGuard report("ZARN_REPORT", "often");
  zarn::testing::LogCapture log;
  Host host(nullptr);
  read_host_settings(&host);
  EXPECT_TRUE(host.crash_test_kind.empty());
  EXPECT_EQ(host.stop_image, 0u);
  EXPECT_DOUBLE_EQ(host.stop_time, 0);
  EXPECT_EQ(host.pipelines_mode, uint32_t{kPipelinesSync});
  EXPECT_TRUE(host.xfb_filter);
  EXPECT_TRUE(host.fold_filter_taps);
  EXPECT_EQ(host.efb_lines, 528u);
  EXPECT_EQ(log.count("ZARN_CRASH_TEST: \"fault\" is not KIND:FRAME (the kind and the frame it fires at); no crash "
                      "test"),
            1)
      << log.text();
  EXPECT_EQ(log.count("setting ZARN_STOP_FRAME: \"last\" is not a number: no stop frame"), 1);
  EXPECT_EQ(log.count("setting ZARN_REPORT: \"often\" is not a number: 5 used"), 1);
  EXPECT_DOUBLE_EQ(host.report_period, 5);
  EXPECT_EQ(log.count("ZARN_STOP_AT"), 0);  // empty is unset: the default "0" is a number
}

// Values that used to wrap, cut or silently drop what came after them: each refused entry is
// said on one line and the rest of the setting stands.
TEST(HostSettings, ValuesThatWouldWrapOrHideTheRestAreRefused) {
  struct Case {
    const char* variable;
    const char* value;
    const char* line;  // the one line said
  } cases[] = {
      {"ZARN_CAPTURE", "nan,1,2,3", "setting ZARN_CAPTURE: \"nan\" is not a finite number: that time is skipped"},
      {"ZARN_CAPTURE", "-1,1,2,3", "setting ZARN_CAPTURE: \"-1\" is negative: that time is skipped"},
      {"ZARN_CAPTURE_FRAMES", "-1", "setting ZARN_CAPTURE_FRAMES: \"-1\" is negative: that entry is skipped"},
      {"ZARN_STOP_FRAME", "-1", "setting ZARN_STOP_FRAME: \"-1\" is negative: no stop frame"},
      {"ZARN_STOP_FRAME", "18446744073709551616", "setting ZARN_STOP_FRAME: \"18446744073709551616\" is too large: no stop frame"},
      {"ZARN_STOP_AT", "inf", "setting ZARN_STOP_AT: \"inf\" is not a finite number: no stop time"},
  };
  for (const Case& c : cases) {
    read_with(c.variable, c.value, [&](const Host& host, zarn::testing::LogCapture& log) {
      EXPECT_EQ(log.count("setting "), 1) << log.text();
      EXPECT_EQ(log.count(c.line), 1) << log.text();
      if (std::string(c.variable) == "ZARN_CAPTURE") {
        EXPECT_EQ(host.capture_times, (std::vector<double>{1, 2, 3}));
      }
      EXPECT_TRUE(host.capture_frames.empty());
      EXPECT_EQ(host.stop_image, 0u);
      EXPECT_DOUBLE_EQ(host.stop_time, 0);
    });
  }
  for (const char* scale : {"inf", "1e9", "100", "0.1", "abc"}) {
    SCOPED_TRACE(scale);
    EnvGuard v("ZARN_RENDER_SCALE", scale);
    zarn::testing::LogCapture log;
    EXPECT_FLOAT_EQ(read_window_settings("t", "id").render_scale, 1.0f);
    EXPECT_EQ(log.count("setting ZARN_RENDER_SCALE: \""), 1) << log.text();
    EXPECT_EQ(log.count(": 1 used"), 1) << log.text();
  }
}

TEST(HostSettings, WindowSettingsAndTheSetupMenuRule) {
  const char* const kAutomated[] = {"ZARN_WINDOW", "ZARN_USER_DIR", "ZARN_INPUT", "ZARN_INPUT_FRAMES",
                                    "ZARN_STOP_AT", "ZARN_STOP_FRAME", "ZARN_CAPTURE_DIR", "ZARN_RTC"};
  std::vector<std::unique_ptr<EnvGuard>> clean;
  for (const char* v : kAutomated) clean.push_back(std::make_unique<EnvGuard>(v, nullptr));
  struct Case {
    const char* window;
    const char* no_focus;
    const char* menu;
    const char* user_dir;
    uint32_t mode;
    bool setup_menu;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, kWindowNormal, true},
      {"background", nullptr, nullptr, nullptr, kWindowNoActivation, false},  // set: also automated
      {nullptr, "1", nullptr, nullptr, kWindowNoActivation, false},
      {nullptr, "0", nullptr, nullptr, kWindowNormal, true},
      {"minimized", nullptr, "1", nullptr, kWindowMinimized, true},  // "1" shows it whatever
      {nullptr, nullptr, "0", nullptr, kWindowNormal, false},
      {nullptr, nullptr, "yes", "/tmp/u", kWindowNormal, false},  // an automated launch
      {nullptr, nullptr, "1", "/tmp/u", kWindowNormal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.window ? c.window : "-") << " " << (c.no_focus ? c.no_focus : "-") << " "
                                      << (c.menu ? c.menu : "-") << " " << (c.user_dir ? c.user_dir : "-"));
    EnvGuard window("ZARN_WINDOW", c.window);
    EnvGuard no_focus("ZARN_NO_FOCUS", c.no_focus);
    EnvGuard menu("ZARN_SETUP_MENU", c.menu);
    EnvGuard user("ZARN_USER_DIR", c.user_dir);
    const WindowSettings w = read_window_settings("Tamblin!", "ZTST01");
    EXPECT_EQ(w.window_mode, c.mode);
    EXPECT_EQ(w.setup_menu, c.setup_menu);
  }
  EnvGuard scale("ZARN_RENDER_SCALE", "2.5");
  EnvGuard viewport("ZARN_VIEWPORT", "fit");
  WindowSettings w = read_window_settings("Tamblin!", "ZTST01");
  EXPECT_EQ(w.title, "Tamblin! (ZTST01)");
  EXPECT_FLOAT_EQ(w.render_scale, 2.5f);
  EXPECT_TRUE(w.fit_viewport);
  EXPECT_EQ(w.window_width, 640u);
  EXPECT_EQ(w.window_height, 480u);
  EXPECT_EQ(read_window_settings(nullptr, nullptr).title, "zarn");
}

// What the host's choice settings decide, side by side.
struct Chosen {
  uint32_t pipelines, efb_lines;
  bool xfb_filter, fold_filter_taps;
  uint32_t window_mode;
  bool fit_viewport, setup_menu;
  bool operator==(const Chosen&) const = default;
};

Chosen chosen() {
  Host host(nullptr);
  read_host_settings(&host);
  const WindowSettings w = read_window_settings("t", "id");
  return {host.pipelines_mode, host.efb_lines, host.xfb_filter, host.fold_filter_taps,
          w.window_mode,       w.fit_viewport,  w.setup_menu};
}

// A value that is none of its setting's words decides as the default word does, and is said
// once with the words and what is used; the words themselves are taken without a line.
TEST(HostSettings, AWordThatIsNoneOfItsSettingKeepsTheDefaultWithItsLine) {
  struct Case {
    const char* variable;
    const char* value;
    const char* default_word;
    const char* words;
  } cases[] = {
      {"ZARN_PIPELINES", "Async", "sync", "sync, frame, async"},
      {"ZARN_EFB_HEIGHT", "528", "console", "console, display"},
      {"ZARN_COPY_FILTER", "none", "unblended", "unblended, off, full"},
      {"ZARN_WINDOW", "hidden", "normal", "normal, background, minimized"},
      {"ZARN_VIEWPORT", "4:3", "stretch", "stretch, fit"},
      {"ZARN_SETUP_MENU", "off", "auto", "auto, 0, 1"},
      {"ZARN_SETUP_MENU", " 1", "auto", "auto, 0, 1"},
  };
  EnvGuard user("ZARN_USER_DIR", nullptr);  // a player's launch, where the menu rule shows
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    zarn::testing::LogCapture log;
    Chosen by_default;
    {
      EnvGuard v(c.variable, c.default_word);
      by_default = chosen();
    }
    EnvGuard v(c.variable, c.value);
    EXPECT_EQ(chosen(), by_default);
    EXPECT_EQ(log.count("setting "), 1) << log.text();
    EXPECT_EQ(log.count(std::string("[platform] setting ") + c.variable + ": \"" + c.value + "\" is not one of " +
                        c.words + ": " + c.default_word + " used\n"),
              1)
        << log.text();
  }
}

// The start-up line says why the setup menu does not run.
TEST(WindowSettings, AMenuThatDoesNotRunSaysWhy) {
  const struct {
    const char* menu;
    const char* user_dir;
    const char* no_focus;
    const char* reason;
  } cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {"0", nullptr, nullptr, "ZARN_SETUP_MENU=0"},
      {nullptr, "/tmp/u", nullptr, "automated launch: ZARN_USER_DIR is set"},
      {nullptr, "", nullptr, "automated launch: ZARN_USER_DIR is set"},  // empty counts as set
      {nullptr, nullptr, "1", "ZARN_NO_FOCUS: the window starts without focus"},
      {"1", "/tmp/u", "1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.menu ? c.menu : "-") << " " << (c.user_dir ? c.user_dir : "-") << " "
                                      << (c.no_focus ? c.no_focus : "-"));
    EnvGuard menu("ZARN_SETUP_MENU", c.menu), user("ZARN_USER_DIR", c.user_dir), no_focus("ZARN_NO_FOCUS", c.no_focus),
        window("ZARN_WINDOW", nullptr);
    EXPECT_EQ(read_window_settings("t", "id").setup_menu_off, c.reason);
  }
}

class Pacing : public zarn::cpu::test::CpuTest {
 protected:
  void SetUp() override {
    CpuTest::SetUp();
    ctx->subsystems.vi = &vi;  // the pacer counts fields through the VI
    ctx->subsystems.os = &os;  // and switches the busy-wait recogniser of the OS state
  }
  zarn::host::PacingMode start(bool cycle_clock_chosen) {
    zarn::host::Pacer pacer;
    zarn::host::start_pacing(ctx, &pacer, cycle_clock_chosen);
    return pacer.mode;
  }
  zarn::vi::ViState vi;
  zarn::os::Os os;
};

TEST_F(Pacing, ClockAndZarnPacingChooseTheMode) {
  using zarn::host::PacingMode;
  zarn::testing::LogCapture log;
  {
    EnvGuard pacing("ZARN_PACING", "throttle");
    zarn_cpu_set_clock_mode(ctx, 1);  // --clock cycles wins whatever ZARN_PACING says
    EXPECT_EQ(start(true), PacingMode::free_cycles);
  }
  zarn_cpu_set_clock_mode(ctx, 0);
  {
    EnvGuard pacing("ZARN_PACING", "vsync");
    EnvGuard skip("ZARN_IDLE_SKIP", "1");
    EXPECT_EQ(start(false), PacingMode::host_clock);
    EXPECT_EQ(ctx->clock_mode, 0u);
  }
  EXPECT_EQ(log.count("game busy waits: host wait inactive"), 2);
  EnvGuard pacing("ZARN_PACING", nullptr);  // the default: throttle, on the cycle clock
  EnvGuard lag("ZARN_MAX_LAG", "a tenth");
  EnvGuard skip("ZARN_IDLE_SKIP", "0");      // paced, but no host wait for busy waits
  EXPECT_EQ(start(false), PacingMode::paced_cycles);
  EXPECT_EQ(ctx->clock_mode, 1u);
  EXPECT_EQ(log.count("game busy waits: host wait inactive"), 3);
  EXPECT_EQ(log.count("setting ZARN_MAX_LAG: \"a tenth\" is not a number: 0.1 used"), 1);
}

TEST_F(Pacing, AnIdleSkipThatIsNoSwitchKeepsTheHostWaitOn) {
  zarn::testing::LogCapture log;
  EnvGuard pacing("ZARN_PACING", nullptr);
  std::string with_one;
  {
    EnvGuard skip("ZARN_IDLE_SKIP", "1");
    start(false);
    with_one = log.text();
  }
  EnvGuard skip("ZARN_IDLE_SKIP", "off");
  start(false);
  EXPECT_EQ(with_one, "[platform] game busy waits: host wait active\n");
  EXPECT_EQ(log.text(), with_one + "[platform] setting ZARN_IDLE_SKIP: \"off\" is not one of 0, 1: 1 used\n" + with_one);
}

// The disconnect's hook step, after the audio line and before the renderer shuts down: every
// hook through which the runtime reached the host or the DSP emulation is gone, so nothing the
// runtime still runs (a native, a timer) reaches the host object freed right after.
class ExitOrder : public zarn::cpu::test::CpuTest {
 protected:
  void SetUp() override {
    CpuTest::SetUp();
    natives.attach(ctx);
  }
  zarn::host::NativeState natives;
};

bool counting_dispatch(CpuContext*, uint32_t) { return false; }

TEST_F(ExitOrder, TheHookStepLeavesNoPathFromTheRuntimeToTheHostOrTheDsp) {
  Host host(ctx);
  zarn::pad::zarn_pad_set_host_hooks(natives.pad, [](void*, int, zarn::pad::PadStatus*) -> uint8_t { return 1; },
                                     [](void*, int, uint32_t) {}, &host);
  ASSERT_TRUE(zarn::vi::add_retrace_hook(ctx, on_vi_field, &host));
  natives.audio.native.installed = true;  // as the audio natives' registration leaves it
  ASSERT_TRUE(zarn::audio::bind_dsp_emulation(ctx));
  ASSERT_TRUE(natives.audio.native.device_installed);
  natives.audio.dsp.set_microcode(kAxHash);  // the game's mixer runs in the DSP's slot
  ASSERT_NE(natives.audio.dsp.current_ucode(), nullptr);
  zarn_cpu_set_mmio_handler(ctx, nullptr, [](void*, uint32_t, uint8_t, uint64_t) { return true; }, &host);
  natives.gx.sdk.installed = true;
  connect_gx(host);  // the bridge takes the GX stream
  ASSERT_TRUE(natives.gx.stream.sink_installed);
  // ZARN_WATCH's filter in front of the dispatch callback the registration left.
  ctx->hle_dispatch = counting_dispatch;
  {
    EnvGuard watch("ZARN_WATCH", "80003100");
    ASSERT_EQ(zarn_hle_start_watch(ctx), 1u);
  }
  ASSERT_EQ(ctx->hle_dispatch, zarn_hle_watch_callback);

  clear_runtime_hooks(&host);
  EXPECT_EQ(ctx->hle_dispatch, counting_dispatch);
  EXPECT_EQ(zarn_hle_watch_hits_text(ctx), " 80003100=0") << "the counts stay for the report";
  EXPECT_EQ(natives.pad.read_hook, nullptr);
  EXPECT_EQ(natives.pad.rumble_hook, nullptr);
  EXPECT_EQ(natives.pad.hook_user, nullptr);
  EXPECT_EQ(natives.vi.hook_count, 0u);
  // The DSP's device operations are cleared and its slots emptied (its microcode's name is
  // kept for the report).
  EXPECT_FALSE(natives.audio.native.device_installed);
  EXPECT_EQ(natives.audio.native.device.mail_from_cpu, nullptr);
  EXPECT_EQ(natives.audio.dsp.current_ucode(), nullptr);
  EXPECT_FALSE(natives.audio.dsp.has_saved_microcode());
  EXPECT_EQ(zarn::audio::microcode_in_use(natives.audio.native), "AX GameCube (HLE audio)");
  EXPECT_FALSE(natives.gx.stream.sink_installed);
  EXPECT_FALSE(host.bridge_feeds_on_stream);
  EXPECT_EQ(ctx->mmio_read, nullptr);
  EXPECT_EQ(ctx->mmio_write, nullptr);
  EXPECT_EQ(ctx->mmio_user, nullptr);
}

// The whole disconnect of a host that never opened a window: the fingerprint file is finished
// after "FINAL REPORT" and before the host-wait line (a file that cannot be put in place says
// so there), and the stream's sink goes with the other hooks.
TEST_F(ExitOrder, TheStreamDumpClosesAfterTheFinalReport) {
  zarn::testing::TempDir dir;
  const std::string folder = dir / "gone";
  std::filesystem::create_directories(folder);
  EnvGuard stream("ZARN_GX_STREAM", (folder + "/gx-stream.txt").c_str());
  EnvGuard boost("ZARN_EXIT_BOOST", "0");  // the test thread's priority stays
  zarn::testing::LogCapture log;
  ExitSequence exit;
  auto* host = new Host(ctx);
  host->exit = &exit;
  natives.gx.sdk.installed = true;
  connect_gx(*host);
  ASSERT_TRUE(host->bridge.stream_dump_open()) << log.text();
  ASSERT_TRUE(natives.gx.stream.sink_installed);
  std::filesystem::remove_all(folder);  // the file can no longer take its name

  disconnect_hardware(host);  // frees the host
  const std::string text = log.text();
  const size_t report = text.find("FINAL REPORT t="), closed = text.find("GX stream fingerprint: cannot finish"),
               waits = text.find("host waits: ");
  ASSERT_NE(report, std::string::npos) << text;
  ASSERT_NE(closed, std::string::npos) << text;
  ASSERT_NE(waits, std::string::npos) << text;
  EXPECT_LT(report, closed) << text;
  EXPECT_LT(closed, waits) << text;
  EXPECT_FALSE(natives.gx.stream.sink_installed);
}

TEST(HostSettings, DataFolder) {
  zarn::testing::TempDir dir;
  zarn::testing::LogCapture log;
  {
    EnvGuard data("ZARN_DATA_DIR", (dir / "data").c_str());
    EXPECT_EQ(resolve_data_folder(), dir / "data");
    EXPECT_EQ(log.count("Corvane data: " + (dir / "data") + " (ZARN_DATA_DIR)"), 1);
  }
  EnvGuard data("ZARN_DATA_DIR", nullptr);
  EnvGuard user("ZARN_USER_DIR", (dir / "user").c_str());
  zarn_user_reset_for_test();
  // Every probe write fails (read-only media): the executable's folder counts as not writable,
  // and the line says why.
  zarn_user_set_probe_open_for_test([](const char*) {
    errno = EROFS;
    return -1;
  });
  EXPECT_EQ(resolve_data_folder(), dir / "user/zarn-data");
  EXPECT_EQ(log.count("(the executable's folder is not writable: Read-only file system)\n"), 1) << log.text();
  zarn_user_set_probe_open_for_test(nullptr);
  zarn_user_reset_for_test();
}

}  // namespace
