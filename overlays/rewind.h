// Rewind: a ring of recent machine snapshots, each with a small picture of
// its frame, and the filmstrip on which the player scrubs back through them
// and resumes from one. The host notes every simulated frame (picture, then
// tick); a snapshot is kept every `interval` frames.
#pragma once
#include <cstdint>

constexpr int kRewindFilmWidth = 512, kRewindFilmHeight = 176;

// Host defaults; depth and interval are taken only when above 0.
void snes_rewind_set_defaults(int enabled, int depth, int interval);
// Sets the ring up once (VARLUNE_REWIND, _DEPTH and _INTERVAL may override);
// later calls do nothing until snes_rewind_shutdown.
void snes_rewind_configure();
void snes_rewind_shutdown();
int snes_rewind_enabled();
// Samples the frame (pitch = width) into the live thumbnail.
void snes_rewind_note_framebuffer(const uint32_t* pixels, int width, int height);
// Counts a frame; every interval frames a snapshot joins the ring.
void snes_rewind_note_frame();
// Opens the filmstrip on the newest snapshot; 0 without at least two.
int snes_rewind_open();
int snes_rewind_is_open();
// Below 0 one snapshot older, else one newer.
void snes_rewind_step(int direction);
float snes_rewind_selected_seconds();
// Closes the filmstrip and resumes from the selected snapshot.
void snes_rewind_commit();
void snes_rewind_close();
// The filmstrip picture while open; else 0 with null and 0 x 0.
int snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

// For tests: snapshots held, the selected age, and the ring's depth and interval.
int snes_rewind_count();
int snes_rewind_selected();
int snes_rewind_depth();
int snes_rewind_interval();
