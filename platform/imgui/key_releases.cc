/*
 * Sorts key events around frame starts: pass() puts early releases into held_, frame_started()
 * moves them to due_, and take_due() empties due_ to the caller.
 */
#include "platform/imgui/key_releases.h"

#include <algorithm>

namespace corvane::imgui {
namespace {

bool in_range(SDL_Scancode code) { return code >= 0 && code < SDL_NUM_SCANCODES; }

}  // namespace

bool DeferredKeyReleases::pass(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return true;
  const SDL_Scancode code = event.key.keysym.scancode;
  // The bitset throws on an index outside its size.
  if (!in_range(code)) return true;
  if (event.type == SDL_KEYDOWN) {
    pressed_.set(size_t(code));
    std::erase_if(held_, [code](const SDL_Event& e) { return e.key.keysym.scancode == code; });
    return true;
  }
  if (!pressed_.test(size_t(code))) return true;
  held_.push_back(event);
  return false;
}

void DeferredKeyReleases::frame_started() {
  pressed_.reset();
  // Appended, so releases that nobody has taken yet stay ahead of the newer ones.
  due_.insert(due_.end(), held_.begin(), held_.end());
  held_.clear();
}

std::vector<SDL_Event> DeferredKeyReleases::take_due() {
  std::vector<SDL_Event> out;
  out.swap(due_);
  return out;
}

}  // namespace corvane::imgui
