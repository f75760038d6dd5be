// The in-game variant selector's band: the highlighted variant's name between
// arrows, its profile or status line and one dot per variant of the group,
// drawn over the top of the picture while the registry shows the selector.
#pragma once
#include <cstdint>

// Draws into `pixels` (0xAARRGGBB, `pitch` bytes a row); nothing while the
// selector is hidden, for an empty group or a picture with no size.
void snes_variant_selector_draw(uint32_t* pixels, int pitch, int width, int height);
