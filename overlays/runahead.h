// Run-ahead: hidden frames run ahead of the shown one. Not configured yet in
// this build, so every frame is shown.
#pragma once
#include <cstdint>

// Non-zero while run-ahead runs with more than 0 frames and its context exists.
int snes_runahead_active();
// Runs the shown frame (and, once configured, the hidden ones before it),
// keeping the machine's hidden-frame mark as it found it.
int snes_runahead_run_frame(uint32_t input);
// The number of hidden frames; nothing runs ahead yet, so it is kept at 0.
void snes_runahead_set_frames(int frames);
