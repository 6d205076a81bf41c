// The host application object: one per run, created by the hardware connect before the window
// opens, filled from the environment, and handed to every hook the host installs as its user
// value (PAD hooks, VI field hook); the end of the game reports from it and destroys it. No
// base class, no virtual functions: each hook is a plain function paired with this object.
// Written only on the main thread.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/exit_sequence.h"
#include "host/input_module.h"
#include "host/pacing.h"
#include "host/pad_hooks.h"
#include "platform/input/sdl_devices.h"
#include "runtime/audio/host_audio.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/gx/display_copy.h"
#include "runtime/gx/efb_capture.h"
#include "runtime/gx/fifo_bridge.h"
#include "runtime/gx/pipeline_wait.h"

namespace zarn::platform {

inline constexpr uint32_t kConsoleEfbLines = 528;
inline constexpr double kDefaultReportPeriod = 5;

enum PipelinesMode : uint32_t { kPipelinesSync = 0, kPipelinesFrame = 1, kPipelinesAsync = 2 };
// "awaited before each render pass ends", "awaited at the end of each frame only", "asynchronous".
const char* pipelines_mode_text(uint32_t mode);

struct Host {
  explicit Host(CpuContext* ctx);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  CpuContext* context;  // not owned
  // The GX bridge into the process's renderer FIFO, and what the per-image step keeps: the game's
  // EFB size, the display-copy filter pass, the EFB captures and the pipeline waits. The filter
  // and the captures outlive the renderer's shutdown (their encoder tasks point at them).
  gx::FifoBridge bridge;
  gx::GameEfbSize efb_size;
  gx::DisplayCopyFilterPass copy_filter;
  gx::EfbCapture captures;
  gx::PipelineWait pipeline_wait;
  uint64_t filter_passes = 0;  // display-copy filter passes queued
  gx::DisplayCopy last_copy;   // the previous display copy (its parameter line is logged on change)
  bool copy_said = false;      // the first display copy's parameter line is logged
  bool bridge_feeds_on_stream = false;  // the GX stream's sink is the bridge (installed by the host)
  uint64_t images_without_frame = 0;    // display copies while no renderer frame was open
  uint64_t frameless_run = 0;           // of those, in a row up to now
  uint64_t pipeline_notes_images = 0;   // images ended with pipelines still compiling (async)
  uint64_t pipeline_notes_copies = 0;   // EFB-to-texture copies with pipelines still compiling
  uint64_t captures_written = 0;        // capture PNG files written

  // The controller ports: the input module over the SDL keyboard, and what the PAD hooks read
  // and keep (the ports' status, the timed and frame scripts, and the host's image count, VI
  // field count and emulated seconds, which the scripts follow). pad.image_count is the one
  // count of images that reached the window.
  SdlDevices input_devices;
  std::unique_ptr<InputModule> input;
  HostPadState pad;

  bool frame_open = false;
  uint32_t fields_in_frame = 0;       // VI fields since the open renderer frame began
  uint64_t frames_without_copy = 0;   // renderer frames ended at the field bound, no display copy
  bool host_stop_requested = false;
  uint32_t efb_lines = kConsoleEfbLines;    // ZARN_EFB_HEIGHT: 528, or 0 for the display height
  std::vector<double> capture_times;        // ZARN_CAPTURE, emulated seconds, ascending
  size_t next_capture_time = 0;
  std::vector<uint64_t> capture_frames;     // ZARN_CAPTURE_FRAMES, image numbers, ascending
  size_t next_capture_frame = 0;
  std::vector<uint64_t> capture_fields;     // ZARN_CAPTURE_FIELDS, VI field numbers, ascending
  size_t next_capture_field = 0;
  std::set<std::string> capture_names;      // file names given so far (each is used once)
  uint32_t pipelines_mode = kPipelinesSync;
  bool pipelines_probe = false;
  bool xfb_filter = true;                   // ZARN_COPY_FILTER not "off"
  bool fold_filter_taps = true;             // ZARN_COPY_FILTER not "full"
  double stop_time = 0;                     // ZARN_STOP_AT; 0: none
  uint64_t stop_image = 0;                  // ZARN_STOP_FRAME; 0: none
  std::string crash_test_kind;              // ZARN_CRASH_TEST "kind:frame"
  uint64_t crash_test_frame = 0;
  std::string capture_folder = ".";
  double report_period = kDefaultReportPeriod;
  double next_report = kDefaultReportPeriod;
  uint64_t presented_at_last_report = 0;    // the image count of the last report
  int64_t host_start_ns = 0;                // host time at the connection, then at the game's start
  audio::HostAudio* host_audio = nullptr;   // the audio output, owned

  zarn::host::Pacer pacer;                  // how emulated time follows host time
  FILE* timing_log = nullptr;               // ZARN_TIMING_LOG, owned
  std::unique_ptr<char[]> timing_log_buffer;
  ExitSequence* exit = nullptr;             // the runtime main's (not owned)
};

// The log clock: the context's shared tick count in seconds, which any thread may read (the
// game thread's own reading is zarn::host::emulated_seconds).
double shared_emulated_seconds(void* host);

// Steady-clock nanoseconds for the host's own times (reports, pacing anchors).
int64_t host_now_ns();

}  // namespace zarn::platform
