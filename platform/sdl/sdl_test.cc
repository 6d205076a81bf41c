/*
 * Exercises the SDL adapter without opening a window or starting SDL. One test feeds hand-built
 * SDL 2 events to the classifier and its two companion queries. The other takes a real file
 * through create, write, close, reopen, seek and read in a temporary folder, then provokes
 * failures to check the error text.
 */
#include "platform/sdl/sdl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

using corvane::sdl::EventKind;

// The event starts zeroed, so only the fields set here carry meaning; the default id is nonzero to
// differ from the 0 expected of an event without a window.
SDL_Event window_event(uint8_t which, uint32_t window_id = 5) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = which;
  e.window.windowID = window_id;
  return e;
}

TEST(SdlAdapterTest, ClassifiesSdl2EventsInSdl3Terms) {
  struct Case {
    SDL_Event event;
    EventKind kind;
  };
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  SDL_Event added{};
  added.type = SDL_CONTROLLERDEVICEADDED;
  SDL_Event drop{};
  drop.type = SDL_DROPCOMPLETE;
  SDL_Event user{};
  // An offset above the base type: a classifier that compared with SDL_USEREVENT alone would fail
  // here.
  user.type = SDL_USEREVENT + 3;
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  const Case cases[] = {
      {quit, EventKind::Quit},
      {window_event(SDL_WINDOWEVENT_MOVED), EventKind::WindowMoved},
      {window_event(SDL_WINDOWEVENT_SIZE_CHANGED), EventKind::PixelSizeChanged},
      {window_event(SDL_WINDOWEVENT_RESIZED), EventKind::Other},  // followed by SIZE_CHANGED anyway
      {window_event(SDL_WINDOWEVENT_DISPLAY_CHANGED), EventKind::DisplayChanged},
      {window_event(SDL_WINDOWEVENT_FOCUS_LOST), EventKind::FocusLost},
      {window_event(SDL_WINDOWEVENT_CLOSE), EventKind::CloseRequested},
      {window_event(SDL_WINDOWEVENT_MINIMIZED), EventKind::WindowStateChanged},
      {wheel, EventKind::MouseWheel},
      {added, EventKind::GamepadAdded},
      {drop, EventKind::Drop},
      {user, EventKind::User},
      {key, EventKind::Other},
  };
  // The window cases share one type, so the number printed on failure does not tell them apart.
  for (const Case& c : cases) EXPECT_EQ(corvane::sdl::classify(c.event), c.kind) << c.event.type;
  EXPECT_TRUE(corvane::sdl::is_input_event(key));
  EXPECT_TRUE(corvane::sdl::is_input_event(wheel));
  EXPECT_FALSE(corvane::sdl::is_input_event(quit));
  EXPECT_EQ(corvane::sdl::event_window_id(window_event(SDL_WINDOWEVENT_MOVED, 42)), 42u);
  EXPECT_EQ(corvane::sdl::event_window_id(quit), 0u);
}

TEST(SdlAdapterTest, IoStreamsAndFolders) {
  auto dir = std::filesystem::temp_directory_path() / ("corvane_sdl_" + std::to_string(getpid()));
  // A failed ASSERT returns before the cleanup at the end, so a folder left under a reused process
  // id is cleared first.
  std::filesystem::remove_all(dir);
  auto nested = dir / "a" / "b";
  // Neither parent exists yet, so this passes only if missing parents are created too.
  ASSERT_TRUE(corvane::sdl::create_directory(nested.c_str())) << corvane::sdl::error();
  auto file = (nested / "f.bin").string();
  corvane::sdl::IOStream* out = corvane::sdl::io_from_file(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(corvane::sdl::io_write(out, "abcd", 4), 4u);
  EXPECT_TRUE(corvane::sdl::io_close(out));
  corvane::sdl::IOStream* in = corvane::sdl::io_from_file(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(corvane::sdl::io_size(in), 4);
  EXPECT_EQ(corvane::sdl::io_seek(in, 2, RW_SEEK_SET), 2);
  // Holds no terminator, hence the explicit length below; offset 2 of "abcd" leaves "cd".
  char got[2];
  EXPECT_EQ(corvane::sdl::io_read(in, got, 2), 2u);
  EXPECT_EQ(std::string(got, 2), "cd");
  EXPECT_TRUE(corvane::sdl::io_close(in));
  EXPECT_FALSE(corvane::sdl::io_close(nullptr));
  // A regular file stands where a parent folder is needed, so creation must fail.
  EXPECT_FALSE(corvane::sdl::create_directory((nested / "f.bin" / "x").c_str()));
  // The folder's name reaches log lines through the error text: shown escaped, so that a
  // newline in it cannot start a line of its own.
  EXPECT_FALSE(corvane::sdl::create_directory((nested / "f.bin" / "y\n[platform] forged").c_str()));
  const std::string why = corvane::sdl::error();
  EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  // The newline is byte 0x0a and must appear as the four characters \x0a.
  EXPECT_NE(why.find("y\\x0a[platform] forged"), std::string::npos) << why;
  std::filesystem::remove_all(dir);
}

}  // namespace
