// Key releases held back to the next ImGui frame, driven as the ImGui layer drives them: due
// releases go first at every event and at every frame start.
#include "platform/imgui/key_releases.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace corvane::imgui {
namespace {

// Runs a script of steps ("dA": A pressed, "uA": A released, "m": a mouse button, "|": a frame
// start) and writes what ImGui receives in the same notation, frame starts included.
std::string received(const std::string& script) {
  DeferredKeyReleases releases;
  std::string out;
  auto name = [](const SDL_Event& e) {
    if (e.type == SDL_MOUSEBUTTONDOWN) return std::string("m");
    return std::string(e.type == SDL_KEYDOWN ? "d" : "u") + char('A' + (e.key.keysym.scancode - SDL_SCANCODE_A));
  };
  auto hand_on_due = [&] {
    for (const SDL_Event& e : releases.take_due()) out += name(e) + " ";
  };
  std::istringstream steps(script);
  for (std::string step; steps >> step;) {
    hand_on_due();
    if (step == "|") {
      out += "| ";
      releases.frame_started();
      continue;
    }
    SDL_Event e{};
    if (step == "m") {
      e.type = SDL_MOUSEBUTTONDOWN;
    } else {
      e.type = step[0] == 'd' ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.keysym.scancode = SDL_Scancode(SDL_SCANCODE_A + (step[1] - 'A'));
    }
    if (releases.pass(e)) out += name(e) + " ";
  }
  return out;
}

TEST(DeferredKeyReleasesTest, AKeyTappedWithinAFrameIsDownForTheNextFrameStart) {
  const struct {
    const char* what;
    const char* script;
    const char* received;
  } cases[] = {
      {"tapped within one frame", "dA uA | |", "dA | uA | "},
      {"released in a later frame: at once", "dA | uA |", "dA | uA | "},
      {"the held release goes before the next event", "dA uA | dB", "dA | uA dB "},
      {"pressed again within the frame: still down", "dA uA dA | |", "dA dA | | "},
      {"two keys tapped", "dA uA dB uB | |", "dA dB | uA uB | "},
      {"tapped again in the next frame", "dA uA | dA uA | |", "dA | uA dA | uA | "},
      {"other events pass", "m dA m uA | m", "m dA m | uA m "},
  };
  for (const auto& c : cases) EXPECT_EQ(received(c.script), c.received) << c.what;
}

}  // namespace
}  // namespace corvane::imgui
