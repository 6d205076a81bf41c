/*
 * Shows a settings window before the game and tells the caller whether to go on. run_setup_menu
 * owns the loop: a pass polls events, checks for a close request, a stop signal and the automatic
 * limit, then begins a frame, lets draw_setup_menu edit the settings and ends the frame. Full
 * screen, render scale, backend and the skip flag go straight into the shared game_config(), while
 * window size and console box wait in a SetupMenuPass. Only the start path copies those two over
 * and saves the configuration.
 */
#include "host/setup_menu.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/backend_choice.h"
#include "host/fatal_error.h"
#include "host/progress.h"
#include "host/settings.h"
#include "platform/entry/corvane.h"
#include "portable/printable_text.h"
#include "portable/sleep.h"
#include "portable/stop_signals.h"
#include "runtime/log/log.h"
#include "runtime/user/user.h"

namespace zarn::platform {
namespace {

constexpr int kDefaultAutoPasses = 10;
constexpr uint32_t kPauseAfterFrameMs = 10;
constexpr uint32_t kPauseWithoutFrameMs = 16;  // window hidden or minimised
constexpr double kAutoReportSeconds = 10;

using Clock = std::chrono::steady_clock;
// The steady clock keeps these intervals right when the system time is changed.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

ImU32 rgb(const uint8_t c[3]) { return IM_COL32(c[0], c[1], c[2], 255); }

// Shift held at this moment; SDL keeps the keyboard state of the focused window.
bool shift_held() {
  // The key array changes only when events are pumped, and the menu loop has not polled yet when
  // this is called.
  SDL_PumpEvents();
  const Uint8* keys = SDL_GetKeyboardState(nullptr);
  return (keys && (keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT])) || (SDL_GetModState() & KMOD_SHIFT);
}

// The list ends at an entry of kind CorvaneEvent_End, not at a count, and a null list means no
// request.
bool exit_requested(const CorvaneEvent* events) {
  for (const CorvaneEvent* e = events; e && e->kind != corvane::CorvaneEvent_End; ++e)
    if (e->kind == corvane::CorvaneEvent_ExitRequested) return true;
  return false;
}

// What "Auto" does in this build, for the line under the backend choice.
std::string auto_description() {
  std::string order;
  for (uint32_t index : offered_hardware_backends())
    order += order.empty() ? backend_label(index) : std::string(", then ") + backend_label(index);
  if (order.empty()) return "Auto uses what the system offers.";
  return "Auto tries " + order + " on the graphics card, then on a software (CPU) renderer.";
}

}  // namespace

// An unknown word leaves the mode at none, so the menu then waits for the user as if the variable
// were unset.
SetupMenuAuto parse_setup_menu_auto(const char* value) {
  SetupMenuAuto result;
  if (!value || !*value) return result;
  const char* colon = std::strchr(value, ':');
  // The word is compared whole and without trimming: "start :1" gives "start " with its space and
  // is ignored.
  const std::string word(value, colon ? size_t(colon - value) : std::strlen(value));
  if (word == "start") {
    result.mode = SetupMenuAuto::start;
  } else if (word == "close") {
    result.mode = SetupMenuAuto::close;
  } else {
    zarn_log(LogKind::unhandled, "ZARN_SETUP_MENU_AUTO=%s ignored (start|close[:N])", printable_text(value).c_str());
    return result;
  }
  result.passes = kDefaultAutoPasses;
  if (colon) {
    const std::string instead = std::to_string(kDefaultAutoPasses) + " passes";
    // A refused count comes back empty and becomes the default, so "start:2x" runs 10 passes. The
    // upper bound keeps the cast to int in range.
    result.passes = int(setting_unsigned("ZARN_SETUP_MENU_AUTO", colon + 1, 0, INT32_MAX, instead.c_str())
                            .value_or(kDefaultAutoPasses));
  }
  return result;
}

// Must be called between corvane_begin_frame and corvane_end_frame. pass.preset has to be a valid
// index into kWindowPresets, as it is used unchecked.
bool draw_setup_menu(const char* title, GameConfig& config, SetupMenuPass& pass) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 min = viewport->Pos, size = viewport->Size;
  const ImVec2 max(min.x + size.x, min.y + size.y);
  // The corner colours go clockwise from the upper left, so top, top, bottom, bottom makes a
  // vertical gradient. The background list puts it behind the window.
  ImGui::GetBackgroundDrawList()->AddRectFilledMultiColor(min, max, rgb(kBackdropTop), rgb(kBackdropTop),
                                                          rgb(kBackdropBottom), rgb(kBackdropBottom));
  // The pivot of one half places the window's own centre on the viewport's centre, and
  // ImGuiCond_Always keeps it there after a resize.
  ImGui::SetNextWindowPos(ImVec2(min.x + size.x * 0.5f, min.y + size.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(kMenuWidth, 0), ImGuiCond_Always);
  ImGui::Begin(title, nullptr,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoSavedSettings);

  if (ImGui::BeginCombo("Window size", kWindowPresets[pass.preset].label)) {
    for (int i = 0; i < int(std::size(kWindowPresets)); ++i)
      if (ImGui::Selectable(kWindowPresets[i].label, i == pass.preset)) pass.preset = i;
    ImGui::EndCombo();
  }
  ImGui::Checkbox("Fullscreen", &config.fullscreen);
  ImGui::SliderFloat("Render scale", &config.render_scale, kMinRenderScale, kMaxRenderScale, "%.2fx");
  if (ImGui::BeginCombo("Graphics backend", backend_label(config.backend))) {
    for (uint32_t index = 0; index < kBackendCount; ++index) {
      // The list leaves out backends that are not offered or not available. The closed combo still
      // shows the configured one, because its label is drawn without this filter.
      if (parse_offered_backend_name(backend_name(index)) < 0 || !backend_available(index)) continue;
      if (ImGui::Selectable(backend_label(index), index == config.backend)) config.backend = index;
    }
    ImGui::EndCombo();
  }
  const std::string in_use = std::string("In use: ") + backend_label(backend_in_use()) +
                             ". A change applies the next time the game starts. " + auto_description();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  // Passed through "%s" so that a percent sign in a label is not read as a format.
  ImGui::TextWrapped("%s", in_use.c_str());
  ImGui::PopStyleColor();
  ImGui::Checkbox("Show console", &pass.console_box);
  ImGui::SameLine();
  ImGui::TextDisabled("(game log, to the starting terminal)");
  ImGui::Checkbox("Skip this menu next time", &config.skip_menu);
  ImGui::TextDisabled("Hold Shift at launch to show it again.");
  ImGui::Separator();
  bool start = ImGui::Button("Start game (Enter)", ImVec2(-FLT_MIN, 0));
  // The false turns key repeat off, so an Enter key held down counts only once, at its press.
  start = start || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  ImGui::End();
  return start;
}

bool run_setup_menu(const char* title) {
  GameConfig& config = game_config();
  // Shift overrides the skip flag only when no_focus_requested() is false; otherwise the menu is
  // skipped even with Shift down.
  if (config.skip_menu && !(shift_held() && !no_focus_requested())) {
    zarn_log(LogKind::platform, "setup menu: skipped (skipMenu=1)");
    return true;
  }
  const SetupMenuAuto automatic = parse_setup_menu_auto(std::getenv("ZARN_SETUP_MENU_AUTO"));
  const char* auto_name = automatic.mode == SetupMenuAuto::start ? "start" : "close";
  zarn_log(LogKind::platform, "setup menu: shown%s",
           automatic.mode == SetupMenuAuto::none ? ""
           : automatic.mode == SetupMenuAuto::start ? " (ZARN_SETUP_MENU_AUTO: start)"
                                                    : " (ZARN_SETUP_MENU_AUTO: close)");
  SetupMenuPass pass;
  pass.preset = window_preset_index(config.width, config.height);
  pass.console_box = config.console;
  const bool console_at_start = config.console;
  const Clock::time_point opened = Clock::now();
  Clock::time_point previous = opened;
  double slowest = 0, first_poll = 0, next_auto_report = kAutoReportSeconds;
  int passes = 0;
  for (int index = 0;; ++index) {
    raise_startup_progress();
    const Clock::time_point now = Clock::now();
    // The time measured at a given index belongs to the pass before it. Index 1 would measure the
    // first pass, with its slow first poll, so the maximum starts at index 2.
    if (index >= 2) slowest = std::max(slowest, std::chrono::duration<double>(now - previous).count());
    previous = now;
    if (automatic.mode != SetupMenuAuto::none && seconds_since(opened) >= next_auto_report) {
      zarn_log(LogKind::platform, "setup menu: open for %.1f s (host), %d passes, slowest pass after the first %.0f ms",
               seconds_since(opened), passes, slowest * 1000);
      next_auto_report += kAutoReportSeconds;
    }
    const CorvaneEvent* events = corvane_poll_events();
    if (index == 0) first_poll = seconds_since(opened);
    if (exit_requested(events)) {
      zarn_log(LogKind::platform, "setup menu: window closed");
      return false;
    }
    // A stop signal is only noted (SDL no longer turns it into a close): it closes the menu.
    if (const int signal = zarn::sys::stop_signal_received()) {
      zarn_log(LogKind::platform, "setup menu: %s received", zarn::sys::stop_signal_name(signal));
      return false;
    }
    // Tested before the pass is counted: with 3, three passes run and the fourth round ends the
    // menu, and with 0 nothing is drawn at all. Passes without a frame count too, so a hidden
    // window cannot hold up an unattended run.
    if (automatic.mode != SetupMenuAuto::none && passes >= automatic.passes) {
      zarn_log(LogKind::platform, "setup menu: ZARN_SETUP_MENU_AUTO %s after %d passes, %.1f s (host)", auto_name,
               automatic.passes, seconds_since(opened));
      if (automatic.mode == SetupMenuAuto::close) return false;
      break;
    }
    ++passes;
    // Without a frame there is nothing to draw into or to end, so the round stops here. The sleep
    // keeps the loop from spinning meanwhile.
    if (!corvane_begin_frame()) {
      zarn::sys::sleep_ms(kPauseWithoutFrameMs);
      continue;
    }
    const bool first = !pass.first_drawn;
    const bool start = draw_setup_menu(title, config, pass);
    if (first) {
      pass.first_drawn = true;
      const ImVec2 size = ImGui::GetMainViewport()->Size;
      zarn_log(LogKind::platform,
               "setup menu: first frame, %.0fx%.0f, backdrop drawn, %.2f s (host) after the menu opened (first event "
               "poll, which opens the gamepads: %.2f s)",
               double(size.x), double(size.y), seconds_since(opened), first_poll);
    }
    corvane_end_frame();
    zarn::sys::sleep_ms(kPauseAfterFrameMs);
    // Tested only after the frame has ended, so that a press of Start never leaves a frame open.
    if (start) break;
  }
  config.width = kWindowPresets[pass.preset].width;
  config.height = kWindowPresets[pass.preset].height;
  // The file's own value changes only if the box differs from its state at opening. A box left
  // alone, or ticked and unticked again, keeps console_in_file as it was.
  if (pass.console_box != console_at_start) config.console_in_file = pass.console_box;
  config.console = pass.console_box;
  save_game_config(zarn_user_dir(), &config);
  zarn_log(LogKind::platform,
           "setup menu: start (console box %s, graphics backend saved: %s) after %.1f s (host), %d passes, slowest "
           "pass after the first %.0f ms",
           pass.console_box ? "checked" : "unchecked", backend_name(config.backend), seconds_since(opened), passes,
           slowest * 1000);
  return true;
}

}  // namespace zarn::platform
