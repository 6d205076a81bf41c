/* The SDK's vertex writers. The console SDK inlines them; here they are functions, so that a
   draw's data reaches the pipe from library code with its arguments in registers, while the
   title also stores to the pipe directly. Every call is one store per component. */
#include "gx/gx.h"

void GXPosition3f32(f32 x, f32 y, f32 z) {
  GXWGFifo.f32 = x;
  GXWGFifo.f32 = y;
  GXWGFifo.f32 = z;
}

void GXPosition2f32(f32 x, f32 y) {
  GXWGFifo.f32 = x;
  GXWGFifo.f32 = y;
}

void GXNormal3f32(f32 x, f32 y, f32 z) {
  GXWGFifo.f32 = x;
  GXWGFifo.f32 = y;
  GXWGFifo.f32 = z;
}

void GXColor4u8(u8 r, u8 g, u8 b, u8 a) {
  GXWGFifo.u8 = r;
  GXWGFifo.u8 = g;
  GXWGFifo.u8 = b;
  GXWGFifo.u8 = a;
}

void GXColor1u32(u32 rgba) { GXWGFifo.u32 = rgba; }

void GXTexCoord2f32(f32 s, f32 t) {
  GXWGFifo.f32 = s;
  GXWGFifo.f32 = t;
}
