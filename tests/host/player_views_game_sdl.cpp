// The game's executable with a view_compose hook that tests drive through
// the environment: view 0 always, view 1 from presentation
// GORVASH_VIEWS_SECOND_FROM on, a close request for view 0's window pushed at
// presentation GORVASH_VIEWS_CLOSE_AT, and at each presentation listed in
// GORVASH_VIEWS_REPORT_AT (comma-separated) one stderr line per window:
// "window <title> <x>,<y> <w>x<h>". Views show solid magenta;
// GORVASH_VIEWS_PITCH overrides the picture's pitch in bytes (64 wide).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/game_module.h"
#include "host/desktop_main.h"
#include "host/render/secondary_views.h"

namespace {

long s_presentation = 0;
std::vector<uint32_t> s_picture(64 * 32, 0xFF00FFu);

long number(const char* name) {
  const char* text = getenv(name);
  return text && *text ? strtol(text, nullptr, 10) : -1;
}

bool listed(const char* name, long value) {
  const char* text = getenv(name);
  while (text && *text) {
    char* end = nullptr;
    if (strtol(text, &end, 10) == value && end != text) return true;
    text = *end == ',' ? end + 1 : nullptr;
  }
  return false;
}

// SDL numbers windows from 1 in the order they were made.
void report_windows() {
  fprintf(stderr, "views at %ld:\n", s_presentation);
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (!w) continue;
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(w, &x, &y);
    SDL_GetWindowSize(w, &width, &height);
    fprintf(stderr, "window %s %d,%d %dx%d\n", SDL_GetWindowTitle(w), x, y, width, height);
  }
}

void close_view_window() {
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (!w || strcmp(SDL_GetWindowTitle(w), "Player view") != 0) continue;
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = id;
    SDL_PushEvent(&e);
    return;
  }
}

int compose(const uint32_t*, int, int, int view, int output_width, int output_height, SnesHostViewRequest* r) {
  if (view == 0 && output_width == 0) {
    ++s_presentation;
    if (listed("GORVASH_VIEWS_REPORT_AT", s_presentation)) report_windows();
    if (s_presentation == number("GORVASH_VIEWS_CLOSE_AT")) close_view_window();
  }
  const long second_from = number("GORVASH_VIEWS_SECOND_FROM");
  if (view > 1 || (view == 1 && (second_from < 0 || s_presentation < second_from))) return 0;
  if (output_width == 0) return 1;
  r->pixels = s_picture.data();
  const long pitch = number("GORVASH_VIEWS_PITCH");
  r->pitch = pitch >= 0 ? uint64_t(pitch) : 64 * 4;
  r->width = 64;
  r->height = 32;
  r->src_w = 64;
  r->src_h = 32;
  r->dst_w = float(output_width);
  r->dst_h = float(output_height);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  SnesGameHost game = kGameHost;
  game.view_compose = compose;
  return varlune_desktop_main(&game, argc, argv);
}
