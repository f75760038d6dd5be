/*
 * Feeds hand-built SDL events through keybinds_mouse_event and checks the button mask that comes
 * back. The old mask goes in by value and the new one is returned, so several checks can start
 * from the same 0x5.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include "host/config/keybinds.h"

namespace {

SDL_Event button(uint32_t type, uint32_t window, uint8_t which_button, uint32_t which = 0) {
  SDL_Event e{};
  e.type = type;
  e.button.windowID = window;
  e.button.button = which_button;
  e.button.which = which;
  return e;
}

SDL_Event window_event(uint32_t window, uint8_t event) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window;
  e.window.event = event;
  return e;
}

TEST(KeybindsMouse, ButtonsOfTheGameWindowOnly) {
  uint32_t mask = 0;
  SDL_Event left = button(SDL_MOUSEBUTTONDOWN, 7, SDL_BUTTON_LEFT);
  SDL_Event right = button(SDL_MOUSEBUTTONDOWN, 7, SDL_BUTTON_RIGHT);
  mask = keybinds_mouse_event(mask, 7, &left);
  mask = keybinds_mouse_event(mask, 7, &right);
  // SDL numbers left 1 and right 3, and button n takes bit n - 1, so the mask is 1 | 4 = 5. The
  // middle button would add 0x2 and X2 0x10, so an event wrongly let through below would show.
  EXPECT_EQ(mask, 0x5u);
  SDL_Event other = button(SDL_MOUSEBUTTONDOWN, 8, SDL_BUTTON_MIDDLE);
  SDL_Event touch = button(SDL_MOUSEBUTTONDOWN, 7, SDL_BUTTON_X2, SDL_TOUCH_MOUSEID);
  EXPECT_EQ(keybinds_mouse_event(mask, 7, &other), 0x5u);
  EXPECT_EQ(keybinds_mouse_event(mask, 7, &touch), 0x5u) << "touch emulation does not count";
  SDL_Event up = button(SDL_MOUSEBUTTONUP, 7, SDL_BUTTON_LEFT);
  EXPECT_EQ(keybinds_mouse_event(mask, 7, &up), 0x4u);
  SDL_Event focus_lost = window_event(7, SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_EQ(keybinds_mouse_event(mask, 7, &focus_lost), 0u) << "focus loss clears both";
  SDL_Event hidden_elsewhere = window_event(8, SDL_WINDOWEVENT_HIDDEN);
  EXPECT_EQ(keybinds_mouse_event(mask, 7, &hidden_elsewhere), 0x5u);
  EXPECT_EQ(keybinds_mouse_event(mask, 0, &left), 0u) << "no game window";
}

}  // namespace
