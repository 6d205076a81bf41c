// The ImGui layer without a device: routed SDL events reaching it through the router, what a
// cancel clears, that gamepads are never consumed, and imgui.ini saved at shutdown and read
// back at the next start.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imgui/imgui_input.h"
#include "platform/imgui/imgui_layer.h"
#include "platform/input/router_sdl.h"
#include "platform/input/testing/router_inspection.h"
#include "portable/testing/temp_dir.h"

namespace corvane::imgui {
namespace {

using input::kCancelEvent;
using input::kGamepadButtonEvent;
using input::kGamepadSource;
using input::kKeyboardSource;
using input::kKeyEvent;
using input::kMouseSource;

const WindowSize kSize{320, 240, 320, 240, 320, 240, 1.0f};

// ImGui then wants the keyboard and text.
void focus_a_text_field() {
  static char text[8] = {};
  for (int frame = 0; frame < 4; ++frame) {  // focus asked in one frame is taken in a later one
    new_frame(kSize);
    ImGui::Begin("Field");
    if (frame == 0) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##t", text, sizeof text);
    ImGui::End();
    snapshot_draw_data();
  }
}

void start(const std::string& dir) {
  initialize(dir, dir);
  ImGui::GetIO().Fonts->Build();  // no renderer here uploads it
}

// A layer below ImGui that counts what reaches it.
std::vector<uint32_t> g_below;
int below_handler(const input::Event& e, void*) {
  g_below.push_back(e.kind());
  return 0;
}

TEST(ImGuiInputTest, TheRouterGivesImGuiTheKeyboardItWantsAndTheLayersBelowTheRest) {
  zarn::testing::TempDir dir("imgui_routed");
  start(dir.path());
  register_layer();
  register_layer();  // once only
  input::Layer below;
  below.name = "test.below";
  below.handler = &below_handler;
  const uint64_t below_id = input::router().add_layer(below);
  int imgui_layers = 0;
  for (const auto& l : corvane::testing::layers(input::router())) imgui_layers += l.name == "corvane.imgui" && !l.removed;
  EXPECT_EQ(imgui_layers, 1);

  focus_a_text_field();
  ASSERT_TRUE(wants_capture(kKeyboardSource));
  input::flush();  // the claim pass takes the keyboard from the layer below
  g_below.clear();
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_A;
  input::handle_event(key);
  key.type = SDL_KEYUP;
  input::handle_event(key);
  EXPECT_TRUE(g_below.empty()) << "ImGui wants the keyboard: its keys are ImGui's alone";

  SDL_Event button{};
  button.type = SDL_MOUSEBUTTONDOWN;
  button.button.button = SDL_BUTTON_LEFT;
  button.button.which = SDL_TOUCH_MOUSEID;
  input::handle_event(button);
  EXPECT_TRUE(g_below.empty()) << "mouse events SDL made from touch are not routed";
  button.button.which = 0;
  input::handle_event(button);
  EXPECT_EQ(g_below, std::vector<uint32_t>{input::kPointerEvent}) << "ImGui leaves the mouse it does not want";

  // Focus loss cancels what ImGui holds of the keyboard.
  ImGui::GetIO().KeysDown[SDL_SCANCODE_B] = true;
  input::detail::focus_lost();
  EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_B]);
  input::router().remove_layer(below_id);
  unregister_layer();
  shutdown();
}

TEST(ImGuiInputTest, CancelClearsTheMouseWithoutConsumingAndGamepadsAreNeverConsumed) {
  zarn::testing::TempDir dir("imgui_input");
  start(dir.path());
  EXPECT_FALSE(handle_input(kMouseSource, kKeyEvent, nullptr)) << "no raw event, ImGui wants nothing yet";
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDown[0] = io.MouseDown[2] = true;
  io.MouseWheel = 1.0f;
  EXPECT_FALSE(handle_input(kMouseSource, kCancelEvent, nullptr));
  EXPECT_FALSE(io.MouseDown[0] || io.MouseDown[2]);
  EXPECT_EQ(io.MouseWheel, 0.0f);
  io.KeysDown[SDL_SCANCODE_A] = true;
  io.AddInputCharacter('a');
  EXPECT_FALSE(handle_input(kKeyboardSource, kCancelEvent, nullptr));
  EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_A]);
  EXPECT_TRUE(io.InputQueueCharacters.empty());
  // Even while ImGui wants every input, a gamepad event stays the game's.
  focus_a_text_field();
  EXPECT_TRUE(wants_capture(kKeyboardSource));
  SDL_Event button{};
  button.type = SDL_CONTROLLERBUTTONDOWN;
  EXPECT_FALSE(handle_input(kGamepadSource, kGamepadButtonEvent, &button));
  EXPECT_FALSE(wants_capture(kGamepadSource));
  shutdown();
  EXPECT_FALSE(wants_capture(kKeyboardSource)) << "no context: nothing is wanted";
}

TEST(ImGuiInputTest, SettingsAreSavedAtShutdownAndReadAtTheNextStart) {
  zarn::testing::TempDir dir("imgui_ini");
  start(dir.path());
  new_frame(kSize);
  ImGui::SetNextWindowPos(ImVec2(33, 44));
  ImGui::Begin("Probe");
  ImGui::End();
  snapshot_draw_data();
  shutdown();
  std::ifstream ini(dir / "imgui.ini");
  const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Window][Probe]\nPos=33,44"), std::string::npos) << text;

  start(dir.path());
  new_frame(kSize);
  ImGui::Begin("Probe");  // no position given: the saved one holds
  const ImVec2 pos = ImGui::GetWindowPos();
  ImGui::End();
  snapshot_draw_data();
  shutdown();
  EXPECT_EQ(pos.x, 33.0f);
  EXPECT_EQ(pos.y, 44.0f);
}

}  // namespace
}  // namespace corvane::imgui
