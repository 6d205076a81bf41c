// Dear ImGui on the SDL 2D renderer (the Null graphics backend, where WebGPU draws nothing):
// the font atlas as one SDL texture and every draw command as indexed geometry under its clip
// rectangle. Main thread only.
#include <imgui.h>

#include <algorithm>

#include "platform/imgui/renderers.h"

namespace corvane::imgui::detail {
namespace {

SDL_Texture* g_font = nullptr;

}  // namespace

bool sdl_create(SDL_Renderer* renderer) {
  sdl_destroy();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (!renderer || !pixels || width <= 0 || height <= 0) return false;
  g_font = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
  if (!g_font) return false;
  SDL_UpdateTexture(g_font, nullptr, pixels, width * 4);
  SDL_SetTextureBlendMode(g_font, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(g_font, SDL_ScaleModeLinear);
  ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(g_font));
  return true;
}

void sdl_destroy() {
  if (g_font) SDL_DestroyTexture(g_font);
  g_font = nullptr;
}

void sdl_draw(SDL_Renderer* renderer, const DrawSnapshot& s) {
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  // Vertices are in ImGui's display units. The renderer's own scale (the display scale, set when
  // the window changes) maps them to pixels; without one, the framebuffer scale does, for this
  // draw only. Clip rectangles are scaled by the renderer as well.
  float sx = 1.0f, sy = 1.0f;
  SDL_RenderGetScale(renderer, &sx, &sy);
  const bool own_scale = sx == 1.0f && sy == 1.0f &&
                         (s.framebuffer_scale.x != 1.0f || s.framebuffer_scale.y != 1.0f);
  if (own_scale) SDL_RenderSetScale(renderer, s.framebuffer_scale.x, s.framebuffer_scale.y);
  const ImVec2 origin = s.display_pos;
  for (const ImDrawList* list : s.lists) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback || cmd.ElemCount == 0) continue;
      const float x0 = std::max(0.0f, cmd.ClipRect.x - origin.x), y0 = std::max(0.0f, cmd.ClipRect.y - origin.y);
      const float x1 = std::min(s.display_size.x, cmd.ClipRect.z - origin.x);
      const float y1 = std::min(s.display_size.y, cmd.ClipRect.w - origin.y);
      if (x1 <= x0 || y1 <= y0) continue;
      const SDL_Rect clip{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                          static_cast<int>(y1 - y0)};
      SDL_RenderSetClipRect(renderer, &clip);
      const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset;
      const int vertices = list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset);
      constexpr int stride = sizeof(ImDrawVert);
      SDL_RenderGeometryRaw(renderer, static_cast<SDL_Texture*>(cmd.GetTexID()), &v->pos.x, stride,
                            reinterpret_cast<const SDL_Color*>(&v->col), stride, &v->uv.x, stride, vertices,
                            list->IdxBuffer.Data + cmd.IdxOffset, static_cast<int>(cmd.ElemCount), sizeof(ImDrawIdx));
    }
  }
  SDL_RenderSetClipRect(renderer, nullptr);
  if (own_scale) SDL_RenderSetScale(renderer, 1.0f, 1.0f);
  SDL_RenderPresent(renderer);
}

}  // namespace corvane::imgui::detail
