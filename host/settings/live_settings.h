// Settings the player or the game changes while the game runs: volume,
// window scale, vertical sync, and the mouse cursor over the game window.
// A change of a stored setting marks the configuration for the exit write.
#pragma once

// A modal overlay loop runs (the cursor stays visible, pads drive no hotkeys).
extern bool g_overlay_modal;

// [Sound] Volume moves by 5 x `step` within 0..100; the mixer follows and the
// on-screen display shows it.
void HandleVolumeAdjustment(int step);
// The window grows or shrinks by one base size (step +1 or -1; 0 re-applies
// the scale), scale 1 to 10; nothing while fullscreen, minimised or maximised.
void ChangeWindowScale(int step);
// [Graphics] VSync = n within 0..2, applied through the renderer.
void varlune_set_vsync(int n);
int varlune_get_vsync();
// The cursor is hidden only over a focused game window while no modal loop
// runs; SDL is told when that changes, or always with `force`.
void RefreshGameCursor(bool force);
