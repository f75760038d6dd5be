// The game's widescreen switch as the desktop host keeps it: [Graphics]
// Widescreen, made persistent at once.
#pragma once

// Sets [Graphics] Widescreen and rewrites the active configuration file with
// every value the host owns and every registered game binding.
void varlune_desktop_set_widescreen(bool on);
