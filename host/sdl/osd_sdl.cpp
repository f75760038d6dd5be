// The on-screen display drawn straight with an SDL renderer, for a path that
// composes no software frame.
#include <SDL.h>

#include "overlays/osd.h"

namespace {
SDL_Texture* s_texture = nullptr;
int s_texture_width = 0, s_texture_height = 0;
SDL_Renderer* s_texture_owner = nullptr;
}  // namespace

void snes_osd_draw_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  const uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  if (snes_osd_image(&pixels, &width, &height)) {
    if (!s_texture || width != s_texture_width || height != s_texture_height || renderer != s_texture_owner) {
      // A texture of a renderer that is gone must not be destroyed through it.
      if (s_texture && renderer == s_texture_owner) SDL_DestroyTexture(s_texture);
      s_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
      s_texture_width = s_texture ? width : 0;
      s_texture_height = s_texture ? height : 0;
      s_texture_owner = s_texture ? renderer : nullptr;
      if (s_texture) SDL_SetTextureBlendMode(s_texture, SDL_BLENDMODE_BLEND);
    }
    if (s_texture) {
      SDL_UpdateTexture(s_texture, nullptr, pixels, width * 4);
      const SDL_Rect rect{8, 8, width, height};
      SDL_RenderCopy(renderer, s_texture, nullptr, &rect);
    }
  }
  snes_osd_present_done();
}
