// The platform's own event records, handed to the host by the event pump, and the window size
// record. Plain data: the layout is part of the host interface.
#pragma once
#include <cstdint>
#include <cstring>

namespace corvane {

struct WindowSize {
  int32_t width, height;              // logical units
  int32_t fb_width, fb_height;        // scene target size (EFB size model)
  int32_t pixel_width, pixel_height;  // physical pixels
  float scale;                        // display scale
  bool operator==(const WindowSize&) const = default;
};

enum CorvaneEventKind : uint32_t {
  CorvaneEvent_End = 0,
  CorvaneEvent_ExitRequested = 1,
  CorvaneEvent_SdlEvent = 2,      // payload: the whole SDL event
  CorvaneEvent_WindowMoved = 3,   // payload: i32 x, i32 y
  CorvaneEvent_WindowResized = 4, // payload: WindowSize
  CorvaneEvent_ControllerAdded = 5,   // payload: u32 instance id, 0xFFFFFFFF when not opened
  CorvaneEvent_ControllerRemoved = 6, // payload: u32 instance id
  CorvaneEvent_BecameInactive = 7,
  CorvaneEvent_ActiveAgain = 8,
  CorvaneEvent_DisplayScaleChanged = 9,  // payload: WindowSize
};

struct CorvaneEvent {
  uint32_t kind = CorvaneEvent_End;
  alignas(8) uint8_t payload[128] = {};

  template <typename T>
  static CorvaneEvent make(uint32_t kind, const T& value) {
    static_assert(sizeof(T) <= sizeof(payload));
    CorvaneEvent e;
    e.kind = kind;
    std::memcpy(e.payload, &value, sizeof(T));
    return e;
  }
  template <typename T>
  T as() const {
    static_assert(sizeof(T) <= sizeof(payload));
    T value;
    std::memcpy(&value, payload, sizeof(T));
    return value;
  }
};
static_assert(sizeof(CorvaneEvent) == 136);

}  // namespace corvane
