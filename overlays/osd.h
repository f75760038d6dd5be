// The on-screen display's flat interface. Nothing is drawn yet: the
// frame-rate meter only keeps whether it is shown, and the volume indicator
// takes its notes without showing them.
#pragma once

// Flips whether the frame-rate meter is shown.
void snes_osd_toggle_fps();
int snes_osd_fps_visible();
// Shows the volume (percent) for a moment.
void snes_osd_note_volume(int percent);
