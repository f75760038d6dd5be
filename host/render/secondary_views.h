// Player views: up to seven extra windows beside the main one, each with its
// own SDL renderer, whose pictures the game's view_compose hook supplies at
// every presentation.
#pragma once
#include <cstdint>

struct SDL_Window;
union SDL_Event;

// Filled by the game's view_compose hook.
struct SnesHostViewRequest {
  const char* title;  // empty: "Player view"
  int32_t preferred_width, preferred_height;  // below 1: 768 x 288
  const uint32_t* pixels;                     // 0x00RRGGBB
  uint64_t pitch;                             // bytes
  int32_t width, height;                      // the picture
  float src_x, src_y, src_w, src_h;           // copied from the picture...
  float dst_x, dst_y, dst_w, dst_h;           // ...into the window
};

constexpr int kSecondaryViewCount = 7;

using SnesViewComposeHook = int (*)(const uint32_t* pixels, int frame_width, int frame_height, int view,
                                    int output_width, int output_height, SnesHostViewRequest* request);

// Asks the hook about every view (first with output size 0 x 0: does the
// view exist; then with the window's output size: the picture) and creates,
// draws or destroys the windows. The current OpenGL window and context are
// the same afterwards. 1 on success (always without a hook), 0 when a window
// or renderer cannot be made, the request is unusable or an upload fails.
int SnesSecondaryViewsPresent(SDL_Window* main_window, const uint32_t* pixels, int width, int height,
                              SnesViewComposeHook hook);
// True when the event was a close request of a view window: that view is
// gone for the rest of the run.
bool SnesSecondaryViewsEvent(const SDL_Event* event);
// Closes every view and forgets which ones the player closed.
void SnesSecondaryViewsDestroy();
