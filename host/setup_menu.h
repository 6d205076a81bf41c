// The setup menu: before the game starts, a small Dear ImGui window in the game's window offers
// the window size, full screen, render scale, graphics backend, the console box and whether to
// skip the menu next time, and a button that starts the game. It runs inside the window
// start-up, right after the platform layer is up, drives the frame loop itself, edits
// game_config() and saves game_config.ini once, when the game is started from it.
// ZARN_SETUP_MENU_AUTO "start[:N]" or "close[:N]" presses Start or closes after N passes
// (default 10), for unattended tests. Main thread.
#pragma once
#include <cstdint>
#include <string>

#include "host/game_config.h"

namespace zarn::platform {

// True when the game is to start (Start pressed, automatic start, or the menu skipped); false
// when the menu's window was closed or the automatic mode closed it. Nothing is saved then.
bool run_setup_menu(const char* title);

struct SetupMenuAuto {
  enum Mode : uint8_t { none, start, close } mode = none;
  int passes = 10;
};
// From a ZARN_SETUP_MENU_AUTO value (null or empty: none); anything but start or close before
// the first ":" is logged as ignored. A count below 1 gives 0.
SetupMenuAuto parse_setup_menu_auto(const char* value);

// What one pass of the menu works on besides game_config().
struct SetupMenuPass {
  int preset = kStartPreset;
  bool console_box = true;
  bool first_drawn = false;
};
// Draws one pass into the open ImGui frame; true when Start was pressed (button or Enter).
bool draw_setup_menu(const char* title, GameConfig& config, SetupMenuPass& pass);

// The gradient behind the menu, top and bottom colours (RGB).
inline constexpr uint8_t kBackdropTop[3] = {46, 62, 98};
inline constexpr uint8_t kBackdropBottom[3] = {12, 14, 24};
inline constexpr float kMenuWidth = 420;

}  // namespace zarn::platform
