/*
 * Folds one SDL event at a time into the mouse button mask that the bindings are tested against,
 * returning the new mask and keeping no state itself.
 */
#include <SDL.h>

#include "host/config/keybinds.h"

uint32_t keybinds_mouse_event(uint32_t mask, uint32_t window_id, const SDL_Event* e) {
  if (window_id == 0) return 0;
  if (!e) return mask;
  if (e->type == SDL_WINDOWEVENT && e->window.windowID == window_id &&
      (e->window.event == SDL_WINDOWEVENT_HIDDEN || e->window.event == SDL_WINDOWEVENT_FOCUS_LOST))
    return 0;
  if ((e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) && e->button.windowID == window_id &&
      e->button.which != SDL_TOUCH_MOUSEID && e->button.button >= 1 && e->button.button <= 5) {
    // Button 3 gives bit 2, matching code 515.
    const uint32_t bit = 1u << (e->button.button - 1);
    return e->type == SDL_MOUSEBUTTONDOWN ? mask | bit : mask & ~bit;
  }
  return mask;
}
